// The streaming shield: a buffer of the text not yet decided, a resumable pass over the
// shield's rules, a search for private-key blocks that waits for their END line, and the
// merge of the two that the whole text's find() makes, emitted piece by piece.
#include "shield_stream.hpp"

#include <algorithm>

namespace zelq::guards {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
// How far a key block's label and the dashes after an END line may reach.
constexpr std::size_t kLabelReach = 80;

inline bool continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t code_points(std::string_view bytes) noexcept {
  std::size_t n = 0;
  for (char c : bytes) n += !continuation(c);
  return n;
}

// The longest match of an RE2 pattern in UTF-8 bytes, or kUnbounded. Conservative: a
// class or "." may take a 4-byte character, a letter under (?i) a 3-byte one (K folds to
// the Kelvin sign). The pattern has compiled, so its syntax is valid.
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

std::size_t add_len(std::size_t a, std::size_t b) noexcept {
  return a == kUnbounded || b == kUnbounded || a + b < a ? kUnbounded : a + b;
}

std::size_t mul_len(std::size_t a, std::size_t n) noexcept {
  if (a == 0 || n == 0) return 0;
  if (a == kUnbounded || n == kUnbounded || a > kUnbounded / n) return kUnbounded;
  return a * n;
}

class LongestMatch {
 public:
  explicit LongestMatch(std::string_view p) : p_(p), fold_(p.find("(?i") != npos) {}

  std::size_t run() {
    std::size_t n = alternation();
    return i_ == p_.size() ? n : kUnbounded;
  }

 private:
  bool more() const noexcept { return i_ < p_.size(); }
  char peek() const noexcept { return more() ? p_[i_] : '\0'; }

  std::size_t alternation() {
    std::size_t best = sequence();
    while (more() && peek() == '|') {
      ++i_;
      best = std::max(best, sequence());
    }
    return best;
  }

  std::size_t sequence() {
    std::size_t total = 0;
    while (more() && peek() != '|' && peek() != ')') total = add_len(total, repeated(atom()));
    return total;
  }

  std::size_t letter(unsigned char c) const noexcept {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alpha && fold_ ? 3 : 1;
  }

  bool number(std::size_t& out) {
    std::size_t start = i_;
    out = 0;
    while (more() && peek() >= '0' && peek() <= '9') out = std::min<std::size_t>(out * 10 + (p_[i_++] - '0'), 100000);
    return i_ > start;
  }

  std::size_t repeated(std::size_t atom_len) {
    for (;;) {
      char c = peek();
      if (c == '*' || c == '+') {
        ++i_;
        atom_len = atom_len == 0 ? 0 : kUnbounded;
      } else if (c == '?') {
        ++i_;
      } else if (c == '{') {
        std::size_t save = i_++, lo = 0, hi = 0;
        if (!number(lo)) {
          i_ = save;
          return atom_len;
        }
        hi = lo;
        if (peek() == ',') {
          ++i_;
          if (!number(hi)) hi = kUnbounded;
        }
        if (peek() != '}') {
          i_ = save;
          return atom_len;
        }
        ++i_;
        atom_len = mul_len(atom_len, hi);
      } else {
        return atom_len;
      }
      if (peek() == '?') ++i_;  // lazy
    }
  }

  std::size_t escape() {
    ++i_;  // the backslash
    char c = peek();
    ++i_;
    switch (c) {
      case 'b': case 'B': case 'A': case 'z': return 0;
      case 'd': case 's': case 'w': return 1;
      case 'D': case 'S': case 'W': case 'p': case 'P': case 'C':
        if ((c == 'p' || c == 'P') && peek() == '{') {
          while (more() && peek() != '}') ++i_;
          ++i_;
        } else if (c == 'p' || c == 'P') {
          ++i_;
        }
        return 4;
      case 'x':
        if (peek() == '{') {
          while (more() && peek() != '}') ++i_;
          ++i_;
          return 4;
        }
        i_ += 2;
        return 2;
      case 'Q': {
        std::size_t end = p_.find("\\E", i_);
        std::size_t stop = end == npos ? p_.size() : end;
        std::size_t n = 0;
        for (; i_ < stop; ++i_) n += letter(static_cast<unsigned char>(p_[i_]));
        if (end != npos) i_ += 2;
        return mul_len(n, 4);
      }
      default:
        return letter(static_cast<unsigned char>(c));
    }
  }

