#include "phrase_automata.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelq::guards {

namespace {

constexpr std::string_view kEdge = "(?:\\b|_)";
constexpr std::string_view kSepRun = "[^a-z0-9]+";
constexpr std::string_view kOptSepRun = "[^a-z0-9]*";
// The separators of rules written in other languages: ASCII only, so that no letter of
// another script passes for one.
constexpr std::string_view kAsciiSepRun = "[^a-z0-9\\x{80}-\\x{10ffff}]+";
constexpr std::string_view kAsciiOptSepRun = "[^a-z0-9\\x{80}-\\x{10ffff}]*";

using Mask = std::uint64_t;  // one bit per symbol
constexpr Mask kSepBit = Mask{1} << PhraseAutomata::kSep;
constexpr std::size_t kMaxNfaStates = 1 << 16;
constexpr int kMaxRepeat = 1000;
constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // by symbol

// Letters and digits as symbols 0..35 (either case), ASCII separators 36, other bytes 37.
constexpr auto kSymbol = [] {
  struct Table {
    unsigned char v[256] = {};
  } t;
  for (int b = 0; b < 256; ++b) t.v[b] = b < 0x80 ? PhraseAutomata::kSep : PhraseAutomata::kSep + 1;
  for (int c = 'a'; c <= 'z'; ++c) t.v[c] = t.v[c - 'a' + 'A'] = static_cast<unsigned char>(c - 'a');
  for (int c = '0'; c <= '9'; ++c) t.v[c] = static_cast<unsigned char>(26 + c - '0');
  return t;
}();

inline bool alnum(char c) { return kSymbol.v[static_cast<unsigned char>(c)] < PhraseAutomata::kSep; }

// The length of the well-formed UTF-8 sequence at p (of a code point from U+0080), or 0 when
// it is malformed, a surrogate, or U+017F or U+212A (which RE2 matches as `s` and `k`
// without regard to case).
inline std::size_t sequence_length(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && p[k] >= lo && p[k] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) && !(b == 0xC5 && p[1] == 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const bool ok = b == 0xE0 ? cont(1, 0xA0) : b == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
    if (!ok || !cont(2)) return 0;
    return b == 0xE2 && p[1] == 0x84 && p[2] == 0xAA ? 0 : 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const bool ok = b == 0xF0 ? cont(1, 0x90) : b == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
    return ok && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

struct Node {
  enum Kind { kSymbols, kCat, kAlt, kRepeat } kind;
  Mask mask = 0;
  std::vector<int> kids;
  int min = 1, max = 1;  // max < 0: no bound
};

// Recursive descent over the subset of RE2 syntax that phrases use.
class Parser {
 public:
  Parser(std::string_view s, std::vector<Node>& nodes) : s_(s), nodes_(nodes) {}

  int parse() {
    int n = alternation();
    if (ok_ && i_ != s_.size()) fail("unexpected ')'");
    return n;
  }
  bool ok() const { return ok_; }
  // Which separators the pattern uses: 1 any run of non-alphanumerics, 2 ASCII ones only.
  unsigned separators() const { return separators_; }
  const std::string& why() const { return why_; }

 private:
  int node(Node n) {
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size()) - 1;
  }
  void fail(std::string why) {
    if (ok_) why_ = std::move(why);
    ok_ = false;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  int alternation() {
    std::vector<int> kids{concatenation()};
    while (ok_ && at('|')) {
      ++i_;
      kids.push_back(concatenation());
    }
    if (kids.size() == 1) return kids[0];
    return node({Node::kAlt, 0, std::move(kids)});
  }

  int concatenation() {
    std::vector<int> kids;
    while (ok_ && i_ < s_.size() && !at('|') && !at(')')) kids.push_back(repetition());
    if (kids.size() == 1) return kids[0];
    return node({Node::kCat, 0, std::move(kids)});
  }

  int repetition() {
    std::size_t sep = 0;
    for (std::string_view form : {kSepRun, kOptSepRun, kAsciiSepRun, kAsciiOptSepRun})
      if (s_.substr(i_, form.size()) == form) {
        sep = form.size();
        separators_ |= form.size() == kSepRun.size() ? 1 : 2;
      }
    if (sep != 0) {
      const bool optional = s_[i_ + sep - 1] == '*';
      i_ += sep;
      if (at('?')) ++i_;  // lazy: the same language
      if (at('?') || at('*') || at('+') || at('{')) fail("a quantifier on a separator");
      int sep = node({Node::kSymbols, kSepBit, {}});
      return optional ? node({Node::kRepeat, 0, {sep}, 0, 1}) : sep;
    }
    int atom_node = atom();
    if (!ok_ || i_ >= s_.size()) return atom_node;
    int min = 1, max = 1;
    const char q = s_[i_];
    if (q == '?') {
      min = 0;
    } else if (q == '*') {
      min = 0, max = -1;
    } else if (q == '+') {
      max = -1;
    } else if (q == '{') {
      if (!bounds(min, max)) return atom_node;
      --i_;  // bounds() stopped past '}'
    } else {
      return atom_node;
    }
    ++i_;
    if (at('?')) ++i_;  // lazy
    if (at('?') || at('*') || at('+') || at('{')) fail("stacked quantifiers");
    return node({Node::kRepeat, 0, {atom_node}, min, max});
  }

  // {m}, {m,}, {m,n}; leaves i_ past the '}'.
  bool bounds(int& min, int& max) {
    std::size_t j = i_ + 1;
    auto number = [&](int& v) {
      std::size_t from = j;
      v = 0;
      while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9' && v <= kMaxRepeat) v = v * 10 + (s_[j++] - '0');
      return j > from && v <= kMaxRepeat;
    };
    if (!number(min)) return fail("a bad repetition"), false;
    max = min;
    if (j < s_.size() && s_[j] == ',') {
      ++j;
      if (j < s_.size() && s_[j] == '}')
        max = -1;
      else if (!number(max) || max < min)
        return fail("a bad repetition"), false;
    }
    if (j >= s_.size() || s_[j] != '}') return fail("a bad repetition"), false;
    i_ = j + 1;
    return true;
  }

  int atom() {
    const char c = s_[i_];
    if (c == '(') {
      if (s_.substr(i_, 3) == "(?:")
        i_ += 3;
      else if (s_.substr(i_, 2) == "(?")
        return fail("a group with flags or a name"), 0;
      else
        ++i_;
      int inner = alternation();
      if (!ok_) return inner;
      if (!at(')')) return fail("an unclosed group"), inner;
      ++i_;
      return inner;
    }
    if (c == '[') return char_class();
    if (alnum(c)) {
      ++i_;
      return node({Node::kSymbols, Mask{1} << kSymbol.v[static_cast<unsigned char>(c)], {}});
    }
    fail(std::string("the character '") + c + "'");
    return 0;
  }

  int char_class() {
    ++i_;
    if (at('^')) return fail("a negated class"), 0;
    Mask mask = 0;
    while (ok_ && i_ < s_.size() && !at(']')) {
      const char lo = s_[i_];
      char hi = lo;
      if (i_ + 2 < s_.size() && s_[i_ + 1] == '-' && s_[i_ + 2] != ']') {
        hi = s_[i_ + 2];
        i_ += 3;
      } else {
        ++i_;
      }
      if (hi < lo) return fail("a bad range"), 0;
      for (int x = static_cast<unsigned char>(lo); x <= static_cast<unsigned char>(hi); ++x) {
        if (!alnum(static_cast<char>(x))) return fail("a class with other characters than letters and digits"), 0;
        mask |= Mask{1} << kSymbol.v[x];
      }
    }
    if (!at(']') || mask == 0) return fail("a bad class"), 0;
    ++i_;
    return node({Node::kSymbols, mask, {}});
  }

  std::string_view s_;
  std::vector<Node>& nodes_;
  std::size_t i_ = 0;
  bool ok_ = true;
  unsigned separators_ = 0;
  std::string why_;
};

// Thompson construction: each node between an entry and an exit state.
struct Nfa {
  std::vector<std::vector<std::pair<Mask, int>>> edges;
  std::vector<std::vector<int>> eps;
  bool overflow = false;

  int state() {
    if (edges.size() >= kMaxNfaStates) {
      overflow = true;
      return 0;
    }
    edges.emplace_back();
    eps.emplace_back();
    return static_cast<int>(edges.size()) - 1;
  }
  void link(int a, int b) { eps[static_cast<std::size_t>(a)].push_back(b); }

  int emit(const std::vector<Node>& nodes, int id, int in) {
    if (overflow) return in;
    const Node& n = nodes[static_cast<std::size_t>(id)];
    switch (n.kind) {
      case Node::kSymbols: {
        int out = state();
        if (!overflow) edges[static_cast<std::size_t>(in)].push_back({n.mask, out});
        return out;
      }
      case Node::kCat:
        for (int k : n.kids) in = emit(nodes, k, in);
        return in;
      case Node::kAlt: {
        int out = state();
        for (int k : n.kids) {
          int entry = state();
          if (overflow) return in;
          link(in, entry);
          link(emit(nodes, k, entry), out);
        }
        return out;
      }
      case Node::kRepeat: {
        int cur = in;
        for (int k = 0; k < n.min && !overflow; ++k) {
          int entry = state();
          if (overflow) return in;
          link(cur, entry);
          cur = emit(nodes, n.kids[0], entry);
        }
        if (n.max < 0) {
          int head = state();
          if (overflow) return in;
          link(cur, head);
          link(emit(nodes, n.kids[0], head), head);
          return head;
        }
        int out = state();
        for (int k = n.min; k < n.max && !overflow; ++k) {
          link(cur, out);
          int entry = state();
          if (overflow) return in;
          link(cur, entry);
          cur = emit(nodes, n.kids[0], entry);
        }
        if (!overflow) link(cur, out);
        return out;
      }
    }
    return in;
  }

  // `set` and every state that epsilon moves reach from it, keeping only the states that
  // read a symbol or accept (the others add nothing to a DFA state), sorted.
  void close(std::vector<int>& set, int accept) {
    if (stamp.size() != edges.size()) stamp.assign(edges.size(), 0);
    if (++generation == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      generation = 1;
    }
    stack.clear();
    for (int q : set)
      if (stamp[static_cast<std::size_t>(q)] != generation) {
        stamp[static_cast<std::size_t>(q)] = generation;
        stack.push_back(q);
      }
    set.clear();
    while (!stack.empty()) {
      int q = stack.back();
      stack.pop_back();
      if (!edges[static_cast<std::size_t>(q)].empty() || q == accept) set.push_back(q);
      for (int t : eps[static_cast<std::size_t>(q)])
        if (stamp[static_cast<std::size_t>(t)] != generation) {
          stamp[static_cast<std::size_t>(t)] = generation;
          stack.push_back(t);
        }
    }
    std::sort(set.begin(), set.end());
  }
  std::vector<unsigned> stamp;
  unsigned generation = 0;
  std::vector<int> stack;
};

// Every match must start and end with a letter or digit, with never two separators in a
// row: then each separator of the phrase stands for one whole run of the text's separators.
// (Paths that lead nowhere are rejected too; the construction leaves none.)
bool words_apart(const Nfa& nfa, int start, int accept, std::string* why) {
  enum : int { kNone, kChar, kAfterSep };
  std::vector<unsigned char> seen(nfa.edges.size() * 3, 0);
  std::vector<std::pair<int, int>> stack{{start, kNone}};
  seen[static_cast<std::size_t>(start) * 3 + kNone] = 1;
  while (!stack.empty()) {
    auto [q, kind] = stack.back();
    stack.pop_back();
    if (q == accept && kind != kChar) {
      if (why) *why = kind == kNone ? "it matches the empty text" : "it can end with a separator";
      return false;
    }
    auto push = [&](int t, int k) {
      if (!seen[static_cast<std::size_t>(t) * 3 + static_cast<std::size_t>(k)]) {
        seen[static_cast<std::size_t>(t) * 3 + static_cast<std::size_t>(k)] = 1;
        stack.push_back({t, k});
      }
    };
    for (int t : nfa.eps[static_cast<std::size_t>(q)]) push(t, kind);
    for (const auto& [mask, t] : nfa.edges[static_cast<std::size_t>(q)]) {
      if (mask & kSepBit) {
        if (kind != kChar) {
          if (why) *why = kind == kNone ? "it can start with a separator" : "two separators can follow each other";
          return false;
        }
        push(t, kAfterSep);
      }
      if (mask & ~kSepBit) push(t, kChar);
    }
  }
  return true;
}

}  // namespace

bool PhraseAutomata::add(std::string_view pattern, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (pattern.size() < 2 * kEdge.size() || pattern.substr(0, kEdge.size()) != kEdge ||
      pattern.substr(pattern.size() - kEdge.size()) != kEdge) {
    *why = "not a phrase between word edges";
    return false;
  }
  const std::string_view body = pattern.substr(kEdge.size(), pattern.size() - 2 * kEdge.size());
  std::vector<Node> nodes;
  Parser parser(body, nodes);
  const int root = parser.parse();
  if (!parser.ok()) {
    *why = parser.why();
    return false;
  }
  if (parser.separators() == 3) {
    *why = "both kinds of separator";
    return false;
  }
  Nfa nfa;
  const int start = nfa.state();
  const int accept = nfa.emit(nodes, root, start);
  if (nfa.overflow) {
    *why = "too many NFA states";
    return false;
  }
  if (!words_apart(nfa, start, accept, why)) return false;

  // Subset construction, unanchored at word starts: the start state joins after every
  // separator. State 0 is the empty set (no partial match), state 1 the start alone.
  struct SetHash {
    std::size_t operator()(const std::vector<int>& v) const noexcept {
      std::uint64_t h = 14695981039346656037ull;
      for (int q : v) h = (h ^ static_cast<std::uint32_t>(q)) * 1099511628211ull;
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };
  std::unordered_map<std::vector<int>, std::uint16_t, SetHash> ids;
  std::vector<std::vector<int>> sets;
  std::vector<std::uint16_t> rows;
  auto intern = [&](std::vector<int>& set) -> int {
    auto it = ids.find(set);
    if (it != ids.end()) return it->second;
    if (sets.size() >= kMaxStates) return -1;
    const auto id = static_cast<std::uint16_t>(sets.size());
    ids.emplace(set, id);
    sets.push_back(set);
    return id;
  };
  std::vector<int> seed;
  intern(seed);
  seed.push_back(start);
  nfa.close(seed, accept);
  intern(seed);
  std::vector<int> moves[kSymbols], seeds[kSymbols];
  for (std::size_t x = 0; x < sets.size(); ++x) {
    for (auto& m : moves) m.clear();
    for (int q : sets[x])
      for (const auto& [mask, t] : nfa.edges[static_cast<std::size_t>(q)])
        for (Mask bits = mask; bits != 0; bits &= bits - 1) moves[__builtin_ctzll(bits)].push_back(t);
    moves[kSep].push_back(start);
    for (unsigned sym = 0; sym < kSymbols; ++sym) {
      std::vector<int>& m = moves[sym];
      if (m.empty()) {
        rows.push_back(0);
        continue;
      }
      std::sort(m.begin(), m.end());
      m.erase(std::unique(m.begin(), m.end()), m.end());
      // Symbols that move the same states go to the same state.
      unsigned same = 0;
      while (same < sym && moves[same] != m) ++same;
      if (same < sym) {
        rows.push_back(rows[rows.size() - (sym - same)]);
        m.clear();
        m.push_back(-1);  // compared no more
        continue;
      }
      seeds[sym] = m;
      nfa.close(m, accept);
      int id = intern(m);
      m = seeds[sym];
      if (id < 0) {
        *why = "more than " + std::to_string(kMaxStates) + " DFA states";
        return false;
      }
      rows.push_back(static_cast<std::uint16_t>(id));
    }
  }
  // Symbols whose columns are the same (letters the rule never names, mostly) share a class.
  std::map<std::vector<std::uint16_t>, unsigned> columns;
  unsigned symbol_class[kSymbols];
  for (unsigned sym = 0; sym < kSymbols; ++sym) {
    std::vector<std::uint16_t> column(sets.size());
    for (std::size_t x = 0; x < sets.size(); ++x) column[x] = rows[x * kSymbols + sym];
    symbol_class[sym] = columns.emplace(std::move(column), static_cast<unsigned>(columns.size())).first->second;
  }
  const auto width = static_cast<unsigned>(columns.size());
  Rule rule{table_.size(), accept_.size(), classes_.size(), sets.size(), width, symbol_class[kSep],
            parser.separators() == 2};
  std::vector<std::uint16_t> narrow(sets.size() * width);
  for (std::size_t x = 0; x < sets.size(); ++x)
    for (unsigned sym = 0; sym < kSymbols; ++sym) narrow[x * width + symbol_class[sym]] = rows[x * kSymbols + sym];
  table_.insert(table_.end(), narrow.begin(), narrow.end());
  for (int b = 0; b < 256; ++b) classes_.push_back(static_cast<unsigned char>(symbol_class[std::min<unsigned>(kSymbol.v[b], kSep)]));
  // Per state: 1 when it accepts, 2 when a separator leaves a partial match (not the start
  // alone), so that a word ending in neither can be dropped at once.
  for (std::size_t x = 0; x < sets.size(); ++x) {
    accept_.push_back(static_cast<unsigned char>((std::binary_search(sets[x].begin(), sets[x].end(), accept) ? 1 : 0) |
                                                 (rows[x * kSymbols + kSep] != 1 ? 2 : 0)));
    const std::uint16_t after_sep = rows[x * kSymbols + kSep];
    std::uint64_t first = 0;
    for (unsigned sym = 0; sym < kSep; ++sym) first |= std::uint64_t{rows[std::size_t{after_sep} * kSymbols + sym] != 0} << sym;
    info_.push_back(std::uint64_t{after_sep} | std::uint64_t{accept_.back()} << kInfoFlags | first << kInfoFirst |
                    std::uint64_t{parser.separators() == 2} << kInfoAscii);
  }
  rules_.push_back(rule);
  return true;
}

// The words (with the states after them) that take rule r from its start to a state that
// accepts or carries over a separator; false when they are too many or too long.
bool PhraseAutomata::first_words(std::size_t r, std::vector<std::pair<std::string, std::uint16_t>>& out) const {
  const Rule& rule = rules_[r];
  std::vector<unsigned char> on_path(rule.states, 0);
  std::string path;
  on_path[1] = 1;
  auto walk = [&](auto&& self, std::uint16_t s) -> bool {
    for (unsigned sym = 0; sym < kSep; ++sym) {
      const std::uint16_t n = step(rule, s, sym);
      if (n == 0) continue;
      if (on_path[n] || path.size() >= kMaxWord) return false;  // a loop, or too long
      path.push_back(kChars[sym]);
      on_path[n] = 1;
      if (accept_[rule.accept + n] != 0) out.push_back({path, n});
      if (out.size() > kMaxFirstWords || !self(self, n)) return false;
      on_path[n] = 0;
      path.pop_back();
    }
    return true;
  };
  return walk(walk, 1);
}

namespace {

constexpr std::size_t kChunks = PhraseAutomata::kMaxWord / 8;
constexpr std::size_t kFilterBits = std::size_t{1} << 15;

// The chunks of the word at w (len letters and digits, 1..kMaxWord; `room` bytes may be
// read from w), lower-cased: bit 5 set is the lower case of every letter and leaves digits
// as they are. Returns the word's hash.
inline std::uint64_t word_key(const unsigned char* w, std::size_t len, std::size_t room, std::uint64_t* chunk) noexcept {
  const std::size_t used = (len + 7) / 8;
  unsigned char buf[PhraseAutomata::kMaxWord];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (room >= used * 8) {
    std::memcpy(chunk, w, used * 8);
    if (len % 8 != 0) chunk[used - 1] &= ~std::uint64_t{0} >> (64 - 8 * (len % 8));
  } else
#endif
  {
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, w, len);
    std::memcpy(chunk, buf, used * 8);
  }
  (void)room;
  std::uint64_t h = len;
  for (std::size_t k = 0; k < kChunks; ++k) {
    if (k < used) {
      // Bit 5 set in each byte that is not zero (a letter or digit; the padding is zero).
      constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
      const std::uint64_t x = chunk[k];
      chunk[k] = x | ((((x & kLow7) + kLow7) | x) & kHigh) >> 2;
      h = (h ^ chunk[k]) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 32;
    } else {
      chunk[k] = 0;
    }
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

inline std::size_t filter_bit(std::uint64_t hash) noexcept { return (hash >> 40) & (kFilterBits - 1); }

// The text as bit masks, 64 bytes at a time: bytes that are letters or digits (words) and
// bytes beyond ASCII. Bytes past the end are neither. Positions are asked for in
// increasing order, so each block is classified once.
class ByteBlocks {
 public:
  ByteBlocks(const unsigned char* p, std::size_t n) noexcept : p_(p), n_(n) {}

  // The first position from i that starts a word, or n; `wide` is set when a byte beyond
  // ASCII lies between i and there.
  std::size_t next_word(std::size_t i, bool& wide) noexcept {
    while (i < n_) {
      load(i / 64);
      const unsigned shift = i % 64;
      const std::uint64_t words = word_ >> shift, high = high_ >> shift;
      if (words != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(words));
        wide |= (high & ((std::uint64_t{1} << k) - 1)) != 0;
        return i + k;
      }
      wide |= high != 0;
      i = (i | 63) + 1;
    }
    return n_;
  }

  // The first position from i that is not a letter or digit, or n.
  std::size_t word_end(std::size_t i) noexcept {
    while (i < n_) {
      load(i / 64);
      const std::uint64_t rest = ~word_ >> (i % 64);
      if (rest != 0) return std::min(i + static_cast<unsigned>(__builtin_ctzll(rest)), n_);
      i = (i | 63) + 1;
    }
    return n_;
  }

 private:
  void load(std::size_t block) noexcept {
    if (block == block_) return;
    block_ = block;
    const std::size_t at = block * 64;
    if (at + 64 <= n_) {
      classify(p_ + at);
    } else {
      unsigned char tail[64] = {};
      std::memcpy(tail, p_ + at, n_ - at);
      classify(tail);
    }
  }
  void classify(const unsigned char* q) noexcept {
#if defined(__SSE2__)
    const __m128i bit5 = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a'), zero = _mm_set1_epi8('0'),
                  z = _mm_set1_epi8(25), nine = _mm_set1_epi8(9);
    std::uint64_t words = 0, high = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
      // x <= m (unsigned) is max(x, m) == m.
      const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, bit5), a), digit = _mm_sub_epi8(v, zero);
      const __m128i in = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(letter, z), z), _mm_cmpeq_epi8(_mm_max_epu8(digit, nine), nine));
      words |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(in))) << (16 * k);
      high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
    }
    word_ = words, high_ = high;
