// Entity rules of the output shield and the engine that finds them: one pass of the
// alternation of all rules yields the candidates, each checked by its validator
// (checksums, ranges, context); a candidate one rule refuses is offered to the others.
#include "guards_shield.hpp"
#include "guards_text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>

namespace zelq::guards {

const char* const kEntityNames[] = {
    "PRIVATE_KEY", "JWT",         "AWS_ACCESS_KEY", "GITHUB_TOKEN", "GITLAB_TOKEN",
    "SLACK_TOKEN", "SLACK_WEBHOOK", "STRIPE_KEY",   "GOOGLE_API_KEY", "OPENAI_KEY",
    "ANTHROPIC_KEY", "SECRET",    "EMAIL",          "IBAN",         "CREDIT_CARD",
    "US_SSN",      "IP_ADDRESS",  "PHONE",
};
const std::size_t kEntityCount = sizeof kEntityNames / sizeof kEntityNames[0];

namespace {

enum Entity : int {
  kPrivateKey, kJwt, kAwsKey, kGithub, kGitlab, kSlack, kSlackWebhook, kStripe, kGoogle,
  kOpenai, kAnthropic, kSecret, kEmail, kIban, kCard, kSsn, kIp, kPhone,
};

// The validator may narrow [begin, end) (a card number followed by more digit groups).
using Validator = bool (*)(std::string_view text, std::size_t& begin, std::size_t& end);

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_alnum(char c) noexcept { return is_digit(c) || is_upper(c) || is_lower(c); }
inline char lower(char c) noexcept { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// ---------------------------------------------------------------- validators

bool valid_card(std::string_view text, std::size_t& begin, std::size_t& end) {
  // Digit groups and the one separator they use, if any.
  std::size_t group_len[20];
  std::size_t group_end[20];
  std::size_t groups = 0, len = 0;
  char sep = 0;
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (is_digit(c)) {
      ++len;
      continue;
    }
    if (sep == 0) sep = c;
    if (c != sep || groups >= 19) return false;
    group_len[groups] = len;
    group_end[groups++] = i;
    len = 0;
  }
  group_len[groups] = len;
  group_end[groups++] = end;
  if (groups > 1)
    for (std::size_t g = 0; g + 1 < groups; ++g)
      if (group_len[g] < 3 || group_len[g] > 6) return false;
  // The longest prefix that ends at a group edge and is a valid number.
  for (std::size_t g = groups; g-- > 0;) {
    std::size_t n = 0;
    for (std::size_t k = 0; k <= g; ++k) n += group_len[k];
    if (n < 13) break;
    if (n > 19) continue;
    std::string_view number = text.substr(begin, group_end[g] - begin);
    std::string compact;
    for (char c : number)
      if (is_digit(c)) compact.push_back(c);
    if (std::all_of(compact.begin(), compact.end(), [&](char c) { return c == compact[0]; }))
      continue;
    // Card numbers start with 2 to 6 (1 only for 15-digit airline cards) and 13 digits are
    // only ever Visa: a 13-digit millisecond timestamp is not a card.
    char lead = compact[0];
    if (lead < '1' || lead > '6' || (lead == '1' && compact.size() != 15) ||
        (compact.size() == 13 && lead != '4'))
      continue;
    if (luhn_valid(compact)) {
      end = group_end[g];
      return true;
    }
  }
  return false;
}

struct IbanCountry {
  char code[3];
  unsigned char length;
};
// Lengths of the IBAN registry.
constexpr IbanCountry kIbanCountries[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27},
    {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20},
    {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20}, {"MR", 27},
    {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24}, {"PL", 28},
    {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24}, {"SC", 31},
    {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28},
    {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
};

int iban_length(char a, char b) noexcept {
  for (const IbanCountry& c : kIbanCountries)
    if (c.code[0] == a && c.code[1] == b) return c.length;
  return 0;
}

bool valid_iban(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (end - begin < 4) return false;
  char a = static_cast<char>(text[begin] & ~0x20), b = static_cast<char>(text[begin + 1] & ~0x20);
  int want = iban_length(a, b);
  if (want == 0) return false;
  std::string compact;
  std::size_t i = begin;
  for (; i < end && compact.size() < static_cast<std::size_t>(want); ++i) {
    char c = text[i];
    if (is_alnum(c)) compact.push_back(is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (compact.size() != static_cast<std::size_t>(want)) return false;
  // The number must end at a word edge, not inside a longer run.
  if (i < text.size() && is_alnum(text[i])) return false;
  if (!iban_valid(compact)) return false;
  end = i;
  return true;
}

bool valid_ssn(std::string_view text, std::size_t& begin, std::size_t& end) {
  char d[9];
  std::size_t n = 0;
  for (std::size_t i = begin; i < end && n < 9; ++i)
    if (is_digit(text[i])) d[n++] = text[i];
  if (n != 9) return false;
  int area = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
  int group = (d[3] - '0') * 10 + (d[4] - '0');
  int serial = (d[5] - '0') * 1000 + (d[6] - '0') * 100 + (d[7] - '0') * 10 + (d[8] - '0');
  return area != 0 && area != 666 && area < 900 && group != 0 && serial != 0;
}

bool valid_ipv4(std::string_view text, std::size_t& begin, std::size_t& end) {
  // Not part of a longer dotted run (a version number such as 1.2.3.4.5).
  if (begin > 0 && text[begin - 1] == '.') return false;
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) return false;
  return true;
}

bool valid_ipv6(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t n = end - begin;
  if (begin > 0 && (text[begin - 1] == ':' || text[begin - 1] == '.')) return false;
  if (n < 3 || n > 45) return false;
  if (end < text.size() && (is_alnum(text[end]) || text[end] == ':' || text[end] == '_')) return false;
  char buf[46];
  std::memcpy(buf, text.data() + begin, n);
  buf[n] = '\0';
  unsigned char addr[16];
  if (inet_pton(AF_INET6, buf, addr) != 1) return false;
  // A name like "a::b" in code parses too: ask for a digit or three groups.
  std::size_t groups = 0, digits = 0;
  bool in_group = false;
  for (std::size_t i = 0; i < n; ++i) {
    bool hex = is_digit(buf[i]) || (lower(buf[i]) >= 'a' && lower(buf[i]) <= 'f');
    if (is_digit(buf[i])) ++digits;
    if (hex && !in_group) ++groups;
    in_group = hex;
  }
  return digits > 0 || groups >= 3;
}

bool valid_email(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t at = text.find('@', begin);
  return at != std::string_view::npos && at < end && at - begin <= 64 && end - at <= 255;
}

// Words that make a phone-shaped number something else when they stand right before it
// ("Order number: 555-123-4567", "invoice #...", "ref. ..."); a sentence end stops the look.
bool reference_context(std::string_view text, std::size_t begin) {
  static const char* const kWords[] = {
      "order", "invoice", "tracking", "ticket", "ref", "reference", "case", "account", "acct",
      "serial", "sku", "po", "confirmation", "transaction", "booking", "receipt", "shipment",
      "parcel", "id", "isbn", "customer", "member", "policy", "claim", "item", "product", "part",
  };
  std::size_t i = begin;
  std::size_t stop = begin > 40 ? begin - 40 : 0;
  for (int word = 0; word < 3 && i > stop; ++word) {
    bool sentence_end = false, marked = false;
    while (i > stop && !is_alnum(text[i - 1])) {
      char c = text[i - 1];
      if (c == '#') return true;
      if (c == '\n' || c == ';' || c == '!' || c == '?' || c == ',') return false;
      sentence_end |= c == '.';
      marked |= c == '.' || c == ':';
      --i;
    }
    // Only the word right before the number may end with a full stop ("ref. 123").
    if (sentence_end && word > 0) return false;
    std::size_t we = i;
    while (i > stop && is_alnum(text[i - 1])) --i;
    if (we == i) break;
    std::string w;
    for (std::size_t k = i; k < we; ++k) w.push_back(lower(text[k]));
    if (w == "phone" || w == "tel" || w == "call" || w == "mobile" || w == "fax" || w == "cell")
      return false;
    for (const char* r : kWords)
      if (w == r) return true;
    // "No." and "Nr:" abbreviate "number" only with their mark.
    if (word == 0 && marked && (w == "no" || w == "nr")) return true;
    if (sentence_end) return false;  // "... policy. Call 555-123-4567"
  }
  return false;
}

bool valid_phone(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t digits = 0;
  std::size_t groups[8];
  std::size_t ngroups = 0, len = 0;
  char sep = 0;
  bool mixed = false;
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (is_digit(c)) {
      ++digits;
      ++len;
      continue;
    }
    if (len > 0 && ngroups < 8) groups[ngroups++] = len;
    len = 0;
    if (c == '(' || c == ')' || c == '+' || (i > begin && text[i - 1] == ')')) continue;
    if (sep == 0) sep = c;
    mixed |= c != sep;
  }
  if (len > 0 && ngroups < 8) groups[ngroups++] = len;
  bool international = text[begin] == '+';
  if (digits < (international ? 8u : 9u) || digits > 15) return false;
  if (!international) {
    // A national number is written with one kind of separator, and 3-2-4 is the shape of
    // a social security number.
    if (sep == 0 || mixed) return false;
    if (ngroups == 3 && groups[0] == 3 && groups[1] == 2 && groups[2] == 4) return false;
  }
  return international || !reference_context(text, begin);
}

// A random key has many different characters; "ghp_xxxx..." and "AKIAXXXX..." are
// placeholders in documentation and tests.
bool varied(std::string_view s) noexcept {
  if (s.size() > 16) s = s.substr(s.size() - 16);  // the random tail, past any prefix
  bool seen[128] = {};
  int distinct = 0;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 128 && !seen[static_cast<unsigned char>(c)]) {
      seen[static_cast<unsigned char>(c)] = true;
      ++distinct;
    }
  return distinct >= 4;
}

bool valid_key(std::string_view text, std::size_t& begin, std::size_t& end) {
  return varied(text.substr(begin, end - begin));
}

bool valid_key_mix(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!varied(text.substr(begin, end - begin))) return false;
  // A random key of this length has digits and both cases; words joined by dashes do not.
  bool d = false, u = false, l = false;
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    d |= is_digit(c);
    u |= is_upper(c);
    l |= is_lower(c);
  }
  return d && u && l;
}