  std::size_t char_class() {
    ++i_;  // [
    if (peek() == '^') return skip_class(), 4;
    bool first = true;
    std::size_t width = 0;
    while (more() && (peek() != ']' || first)) {
      first = false;
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        std::size_t end = p_.find(":]", i_ + 2);
        i_ = end == npos ? p_.size() : end + 2;
        width = std::max<std::size_t>(width, fold_ ? 3 : 1);
      } else if (c == '\\') {
        std::size_t w = escape();
        width = std::max(width, w == 0 ? std::size_t{1} : w);  // \b in a class: a backspace
      } else if (c >= 0x80) {
        width = 4;
        ++i_;
      } else {
        width = std::max(width, letter(c));
        ++i_;
      }
    }
    if (more()) ++i_;  // ]
    return width;
  }

  void skip_class() {
    bool first = true;
    while (more() && (peek() != ']' || first)) {
      first = false;
      if (peek() == '\\') ++i_;
      else if (peek() == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        std::size_t end = p_.find(":]", i_ + 2);
        i_ = end == npos ? p_.size() : end + 1;
      }
      ++i_;
    }
    if (more()) ++i_;
  }

  std::size_t atom() {
    unsigned char c = static_cast<unsigned char>(peek());
    switch (c) {
      case '(': {
        ++i_;
        if (peek() == '?') {
          ++i_;
          if (peek() == 'P' || peek() == '<') {
            while (more() && peek() != '>') ++i_;
            ++i_;
          } else {
            while (more() && peek() != ':' && peek() != ')') ++i_;
            if (peek() == ')') {  // (?i): flags for the rest, no text
              ++i_;
              return 0;
            }
            ++i_;
          }
        }
        std::size_t n = alternation();
        if (peek() != ')') return kUnbounded;
        ++i_;
        return n;
      }
      case '[': return char_class();
      case '\\': return escape();
      case '.': ++i_; return 4;
      case '^': case '$': ++i_; return 0;
      default:
        ++i_;
        if (c >= 0x80) {
          while (more() && continuation(peek())) ++i_;
          return 4;
        }
        return letter(c);
    }
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool fold_;
};

// The window: the longest match of any rule and what its validator reads after it, when
// every rule is bounded (kept within kMinWindow..kMaxWindow); kWindow when one is not.
std::size_t window_for(const ShieldEngine& engine) {
  std::size_t longest = 0;
  for (std::size_t p = 0; p < engine.pass_count(); ++p)
    for (std::string_view pattern : engine.pass_patterns(p)) {
      std::size_t n = LongestMatch(pattern).run();
      if (n == kUnbounded) return ShieldStream::kWindow;
      longest = std::max(longest, n);
    }
  std::size_t w = longest + ShieldEngine::kLookahead;
  return std::clamp(w, ShieldStream::kMinWindow, ShieldStream::kMaxWindow);
}

}  // namespace

std::size_t longest_match_bytes(std::string_view pattern) { return LongestMatch(pattern).run(); }

std::size_t ShieldStream::longest_match(std::string_view pattern) {
  std::size_t n = LongestMatch(pattern).run();
  return n == kUnbounded ? 0 : n;
}

ShieldStream::ShieldStream(const ShieldEngine& engine, std::vector<std::string> placeholders)
    : engine_(engine),
      placeholders_(std::move(placeholders)),
      window_(window_for(engine)),
      passes_(engine.pass_count()) {}

void ShieldStream::feed(const CodeUnits& chunk, std::string& out) {
  if (closed_ || chunk.length == 0) return;
  encode_utf8(chunk, chunk_utf8_);
  if (chunk.width > 1) {
    std::size_t at = end();
    for (std::size_t i = 0; i < chunk.length; ++i) {
      char32_t c = chunk[i];
      if (is_surrogate(c)) surrogates_.push_back({at, c});
      at += utf8_length(c);
    }
  }
  buf_ += chunk_utf8_;
  chars_in_ += chunk.length;
  if (end() >= next_pass_) pass(false, out);
}

void ShieldStream::close(std::string& out) {
  if (closed_) return;
  pass(true, out);
  closed_ = true;
  std::string().swap(buf_);
  base_ = emitted_;
}

void ShieldStream::pass(bool final, std::string& out) {
  pass_rules(final);
  merge(final);
  pass_keys(final);
  pass_manifests(final);
  merge_keys(final);
  emit(final ? end() : std::min(merged_front_, blocks_front_), out);
  trim();
}