#else
    std::uint64_t words = 0, high = 0;
    for (unsigned k = 0; k < 64; ++k) {
      words |= std::uint64_t{kSymbol.v[q[k]] < PhraseAutomata::kSep} << k;
      high |= std::uint64_t{q[k] >= 0x80} << k;
    }
    word_ = words, high_ = high;
#endif
  }

  const unsigned char* p_;
  std::size_t n_;
  std::size_t block_ = SIZE_MAX;
  std::uint64_t word_ = 0, high_ = 0;
};

// Whether every byte beyond ASCII is in a sequence that the automata read as RE2 does (see
// sequence_length).
bool all_readable(const unsigned char* p, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    while (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) i += 16;
    if (i >= n) break;
#endif
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

const PhraseAutomata::WordSlot* PhraseAutomata::find_word(const WordKey& key, std::size_t len,
                                                          std::uint64_t hash) const noexcept {
  const std::size_t mask = by_word_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const WordSlot& slot = by_word_[at];
    if (slot.length == 0) return nullptr;
    if (slot.hash != hash || slot.length != len) continue;
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k < kChunks; ++k) differ |= slot.key.chunk[k] ^ key.chunk[k];
    if (differ == 0) return &slot;
  }
}

void PhraseAutomata::finish() {
  constexpr unsigned kKeys = kSep * kSymbols;  // first character x (second character or the word's end)
  std::vector<std::vector<Start>> by_key(kKeys);
  std::map<std::string, std::vector<Start>> by_word;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const Rule& rule = rules_[r];
    std::vector<std::pair<std::string, std::uint16_t>> words;
    if (first_words(r, words)) {
      for (const auto& [word, state] : words) by_word[word].push_back({static_cast<std::uint32_t>(r), state, 0});
      continue;
    }
    for (unsigned c1 = 0; c1 < kSep; ++c1) {
      const std::uint16_t s1 = step(rule, 1, c1);
      if (s1 == 0) continue;
      if (accept_[rule.accept + s1] != 0) by_key[c1 * kSymbols + kSep].push_back({static_cast<std::uint32_t>(r), s1, 0});
      for (unsigned c2 = 0; c2 < kSep; ++c2) {
        const std::uint16_t s2 = step(rule, s1, c2);
        if (s2 != 0) by_key[c1 * kSymbols + c2].push_back({static_cast<std::uint32_t>(r), s2, 0});
      }
    }
  }
  starts_.clear();
  dispatch_.assign(kKeys + 1, 0);
  for (unsigned k = 0; k < kKeys; ++k) {
    dispatch_[k] = static_cast<std::uint32_t>(starts_.size());
    starts_.insert(starts_.end(), by_key[k].begin(), by_key[k].end());
  }
  dispatch_[kKeys] = static_cast<std::uint32_t>(starts_.size());
  // A known word also carries the rules looked up by its first characters, stepped through
  // the whole word here (in dispatch order, ahead of its own rules, as a scan would take
  // them), so that a scan neither steps them nor looks at dispatch_ for it.
  for (auto& [word, starts] : by_word) {
    const unsigned c1 = kSymbol.v[static_cast<unsigned char>(word[0])];
    const unsigned c2 = word.size() > 1 ? kSymbol.v[static_cast<unsigned char>(word[1])] : kSep;
    const std::vector<Start>& keyed = by_key[c1 * kSymbols + c2];
    std::vector<Start> whole;
    for (const Start& a : keyed) {
      const Rule& rule = rules_[a.rule];
      std::uint16_t s = a.state;
      for (std::size_t k = word.size() > 1 ? 2 : 1; k < word.size() && s != 0; ++k)
        s = table_[rule.table + std::size_t{s} * rule.width + classes_[rule.classes + static_cast<unsigned char>(word[k])]];
      if (s != 0 && accept_[rule.accept + s] != 0) whole.push_back({a.rule, s, 0});
    }
    starts.insert(starts.begin(), whole.begin(), whole.end());
  }
  std::size_t slots = 16;
  while (slots < 2 * by_word.size()) slots *= 2;
  by_word_.assign(slots, WordSlot{});
  word_filter_.assign(kFilterBits / 64, 0);
  for (const auto& [word, starts] : by_word) {
    WordSlot slot;
    slot.hash = word_key(reinterpret_cast<const unsigned char*>(word.data()), word.size(), word.size(), slot.key.chunk);
    slot.begin = static_cast<std::uint32_t>(starts_.size());
    slot.end = static_cast<std::uint32_t>(starts_.size() + starts.size());
    slot.length = static_cast<std::uint32_t>(word.size());
    std::size_t at = slot.hash & (slots - 1);
    while (by_word_[at].length != 0) at = (at + 1) & (slots - 1);
    by_word_[at] = slot;
    word_filter_[filter_bit(slot.hash) / 64] |= std::uint64_t{1} << (filter_bit(slot.hash) % 64);
    starts_.insert(starts_.end(), starts.begin(), starts.end());
  }
  for (Start& a : starts_) a.info = info_[rules_[a.rule].accept + a.state];
}