bool valid_token_digits(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!varied(text.substr(begin, end - begin))) return false;
  std::size_t digits = 0;
  for (std::size_t i = begin; i < end; ++i) digits += is_digit(text[i]);
  return digits >= 4;
}

int b64url(char c) noexcept { return base64_value(static_cast<unsigned char>(c)); }

bool valid_jwt(std::string_view text, std::size_t& begin, std::size_t& end) {
  // The header is a JSON object naming its algorithm.
  std::string header;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = begin; i < end && text[i] != '.'; ++i) {
    int v = b64url(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      header.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  while (!header.empty() && (header.back() == ' ' || header.back() == '\n' || header.back() == '\r'))
    header.pop_back();
  return !header.empty() && header[0] == '{' && header.back() == '}' &&
         header.find("\"alg\"") != std::string::npos;
}

// Values that stand for a secret without being one: empty, masked, templated, a variable.
bool placeholder_value(std::string_view v) {
  if (v.empty()) return true;
  if (std::all_of(v.begin(), v.end(), [&](char c) { return c == v[0]; }) &&
      (v[0] == '*' || v[0] == 'x' || v[0] == 'X' || v[0] == '.' || v[0] == '-' || v[0] == '#'))
    return true;
  static const char* const kWords[] = {"null", "none", "nil", "true", "false", "undefined",
                                       "required", "optional", "string", "str", "redacted",
                                       "your_password", "yourpassword", "password", "secret"};
  std::string lw;
  for (char c : v) lw.push_back(lower(c));
  for (const char* w : kWords)
    if (lw == w) return true;
  if (v[0] == '$' || v[0] == '%' || v[0] == '<' || v[0] == '{' || v[0] == '[' || v[0] == '(')
    return true;
  if (lw.rfind("os.environ", 0) == 0 || lw.rfind("process.env", 0) == 0 ||
      lw.rfind("getenv", 0) == 0 || lw.rfind("env(", 0) == 0 || lw.rfind("env.", 0) == 0)
    return true;
  return false;
}

// The last part of a setting's name that says it describes the secret rather than holds
// it: token_type, password_min_length, api_key_url, secret_name.
bool descriptive_name(std::string_view text, std::size_t value_begin) {
  static const char* const kParts[] = {
      "type", "count", "length", "len", "size", "url", "uri", "id", "file", "path", "name", "field",
      "label", "policy", "hint", "prompt", "expiry", "expires", "min", "max", "format", "regex",
      "pattern", "header", "endpoint", "ttl", "timeout", "required", "enabled", "env", "var",
  };
  std::size_t i = value_begin;
  while (i > 0 && !is_alnum(text[i - 1])) --i;  // the operator, quotes and spaces
  std::size_t end = i;
  while (i > 0 && is_alnum(text[i - 1])) --i;
  std::string part;
  for (std::size_t k = i; k < end; ++k) part.push_back(lower(text[k]));
  for (const char* d : kParts)
    if (part == d) return true;
  return false;
}

bool valid_assignment(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (descriptive_name(text, begin)) return false;
  std::string_view v = text.substr(begin, end - begin);
  // Strip a trailing sentence end from an unquoted value.
  while (!v.empty() && (v.back() == '.' || v.back() == ')' || v.back() == ']' || v.back() == '}')) {
    v.remove_suffix(1);
    --end;
  }
  if (placeholder_value(v)) return false;
  bool quoted = begin > 0 && (text[begin - 1] == '"' || text[begin - 1] == '\'');
  if (quoted) return true;
  // After "name=" any value counts; after "name:" or "name is" (prose, YAML) a lone word
  // may be ordinary language, so ask for something a word would not have.
  std::size_t i = begin;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i > 0 && text[i - 1] == '=') return true;
  if (i > 1 && text[i - 1] == '>' && text[i - 2] == '=') return true;
  if (v.size() >= 16) return true;
  for (std::size_t k = 0; k < v.size(); ++k) {
    char c = v[k];
    if (!is_alnum(c) || is_digit(c) || (k > 0 && is_upper(c))) return true;
  }
  return false;
}