// Candidates window() bytes behind the end are decided, unless their match still reaches
// the end; a match that keeps growing is decided as it stands once kMaxHeld bytes wait.
void ShieldStream::pass_rules(bool final) {
  const std::string_view text(buf_);
  const std::size_t size = text.size();
  std::size_t until = size;
  if (!final) {
    until = size > window_ ? size - window_ : 0;
    while (until < size && continuation(text[until])) ++until;
  }
  const std::size_t open_at = final ? npos : size;
  bool open = false;
  std::size_t slowest = end();
  for (std::size_t p = 0; p < passes_.size(); ++p) {
    PassState& state = passes_[p];
    std::size_t at = state.at - base_;
    // The refused values' ends, from absolute offsets to the buffer's and back.
    for (std::size_t& e : state.refused.end) e = e > base_ ? e - base_ : 0;
    for (;;) {
      scratch_.clear();
      std::size_t next = engine_.find_pass(p, text, at, until, open_at, state.phone_spent, state.refused, scratch_, base_);
      for (const Finding& f : scratch_) state.findings.push_back({f.begin + base_, f.end + base_, f.type});
      at = next;
      if (at >= until || size - at <= kMaxHeld) break;
      // A candidate held kMaxHeld bytes: decided as the text stands.
      scratch_.clear();
      at = engine_.find_pass(p, text, at, at + 1, npos, state.phone_spent, state.refused, scratch_, base_);
      for (const Finding& f : scratch_) state.findings.push_back({f.begin + base_, f.end + base_, f.type});
    }
    for (std::size_t& e : state.refused.end) e = e > 0 ? e + base_ : 0;
    state.at = base_ + at;
    open |= at < until;
    slowest = std::min(slowest, state.at);
  }
  rules_at_ = slowest;
  next_pass_ = end() + (open ? std::max(kStep, (end() - slowest) / 2) : kStep);
}

// find()'s merge of the passes' findings, for those it has decided: every pass has read
// past the end of the finding, so whatever starts inside it is known.
void ShieldStream::merge(bool final) {
  const std::size_t known = final ? npos : rules_at_;
  for (;;) {
    std::size_t pick = npos;
    for (std::size_t p = 0; p < passes_.size(); ++p) {
      const std::deque<Finding>& q = passes_[p].findings;
      if (!q.empty() && (pick == npos || q.front().begin < passes_[pick].findings.front().begin)) pick = p;
    }
    if (pick == npos) {
      merged_front_ = final ? end() : rules_at_;
      return;
    }
    const Finding f = passes_[pick].findings.front();
    if (f.begin < merged_end_) {
      passes_[pick].findings.pop_front();
      continue;
    }
    if (known != npos && f.end > known) {
      merged_front_ = std::min(f.begin, known);
      return;
    }
    // The findings of every pass that start inside f, in find()'s order.
    merge_in_.assign(passes_.size(), {});
    for (std::size_t p = 0; p < passes_.size(); ++p)
      for (const Finding& g : passes_[p].findings) {
        if (g.begin >= f.end) break;
        merge_in_[p].push_back(g);
      }
    merge_out_.clear();
    ShieldEngine::merge_passes(merge_in_, merge_out_);
    // f comes first in that order; the pieces of f (itself, or a URL split around keys)
    // are what the merge keeps before anything that starts after f's start.
    for (const Finding& g : merge_out_) {
      if (g.begin >= f.end) break;
      rule_findings_.push_back(g);
    }
    merged_end_ = f.end;
    passes_[pick].findings.pop_front();
  }
}

// The key blocks find() reports, each once the text decides it: its label is complete,
// and its END line with the dashes after it has arrived (or the text has ended). The block
// itself is then taken from the engine, over the text up to that point.
void ShieldStream::pass_keys(bool final) {
  const std::string_view text(buf_);
  const std::size_t size = text.size();
  if (!engine_.finds_keys()) {
    keys_at_ = keys_front_ = end();
    return;
  }
  std::size_t at = keys_at_ - base_;
  for (;;) {
    std::size_t q = text.find(kBegin, at);
    if (q == npos) {
      // A text that ends in the first bytes of "-----BEGIN " waits for the rest.
      std::size_t keep = 0;
      if (!final)
        for (std::size_t n = std::min(kBegin.size() - 1, size - at); n > 0 && keep == 0; --n)
          if (text.substr(size - n) == kBegin.substr(0, n)) keep = n;
      keys_at_ = keys_front_ = base_ + size - keep;
      pending_key_ = npos;
      return;
    }
    const std::size_t label = q + kBegin.size();
    const std::size_t close = text.substr(0, std::min(size, label + kLabelReach)).find(kDashes, label);
    std::size_t view_end = npos;
    if (close == npos) {
      if (final || size >= label + kLabelReach) {
        at = label;
        continue;
      }
    } else {
      std::string_view name = text.substr(label, close - label);
      if (name.find("PRIVATE KEY") == npos || name.find('\n') != npos) {
        at = close;
        continue;
      }
      const std::size_t body = close + kDashes.size();
      if (pending_key_ != base_ + q) {
        pending_key_ = base_ + q;
        end_search_ = base_ + body;
      }
      const std::size_t from = std::max(body, end_search_ - base_);
      const std::size_t x = text.find(kEnd, from);
      if (x != npos) {
        const std::size_t tail_limit = x + kEnd.size() + kLabelReach;
        const bool tail = text.substr(0, std::min(size, tail_limit)).find(kDashes, x + kEnd.size()) != npos;
        if (tail || final || size >= tail_limit) view_end = std::min(size, tail_limit);
      } else {
        end_search_ = base_ + std::max(body, size - std::min(size, kEnd.size() - 1));
        if (final || size - q > kMaxHeld) view_end = size;
      }
    }
    if (view_end == npos) {
      keys_at_ = keys_front_ = base_ + q;
      return;
    }
    scratch_.clear();
    engine_.find_keys(text.substr(0, view_end), q, scratch_);
    pending_key_ = npos;
    if (scratch_.empty() || scratch_[0].begin != q) {
      at = label;
      continue;
    }
    pem_blocks_.push_back({scratch_[0].begin + base_, scratch_[0].end + base_, scratch_[0].type});
    at = scratch_[0].end;
  }
}