std::size_t PhraseAutomata::memory_bytes() const noexcept {
  return table_.size() * sizeof(std::uint16_t) + accept_.size() + info_.size() * sizeof(std::uint64_t) + classes_.size() + dispatch_.size() * sizeof(std::uint32_t) +
         starts_.size() * sizeof(Start) + rules_.size() * sizeof(Rule) + by_word_.size() * sizeof(WordSlot) +
         word_filter_.size() * sizeof(std::uint64_t);
}

std::uint16_t PhraseAutomata::step(const Rule& rule, std::uint16_t state, unsigned symbol) const noexcept {
  const unsigned c = symbol == kSep ? rule.sep : classes_[rule.classes + (symbol < 26 ? 'a' + symbol : '0' + symbol - 26)];
  return table_[rule.table + std::size_t{state} * rule.width + c];
}

std::string PhraseAutomata::example(std::size_t r, std::uint32_t seed) const {
  const Rule& rule = rules_[r];
  // Steps to an accepting state, from each state (walking within words and over separators).
  std::vector<std::uint32_t> to_accept(rule.states, UINT32_MAX);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t s = 1; s < rule.states; ++s) {
      std::uint32_t best = (accept_[rule.accept + s] & 1) ? 0 : to_accept[s];
      for (unsigned sym = 0; sym < kSymbols; ++sym) {
        const std::uint16_t n = step(rule, static_cast<std::uint16_t>(s), sym);
        if (n != 0 && to_accept[n] != UINT32_MAX) best = std::min(best, to_accept[n] + 1);
      }
      if (best != to_accept[s]) to_accept[s] = best, changed = true;
    }
  }
  std::uint32_t x = seed * 2654435761u + 1;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::string out;
  std::uint16_t s = 1;
  if (to_accept[1] == UINT32_MAX) return out;
  for (int steps = 0;; ++steps) {
    if ((accept_[rule.accept + s] & 1) && (steps > 60 || next() % 4 == 0)) break;
    // Past 60 steps, take the shortest way to an accepting state; before, any way to one
    // (not a separator first).
    unsigned options[kSymbols], count = 0;
    for (unsigned sym = 0; sym < kSymbols; ++sym) {
      const std::uint16_t n = step(rule, s, sym);
      if (n == 0 || to_accept[n] == UINT32_MAX || (out.empty() && sym == kSep)) continue;
      if (steps > 60 && to_accept[n] + 1 != to_accept[s]) continue;
      options[count++] = sym;
    }
    if (count == 0) break;
    const unsigned sym = options[next() % count];
    out.push_back(sym == kSep ? ' ' : kChars[sym]);
    s = step(rule, s, sym);
  }
  return out;
}

