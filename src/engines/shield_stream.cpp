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

}  // namespace

ShieldStream::ShieldStream(const ShieldEngine& engine, std::vector<std::string> placeholders)
    : engine_(engine), placeholders_(std::move(placeholders)) {}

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
  pass_keys(final);
  emit(final ? end() : std::min(rules_at_, keys_front_), out);
  trim();
}

// Candidates kWindow bytes behind the end are decided, unless their match still reaches
// the end; a match that keeps growing is decided as it stands once kMaxHeld bytes wait.
void ShieldStream::pass_rules(bool final) {
  const std::string_view text(buf_);
  const std::size_t size = text.size();
  std::size_t until = size;
  if (!final) {
    until = size > kWindow ? size - kWindow : 0;
    while (until < size && continuation(text[until])) ++until;
  }
  const std::size_t open_at = final ? npos : size;
  std::size_t at = rules_at_ - base_;
  for (;;) {
    scratch_.clear();
    std::size_t next = engine_.find_rules(text, at, until, open_at, scratch_);
    for (const Finding& f : scratch_) rule_findings_.push_back({f.begin + base_, f.end + base_, f.type});
    at = next;
    if (at >= until || size - at <= kMaxHeld) break;
    scratch_.clear();
    at = engine_.find_rules(text, at, at + 1, npos, scratch_);
    for (const Finding& f : scratch_) rule_findings_.push_back({f.begin + base_, f.end + base_, f.type});
  }
  rules_at_ = base_ + at;
  const bool open = at < until;
  next_pass_ = end() + (open ? std::max(kStep, (size - at) / 2) : kStep);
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
    key_blocks_.push_back({scratch_[0].begin + base_, scratch_[0].end + base_, scratch_[0].type});
    at = scratch_[0].end;
  }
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
      if (k == nullptr && keys_front_ < f->end) {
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
  std::size_t keep = std::min({emitted_, rules_at_, keys_at_});
  keep = keep > base_ + kLookBehind ? keep - kLookBehind : base_;
  while (keep < end() && continuation(buf_[keep - base_])) ++keep;
  if (keep - base_ < kStep) return;
  buf_.erase(0, keep - base_);
  base_ = keep;
}

}  // namespace zelq::guards