// Kubernetes Secret manifests, read as find() reads them, one YAML document at a time. A
// document is held from its first data: / stringData: line until it ends ("\n---" or
// the end of the text), so that a "kind: Secret" after its data still counts; what is held
// past kMaxHeld bytes is read as a Secret's up to its last complete line, and the rest of
// the document likewise (the stream then redacts more than find() would, never less).
void ShieldStream::pass_manifests(bool final) {
  if (!engine_.finds_manifests()) {
    // No line is read again: the text before the passes' positions may go.
    manifest_front_ = line_at_ = end();
    return;
  }
  const std::string_view text(buf_);
  const std::size_t size = text.size();
  auto read_values = [&](std::size_t from, std::size_t to) {
    scratch_.clear();
    engine_.find_manifest_values(text, from, to, scratch_, block_indent_);
    for (const Finding& f : scratch_) manifest_values_.push_back({f.begin + base_, f.end + base_, f.type});
  };
  for (;;) {
    const std::size_t from = std::max(line_at_, sep_from_) - base_;
    std::size_t sep = text.find("\n---", from);
    sep_from_ = base_ + (sep != npos ? sep : size > 3 ? std::max(from, size - 3) : from);
    const std::size_t doc_end = sep != npos ? sep + 1 : final ? size : npos;
    std::size_t lines_end = doc_end;
    if (lines_end == npos) {
      std::size_t nl = text.rfind('\n');
      lines_end = nl == npos ? 0 : nl + 1;
    }
    // The document's lines before its first data: line: where "kind: Secret" first occurs.
    std::size_t at = line_at_ - base_;
    while (held_at_ == npos && at < lines_end) {
      std::size_t eol = text.find('\n', at);
      if (eol == npos || eol > lines_end) eol = lines_end;
      const std::string_view line = text.substr(at, eol - at);
      std::size_t indent = 0;
      while (indent < line.size() && line[indent] == ' ') ++indent;
      std::string_view body = line.substr(indent);
      while (!body.empty() && (body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
      if (body == "data:" || body == "stringData:") {
        held_at_ = base_ + at;
        break;
      }
      if (kind_ == 0) {
        std::size_t k = line.find("kind: Secret");
        if (k != npos) {
          const char after = k + 12 < line.size() ? line[k + 12] : '\n';
          kind_ = after == '\n' || after == '\r' || after == ' ' ? 1 : 2;
        }
      }
      at = eol + 1;
    }
    if (held_at_ == npos) {
      line_at_ = base_ + std::min(std::max(at, line_at_ - base_), std::max(lines_end, line_at_ - base_));
      if (doc_end == npos) {
        // Values come only on the lines after a data: line, after the end of the text.
        manifest_front_ = end();
        return;
      }
    } else if (doc_end == npos) {
      const std::size_t h = held_at_ - base_;
      if (size - h > kMaxHeld && lines_end > h) {
        read_values(h, lines_end);
        forced_secret_ = true;
        held_at_ = line_at_ = base_ + lines_end;
      }
      manifest_front_ = held_at_;
      return;
    } else {
      // The whole document is here: find() reads it from its first data: line on.
      const std::size_t h = held_at_ - base_;
      if (kind_ == 0) kind_ = ShieldEngine::manifest_declares_secret(text.substr(h, doc_end - h)) ? 1 : 2;
      if (forced_secret_ || kind_ == 1) read_values(h, doc_end);
    }
    // The next document.
    held_at_ = npos;
    forced_secret_ = false;
    kind_ = 0;
    block_indent_ = -1;
    if (sep == npos) {
      line_at_ = sep_from_ = end();
      manifest_front_ = end();
      return;
    }
    line_at_ = sep_from_ = base_ + sep + 4;
  }
}

// find()'s merge of key blocks and manifest values, for those both searches have decided.
void ShieldStream::merge_keys(bool final) {
  const std::size_t known = final ? npos : std::min(keys_front_, manifest_front_);
  for (;;) {
    const Finding* k = pem_blocks_.empty() ? nullptr : &pem_blocks_.front();
    const Finding* m = manifest_values_.empty() ? nullptr : &manifest_values_.front();
    const bool take_pem = k != nullptr && (m == nullptr || k->begin <= m->begin);
    const Finding* f = take_pem ? k : m;
    if (f == nullptr || (known != npos && f->begin >= known)) break;
    if (f->begin >= blocks_end_) {
      key_blocks_.push_back(*f);
      blocks_end_ = f->end;
    }
    if (take_pem) pem_blocks_.pop_front();
    else manifest_values_.pop_front();
  }
  blocks_front_ = final ? end() : known;
}

// The decided text before `frontier`, with the findings find() would keep: a key block
// wins over any rule finding that overlaps it. Ends are rounded to code points as the
// shield's redaction rounds them.
void ShieldStream::emit(std::size_t frontier, std::string& out) {
  std::size_t cur = emitted_;
  std::size_t stop = frontier;
  auto replace = [&](const Finding& f) {
    std::size_t b = f.begin, e = f.end;
    while (b > base_ && continuation(buf_[b - base_])) --b;
    while (e < end() && continuation(buf_[e - base_])) ++e;
    b = std::max(b, cur);
    if (e <= b) return;
    copy_raw(cur, b, out);
    if (f.type >= 0 && static_cast<std::size_t>(f.type) < placeholders_.size())
      out += placeholders_[static_cast<std::size_t>(f.type)];
    chars_out_ += code_points(std::string_view(buf_).substr(b - base_, e - b));
    cur = e;
    ++detections_;
  };
  for (;;) {
    if (!rule_findings_.empty() && rule_findings_.front().begin < cur) {
      rule_findings_.pop_front();  // inside a key block already emitted
      continue;
    }
    const Finding* f = rule_findings_.empty() ? nullptr : &rule_findings_.front();
    const Finding* k = key_blocks_.empty() ? nullptr : &key_blocks_.front();
    if (f != nullptr && f->begin < stop) {
      if (k != nullptr && k->end <= f->begin) {
        replace(*k);
        key_blocks_.pop_front();
        continue;
      }
      if (k != nullptr ? k->begin < f->end : false) {
        rule_findings_.pop_front();
        continue;
      }
      if (k == nullptr && blocks_front_ < f->end) {
        stop = f->begin;  // a key block not yet known may still overlap it
        break;
      }
      replace(*f);
      rule_findings_.pop_front();
      continue;
    }
    if (k != nullptr && k->begin < stop) {
      replace(*k);
      key_blocks_.pop_front();
      continue;
    }
    break;
  }
  if (cur < stop) {
    copy_raw(cur, stop, out);
    cur = stop;
  }
  emitted_ = cur;
}

void ShieldStream::copy_raw(std::size_t from, std::size_t to, std::string& out) {
  if (to <= from) return;
  const std::size_t at = out.size();
  out.append(buf_, from - base_, to - from);
  while (!surrogates_.empty() && surrogates_.front().at < to) {
    const Surrogate s = surrogates_.front();
    surrogates_.pop_front();
    if (s.at < from) continue;  // redacted
    char* p = &out[at + (s.at - from)];
    p[0] = static_cast<char>(0xE0 | (s.code >> 12));
    p[1] = static_cast<char>(0x80 | ((s.code >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (s.code & 0x3F));
  }
  chars_out_ += code_points(std::string_view(buf_).substr(from - base_, to - from));
}

// Drops the text nothing will read again, keeping kLookBehind bytes of context before the
// earliest position a pass resumes from.
void ShieldStream::trim() {
  std::size_t keep = std::min({emitted_, rules_at_, keys_at_, line_at_});
  if (held_at_ != npos) keep = std::min(keep, held_at_);
  keep = keep > base_ + kLookBehind ? keep - kLookBehind : base_;
  while (keep < end() && continuation(buf_[keep - base_])) ++keep;
  if (keep - base_ < kStep) return;
  buf_.erase(0, keep - base_);
  base_ = keep;
}

}  // namespace zelq::guards