// ---------------------------------------------------------------- built-in rules

struct BuiltinRule {
  Entity type;
  const char* pattern;
  int span_group;   // the group holding the span (1-based within the pattern); 0: whole
  int span_alts;    // the span is the first of this many consecutive groups that matched
  Validator validate;
  const char* first;  // the bytes a match can start with: characters and ranges ("a-z_")
};

#define TOKEN_END "(?:[^A-Za-z0-9_-]|$)"
#define OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
#define HEX4 "[0-9A-Fa-f]{0,4}"

// Every rule starts at a zero-width edge (\b, \B) or a literal, never by consuming the
// character before it, so that a rule anchored where another one matched sees the same
// context. Counted repetitions stay small where a match may start on any word: the
// automaton's states multiply with them.
const BuiltinRule kBuiltinRules[] = {
    {kJwt, "\\b(eyJ[A-Za-z0-9_-]{6,}\\.[A-Za-z0-9_-]{4,}(?:\\.[A-Za-z0-9_-]*)?)", 1, 1, valid_jwt, "e"},
    {kAwsKey, "\\b((?:AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16})\\b", 1, 1, valid_key, "A"},
    {kGithub, "\\b((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{22,})\\b", 1, 1,
     valid_key, "g"},
    {kGitlab,
     "\\b((?:gl(?:pat|dt|rt|ptt|ft|imt|agent|oas|soat|cbt|ffct|wt)-|GR1348941)[A-Za-z0-9_-]{20,}"
     "(?:\\.[A-Za-z0-9]{2}\\.[A-Za-z0-9]{6,})?)",
     1, 1, valid_key, "gG"},
    {kSlack,
     "\\b(xox[abposre]-[A-Za-z0-9-]{10,}|xoxe\\.xox[bp]-[0-9]-[A-Za-z0-9-]{20,}|"
     "xapp-[0-9]-[A-Za-z0-9-]{20,})",
     1, 1, valid_token_digits, "x"},
    {kSlackWebhook, "(https://hooks\\.slack\\.com/(?:services|workflows|triggers)/[A-Za-z0-9+/_-]{20,})",
     1, 1, nullptr, "h"},
    {kStripe, "\\b((?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,})\\b", 1, 1, valid_key, "rs"},
    {kGoogle, "\\b(AIza[0-9A-Za-z_-]{35})" TOKEN_END, 1, 1, valid_key, "A"},
    {kAnthropic, "\\b(sk-ant-(?:api|admin|sid|oat)[0-9]{2}-[A-Za-z0-9_-]{20,})", 1, 1, valid_key, "s"},
    {kOpenai,
     "\\b(sk-(?:proj|svcacct|admin|None)-[A-Za-z0-9_-]{20,}|sk-[A-Za-z0-9]{20}T3BlbkFJ"
     "[A-Za-z0-9]{20})" TOKEN_END,
     1, 1, valid_key, "s"},
    {kOpenai, "\\b(sk-[A-Za-z0-9]{32,})" TOKEN_END, 1, 1, valid_key_mix, "s"},
    // name = value, name: value, "name": "value", name is value; the name is kept.
    {kSecret,
     "(?i)\\b(?:(?:[a-z0-9_]*[_.-])*(?:password|passwd|passphrase|pwd|secret|secret[_. -]?key|"
     "api[_. -]?key|apikey|api[_. -]?secret|access[_. -]?key|access[_. -]?token|auth[_. -]?token|"
     "token|client[_. -]?secret|private[_. -]?key|credentials?|session[_. -]?(?:key|token|secret)|"
     "bearer[_. -]?token|refresh[_. -]?token|signing[_. -]?key|encryption[_. -]?key)"
     "(?:[_.-][a-z0-9]+)*|(?:[a-z0-9_]*[_.-])+pass)[\"']?"
     "(?:[ \\t]*(?::=|=>|[:=])[ \\t]*|[ \\t]+(?:is|was)[ \\t]+)(?:\"([^\"\\r\\n]+)\"|'([^'\\r\\n]+)'|([^\\s\"',;&<>]+))",
     1, 3, valid_assignment, "A-Za-z_"},
    // Credentials inside a URL: scheme://user:password@host
    {kSecret, "\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s:/@]+:([^\\s:/@]+)@", 1, 1, nullptr, "A-Za-z"},
    {kEmail,
     "\\b([A-Za-z0-9][A-Za-z0-9._%+'-]*@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+"
     "[A-Za-z]{2,24})\\b",
     1, 1, valid_email, "A-Za-z0-9"},
    {kIban, "\\b((?i:[a-z]{2})[0-9]{2}(?:[ -]?[A-Za-z0-9]){11,30})\\b", 1, 1, valid_iban, "A-Za-z"},
    {kCard, "\\b([0-9](?:[ -]?[0-9]){12,18})\\b", 1, 1, valid_card, "0-9"},
    {kSsn, "\\b([0-9]{3}-[0-9]{2}-[0-9]{4}|[0-9]{3} [0-9]{2} [0-9]{4}|[0-9]{3}\\.[0-9]{2}\\.[0-9]{4})\\b", 1, 1,
     valid_ssn, "0-9"},
    {kSsn,
     "(?i:\\b(?:ssn|social security(?: number| no\\.?)?|ss#)[ \\t]*(?:#|no\\.?|number)?[ \\t]*"
     "[:=]?[ \\t]*)([0-9]{9})\\b",
     1, 1, valid_ssn, "Ss"},
    {kIp, "\\b(" OCTET "(?:\\." OCTET "){3})\\b", 1, 1, valid_ipv4, "0-9"},
    {kIp,
     "\\b([0-9A-Fa-f]{1,4}(?::" HEX4 "){1,6}:" OCTET "(?:\\." OCTET "){3}|[0-9A-Fa-f]{1,4}(?::" HEX4
     "){2,7})|\\B(:(?::" HEX4 "){1,6}:" OCTET "(?:\\." OCTET "){3}|:(?::" HEX4 "){1,7})",
     1, 2, valid_ipv6, "0-9A-Fa-f:"},
    {kPhone, "\\B(\\+[1-9][0-9]{0,2}(?:[ .-]?\\(?[0-9]{1,5}\\)?)(?:[ .-]?[0-9]{1,6}){1,6})\\b", 1, 1,
     valid_phone, "+"},
    {kPhone,
     "\\b((?:1[ .-])?[0-9]{3}[.-][0-9]{3}[.-][0-9]{4}|[0-9]{3} [0-9]{3} [0-9]{4}|"
     "0[0-9]{1,4}(?:[ .-][0-9]{2,4}){2,4}|1[ .-]\\([0-9]{3}\\)[ .-]?[0-9]{3}[ .-][0-9]{4})\\b|"
     "\\B(\\([0-9]{3}\\)[ .-]?[0-9]{3}[ .-][0-9]{4}|\\(0[0-9]{1,4}\\)[ .-]?[0-9]{3,4}[ .-]?"
     "[0-9]{3,4})\\b",
     1, 2, valid_phone, "0-9("},
};