bool PhraseAutomata::scan(std::string_view text, std::vector<unsigned char>& matched,
                          const std::vector<unsigned char>* stop, bool readable) const {
  if (rules_.empty()) return true;
  if (dispatch_.empty()) return false;  // finish() not called: let RE2 answer
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Rules holding a partial match, with their states after the last word (then after the
  // separator that follows it).
  // A rule is in each list at most once (a start is skipped for a live rule, and a rule
  // starts at most once from a word), so both fit in rules_.size() entries.
  std::vector<Start> lists(2 * rules_.size());
  // The live rules' states, tables and classes while they step through a word together.
  struct Stepping {
    const std::uint16_t* table;
    const unsigned char* classes;
    std::size_t width;
  };
  std::vector<Stepping> stepping(rules_.size());
  std::vector<std::uint16_t> states(rules_.size());
  Start* live = lists.data();
  Start* next = live + rules_.size();
  std::size_t live_n = 0, next_n = 0;
  // Rule r is live for the word numbered `words` when since[r] >= words: set to the next
  // word's number when it carries over, to 0 when a separator drops it.
  std::vector<std::size_t> since(rules_.size(), 0);
  std::size_t words = 1;
  if (!readable && !all_readable(p, n)) return false;
  ByteBlocks blocks(p, n);
  const bool dispatched = dispatch_.back() != 0;  // some rule starts by its first characters
  std::size_t i = 0;
  while (true) {
    const std::size_t from = i;
    bool wide = false;  // the separators hold a character beyond ASCII
    i = blocks.next_word(i, wide);
    if (i > from && live_n != 0) {
      std::size_t kept = 0;
      // The next word's first character (none at the end of the text: nothing is stepped).
      const std::uint64_t first = i < n ? std::uint64_t{1} << (kInfoFirst + kSymbol.v[p[i]]) : 0;
      for (std::size_t e = 0; e < live_n; ++e) {
        const Start a = live[e];
        const std::uint16_t s = wide && (a.info >> kInfoAscii & 1) ? 1 : static_cast<std::uint16_t>(a.info);
        if (s == 1) {
          since[a.rule] = 0;
        } else if (a.info & first) {
          // Ready for the word after: a separator run comes before every word but the first.
          const Rule& rule = rules_[a.rule];
          stepping[kept] = {table_.data() + rule.table, classes_.data() + rule.classes, rule.width};
          states[kept] = s;
          live[kept++] = {a.rule, s, 0};
        }
        // Else the word's first character ends the partial match: the rule stays marked live
        // for this word (so that no start of it is tried here, as none would survive either).
      }
      live_n = kept;
    }
    if (i >= n) return true;
    const std::size_t word = i;
    i = blocks.word_end(i);
    const unsigned char* w = p + word;
    const std::size_t len = i - word;
    const WordSlot* slot = nullptr;
    if (len <= kMaxWord) {
      WordKey key;
      const std::uint64_t hash = word_key(w, len, n - word, key.chunk);
      const std::size_t bit = filter_bit(hash);
      if ((word_filter_[bit / 64] >> (bit % 64)) & 1) slot = find_word(key, len, hash);
    }
    if (slot == nullptr && live_n == 0 && !dispatched) {
      // Nothing holds a partial match and nothing starts here.
      ++words;
      continue;
    }

    next_n = 0;
    // Rule r in state s after the word (0: no partial match); false to stop the scan.
    // `info`: info_ of s.
    auto after_info = [&](std::uint32_t r, std::uint16_t s, std::uint64_t info) {
      const unsigned flags = (info >> kInfoFlags) & 0xFF;
      if (flags & 1) {
        matched[r] = 1;
        return !(stop != nullptr && (*stop)[r]);
      }
      if (flags & 2) {
        next[next_n++] = {r, s, info};
        since[r] = words + 1;
      }
      return true;
    };
    auto after = [&](std::uint32_t r, std::uint16_t s) {
      return s == 0 || after_info(r, s, info_[rules_[r].accept + s]);
    };
    // Steps rule r from state s through the word from character k; false to stop the scan.
    auto run = [&](std::uint32_t r, std::uint16_t s, std::size_t k) {
      const Rule& rule = rules_[r];
      const std::uint16_t* t = table_.data() + rule.table;
      const unsigned char* classes = classes_.data() + rule.classes;
      for (; k < len && s != 0; ++k) s = t[std::size_t{s} * rule.width + classes[w[k]]];
      return after(r, s);
    };
    if (live_n != 0) {
      // The live rules step through the word together, a character at a time: their steps
      // do not wait on each other, and the loop ends for all of them at once (state 0, no
      // partial match, stays 0 within a word). The separator run set up their tables.
      for (std::size_t k = 0; k < len; ++k) {
        const unsigned char c = w[k];
        unsigned any = 0;
        for (std::size_t e = 0; e < live_n; ++e) {
          const Stepping& x = stepping[e];
          const std::uint16_t next_state = x.table[std::size_t{states[e]} * x.width + x.classes[c]];
          states[e] = next_state;
          any |= next_state;
        }
        if (any == 0) break;
      }
      for (std::size_t e = 0; e < live_n; ++e)
        if (!after(live[e].rule, states[e])) return true;
    }
    if (slot != nullptr) {
      // Every rule this word starts, with its state after the whole word.
      for (std::uint32_t e = slot->begin; e < slot->end; ++e) {
        const Start& a = starts_[e];
        if (since[a.rule] >= words || matched[a.rule]) continue;
        if (!after_info(a.rule, a.state, a.info)) return true;
      }
    } else {
      const unsigned c1 = kSymbol.v[w[0]], c2 = len > 1 ? kSymbol.v[w[1]] : kSep;
      const std::uint32_t key = c1 * kSymbols + c2;
      for (std::uint32_t e = dispatch_[key]; e < dispatch_[key + 1]; ++e) {
        const Start& a = starts_[e];
        if (since[a.rule] >= words || matched[a.rule]) continue;
        if (!run(a.rule, a.state, len > 1 ? 2 : 1)) return true;
      }
    }
    ++words;
    std::swap(live, next);
    live_n = next_n;
  }
}

}  // namespace zelq::guards
