// The e-mail, secret-assignment, curl -u and query-parameter rules of the output shield,
// matched by hand. Each
// matcher follows its pattern's structure step by step, trying the ways to match in the
// order RE2's leftmost-first choice prefers them. Where a repetition is followed by a
// character its class does not hold, giving characters back can never let the rest
// match, so such a repetition is read greedily once; the steps that can be undone (the
// e-mail's domain labels, the assignment's name and operator) are tried in order.
#include "shield_words.hpp"

namespace zelq::guards::words {

namespace {

// The patterns these matchers stand for, as the rule table writes them.
const char kEmailPattern[] =
    "\\b([A-Za-z0-9][A-Za-z0-9._%+'-]{0,63}@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.){1,8}"
    "[A-Za-z]{2,24})\\b";
const char kAssignmentPattern[] =
    "(?i)(?:(?:\\b|[_.-])(?:password|passwd|passphrase|pwd|secret|secret[_. -]?key|"
    "api[_. -]?key|apikey|api[_. -]?secret|api[_. -]?token|access[_. -]?key|access[_. -]?token|auth[_. -]?token|"
    "token|client[_. -]?secret|private[_. -]?key|credentials?|session[_. -]?(?:key|token|secret)|"
    "bearer[_. -]?token|refresh[_. -]?token|signing[_. -]?key|encryption[_. -]?key|creds)|[_.-]pass|"
    "(?-i:\\B(?:Password|Secret|Token)))"
    "(?:[_.-][a-z0-9]{1,24}){0,4}[\"']?"
    "(?:[ \\t]{0,16}(?:!==?|=>|={1,3}|:=|[:=])[ \\t]{0,16}|[ \\t]{1,16}(?:is|was)[ \\t]{1,16})"
    "(?:\"([^\"\\r\\n]{1,512})\"|'([^'\\r\\n]{1,512})'|\"([^\"\\r\\n]{512})|'([^'\\r\\n]{512})|"
    "[\"']?([^\\s\"',;&]{1,512}))";

// A query parameter that carries a credential.
const char kQuerySecretPattern[] =
    "[?&;](?i:access_token|refresh_token|id_token|token|api_key|apikey|key|secret|client_secret|passw"
    "ord|passwd|pwd|sig|signature|auth|code|session|sessionid|sid|reset_token|x-amz-signature|x-amz-c"
    "redential|x-amz-security-token)=([^&\\s#\"'<>]{4,1000})";
// The patterns of the rules with a gate (see may_match) and of curl's -u, as the rule table
// writes them.
// A YAML block scalar under a secret-ish key.
const char kBlockScalarPattern[] =
    "(?i)(?:(?:\\b|[_.-])(?:password|passwd|passphrase|pwd|secret|secret[_. -]?key|api[_. -]?key|apik"
    "ey|api[_. -]?secret|api[_. -]?token|access[_. -]?key|access[_. -]?token|auth[_. -]?token|token|c"
    "lient[_. -]?secret|private[_. -]?key|credentials?|session[_. -]?(?:key|token|secret)|bearer[_. -"
    "]?token|refresh[_. -]?token|signing[_. -]?key|encryption[_. -]?key|creds)|[_.-]pass|(?-i:\\B(?:P"
    "assword|Secret|Token)))(?:[_.-][a-z0-9]{1,24}){0,4}[\"']?[ \\t]{0,16}:[ \\t]{1,16}[|>][1-9+-]{0,"
    "2}[ \\t]{0,16}(?:#[^\\r\\n]{0,128})?\\r?\\n([ \\t]{1,32}[^\\s][^\\r\\n]{0,255}(?:\\r?\\n[ \\t]{1"
    ",32}[^\\s][^\\r\\n]{0,200}){0,3})";
// Credentials inside a URL.
const char kUrlPasswordPattern[] =
    "\\b[A-Za-z][A-Za-z0-9+.-]{0,30}://[^\\s:/@]{1,256}:([^\\s:/@]{1,256})@";
// curl -u user:password (and HTTPie's --auth).
const char kCurlUserPattern[] =
    "\\B(?:-u|--user|--proxy-user|--auth)[ =]?[\"']?[^\\s:\"']{1,64}:([^\\s\"']{1,256})";
// A password given on a command line.
const char kCliPasswordPattern[] =
    "\\B(?:--?(?i:password|passwd|pass)|(?i:--?pwd)|-pass(?:in|out))(?:[ \\t]{1,4}|=)(?:\"([^\"\\r\\n"
    "]{1,256})\"|'([^'\\r\\n]{1,256})'|([^\\s\"'-][^\\s\"']{0,255}))";
// psexec -p.
const char kPsexecPattern[] =
    "(?i)\\bpsexec(?:64)?(?:\\.exe)?[ \\t][^\\r\\n]{0,300}?[ \\t]-p[ \\t]{1,4}(?:\"([^\"\\r\\n]{1,256"
    "})\"|([^\\s\"]{1,256}))";
// curl --oauth2-bearer.
const char kOauthBearerPattern[] =
    "(?i:--oauth2-bearer)[ =][\"']?([A-Za-z0-9._~+/=-]{8,1000})";
// A name ending in key, auth, creds or access.
const char kKeyedNamePattern[] =
    "(?i)(?:(?:\\b|[_.-])(?:key|keys|auth|creds|access))[\"']?[ \\t]{0,16}(?:=>|:=|[:=])[ \\t]{0,16}["
    "\"'`]?([A-Za-z0-9_+/=.~-]{20,256})";
// A secret told in prose.
const char kProseSecretPattern[] =
    "(?i)\\b(?:password|passcode|passphrase|passwort|secret|api[ _-]?key|token)(?:(?:[ \\t]{1,4}[a-z0"
    "-9'-]{1,20}){1,6}?[ \\t]{1,4}(?:is|was|will be|would be|should be|are)[ \\t]{1,4}:?[ \\t]{0,4}|["
    " \\t]{1,4}to[ \\t]{1,4}|[ \\t]{1,4}[\"'])[\"'`]?([^\\s\"'`]{4,128})";

struct Gated {
  Gate gate;
  const char* pattern;
};
const Gated kGated[] = {
    {Gate::kBlockScalar, kBlockScalarPattern},
    {Gate::kUrlPassword, kUrlPasswordPattern},
    {Gate::kCliPassword, kCliPasswordPattern},
    {Gate::kPsexec, kPsexecPattern},
    {Gate::kOauthBearer, kOauthBearerPattern},
    {Gate::kKeyedName, kKeyedNamePattern},
    {Gate::kProseSecret, kProseSecretPattern},
};

constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_alnum(char c) noexcept { return is_digit(c) || is_alpha(c); }
inline bool is_word(char c) noexcept { return is_alnum(c) || c == '_'; }
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
inline bool is_dash(char c) noexcept { return c == '_' || c == '.' || c == '-'; }  // [_.-]

// The text with reads past its end answered by NUL, which no class here holds.
struct Text {
  const char* s;
  std::size_t n;
  char at(std::size_t i) const noexcept { return i < n ? s[i] : '\0'; }
  unsigned char byte(std::size_t i) const noexcept { return static_cast<unsigned char>(at(i)); }
  bool word_at(std::size_t i) const noexcept { return i < n && is_word(s[i]); }
  // \b at i (ASCII word characters on either side, as RE2 reads it).
  bool edge(std::size_t i) const noexcept { return (i > 0 && is_word(s[i - 1])) != word_at(i); }
  std::size_t blanks(std::size_t i, std::size_t max) const noexcept {
    std::size_t k = 0;
    while (k < max && is_blank(at(i + k))) ++k;
    return k;
  }
  // One letter of a pattern that ignores case: its two ASCII forms, and the non-ASCII
  // letters case folding joins to them (U+017F to s, U+212A to k). Bytes read, or 0.
  std::size_t letter(std::size_t i, char lower) const noexcept {
    const char c = at(i);
    if (c == lower || c == lower - 32) return 1;
    if (lower == 's' && byte(i) == 0xC5 && byte(i + 1) == 0xBF) return 2;
    if (lower == 'k' && byte(i) == 0xE2 && byte(i + 1) == 0x84 && byte(i + 2) == 0xAA) return 3;
    return 0;
  }
  // (?i:[a-z0-9]): bytes read, or 0.
  std::size_t folded_alnum(std::size_t i) const noexcept {
    if (is_alnum(at(i))) return 1;
    if (letter(i, 's') == 2) return 2;
    if (letter(i, 'k') == 3) return 3;
    return 0;
  }
  // A literal that ignores case (letters, and the separators as they are): its end, or npos.
  std::size_t word(std::size_t i, const char* w) const noexcept {
    for (; *w != '\0'; ++w) {
      if (is_alpha(*w)) {
        const std::size_t k = letter(i, *w);
        if (k == 0) return npos;
        i += k;
      } else {
        if (at(i) != *w) return npos;
        ++i;
      }
    }
    return i;
  }
  // A literal matched as it is.
  std::size_t exact(std::size_t i, const char* w) const noexcept {
    for (; *w != '\0'; ++w, ++i)
      if (at(i) != *w) return npos;
    return i;
  }
  // One code point of a class that holds every non-ASCII one, as RE2's UTF-8 programs
  // read it: an ASCII byte, or a lead byte C2..DF, E0..EF or F0..F4 with one, two or three
  // continuation bytes. Bytes read, or 0 (a stray continuation byte, C0, C1, F5..FF, a
  // sequence cut short).
  std::size_t code_point(std::size_t i) const noexcept {
    const unsigned char c = byte(i);
    if (i >= n) return 0;
    if (c < 0x80) return 1;
    std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    for (std::size_t k = 1; k < len; ++k)
      if (i + k >= n || (byte(i + k) & 0xC0) != 0x80) return 0;
    return len;
  }
};

// ---------------------------------------------------------------------------------------
// E-mail: \b([A-Za-z0-9][A-Za-z0-9._%+'-]{0,63}@(?:LABEL\.){1,8}[A-Za-z]{2,24})\b, where
// LABEL is [A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?.

inline bool local_char(char c) noexcept {
  return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '\'' || c == '-';
}
inline bool label_char(char c) noexcept { return is_alnum(c) || c == '-'; }

bool match_email(const Text& t, std::size_t at, Match& m) noexcept {
  if (!is_alnum(t.at(at)) || !t.edge(at)) return false;
  // The local part: '@' is outside its class, so it is the whole run before '@'.
  std::size_t p = at + 1;
  std::size_t k = 0;
  while (k < 64 && local_char(t.at(p + k))) ++k;
  if (k > 63 || t.at(p + k) != '@') return false;
  p += k + 1;
  // Each label is the whole run of [A-Za-z0-9-] before its '.', so a label either matches
  // in one way or not at all; the labels are taken greedily (at most 8) and then given
  // back one by one until the top-level domain matches after them.
  std::size_t after[9];
  after[0] = p;
  int labels = 0;
  while (labels < 8) {
    const std::size_t b = after[labels];
    std::size_t len = 0;
    while (len < 64 && label_char(t.at(b + len))) ++len;
    if (len == 0 || len > 63 || t.at(b + len) != '.' || !is_alnum(t.at(b)) || !is_alnum(t.at(b + len - 1))) break;
    after[++labels] = b + len + 1;
  }
  for (int used = labels; used >= 1; --used) {
    // The top-level domain: a run of letters that a word edge ends; a shorter one would
    // end before a letter, where there is no edge.
    const std::size_t b = after[used];
    std::size_t len = 0;
    while (len < 25 && is_alpha(t.at(b + len))) ++len;
    if (len < 2 || len > 24 || !t.edge(b + len)) continue;
    m.end = b + len;
    m.group = 1;
    m.span_begin = at;
    m.span_end = b + len;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// The secret assignment: NAME SUFFIXES QUOTE? OPERATOR VALUE (the pattern above).

// The ends of the name's ways to match from `at`, in the pattern's order, each once.
struct Ends {
  std::size_t at[64];
  int n = 0;
  void add(std::size_t e) noexcept {
    if (e == npos) return;
    for (int i = 0; i < n; ++i)
      if (at[i] == e) return;
    if (n < 64) at[n++] = e;
  }
};

// `head` then an optional [_. -] then `tail` (greedy: with the separator first).
void joined(const Text& t, std::size_t p, const char* head, const char* tail, Ends& ends) noexcept {
  const std::size_t h = t.word(p, head);
  if (h == npos) return;
  const char c = t.at(h);
  if (c == '_' || c == '.' || c == ' ' || c == '-') ends.add(t.word(h + 1, tail));
  ends.add(t.word(h, tail));
}

void name_words(const Text& t, std::size_t p, Ends& ends) noexcept {
  // Only the words that start with the letter at p can match (the others are skipped, in
  // the same order): its lower-case form, U+017F read as s.
  char lead = t.at(p);
  if (lead >= 'A' && lead <= 'Z') lead = static_cast<char>(lead + 32);
  if (t.letter(p, 's') == 2) lead = 's';
  const auto word = [&](const char* w) {
    if (w[0] == lead) ends.add(t.word(p, w));
  };
  const auto join = [&](const char* head, const char* tail) {
    if (head[0] == lead) joined(t, p, head, tail, ends);
  };
  word("password");
  word("passwd");
  word("passphrase");
  word("pwd");
  word("secret");
  join("secret", "key");
  join("api", "key");
  word("apikey");
  join("api", "secret");
  join("api", "token");
  join("access", "key");
  join("access", "token");
  join("auth", "token");
  word("token");
  join("client", "secret");
  join("private", "key");
  word("credentials");
  word("credential");
  join("session", "key");
  join("session", "token");
  join("session", "secret");
  join("bearer", "token");
  join("refresh", "token");
  join("signing", "key");
  join("encryption", "key");
  word("creds");
}

// The value from t on; fills m's group on a match.
bool value_at(const Text& t, std::size_t v, Match& m) noexcept {
  const char q = t.at(v);
  if (q == '"' || q == '\'') {
    // [^"\r\n]{1,512} (or with ') and the closing quote; else exactly 512 characters
    // after a quote that is not closed within them.
    std::size_t p = v + 1, chars = 0;
    while (chars < 513) {
      const char c = t.at(p);
      if (c == q || c == '\r' || c == '\n') break;
      const std::size_t len = t.code_point(p);
      if (len == 0) break;
      if (chars == 512) break;
      p += len;
      ++chars;
    }
    const int quoted = q == '"' ? 1 : 2;
    if (chars >= 1 && chars <= 512 && t.at(p) == q && p < t.n) {
      m.group = quoted;
      m.span_begin = v + 1;
      m.span_end = p;
      m.end = p + 1;
      return true;
    }
    if (chars == 512) {
      m.group = quoted + 2;
      m.span_begin = v + 1;
      m.span_end = p;
      m.end = p;
      return true;
    }
  }
  // ["']?([^\s"',;&]{1,512}): after the optional quote (taken when there is one; without
  // it the value would start with the quote, which its class leaves out).
  const std::size_t b = q == '"' || q == '\'' ? v + 1 : v;
  std::size_t p = b, chars = 0;
  while (chars < 512) {
    const char c = t.at(p);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\'' || c == ',' ||
        c == ';' || c == '&')
      break;
    const std::size_t len = t.code_point(p);
    if (len == 0) break;
    p += len;
    ++chars;
  }
  if (chars == 0) return false;
  m.group = 5;
  m.span_begin = b;
  m.span_end = p;
  m.end = p;
  return true;
}

// [ \t]{0,16} then a value; the blanks are taken greedily (the value never starts with one).
bool blanks_then_value(const Text& t, std::size_t p, Match& m) noexcept {
  const std::size_t s = t.blanks(p, 17);
  return s <= 16 && value_at(t, p + s, m);
}

// (?:[_.-][a-z0-9]{1,24}){0,4}["']? from q: where it ends. Each suffix is taken greedily;
// what may follow them (a quote, a blank, an operator) is never one of their characters,
// so giving any back cannot help.
std::size_t suffixes_and_quote(const Text& t, std::size_t q) noexcept {
  for (int reps = 0; reps < 4 && is_dash(t.at(q)); ++reps) {
    std::size_t p = q + 1, chars = 0;
    while (chars < 24) {
      const std::size_t len = t.folded_alnum(p);
      if (len == 0) break;
      p += len;
      ++chars;
    }
    if (chars == 0) break;
    q = p;
  }
  if (t.at(q) == '"' || t.at(q) == '\'') ++q;
  return q;
}

// The secret-ish name's ways to match from `at`, in the pattern's order.
void name_ends(const Text& t, std::size_t at, Ends& ends) noexcept {
  const bool dash = is_dash(t.at(at));
  if (t.edge(at)) name_words(t, at, ends);
  if (dash) name_words(t, at + 1, ends);
  if (dash) ends.add(t.word(at + 1, "pass"));
  if (!t.edge(at)) {
    ends.add(t.exact(at, "Password"));
    ends.add(t.exact(at, "Secret"));
    ends.add(t.exact(at, "Token"));
  }
}

// What follows the name from q: suffixes, quote, operator and value.
bool after_name(const Text& t, std::size_t q, Match& m) noexcept {
  q = suffixes_and_quote(t, q);
  // [ \t]{0,16} and an operator, each operator in the pattern's order with its ends
  // longest first, then the blanks and the value after it.
  const std::size_t s = t.blanks(q, 17);
  if (s <= 16) {
    const std::size_t r = q + s;
    const char c0 = t.at(r), c1 = t.at(r + 1), c2 = t.at(r + 2);
    if (c0 == '!' && c1 == '=') {
      if (c2 == '=' && blanks_then_value(t, r + 3, m)) return true;
      if (blanks_then_value(t, r + 2, m)) return true;
    }
    if (c0 == '=' && c1 == '>' && blanks_then_value(t, r + 2, m)) return true;
    if (c0 == '=') {
      const std::size_t eqs = 1 + (c1 == '=' ? 1 + (c2 == '=') : 0);
      for (std::size_t k = eqs; k >= 1; --k)
        if (blanks_then_value(t, r + k, m)) return true;
    }
    if (c0 == ':' && c1 == '=' && blanks_then_value(t, r + 2, m)) return true;
    if ((c0 == ':' || c0 == '=') && blanks_then_value(t, r + 1, m)) return true;
  }
  // [ \t]{1,16}(?:is|was)[ \t]{1,16}
  if (s >= 1 && s <= 16) {
    std::size_t w = t.word(q + s, "is");
    if (w == npos) w = t.word(q + s, "was");
    if (w != npos) {
      const std::size_t s2 = t.blanks(w, 17);
      if (s2 >= 1 && s2 <= 16 && value_at(t, w + s2, m)) return true;
    }
  }
  return false;
}

bool match_assignment(const Text& t, std::size_t at, Match& m) noexcept {
  Ends ends;
  name_ends(t, at, ends);
  for (int i = 0; i < ends.n; ++i)
    if (after_name(t, ends.at[i], m)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------
// curl -u: \B(?:-u|--user|--proxy-user|--auth)[ =]?["']?[^\s:"']{1,64}:([^\s"']{1,256})

inline bool space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }  // \s

// Characters of a negated class (\s and the bytes of `out` left out) from p, at most
// `max`: their count, and in `end` where they stop.
std::size_t run_outside(const Text& t, std::size_t p, std::size_t max, const char* out, std::size_t& end) noexcept {
  std::size_t chars = 0;
  while (chars < max) {
    const char c = t.at(p);
    if (space(c)) break;
    bool left_out = false;
    for (const char* o = out; *o != '\0'; ++o) left_out |= c == *o;
    if (left_out) break;
    const std::size_t len = t.code_point(p);
    if (len == 0) break;
    p += len;
    ++chars;
  }
  end = p;
  return chars;
}

bool match_curl_user(const Text& t, std::size_t at, Match& m) noexcept {
  if (t.edge(at)) return false;
  std::size_t p = t.exact(at, "-u");
  if (p == npos) p = t.exact(at, "--user");
  if (p == npos) p = t.exact(at, "--proxy-user");
  if (p == npos) p = t.exact(at, "--auth");
  if (p == npos) return false;
  // [ =]? with the character first, then without ('=' may also open the user name).
  const bool sep = t.at(p) == ' ' || t.at(p) == '=';
  for (int way = sep ? 0 : 1; way < 2; ++way) {
    std::size_t q = way == 0 ? p + 1 : p;
    // ["']? is taken when there is one: the name's class leaves quotes out.
    if (t.at(q) == '"' || t.at(q) == '\'') ++q;
    // The user name is the whole run before ':' (its class leaves ':' out).
    std::size_t name_end;
    const std::size_t name = run_outside(t, q, 65, ":\"'", name_end);
    if (name == 0 || name > 64 || t.at(name_end) != ':') continue;
    std::size_t value_end;
    if (run_outside(t, name_end + 1, 256, "\"'", value_end) == 0) continue;
    m.end = value_end;
    m.group = 1;
    m.span_begin = name_end + 1;
    m.span_end = value_end;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// A query parameter: [?&;](?i:NAMES)=([^&\s#"'<>]{4,1000}). A name must be followed by
// '=', which no name holds, so at most one of them can be; the value is then taken
// greedily (nothing follows it).
bool match_query_secret(const Text& t, std::size_t at, Match& m) noexcept {
  const char c = t.at(at);
  if (c != '?' && c != '&' && c != ';') return false;
  static const char* const kNames[] = {
      "access_token", "refresh_token", "id_token", "token", "api_key", "apikey", "key", "secret", "client_secret",
      "password", "passwd", "pwd", "sig", "signature", "auth", "code", "session", "sessionid", "sid",
      "reset_token", "x-amz-signature", "x-amz-credential", "x-amz-security-token"};
  for (const char* name : kNames) {
    const std::size_t e = t.word(at + 1, name);
    if (e == npos || t.at(e) != '=') continue;
    std::size_t value_end;
    if (run_outside(t, e + 1, 1000, "&#\"'<>", value_end) < 4) return false;
    m.end = value_end;
    m.group = 1;
    m.span_begin = e + 1;
    m.span_end = value_end;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Gates: what the start of a match must read, each a necessary condition of its pattern.

// YAML block scalar: NAME SUFFIXES QUOTE? [ \t]{0,16}:[ \t]{1,16}[|>] ...
bool block_scalar_may_match(const Text& t, std::size_t at) noexcept {
  Ends ends;
  name_ends(t, at, ends);
  for (int i = 0; i < ends.n; ++i) {
    std::size_t q = suffixes_and_quote(t, ends.at[i]);
    q += t.blanks(q, 16);
    if (t.at(q) != ':') continue;
    const std::size_t s = t.blanks(q + 1, 16);
    if (s >= 1 && (t.at(q + 1 + s) == '|' || t.at(q + 1 + s) == '>')) return true;
  }
  return false;
}

inline bool scheme_char(char c) noexcept { return is_alnum(c) || c == '+' || c == '.' || c == '-'; }

// \b[A-Za-z][A-Za-z0-9+.-]{0,30}:// (':' is outside the run's class).
bool url_password_may_match(const Text& t, std::size_t at) noexcept {
  if (!is_alpha(t.at(at)) || !t.edge(at)) return false;
  std::size_t k = 0;
  while (k < 31 && scheme_char(t.at(at + 1 + k))) ++k;
  return k <= 30 && t.exact(at + 1 + k, "://") != npos;
}

// \B(?:--?(?i:password|passwd|pass)|(?i:--?pwd)|-pass(?:in|out)): one or two '-', then p.
bool cli_password_may_match(const Text& t, std::size_t at) noexcept {
  if (t.at(at) != '-') return false;
  const char c = t.at(at + 1) == '-' ? t.at(at + 2) : t.at(at + 1);
  return c == 'p' || c == 'P';
}

// (?i)\bpsexec
bool psexec_may_match(const Text& t, std::size_t at) noexcept {
  return t.edge(at) && t.word(at, "psexec") != npos;
}

// (?i:--oauth2-bearer)
bool oauth_bearer_may_match(const Text& t, std::size_t at) noexcept { return t.word(at, "--oauth2-bearer") != npos; }

// (?i)(?:(?:\b|[_.-])(?:key|keys|auth|creds|access))["']?[ \t]{0,16}(?:=>|:=|[:=])
bool keyed_name_may_match(const Text& t, std::size_t at) noexcept {
  auto from = [&](std::size_t p) {
    static const char* const kWords[] = {"key", "keys", "auth", "creds", "access"};
    for (const char* w : kWords) {
      std::size_t q = t.word(p, w);
      if (q == npos) continue;
      if (t.at(q) == '"' || t.at(q) == '\'') ++q;
      q += t.blanks(q, 16);
      if (t.at(q) == '=' || t.at(q) == ':') return true;
    }
    return false;
  };
  return (t.edge(at) && from(at)) || (is_dash(t.at(at)) && from(at + 1));
}

// (?i)\b(?:password|passcode|passphrase|passwort|secret|api[ _-]?key|token), then a blank
// (each of the ways on opens with [ \t]).
bool prose_secret_may_match(const Text& t, std::size_t at) noexcept {
  if (!t.edge(at)) return false;
  static const char* const kWords[] = {"password", "passcode", "passphrase", "passwort", "secret", "token",
                                       "apikey", "api key", "api_key", "api-key"};
  for (const char* w : kWords) {
    const std::size_t q = t.word(at, w);
    if (q != npos && is_blank(t.at(q))) return true;
  }
  return false;
}

}  // namespace

Gate gate_of(std::string_view pattern) noexcept {
  for (const Gated& g : kGated)
    if (pattern == g.pattern) return g.gate;
  return Gate::kNone;
}

bool may_match(Gate gate, std::string_view text, std::size_t at) noexcept {
  const Text t{text.data(), text.size()};
  switch (gate) {
    case Gate::kBlockScalar: return block_scalar_may_match(t, at);
    case Gate::kUrlPassword: return url_password_may_match(t, at);
    case Gate::kCliPassword: return cli_password_may_match(t, at);
    case Gate::kPsexec: return psexec_may_match(t, at);
    case Gate::kOauthBearer: return oauth_bearer_may_match(t, at);
    case Gate::kKeyedName: return keyed_name_may_match(t, at);
    case Gate::kProseSecret: return prose_secret_may_match(t, at);
    case Gate::kNone: break;
  }
  return true;
}

Shape shape_of(std::string_view pattern) noexcept {
  if (pattern == kEmailPattern) return Shape::kEmail;
  if (pattern == kAssignmentPattern) return Shape::kAssignment;
  if (pattern == kCurlUserPattern) return Shape::kCurlUser;
  if (pattern == kQuerySecretPattern) return Shape::kQuerySecret;
  return Shape::kNone;
}

bool match_at(Shape shape, std::string_view text, std::size_t at, Match& m) noexcept {
  const Text t{text.data(), text.size()};
  if (at > text.size()) return false;
  switch (shape) {
    case Shape::kEmail: return match_email(t, at, m);
    case Shape::kAssignment: return match_assignment(t, at, m);
    case Shape::kCurlUser: return match_curl_user(t, at, m);
    case Shape::kQuerySecret: return match_query_secret(t, at, m);
    case Shape::kNone: break;
  }
  return false;
}

}  // namespace zelq::guards::words