// ---------------------------------------------------------------- PEM private keys

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::size_t find_from(std::string_view text, std::string_view what, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* p = memmem(text.data() + from, text.size() - from, what.data(), what.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - text.data())
           : std::string_view::npos;
}

// Where the encoded body of a block without END line ends: its lines of base64 (full
// width, then one shorter last line) and "Name: value" header lines.
std::size_t unterminated_body_end(std::string_view text, std::size_t body) {
  std::size_t stop = body, at = body;
  while (at < text.size() && (text[at] == '\r' || text[at] == '\n' || text[at] == ' ')) ++at;
  bool header_seen = false;
  while (at < text.size()) {
    std::size_t eol = at;
    while (eol < text.size() && text[eol] != '\n' && !(text[eol] == '\\' && eol + 1 < text.size() && text[eol + 1] == 'n'))
      ++eol;
    std::string_view line = text.substr(at, eol - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    bool base64 = !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
      return is_alnum(c) || c == '+' || c == '/' || c == '=';
    });
    bool header = !base64 && line.find(':') != std::string_view::npos && !line.empty() && is_upper(line[0]);
    if (line.empty() && header_seen) {
      header_seen = false;
    } else if (header) {
      header_seen = true;
      stop = at + line.size();
    } else if (base64) {
      stop = at + line.size();
      if (line.size() < 40) break;
    } else {
      break;
    }
    if (eol >= text.size()) break;
    at = eol + (text[eol] == '\n' ? 1 : 2);
  }
  return stop;
}

// Every "-----BEGIN ... PRIVATE KEY-----" block, through its END line; an unterminated
// block through the end of its encoded body. One pass: the next END is found once and
// reused until the scan passes it.
void find_private_keys(std::string_view text, std::vector<Finding>& out) {
  std::size_t pos = 0;
  std::size_t next_end = 0;
  bool end_known = false;
  while ((pos = find_from(text, kBegin, pos)) != std::string_view::npos) {
    std::size_t label = pos + kBegin.size();
    std::size_t close = find_from(text.substr(0, std::min(text.size(), label + 80)), kDashes, label);
    if (close == std::string_view::npos) {
      pos = label;
      continue;
    }
    std::string_view name = text.substr(label, close - label);
    if (name.find("PRIVATE KEY") == std::string_view::npos || name.find('\n') != std::string_view::npos) {
      pos = close;
      continue;
    }
    std::size_t body = close + kDashes.size();
    if (!end_known || (next_end != std::string_view::npos && next_end < body)) {
      next_end = find_from(text, kEnd, body);
      end_known = true;
    }
    std::size_t stop;
    if (next_end != std::string_view::npos) {
      std::size_t tail = find_from(text.substr(0, std::min(text.size(), next_end + kEnd.size() + 80)),
                                   kDashes, next_end + kEnd.size());
      stop = tail == std::string_view::npos ? next_end + kEnd.size() : tail + kDashes.size();
    } else {
      stop = unterminated_body_end(text, body);
    }
    out.push_back({pos, stop, kPrivateKey});
    pos = stop;
  }
}

}  // namespace

std::vector<BuiltinPattern> builtin_patterns() {
  std::vector<BuiltinPattern> out;
  for (const BuiltinRule& r : kBuiltinRules)
    out.push_back({kEntityNames[r.type], r.pattern, r.span_group, r.span_alts});
  return out;
}

// ---------------------------------------------------------------- checksums

bool luhn_valid(std::string_view digits) noexcept {
  int sum = 0, n = 0;
  bool twice = false;
  for (std::size_t i = digits.size(); i-- > 0;) {
    char c = digits[i];
    if (!is_digit(c)) continue;
    int d = c - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
    ++n;
  }
  return n > 0 && sum % 10 == 0;
}

bool iban_valid(std::string_view s) noexcept {
  if (s.size() < 5 || s.size() > 34) return false;
  if (!is_upper(s[0]) || !is_upper(s[1]) || !is_digit(s[2]) || !is_digit(s[3])) return false;
  int rest = 0;
  auto feed = [&](char c) -> bool {
    if (is_digit(c)) {
      rest = (rest * 10 + (c - '0')) % 97;
    } else if (is_upper(c)) {
      int v = c - 'A' + 10;
      rest = (rest * 100 + v) % 97;
    } else {
      return false;
    }
    return true;
  };
  for (std::size_t i = 4; i < s.size(); ++i)
    if (!feed(s[i])) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!feed(s[i])) return false;
  return rest == 1;
}

// ---------------------------------------------------------------- engine

struct ShieldEngine::Rule {
  int type;
  std::string pattern;
  int span_group;  // within the rule; 0 for the whole match
  int span_alts;
  Validator validate;
  int groups;      // capturing groups of the pattern
  std::bitset<256> first;  // bytes a match can start with
  std::unique_ptr<RE2> single;
};

ShieldEngine::ShieldEngine() {
  options_.set_encoding(RE2::Options::EncodingUTF8);
  options_.set_log_errors(false);
  options_.set_max_mem(std::int64_t{96} << 20);
}

ShieldEngine::~ShieldEngine() = default;

std::unique_ptr<ShieldEngine> ShieldEngine::create(const ShieldConfig& config,
                                                   ShieldBuildError* error) {
  std::unique_ptr<ShieldEngine> engine(new ShieldEngine());
  for (std::size_t i = 0; i < kEntityCount; ++i) engine->type_names_.emplace_back(kEntityNames[i]);
  auto enabled = [&](int type) {
    return config.enabled.empty() || (static_cast<std::size_t>(type) < config.enabled.size() &&
                                      config.enabled[static_cast<std::size_t>(type)]);
  };
  engine->private_keys_ = enabled(kPrivateKey);

  auto add = [&](int type, std::string pattern, int span_group, int span_alts, Validator v,
                 const char* first_spec, std::size_t user_index) -> bool {
    auto single = std::make_unique<RE2>(pattern, engine->options_);
    if (!single->ok()) {
      *error = {ShieldBuildError::kBadPattern, user_index, single->error()};
      return false;
    }
    if (user_index != SIZE_MAX && RE2::PartialMatch("", *single)) {
      *error = {ShieldBuildError::kEmptyMatch, user_index, ""};
      return false;
    }
    int groups = single->NumberOfCapturingGroups();
    if (user_index != SIZE_MAX) {
      span_group = groups > 0 ? 1 : 0;
      span_alts = 1;
    }
    std::bitset<256> first;
    if (first_spec != nullptr) {
      for (const char* c = first_spec; *c != '\0'; ++c) {
        if (c[1] == '-' && c[2] != '\0') {
          for (int b = static_cast<unsigned char>(c[0]); b <= static_cast<unsigned char>(c[2]); ++b) first.set(static_cast<std::size_t>(b));
          c += 2;
        } else {
          first.set(static_cast<unsigned char>(*c));
        }
      }
    } else {
      // A user's rule: the range of first bytes its matches can have.
      std::string min, max;
      int lo = 0, hi = 255;
      if (single->PossibleMatchRange(&min, &max, 4) && !min.empty() && !max.empty()) {
        lo = static_cast<unsigned char>(min[0]);
        hi = static_cast<unsigned char>(max[0]);
      }
      for (int b = lo; b <= hi; ++b) first.set(static_cast<std::size_t>(b));
    }
    engine->rules_.push_back(
        {type, std::move(pattern), span_group, span_alts, v, groups, first, std::move(single)});
    return true;
  };
  for (const BuiltinRule& r : kBuiltinRules)
    if (enabled(r.type) && !add(r.type, r.pattern, r.span_group, r.span_alts, r.validate, r.first, SIZE_MAX))
      return nullptr;
  for (std::size_t i = 0; i < config.extra.size(); ++i) {
    const auto& [name, pattern] = config.extra[i];
    auto it = std::find(engine->type_names_.begin(), engine->type_names_.end(), name);
    int type = static_cast<int>(it - engine->type_names_.begin());
    if (it == engine->type_names_.end()) engine->type_names_.push_back(name);
    if (!add(type, pattern, 0, 1, nullptr, nullptr, i)) return nullptr;
  }
  if (engine->rules_.empty()) {
    *error = {};
    return engine;
  }

  std::string combined;
  for (std::size_t i = 0; i < engine->rules_.size(); ++i) {
    if (i > 0) combined += '|';
    combined += "(?:";
    combined += engine->rules_[i].pattern;
    combined += ')';
  }
  RE2::Options combined_options = engine->options_;
  combined_options.set_never_capture(true);
  engine->combined_ = std::make_unique<RE2>(combined, combined_options);
  if (!engine->combined_->ok()) {
    *error = {ShieldBuildError::kTooLarge, 0, engine->combined_->error()};
    return nullptr;
  }
  *error = {};
  return engine;
}

// One pass of the alternation of all rules finds the next place where any rule matches;
// the rules that can start with that byte are then tried there in order, each with its
// own groups and validator, and the first one that holds is the finding. A candidate
// that none accepts is skipped whole.
// An assignment's value that an earlier (more specific) rule recognises by itself, a key
// after "token=", takes that rule's type.
void ShieldEngine::refine_value(std::string_view text, const re2::StringPiece& whole, std::size_t limit,
                                std::size_t begin, std::size_t end, int& type) const {
  std::vector<re2::StringPiece> groups;
  unsigned char first = static_cast<unsigned char>(text[begin]);
  for (std::size_t r = 0; r < limit; ++r) {
    const Rule& rule = rules_[r];
    if (!rule.first.test(first)) continue;
    groups.assign(static_cast<std::size_t>(rule.groups) + 1, re2::StringPiece());
    if (!rule.single->Match(whole, begin, end, RE2::ANCHOR_START, groups.data(), static_cast<int>(groups.size())))
      continue;
    const re2::StringPiece& g = groups[static_cast<std::size_t>(rule.span_group)];
    if (g.data() == nullptr) continue;
    std::size_t b = static_cast<std::size_t>(g.data() - text.data()), e = b + g.size();
    if (b != begin || (rule.validate != nullptr && !rule.validate(text, b, e))) continue;
    type = rule.type;
    return;
  }
}

void ShieldEngine::find_regex(std::string_view text, std::vector<Finding>& out) const {
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  std::vector<re2::StringPiece> groups;
  const char* base = text.data();
  std::size_t pos = 0;
  while (pos < text.size() &&
         combined_->Match(whole, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    std::size_t m0 = static_cast<std::size_t>(match.data() - base);
    std::size_t m1 = m0 + match.size();
    std::size_t next = m1 > m0 ? m1 : m0 + 1;
    unsigned char first = m0 < text.size() ? static_cast<unsigned char>(text[m0]) : 0;
    for (const Rule& rule : rules_) {
      if (!rule.first.test(first)) continue;
      groups.assign(static_cast<std::size_t>(rule.groups) + 1, re2::StringPiece());
      if (!rule.single->Match(whole, m0, text.size(), RE2::ANCHOR_START, groups.data(),
                              static_cast<int>(groups.size())))
        continue;
      const re2::StringPiece* span = &groups[0];
      if (rule.span_group > 0) {
        span = nullptr;
        for (int k = 0; k < rule.span_alts && span == nullptr; ++k)
          if (groups[static_cast<std::size_t>(rule.span_group + k)].data() != nullptr)
            span = &groups[static_cast<std::size_t>(rule.span_group + k)];
      }
      if (span == nullptr || span->empty()) continue;
      std::size_t b = static_cast<std::size_t>(span->data() - base);
      std::size_t e = b + span->size();
      if (rule.validate != nullptr && !rule.validate(text, b, e)) continue;
      int type = rule.type;
      if (b > m0) refine_value(text, whole, static_cast<std::size_t>(&rule - rules_.data()), b, e, type);
      out.push_back({b, e, type});
      next = e > m0 ? e : m0 + 1;
      break;
    }
    // Resume on a code point edge.
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    pos = next;
  }
}

void ShieldEngine::find(std::string_view text, std::vector<Finding>& out) const {
  out.clear();
  std::vector<Finding> keys;
  if (private_keys_) find_private_keys(text, keys);
  if (combined_) find_regex(text, out);
  if (keys.empty()) return;
  // Key blocks win over whatever the rules found inside them.
  std::vector<Finding> merged;
  merged.reserve(out.size() + keys.size());
  std::size_t k = 0;
  for (const Finding& f : out) {
    while (k < keys.size() && keys[k].end <= f.begin) merged.push_back(keys[k++]);
    if (k < keys.size() && keys[k].begin < f.end) continue;
    merged.push_back(f);
  }
  while (k < keys.size()) merged.push_back(keys[k++]);
  out.swap(merged);
}

}  // namespace zelq::guards
