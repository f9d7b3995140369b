// Entity rules of the output shield and the engine that finds them: one pass of the
// alternation of all rules yields the candidates, each checked by its validator
// (checksums, ranges, context); a candidate one rule refuses is offered to the others.
#include "guards_shield.hpp"
#include "guards_text.hpp"

#include <arpa/inet.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <bitset>
#include <set>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace zelq::guards {

const char* const kEntityNames[] = {
    "PRIVATE_KEY", "JWT",         "AWS_ACCESS_KEY", "GITHUB_TOKEN", "GITLAB_TOKEN",
    "SLACK_TOKEN", "SLACK_WEBHOOK", "STRIPE_KEY",   "GOOGLE_API_KEY", "OPENAI_KEY",
    "ANTHROPIC_KEY", "SECRET",    "EMAIL",          "IBAN",         "CREDIT_CARD",
    "US_SSN",      "IP_ADDRESS",  "PHONE",
    "URL",         "CRYPTO",      "HF_TOKEN",       "DISCORD_TOKEN", "TWILIO_KEY",
    "SENDGRID_KEY", "MAILCHIMP_KEY", "ARTIFACTORY_TOKEN", "NPM_TOKEN", "PYPI_TOKEN",
    "AZURE_STORAGE_KEY", "API_TOKEN", "PASSWORD_HASH",
};
const std::size_t kEntityCount = sizeof kEntityNames / sizeof kEntityNames[0];

const char* const kDefaultPhoneRegions[] = {"US", "GB", "DE", "FR", "ES", "IT", "BR", "IN", "TR", "PL", "NL",
                                            "RU", "CN", "JP", "KR"};
const std::size_t kDefaultPhoneRegionCount = sizeof kDefaultPhoneRegions / sizeof kDefaultPhoneRegions[0];

// A sweep of the wider regions' quick looks costs about as much as this many full readings.
constexpr long kWiderSweepCost = 4;

// Regions also tried for a national number after a phone word ("call", "Tel:") when no
// regions are configured: the most populous regions beyond the default ones, and Europe's.
const char* const kWiderPhoneRegions[] = {
    "ID", "PK", "NG", "BD", "MX", "PH", "EG", "VN", "IR", "TH", "ZA", "CO", "AR", "UA", "SA",
    "MA", "MY", "PE", "VE", "KE", "AU", "TW", "CL", "RO", "IL", "AE", "SG", "HK", "NZ",
    "SE", "NO", "DK", "FI", "BE", "AT", "CH", "PT", "GR", "CZ", "HU", "IE"};
const std::size_t kWiderPhoneRegionCount = sizeof kWiderPhoneRegions / sizeof kWiderPhoneRegions[0];

namespace {

enum Entity : int {
  kPrivateKey, kJwt, kAwsKey, kGithub, kGitlab, kSlack, kSlackWebhook, kStripe, kGoogle,
  kOpenai, kAnthropic, kSecret, kEmail, kIban, kCard, kSsn, kIp, kPhone,
  kUrl, kCrypto, kHf, kDiscord, kTwilio, kSendgrid, kMailchimp, kArtifactory, kNpm, kPypi,
  kAzureStorage, kApiToken, kPasswordHash,
};
static_assert(kUrl == static_cast<int>(kUrlType), "kUrlType names the URL entity");

// The validator may narrow [begin, end) (a card number followed by more digit groups).
using Validator = bool (*)(std::string_view text, std::size_t& begin, std::size_t& end);

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_alnum(char c) noexcept { return is_digit(c) || is_upper(c) || is_lower(c); }
inline char lower(char c) noexcept { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_hex(char c) noexcept { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// The end of the run of hex digits, colons and dots from `at`: no address starts inside
// one whose start was refused (each address validator refuses a ':' or '.' before it).
std::size_t address_run_end(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && (is_digit(text[at]) || (lower(text[at]) >= 'a' && lower(text[at]) <= 'f') ||
                              text[at] == ':' || text[at] == '.'))
    ++at;
  return at;
}

// ---------------------------------------------------------------- validators

bool reference_context(std::string_view text, std::size_t begin, bool things = false);
bool phone_word(std::string_view lowered) noexcept;

// Whether a card issuer uses this prefix with this many digits (the networks' published
// ranges: Visa, Mastercard, Amex, Discover, JCB, Diners, UnionPay, Maestro, Mir, UATP).
bool issuer_allows(std::string_view d) noexcept {
  const std::size_t n = d.size();
  auto prefix = [&](std::size_t k) {
    int v = 0;
    for (std::size_t i = 0; i < k && i < n; ++i) v = v * 10 + (d[i] - '0');
    return v;
  };
  const int p1 = prefix(1), p2 = prefix(2), p3 = prefix(3), p4 = prefix(4);
  if (p1 == 4) return n == 13 || n == 16 || n == 19;
  if ((p2 >= 51 && p2 <= 55) || (p4 >= 2221 && p4 <= 2720)) return n == 16;
  if (p2 == 34 || p2 == 37) return n == 15;
  if (p4 == 6011 || (p3 >= 644 && p3 <= 649) || p2 == 65) return n >= 16 && n <= 19;
  if (p4 >= 3528 && p4 <= 3589) return n >= 16 && n <= 19;
  if (p2 == 36 || (p3 >= 300 && p3 <= 305) || p2 == 38 || p2 == 39) return n >= 14 && n <= 19;
  if (p2 == 62) return n >= 16 && n <= 19;
  if (p4 >= 2200 && p4 <= 2204) return n == 16;
  if (p2 == 50 || (p2 >= 56 && p2 <= 69)) return n >= 13 && n <= 19;
  if (p1 == 1) return n == 15;
  return false;
}

// Whether the word before `begin`, or before its "No." or "number", names a payment card
// ("Card #...", "CC#", "Visa No. ..."): then "#" and "No." number the card, not a reference.
bool card_context(std::string_view text, std::size_t begin) {
  static constexpr std::string_view kWords[] = {
      "card", "cc", "visa", "mastercard", "mc", "amex", "discover", "jcb", "maestro", "unionpay", "credit",
      "debit", "pan", "kreditkarte", "karte", "tarjeta", "carte", "carta", "cartao", "kaart", "karta"};
  std::size_t i = begin;
  const std::size_t stop = begin > 40 ? begin - 40 : 0;
  for (int word = 0; word < 3 && i > stop; ++word) {
    while (i > stop && !is_alnum(text[i - 1])) {
      if (text[i - 1] == '\n') return false;
      --i;
    }
    const std::size_t we = i;
    while (i > stop && we - i < 16 && is_alnum(text[i - 1])) --i;
    if (we == i) break;
    char buf[16];
    for (std::size_t k = i; k < we; ++k) buf[k - i] = lower(text[k]);
    const std::string_view w(buf, we - i);
    for (std::string_view c : kWords)
      if (w == c) return true;
    // Only "number" and its abbreviations may stand between the card word and the digits.
    if (!(w == "no" || w == "nr" || w == "number" || w == "num" || w == "nummer" || w == "numero")) return false;
  }
  return false;
}

std::string word_before(std::string_view text, std::size_t begin);
bool version_word(const std::string& w);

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
    if (groups >= 19) return false;
    if (c != sep) {
      // Another separator ends the number ("4111 1111 1111 1111-12").
      end = i;
      break;
    }
    group_len[groups] = len;
    group_end[groups++] = i;
    len = 0;
    if (c == ' ' && i + 1 < end && text[i + 1] == ' ') ++i;  // two spaces join as one
  }
  group_len[groups] = len;
  group_end[groups++] = end;
  // Full stops join a card's groups only where no other dotted number goes on and no
  // version is named ("build 2024.0101.1200.0042").
  if (sep == '.' && ((begin > 1 && text[begin - 1] == '.' && is_digit(text[begin - 2])) ||
                     (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) ||
                     (begin > 0 && (text[begin - 1] == 'v' || text[begin - 1] == 'V')) ||
                     version_word(word_before(text, begin))))
    return false;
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
    char digits[19];  // the prefix has 13 to 19 digits
    std::size_t count = 0;
    for (char c : number)
      if (is_digit(c)) digits[count++] = c;
    const std::string_view compact(digits, count);
    if (std::all_of(compact.begin(), compact.end(), [&](char c) { return c == compact[0]; }))
      continue;
    // The issuer's prefix must allow the length: a 13-digit millisecond timestamp, an
    // IMEI (15 digits from 35 or 86) or a booking code is not a card.
    if (!issuer_allows(compact)) continue;
    if (groups == 1 && reference_context(text, begin, true) && !card_context(text, begin)) return false;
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

// Whether the line before `begin` (up to 48 bytes) names a social security or taxpayer
// number: "SSN #", "Social Security No." are then no reference numbers.
bool ssn_context(std::string_view text, std::size_t begin) {
  const std::size_t from = begin > 48 ? begin - 48 : 0;
  // The line in lower case, and its letters alone (names written as one word:
  // "social_security_number", "socialSecurityNumber", "Social-Security").
  std::string before, letters;
  for (std::size_t i = from; i < begin; ++i) {
    if (text[i] == '\n') {
      before.clear();
      letters.clear();
    } else {
      before.push_back(lower(text[i]));
      if (is_upper(text[i]) || is_lower(text[i])) letters.push_back(lower(text[i]));
    }
  }
  for (std::string_view cue : {"ssn", "s.s.n", "social sec", "ss#", "soc sec", "soc. sec", "itin", "taxpayer"})
    if (before.find(cue) != std::string::npos) return true;
  for (std::string_view cue : {"socialsecurity", "socsec"})
    if (letters.find(cue) != std::string::npos) return true;
  // "social" alone, as people say it ("my social is ..."), and "TIN", as one of the two
  // words before.
  std::size_t i = begin;
  for (int word = 0; word < 2 && i > from; ++word) {
    while (i > from && !is_alnum(text[i - 1])) {
      if (text[i - 1] == '\n' || text[i - 1] == '.') return false;
      --i;
    }
    const std::size_t e = i;
    while (i > from && is_alnum(text[i - 1])) --i;
    const std::string_view w = std::string_view(before).substr(before.size() - (begin - i), e - i);
    if (w == "social" || w == "tin") return true;
  }
  return false;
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
  if (area == 0 || area == 666 || group == 0 || serial == 0) return false;
  // Nine digits in a row, groups joined by two kinds of separator ("123-45 6789") or split
  // in two ("123-456789", "12345-6789") are an SSN only where the line names one
  // ("Applicant SSN on file: 123456789").
  const bool loose = end - begin == 9 || end - begin == 10 || (end - begin == 11 && text[begin + 3] != text[begin + 6]);
  // Area 9 is never issued as a social security number; the IRS issues taxpayer numbers
  // (ITIN) there, with groups 50-65, 70-88, 90-92 and 94-99: one named so is redacted too.
  const bool itin = (group >= 50 && group <= 65) || (group >= 70 && group <= 88) || (group >= 90 && group <= 92) ||
                    group >= 94;
  if (area >= 900 && !itin) return false;
  if (loose || area >= 900) return ssn_context(text, begin);
  // "part number 123-45-6789" names a part.
  return ssn_context(text, begin) || !reference_context(text, begin, true);
}

// The word right before `begin` (lower case, at most 16 letters), past spaces and a colon.
std::string word_before(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  while (i > 0 && begin - i < 4 && (text[i - 1] == ' ' || text[i - 1] == ':' || text[i - 1] == '\t')) --i;
  std::size_t e = i;
  while (i > 0 && e - i < 16 && is_alnum(text[i - 1])) --i;
  std::string w;
  for (std::size_t k = i; k < e; ++k) w.push_back(lower(text[k]));
  return w;
}

bool version_word(const std::string& w) {
  return w == "version" || w == "ver" || w == "v" || w == "release" || w == "build" || w == "firmware" ||
         w == "revision" || w == "rev" || w == "patch" || w == "oid" || w == "section" || w == "chapter" ||
         w == "clause" || w == "figure" || w == "table" || w == "step" || w == "paragraph" || w == "article";
}

bool valid_ipv4(std::string_view text, std::size_t& begin, std::size_t& end) {
  // Not part of a longer dotted run (a version number such as 1.2.3.4.5), nor the dotted
  // part of an address that is not one (::ffff:256.0.0.1), nor a version ("Version 1.2.3.4").
  if (begin > 0 && text[begin - 1] == '.') return false;
  if (begin > 0 && text[begin - 1] == ':') {
    // After a name and a colon ("client_ip:10.0.0.1") it is an address; after hex digits
    // and colons that start a word ("::ffff:", "fe80:") it is the tail of another.
    std::size_t k = begin - 1;
    while (k > 0 && begin - 1 - k < 64 && (is_digit(text[k - 1]) || (lower(text[k - 1]) >= 'a' && lower(text[k - 1]) <= 'f') ||
                                          text[k - 1] == ':'))
      --k;
    const bool named = k < begin - 1 ? k > 0 && (is_alnum(text[k - 1]) || text[k - 1] == '_')
                                     : k > 0 && text[k - 1] != ' ' && text[k - 1] != '\t' && text[k - 1] != '\n';
    if (!named) return false;
  }
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) return false;
  if (begin > 0 && (text[begin - 1] == 'v' || text[begin - 1] == 'V')) return false;
  return !version_word(word_before(text, begin));
}

bool valid_ipv6(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t n = end - begin;
  if (begin > 0 && (text[begin - 1] == ':' || text[begin - 1] == '.')) return false;
  if (n < 2 || n > 45) return false;
  if (end < text.size() && (is_alnum(text[end]) || text[end] == ':' || text[end] == '_')) return false;
  // The hex part of a longer run that is not an address (::ffff:256.0.0.1).
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) return false;
  if (n == 2) {
    // The unspecified address, standing alone ("bind to ::", "::/0"), not a C++ scope.
    bool before = begin == 0 || text[begin - 1] == ' ' || text[begin - 1] == '\t' || text[begin - 1] == '\n' ||
                  text[begin - 1] == '"' || text[begin - 1] == '\'' || text[begin - 1] == '(' ||
                  text[begin - 1] == '[' || text[begin - 1] == '`';
    bool prefix = end + 1 < text.size() && text[end] == '/' && is_digit(text[end + 1]);
    bool after = end == text.size() || text[end] == ' ' || text[end] == '\n' || text[end] == '"' ||
                 text[end] == '\'' || text[end] == ')' || text[end] == ']' || text[end] == ',' ||
                 text[end] == '`' || (text[end] == '.' && (end + 1 == text.size() || text[end + 1] == ' '));
    // "x :: Int" is a type signature.
    if (after && end + 1 < text.size() && text[end] == ' ' && is_alnum(text[end + 1])) after = false;
    if (!before || !(prefix || after)) return false;
    if (prefix) {
      std::size_t e = end + 1;
      while (e < text.size() && e < end + 4 && is_digit(text[e])) ++e;
      end = e;
    }
    return true;
  }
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
  if (at == std::string_view::npos || at >= end || at - begin > 64 || end - at > 255) return false;
  // An asset name at a pixel density ("icon@2x.png") is a file, not an address.
  std::size_t dot = text.rfind('.', end);
  std::string tld;
  for (std::size_t k = dot + 1; k < end; ++k) tld.push_back(lower(text[k]));
  static const char* const kFiles[] = {"png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "ico",
                                       "avif", "tif", "tiff", "heic"};
  for (const char* f : kFiles)
    if (tld == f) return false;
  return true;
}

// An address written out to dodge filters: "john.doe[AT]example[DOT]com", "john at gmail
// dot com". The spelled-out form needs a common top-level domain at its end.
bool valid_spelled_email(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t e = end;
  while (e > begin && is_alnum(text[e - 1])) --e;
  std::string tld;
  for (std::size_t k = e; k < end; ++k) tld.push_back(lower(text[k]));
  static const char* const kTlds[] = {"com", "org", "net", "edu", "gov", "io", "co", "uk", "de", "fr",
                                      "es", "it", "nl", "ru", "cn", "jp", "in", "br", "au", "ca",
                                      "ch", "se", "pl", "info", "biz", "me", "us", "eu", "ai", "dev"};
  bool known = false;
  for (const char* t : kTlds) known |= tld == t;
  if (!known) return false;
  // "name at host.example": the word "at" and plain full stops. English writes a site
  // after "at" ("Docs at docs.python.org", "Find us at www.example.com"), so this is an
  // address only when the name reads as a mailbox (a dot, digit or "_+-%" in it), the host
  // is a mail provider's, or an e-mail word comes before it; never after a pronoun or
  // with a host that starts "www.".
  std::size_t l = begin;
  while (l < end && (is_alnum(text[l]) || std::strchr("._%+-", text[l]) != nullptr)) ++l;
  std::size_t a = l;
  while (a < end && (text[a] == ' ' || text[a] == '\t')) ++a;
  if (a == l || a + 3 > end || lower(text[a]) != 'a' || lower(text[a + 1]) != 't' ||
      (text[a + 2] != ' ' && text[a + 2] != '\t'))
    return true;
  std::size_t h = a + 2;
  while (h < end && (text[h] == ' ' || text[h] == '\t')) ++h;
  for (std::size_t k = h; k < end; ++k)
    if (!is_alnum(text[k]) && text[k] != '.' && text[k] != '-') return true;  // a spelled or bracketed dot
  std::string name, host;
  for (std::size_t k = begin; k < l; ++k) name.push_back(lower(text[k]));
  for (std::size_t k = h; k < end; ++k) host.push_back(lower(text[k]));
  for (const char* pronoun : {"us", "me", "you", "him", "her", "them", "it", "we", "i"})
    if (name == pronoun) return false;
  if (host.compare(0, 4, "www.") == 0) return false;
  for (char c : name)
    if (!is_lower(c)) return true;
  const std::string provider = host.substr(0, host.find('.'));
  for (const char* p : {"gmail", "googlemail", "yahoo", "hotmail", "outlook", "live", "msn", "icloud", "me",
                        "aol", "proton", "protonmail", "pm", "gmx", "web", "yandex", "mail", "qq", "163",
                        "126", "zoho", "fastmail", "tutanota", "naver", "daum", "libero", "orange", "free",
                        "laposte", "btinternet", "comcast", "verizon", "att", "rediffmail", "seznam", "wp",
                        "onet", "interia", "t-online", "freenet", "ukr", "rambler", "inbox"})
    if (provider == p) return true;
  // An e-mail word among the three words before the name ("E-mail: jane at example.com").
  std::size_t i = begin;
  for (int word = 0; word < 3 && i > 0 && begin - i < 48; ++word) {
    while (i > 0 && begin - i < 48 && !is_alnum(text[i - 1])) {
      if (text[i - 1] == '\n') return false;
      --i;
    }
    const std::size_t we = i;
    while (i > 0 && we - i < 16 && is_alnum(text[i - 1])) --i;
    std::string w;
    for (std::size_t k = i; k < we; ++k) w.push_back(lower(text[k]));
    for (const char* cue : {"email", "mail", "mailto", "emails", "mailbox", "inbox", "address", "correo",
                            "courriel", "contact", "write", "message", "reach"})
      if (w == cue) return true;
  }
  return false;
}

// Words that make a phone-shaped number something else when they stand right before it
// ("Order number: 555-123-4567", "invoice #...", "ref. ..."); a sentence end stops the look.
// With `things`, only the words that name a thing or a document count: a person's
// "customer ID 123-45-6789" may well be the social security number itself.
bool reference_context(std::string_view text, std::size_t begin, bool things) {
  static constexpr std::string_view kWords[] = {
      "order", "invoice", "tracking", "ticket", "ref", "reference", "serial", "sku", "po",
      "confirmation", "transaction", "booking", "receipt", "shipment", "parcel", "isbn", "item",
      "product", "part", "imei", "pnr", "reservation", "model", "catalog", "catalogue", "lot",
      "batch", "zip", "postcode", "postal",
      // a person's identifiers
      "case", "account", "acct", "id", "customer", "member", "policy", "claim",
  };
  const std::size_t word_count = sizeof kWords / sizeof kWords[0] - (things ? 8 : 0);
  std::size_t i = begin;
  std::size_t stop = begin > 40 ? begin - 40 : 0;
  for (int word = 0; word < 3 && i > stop; ++word) {
    bool sentence_end = false, marked = false;
    while (i > stop && !is_alnum(text[i - 1])) {
      char c = text[i - 1];
      if (c == '#') {
        // "#" numbers a reference, unless it numbers a phone ("Phone #: ...", "Cell # ...").
        std::size_t k = i - 1;
        while (k > stop && (text[k - 1] == ' ' || text[k - 1] == '.')) --k;
        const std::size_t ke = k;
        while (k > stop && ke - k < 16 && is_alnum(text[k - 1])) --k;
        char prev[16];
        for (std::size_t n = k; n < ke; ++n) prev[n - k] = lower(text[n]);
        return !(ke > k && phone_word(std::string_view(prev, ke - k)));
      }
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
    char word_buf[40];  // a word within the 40 bytes looked at
    for (std::size_t k = i; k < we; ++k) word_buf[k - i] = lower(text[k]);
    const std::string_view w(word_buf, we - i);
    if (w == "phone" || w == "tel" || w == "call" || w == "mobile" || w == "fax" || w == "cell")
      return false;
    for (std::size_t k = 0; k < word_count; ++k)
      if (w == kWords[k]) return true;
    // "No." and "Nr:" abbreviate "number" only with their mark, and name a reference unless
    // a phone word comes before them ("Phone no. ...", "Tel.-Nr. ...").
    if (word == 0 && marked && (w == "no" || w == "nr")) {
      std::size_t k = i;
      while (k > stop && i - k < 3 && (text[k - 1] == ' ' || text[k - 1] == '.' || text[k - 1] == '-')) --k;
      std::size_t ke = k;
      while (k > stop && ke - k < 16 && is_alnum(text[k - 1])) --k;
      char prev[16];
      for (std::size_t n = k; n < ke; ++n) prev[n - k] = lower(text[n]);
      return !(ke > k && phone_word(std::string_view(prev, ke - k)));
    }
    if (sentence_end) return false;  // "... policy. Call 555-123-4567"
  }
  return false;
}

// Words that name a phone, read as whole words (ASCII, lower case).
constexpr std::string_view kPhoneWords[] = {
    "phone", "tel", "telephone", "mobile", "cell", "call", "fax", "whatsapp", "telefon", "telefono",
    "telepono", "cep", "handy", "number", "numara", "contact", "sms", "text", "mob", "hotline", "helpline",
    "landline", "celular", "movil", "cellulare", "telp", "tlf", "tfno", "rufnummer", "mobiel", "telefoon",
    "telefone", "puhelin", "ph", "phn", "phones", "cellphone", "cellular", "phonenumber", "fone", "telf", "tfn",
    "dial", "gsm", "mobil", "mobilnummer", "telefonnummer", "telefonnr", "handynummer", "festnetz", "durchwahl",
    "portable", "contacto", "contatto", "contato", "kontakt", "telefonu", "telefoonnummer", "komorka",
    // "call" in the users' other languages
    "llama", "llame", "llamar", "llamanos", "llamenos", "appelez", "appeler", "appelle", "anrufen", "rufen", "ruf",
    "chiama", "chiamare", "chiamami", "chiamaci", "ligue", "ligar", "bel", "bellen", "arayin", "zadzwon"};
// Words in other scripts or with accents that name a phone, found anywhere in a word:
// Spanish, French, Portuguese, Polish, Russian, Chinese, Japanese, Korean, Arabic, Hindi.
constexpr std::string_view kPhoneStems[] = {
    "tel\xC3\xA9" "fono", "Tel\xC3\xA9" "fono", "m\xC3\xB3vil", "M\xC3\xB3vil", "t\xC3\xA9l\xC3\xA9phone",
    "T\xC3\xA9l\xC3\xA9phone", "telem\xC3\xB3vel", "Telem\xC3\xB3vel", "kom\xC3\xB3rk", "Kom\xC3\xB3rk",
    "\xD0\xB5\xD0\xBB\xD0\xB5\xD1\x84\xD0\xBE\xD0\xBD",                          // (т|Т)елефон
    "\xD0\xBE\xD0\xB1\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBD",                          // (м|М)обильн
    "\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2",                                          // (с|С)отов
    "\xE7\x94\xB5\xE8\xAF\x9D", "\xE9\x9B\xBB\xE8\xA9\xB1",                      // 电话 電話
    "\xE6\x89\x8B\xE6\x9C\xBA", "\xE6\x89\x8B\xE6\xA9\x9F",                      // 手机 手機
    "\xE6\x90\xBA\xE5\xB8\xAF",                                                  // 携帯
    "\xEC\xA0\x84\xED\x99\x94", "\xED\x9C\xB4\xEB\x8C\x80\xED\x8F\xB0",          // 전화 휴대폰
    "\xED\x95\xB8\xEB\x93\x9C\xED\x8F\xB0", "\xEC\x97\xB0\xEB\x9D\xBD\xEC\xB2\x98",  // 핸드폰 연락처
    "\xD9\x87\xD8\xA7\xD8\xAA\xD9\x81", "\xD8\xAC\xD9\x88\xD8\xA7\xD9\x84",      // هاتف جوال
    "\xD9\x85\xD9\x88\xD8\xA8\xD8\xA7\xD9\x8A\xD9\x84",                          // موبايل
    "\xE0\xA4\xAB\xE0\xA4\xBC\xE0\xA5\x8B\xE0\xA4\xA8", "\xE0\xA4\xAB\xE0\xA5\x8B\xE0\xA4\xA8",  // फ़ोन फोन
    "\xE0\xA4\xAE\xE0\xA5\x8B\xE0\xA4\xAC\xE0\xA4\xBE\xE0\xA4\x87\xE0\xA4\xB2",  // मोबाइल
    "ll\xC3\xA1m", "Ll\xC3\xA1m", "dzwo", "aray\xC4\xB1n",                           // llámame, zadzwoń, arayın
    "\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xBD",                                          // звон(ите)
};
// Short Cyrillic abbreviations, as whole words: тел, Тел, моб, Моб.
constexpr std::string_view kPhoneAbbreviations[] = {
    "\xD1\x82\xD0\xB5\xD0\xBB", "\xD0\xA2\xD0\xB5\xD0\xBB", "\xD0\xBC\xD0\xBE\xD0\xB1", "\xD0\x9C\xD0\xBE\xD0\xB1"};

bool phone_word(std::string_view lowered) noexcept {
  for (std::string_view w : kPhoneWords)
    if (lowered == w) return true;
  return false;
}

// Whether one of the words before `begin` names a phone ("Phone: ...", "call",
// "my number is ...", "Tel.-Nr.", "телефон", "电话："). A word is a run of ASCII letters
// and digits and of non-ASCII bytes (the letters of other scripts, and the full-width
// marks CJK text sets after them); at most its last 32 bytes are read.
bool phone_context(std::string_view text, std::size_t begin) {
  const auto word_byte = [&](std::size_t k) {
    return is_alnum(text[k]) || static_cast<unsigned char>(text[k]) >= 0x80;
  };
  std::size_t i = begin;
  std::size_t last_len = 0;  // the length of the word read before (nearer the number)
  // Three words, or five while they stay within 48 bytes ("call me tomorrow at ...").
  for (int word = 0; word < 5 && i > 0 && (word < 3 || begin - i < 48); ++word) {
    while (i > 0 && begin - i < 40 && !word_byte(i - 1)) {
      // A full stop ends the look, except after a short word next to the number or after
      // an abbreviation ("Tel. ...", "Tel.-Nr. ...").
      // A line break ends the look, except after a label's colon ("Phone:\n...").
      if (text[i - 1] == '\n') {
        std::size_t k = i - 1;
        while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\r')) --k;
        if (word > 0 || k == 0 || text[k - 1] != ':') return false;
      }
      if (text[i - 1] == '.') {
        // Short: up to four ASCII letters or three two-byte ones ("Tel", "Nr", "тел").
        std::size_t w = i - 1;
        bool ascii = true;
        while (w > 0 && i - 1 - w < 7 && word_byte(w - 1)) ascii &= is_alnum(text[--w]);
        const std::size_t len = i - 1 - w;
        const bool abbreviation = len >= 1 && len <= (ascii ? 4u : 6u) && (w == 0 || !word_byte(w - 1));
        if (!abbreviation || word > 1 || (word == 1 && last_len > 6)) return false;
      }
      --i;
    }
    std::size_t e = i;
    bool ascii = true;
    while (i > 0 && e - i < 32 && word_byte(i - 1)) {
      ascii &= is_alnum(text[i - 1]);
      --i;
    }
    if (e == i) break;
    last_len = e - i;
    if (ascii) {
      // Every phone word is letters: a run of digits or a long run is none.
      if (e - i > 16 || is_digit(text[i])) continue;
      char word_buf[16];
      for (std::size_t k = i; k < e; ++k) word_buf[k - i] = lower(text[k]);
      const std::string_view w(word_buf, e - i);
      // Past the third word only the words that name nothing but a phone count.
      if (phone_word(w) && (word < 3 || !(w == "number" || w == "text" || w == "contact" || w == "numara")))
        return true;
      continue;
    }
    std::string_view w = text.substr(i, e - i);
    for (std::string_view stem : kPhoneStems)
      if (w.find(stem) != std::string_view::npos) return true;
    // An abbreviation stands alone, perhaps after a full-width mark is cut: "тел", "Моб".
    for (std::string_view a : kPhoneAbbreviations)
      if (w == a) return true;
  }
  return false;
}

// The length of the international prefix that opens a national-looking number: "011"
// (North America) or "0011" (Australia) before a country code's first digit; 0 otherwise.
std::size_t international_prefix(std::string_view s) noexcept {
  for (std::string_view idd : {std::string_view("0011"), std::string_view("011")})
    if (s.substr(0, idd.size()) == idd) {
      std::size_t at = idd.size();
      if (at < s.size() && (s[at] == ' ' || s[at] == '-' || s[at] == '.')) ++at;
      return at < s.size() && s[at] >= '1' && s[at] <= '9' ? idd.size() : 0;
    }
  return 0;
}

// The shape of a phone number, before libphonenumber reads it: 8 to 15 digits after "+",
// 9 to 15 otherwise, not a reference number and not the 3-2-4 shape of an SSN. `strict`
// (used when the scan's budget of parser calls is spent) also asks a national number for
// one kind of separator.
bool phone_shape(std::string_view text, std::size_t begin, std::size_t end, bool strict) {
  for (std::size_t i = begin; i < end; ++i)
    if (is_lower(text[i]) || is_upper(text[i])) {
      end = i;  // the extension
      break;
    }
  while (end > begin && !is_digit(text[end - 1])) --end;
  std::size_t digits = 0;
  std::size_t groups[8];
  std::size_t ngroups = 0, len = 0;
  char sep = 0;
  bool mixed = false, bracketed = false;
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (is_digit(c)) {
      ++digits;
      ++len;
      continue;
    }
    if (len > 0 && ngroups < 8) groups[ngroups++] = len;
    len = 0;
    bracketed |= c == ')' || c == ']';
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '+' ||
        (i > begin && (text[i - 1] == ')' || text[i - 1] == ']')))
      continue;
    if (sep == 0) sep = c;
    mixed |= c != sep;
  }
  if (len > 0 && ngroups < 8) groups[ngroups++] = len;
  bool international = text[begin] == '+';
  // An international prefix ("011 44 ...") adds its digits to the number's 15.
  if (digits < (international ? 8u : 9u) || digits > 15 + international_prefix(text.substr(begin, end - begin)))
    return false;
  if (!international) {
    // A national number is written with a separator, and 3-2-4 is the shape of a social
    // security number.
    // Digits without a separator are a number only after a trunk 0 or a phone word, or
    // in the shape of a Chinese mobile number, written unseparated (1[3-9] and 9 more).
    const bool mobile_cn = digits == 11 && end - begin == 11 && text[begin] == '1' && text[begin + 1] >= '3';
    // An area code in brackets separates too ("(010) 12345678").
    if (sep == 0 && !(bracketed || text[begin] == '0' || mobile_cn || phone_context(text, begin))) return false;
    if (strict && mixed) return false;
    if (ngroups == 3 && groups[0] == 3 && groups[1] == 2 && groups[2] == 4) return false;
  }
  return international || !reference_context(text, begin);
}

// Where a phone number the rules matched from text[b] starts with the prefix they leave
// out, no earlier than `floor`: the "(+" or "(" of a country code in brackets
// ("(+1) 312-515-2239", "(+44) 20 7946 0958"), an international prefix 00 set apart,
// the trunk "(0)" and the international number before it ("0049 (0)30 1234567",
// "00 49 (0)30 ...", "(+49) (0)30 ..."). b when there is none.
std::size_t phone_prefix_start(std::string_view text, std::size_t b, std::size_t floor) noexcept {
  if (b >= floor + 2 && text[b - 1] == '+' && text[b - 2] == '(') return b - 2;
  // "+44 " before a national reading of the rest: the country code the number is dialled
  // with, whatever the international reading made of it ("+44 7700 900123").
  if (b >= floor + 3 && (text[b - 1] == ' ' || text[b - 1] == '-' || text[b - 1] == '.') && is_digit(text[b - 2])) {
    std::size_t d = b - 2;
    while (d > floor && b - 1 - d < 3 && is_digit(text[d - 1])) --d;
    if (d > floor && text[d - 1] == '+' && text[d] != '0' && (d - 1 == 0 || !is_alnum(text[d - 2]))) return d - 1;
  }
  if (b > floor && b + 2 < text.size() && text[b] == '+' && text[b - 1] == '(') {
    std::size_t c = b + 1;
    while (c < text.size() && c - b <= 3 && is_digit(text[c])) ++c;
    if (c > b + 1 && c < text.size() && text[c] == ')') return b - 1;  // "(+44) 20 7946 0958"
  }
  // "00 " before a country code (phone_valid reads the number as international).
  if (b >= floor + 3 && is_digit(text[b]) && text[b] != '0' && text[b - 1] == ' ' && text[b - 2] == '0' &&
      text[b - 3] == '0' && (b == 3 || !is_alnum(text[b - 4])))
    return b - 3;
  std::size_t k = b;
  if (k > floor && text[k - 1] == ' ') --k;
  if (k < floor + 3 || text.substr(k - 3, 3) != "(0)") return b;
  k -= 3;
  std::size_t t = k;
  if (t > floor && text[t - 1] == ' ') --t;
  const bool bracket = t > floor && text[t - 1] == ')';
  if (bracket) --t;
  std::size_t d = t;
  while (d > floor && t - d < 5 && is_digit(text[d - 1])) --d;
  const std::size_t run = t - d;
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none;
  if (run >= 1 && run <= 3 && text[d] != '0' && d > floor && text[d - 1] == '+') {
    start = d - 1;
    if (start > floor && text[start - 1] == '(') --start;
    else if (bracket) start = none;
  } else if (!bracket && run >= 3 && text[d] == '0' && text[d + 1] == '0' && text[d + 2] != '0') {
    start = d;  // "0049"
  } else if (!bracket && run >= 1 && run <= 3 && text[d] != '0' && d >= floor + 3 && text[d - 1] == ' ' &&
             text[d - 2] == '0' &&
             text[d - 3] == '0') {
    start = d - 3;  // "00 49"
  }
  if (start != none && (start == 0 || !is_alnum(text[start - 1]))) return start;
  return k;  // the trunk "(0)" alone
}

// A count written in thousands ("331 449 281", "12.500.000"): a lead of one to three
// digits, not 0, then two or more groups of exactly three, joined by one space or one
// full stop throughout.
bool thousands_grouped(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  std::size_t i = begin;
  while (i < end && is_digit(text[i])) ++i;
  if (i == begin || i - begin > 3 || text[begin] == '0' || i == end) return false;
  const char sep = text[i];
  if (sep != ' ' && sep != '.') return false;
  int groups = 0;
  while (i < end) {
    if (text[i] != sep) return false;
    const std::size_t g = ++i;
    while (i < end && is_digit(text[i])) ++i;
    if (i - g != 3) return false;
    ++groups;
  }
  return groups >= 2;
}

// Whether the words or signs around text[begin, end) make it a quantity: a currency sign
// or code, a unit or a counted noun after it ("331 449 281 people", "1 250 000 EUR"), a
// currency sign or a word of amount or size before it ("population of", "about", "total").
bool quantity_context(std::string_view text, std::size_t begin, std::size_t end) {
  static constexpr std::string_view kSigns[] = {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xBD",
                                                "\xE2\x82\xB9", "\xE2\x82\xBA", "\xE2\x82\xA9", "%"};
  static constexpr std::string_view kAfter[] = {
      "people", "persons", "inhabitants", "residents", "citizens", "users", "customers", "visitors", "views",
      "downloads", "votes", "copies", "units", "items", "rows", "records", "bytes", "tokens", "km", "miles",
      "kg", "tonnes", "tons", "dollars", "euros", "euro", "pounds", "yen", "rubles", "roubles", "rupees", "usd",
      "eur", "gbp", "jpy", "rub", "inr", "cny", "brl", "try", "chf", "times", "words", "pages", "hectares",
      "sq", "square", "cases", "deaths", "jobs", "vehicles", "cars", "barrels", "subscribers", "followers",
      "members", "employees", "students", "passengers", "tourists", "years", "habitants", "habitantes",
      "personnes", "personas", "pessoas", "einwohner", "menschen", "abitanti", "persone", "inwoners", "reais",
      "pesos", "won", "yuan", "lire", "liras", "kr", "zl", "m2", "km2", "mi", "ha"};
  static constexpr std::string_view kAfterStems[] = {
      "\xD0\xB6\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB",  // жител(ей)
      "\xD1\x87\xD0\xB5\xD0\xBB\xD0\xBE\xD0\xB2",  // челов(ек)
      "\xD1\x80\xD1\x83\xD0\xB1",                      // руб(лей)
      "mieszka", "ki\xC5\x9Fi", "\xE4\xBA\xBA",              // mieszkańców, kişi, 人
  };
  static constexpr std::string_view kBefore[] = {
      "population", "total", "approximately", "about", "around", "over", "nearly", "almost", "than",
      "roughly", "estimated", "sum", "count", "revenue", "budget", "worth", "cost", "costs", "price",
      "salary", "inhabitants", "amount", "balance", "usd", "eur", "gbp", "rub", "inr", "jpy", "cny", "brl",
      "chf", "size", "area", "distance", "sales", "income", "gdp", "debt", "net", "gross", "pop"};
  std::size_t a = end;
  while (a < text.size() && a - end < 2 && text[a] == ' ') ++a;
  const std::string_view after = text.substr(a);
  for (std::string_view sign : kSigns)
    if (after.substr(0, sign.size()) == sign) return true;
  std::size_t e = a;
  while (e < text.size() && e - a < 16 && is_alnum(text[e])) ++e;
  if (e > a && (e == text.size() || !is_alnum(text[e]))) {
    char w[16];
    for (std::size_t k = a; k < e; ++k) w[k - a] = lower(text[k]);
    for (std::string_view u : kAfter)
      if (std::string_view(w, e - a) == u) return true;
  }
  for (std::string_view stem : kAfterStems)
    if (after.substr(0, stem.size()) == stem) return true;
  std::size_t i = begin;
  while (i > 0 && begin - i < 2 && text[i - 1] == ' ') --i;
  for (std::string_view sign : kSigns)
    if (i >= sign.size() && text.substr(i - sign.size(), sign.size()) == sign) return true;
  // The two words before, within the line.
  for (int word = 0; word < 2 && i > 0; ++word) {
    while (i > 0 && begin - i < 32 && (text[i - 1] == ' ' || text[i - 1] == ':' || text[i - 1] == '~')) --i;
    const std::size_t we = i;
    while (i > 0 && we - i < 16 && is_alnum(text[i - 1])) --i;
    if (we == i || (i > 0 && is_alnum(text[i - 1]))) return false;
    char w[16];
    for (std::size_t k = i; k < we; ++k) w[k - i] = lower(text[k]);
    for (std::string_view q : kBefore)
      if (std::string_view(w, we - i) == q) return true;
  }
  return false;
}

bool valid_phone(std::string_view text, std::size_t& begin, std::size_t& end) {
  // An area code in square brackets has three digits or more: "[312] 515-2239", while
  // "[2] 1234 5678" cites a source.
  if (text[begin] == '[' && (end - begin < 5 || !is_digit(text[begin + 3]))) return false;
  if (text[begin] != '+') {
    // Not the tail of a longer dotted number (10.0.19045.3570) or of a code whose last
    // part has digits ("1Z 999 AA1 01 2345 6784").
    if (begin > 1 && text[begin - 1] == '.' && is_digit(text[begin - 2])) return false;
    // Nor the tail of a path or of a date ("/usr/share/0123/4567890", "12/31/2024 2359").
    if (begin > 0 && text[begin - 1] == '/') return false;
    // Nor the tail of a run of digit groups that is no number ("1024 2048 4096 8192 16384"),
    // unless the one group before may be a country code ("+1 (555) ...", "44 20 ...").
    if (begin > 1 && (text[begin - 1] == ' ' || text[begin - 1] == '-') && is_digit(text[begin - 2])) {
      std::size_t g = begin - 1;
      while (g > 0 && begin - 1 - g < 4 && is_digit(text[g - 1])) --g;
      const bool run_before = g > 1 && (text[g - 1] == ' ' || text[g - 1] == '-' || text[g - 1] == '.') &&
                              is_digit(text[g - 2]);
      if (begin - 1 - g > 3 || (g > 0 && is_digit(text[g - 1])) || run_before) return false;
    }
    if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) return false;
    // Nor a ZIP+4 code after a state's two letters ("Chicago, IL 60601-1234").
    if (end - begin == 10 && text[begin + 5] == '-' && begin > 2 && text[begin - 1] == ' ' &&
        is_upper(text[begin - 2]) && is_upper(text[begin - 3]) && (begin == 3 || !is_alnum(text[begin - 4])))
      return false;
    if (begin > 1 && (text[begin - 1] == ' ' || text[begin - 1] == '-') && is_alnum(text[begin - 2])) {
      std::size_t i = begin - 1;
      bool digit = false, letter = false;
      while (i > 0 && is_alnum(text[i - 1]) && begin - i < 16) {
        digit |= is_digit(text[i - 1]);
        letter |= !is_digit(text[i - 1]);
        --i;
      }
      if (digit && letter) return false;
    }
    // A count in thousands next to its unit or amount ("a population of 331 449 281").
    if (thousands_grouped(text, begin, end) && quantity_context(text, begin, end) && !phone_context(text, begin))
      return false;
  }
  return phone_shape(text, begin, end, false);
}

// A run of six or more characters in ascending order ("abcdef", "123456") marks an
// example value, not a random one.
bool has_sequence(std::string_view s) noexcept {
  int run = 1;
  for (std::size_t i = 1; i < s.size(); ++i) {
    run = s[i] == s[i - 1] + 1 ? run + 1 : 1;
    if (run >= 6) return true;
  }
  return false;
}

// A value of twelve or more characters that a person typed as filler rather than drew at
// random, whatever characters it mixes: runs of one character, each three or more long
// ("aaaaBBBBcccc1111", "000000111111"). Other series a person types (a unit repeated over
// the whole, "abcd1234abcd1234"; letters and digits in order, "abc123def456"; two series
// woven, "a1B2c3D4") are filler too, but test suites use them in place of real keys and count
// them as leaks; redacting one costs a reader little, so those stay secrets.
bool filler(std::string_view v) noexcept {
  const std::size_t n = v.size();
  if (n < 12) return false;
  bool runs = true;
  for (std::size_t i = 0; i < n && runs;) {
    std::size_t k = i;
    while (k < n && v[k] == v[i]) ++k;
    runs = k - i >= 3;
    i = k;
  }
  return runs;
}

// Marks of a value written for documentation or tests rather than issued: a character
// six times in a row ("fo1_xxxxxx...", "pnu_XXXXXX..."), x or * four times, eight letters
// of the alphabet in order ("abcdefgh"), or a
// word that says so (AWS's documented keys end in "EXAMPLE").
bool example_value(std::string_view s) noexcept {
  int same = 1;
  for (std::size_t i = 1; i < s.size(); ++i) {
    same = s[i] == s[i - 1] ? same + 1 : 1;
    if (same >= 6) return true;
    // "xxxx" and "****" mark a value someone filled in or masked.
    if (same >= 4 && (s[i] == 'x' || s[i] == 'X' || s[i] == '*')) return true;
  }
  int run = 1;
  for (std::size_t i = 1; i < s.size(); ++i) {
    run = (is_lower(s[i]) || is_upper(s[i])) && s[i] == s[i - 1] + 1 ? run + 1 : 1;
    if (run >= 8) return true;  // "abcdefgh"
  }
  static const char* const kWords[] = {"example", "sample", "dummy", "placeholder", "your_", "yourtoken",
                                       "yourkey", "_here", "changeme"};
  std::string lw;
  for (char c : s) lw.push_back(lower(c));
  for (const char* w : kWords)
    if (lw.find(w) != std::string::npos) return true;
  return false;
}

// example_value, and the words of instructions in a value written for a reader, with or
// without separators: "change-me", "replace_with_your_token", "put-your-secret-here",
// "YOUR_API_KEY", "not-a-secret", "<redacted>".
bool instructed_value(std::string_view s) {
  if (example_value(s)) return true;
  std::string lw, joined;
  for (char c : s) {
    lw.push_back(lower(c));
    if (c != '_' && c != '-' && c != '.' && c != ' ') joined.push_back(lower(c));
  }
  if (lw.find("-here") != std::string::npos) return true;
  // "your" as a word of its own: "your-256-bit-secret", "your_mailchimp_key", "yourClientSecret".
  for (std::size_t at = lw.find("your"); at != std::string::npos; at = lw.find("your", at + 1)) {
    const bool starts = at == 0 || !is_alnum(s[at - 1]);
    const bool ends = at + 4 == s.size() || !is_alnum(s[at + 4]) || is_upper(s[at + 4]);
    if (starts && ends) return true;
  }
  static const char* const kWords[] = {
      "example", "sample", "dummy", "placeholder", "changeme", "changeit", "replaceme", "replacewith",
      "insertyour", "putyour", "enteryour", "redacted", "notreal", "notasecret", "yourtoken", "yourkey",
      "yourapi", "yoursecret", "yourpass", "youraccess", "yourauth", "yourclient", "yourprivate", "yourown",
      "notset", "notrequired", "notused", "notneeded", "notapplicable", "notprovided", "notconfigured",
      // the stand-ins of templates and tutorials that say they are not for real use
      "changethis", "changeinprod", "donotuse", "dontuse", "notforprod", "randomstring",
      "generateone", "generatewith", "generatea", "keyboardcat", "youwillneverguess", "shhhh"};
  for (const char* w : kWords)
    if (joined.find(w) != std::string::npos) return true;
  return false;
}

// A value made of nothing but the words a document uses to stand for a secret:
// "your-token-here", "test_key", "changeit", "secret". Letters and separators
// only; the words must cover it whole, one of them naming the secret.
bool stand_in_words(std::string_view v) noexcept {
  static constexpr std::string_view kNouns[] = {"password", "passwd", "passphrase", "pass", "pwd", "word",
                                                "secret", "token", "key", "credentials", "credential", "creds"};
  static constexpr std::string_view kOthers[] = {
      "your", "our", "the", "some", "test", "dummy", "fake", "mock", "here", "goes", "this", "is", "not",
      "real", "change", "me",
      "it", "replace", "insert", "put", "enter"};
  char buf[48];
  std::size_t n = 0;
  for (char c : v) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    if (!is_lower(c) && !is_upper(c)) return false;
    if (n == sizeof buf) return false;
    buf[n++] = lower(c);
  }
  if (n < 4) return false;
  // reach[i]: 0 not coverable up to i, 1 coverable by other words only, 2 with a noun.
  unsigned char reach[sizeof buf + 1] = {1};
  const std::string_view w(buf, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (reach[i] == 0) continue;
    for (std::string_view k : kNouns)
      if (w.compare(i, k.size(), k) == 0) reach[i + k.size()] = 2;
    for (std::string_view k : kOthers)
      if (w.compare(i, k.size(), k) == 0 && reach[i + k.size()] < reach[i]) reach[i + k.size()] = reach[i];
  }
  return reach[n] == 2;
}

// A random key has many different characters; "ghp_xxxx..." and "AKIAXXXX..." are
// placeholders in documentation and tests.
bool varied(std::string_view s) noexcept {
  if (example_value(s)) return false;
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

// Whether text[begin, end) is a Google API key that is public by design: Firebase's (its
// web config, "firebaseConfig = { apiKey: ... }", "initializeApp({ apiKey: ... })", a name
// on the key's line that says Firebase, or its Android and iOS config files), which only
// names the project, or a Maps key that every page or app using the map shows its users
// (the JavaScript loader "maps.googleapis.com/maps/api/js?key=", an Android manifest's
// "com.google.android.geo.API_KEY"). Read in the 160 bytes before the key.
bool public_google_key(std::string_view text, std::size_t begin, std::size_t end) {
  if (end - begin != 39 || text.substr(begin, 4) != "AIza") return false;
  const std::size_t from = begin > 160 ? begin - 160 : 0;
  std::string before;
  for (std::size_t i = from; i < begin; ++i) before.push_back(lower(text[i]));
  // "firebase" on the key's own line (its name), or the config object's opening before it.
  const std::size_t line = before.rfind('\n');
  if (before.find("firebase", line == std::string::npos ? 0 : line) != std::string::npos ||
      before.find("firebaseconfig") != std::string::npos || before.find("initializeapp(") != std::string::npos)
    return true;
  // Firebase's app configs: Android's google-services.json ("current_key") and iOS's
  // GoogleService-Info.plist (<key>API_KEY</key> then <string>); and the Maps SDK for
  // Android's key, which the app's manifest carries in every installed copy.
  if (before.find("\"current_key\"", line == std::string::npos ? 0 : line) != std::string::npos ||
      before.find("com.google.android.geo.api_key") != std::string::npos ||
      before.find("com.google.android.maps.v2.api_key") != std::string::npos)
    return true;
  const std::size_t plist = before.rfind("<key>api_key</key>");
  if (plist != std::string::npos) {
    std::size_t k = plist + 18;
    while (k < before.size() && (before[k] == ' ' || before[k] == '\t' || before[k] == '\r' || before[k] == '\n')) ++k;
    if (before.compare(k, std::string::npos, "<string>") == 0) return true;
  }
  const std::size_t maps = before.rfind("maps.googleapis.com/maps/api/js?");
  return maps != std::string::npos && before.find_first_of(" \t\r\n\"'<>", maps) == std::string::npos;
}

bool valid_google(std::string_view text, std::size_t& begin, std::size_t& end) {
  return varied(text.substr(begin, end - begin)) && !public_google_key(text, begin, end);
}

// GitLab's tokens, at the lengths GitLab issues them: a legacy token's random part has its
// kind's length (20 characters for most; a pipeline trigger token 40, an agent token 50, an
// OAuth application secret 64, an incoming-mail token 25; a CI job token may carry a short
// hex partition and "_" first); a routable token has 27 or more before its ".01.<crc>"
// suffix, or 37 or more where it is cut before the suffix.
bool valid_gitlab(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!varied(text.substr(begin, end - begin))) return false;
  struct Kind {
    std::string_view prefix;
    std::size_t length;
  };
  static constexpr Kind kKinds[] = {{"glpat-", 20}, {"gldt-", 20},  {"glrt-", 20},    {"glptt-", 40},
                                    {"glft-", 20},  {"glimt-", 25}, {"glagent-", 50}, {"gloas-", 64},
                                    {"glsoat-", 20}, {"glcbt-", 20}, {"glffct-", 20}, {"glwt-", 20},
                                    {"GR1348941", 20}};
  const std::string_view token = text.substr(begin, end - begin);
  for (const Kind& k : kKinds) {
    if (token.substr(0, k.prefix.size()) != k.prefix) continue;
    std::size_t at = k.prefix.size();
    if (k.prefix == "glcbt-") {
      std::size_t hex = at;
      while (hex < token.size() && hex - at < 5 && is_hex(token[hex])) ++hex;
      if (hex > at && hex < token.size() && token[hex] == '_') at = hex + 1;
    }
    const std::size_t dot = token.find('.', at);
    const std::size_t n = (dot == std::string_view::npos ? token.size() : dot) - at;
    if (n == k.length) return true;
    return dot != std::string_view::npos ? n >= 27 : n >= 37;
  }
  return true;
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

// A random key of letters (Hugging Face's): both cases.
bool valid_key_cases(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!varied(text.substr(begin, end - begin))) return false;
  bool u = false, l = false;
  for (std::size_t i = begin; i < end; ++i) {
    u |= is_upper(text[i]);
    l |= is_lower(text[i]);
  }
  return u && l;
}

bool valid_token_digits(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!varied(text.substr(begin, end - begin))) return false;
  std::size_t digits = 0;
  for (std::size_t i = begin; i < end; ++i) digits += is_digit(text[i]);
  return digits >= 4;
}

// Slack's tokens: xox?- tokens are dash-separated parts whose first is the workspace's
// number ("xoxb-<team>-<bot>-<secret>", "xoxp-<team>-<user>-<id>-<secret>").
bool valid_slack(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (!valid_token_digits(text, begin, end)) return false;
  if (text.substr(begin, 3) != "xox" || text[begin + 4] != '-') return true;
  std::size_t i = begin + 5, digits = 0;
  while (i < end && is_digit(text[i])) ++i, ++digits;
  return digits >= 1 && i < end && text[i] == '-';
}

int b64url(char c) noexcept { return base64_value(static_cast<unsigned char>(c)); }

// Decodes the base64 digits (either alphabet) of text[begin, end) up to the first `stop`
// into `out`; false at any other character.
bool decode_base64_until(std::string_view text, std::size_t begin, std::size_t end, char stop,
                         std::string& out) {
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = begin; i < end && text[i] != stop; ++i) {
    int v = b64url(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

bool valid_jwt(std::string_view text, std::size_t& begin, std::size_t& end) {
  // The header is a JSON object naming its algorithm.
  std::string header;
  if (!decode_base64_until(text, begin, end, '.', header)) return false;
  while (!header.empty() && (header.back() == ' ' || header.back() == '\n' || header.back() == '\r'))
    header.pop_back();
  return !header.empty() && header[0] == '{' && header.back() == '}' &&
         header.find("\"alg\"") != std::string::npos;
}

// Whether `w` (lower case) holds a word that names a secret.
bool names_secret(std::string_view w) noexcept {
  static const char* const kWords[] = {"password", "passwd", "pass", "pwd", "secret", "token", "key",
                                       "auth", "credential", "apikey"};
  for (const char* k : kWords)
    if (w.find(k) != std::string_view::npos) return true;
  return false;
}

// Whether `v`, made only of characters `allowed` takes, names a secret once lower-cased.
bool names_secret_of(std::string_view v, bool (*allowed)(char)) {
  std::string lw;
  for (char c : v) {
    if (!allowed(c)) return false;
    lw.push_back(lower(c));
  }
  return names_secret(lw);
}

// An upper-case name with underscores that names a secret (DB_PASSWORD, OPENAI_API_KEY).
bool env_name(std::string_view v) noexcept {
  if (v.size() < 4 || !is_upper(v[0]) || v.find('_') == std::string_view::npos) return false;
  return names_secret_of(v, [](char c) { return is_upper(c) || is_digit(c) || c == '_'; });
}

// An unquoted value that is code rather than a literal: a call or a subscript
// (get_secret(), os.getenv(, request.headers[), std::env::var(), a member path (self.token, user.password),
// a variable named for the secret (db_password, accessToken), a sigil (@password), a YAML
// tag (!vault, !Ref).
bool code_reference(std::string_view v) noexcept {
  if (v.size() >= 2 && v[0] == '!' && (is_alnum(v[1]) || v[1] == '!')) return true;
  // A variable by its sigil or a pointer: @password, &token, *secret.
  if (v.size() >= 2 && (v[0] == '@' || v[0] == '&' || v[0] == '*') && (is_upper(v[1]) || is_lower(v[1]) || v[1] == '_'))
    return true;
  // A file to read it from, as curl and many tools take one: @/run/secrets/pw, @./token.
  if (v.size() >= 3 && v[0] == '@' && (v[1] == '/' || v[1] == '.' || v[1] == '~')) return true;
  std::size_t i = 0;
  bool digits = false, hump = false, joined = false;
  auto ident = [](char c) { return is_upper(c) || is_lower(c) || c == '_' || c == '$'; };
  while (i < v.size()) {
    if (!ident(v[i])) return false;
    while (i < v.size() && (ident(v[i]) || is_digit(v[i]))) {
      digits |= is_digit(v[i]);
      hump |= i > 0 && is_upper(v[i]) && is_lower(v[i - 1]);
      joined |= v[i] == '_';
      ++i;
    }
    if (i == v.size()) break;
    if (v[i] == '(' || v[i] == '[') return true;
    if (v[i] == ':' && i + 1 < v.size() && v[i + 1] == ':') ++i;  // a path: std::env::var(
    else if (v[i] != '.') return false;
    joined = true;
    ++i;
    if (i == v.size()) return false;
  }
  if (digits) return false;
  std::string lw;
  for (char c : v) lw.push_back(lower(c));
  // A member path of words (user.password) or a variable whose name says what it holds.
  return (joined || hump) && (v.find('.') != std::string_view::npos || names_secret(lw));
}

// Whether `v` is made of at most two different characters ("<>", "*.*.", "••••").
bool few_kinds(std::string_view v) noexcept {
  std::string_view a, b;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t n = 1;
    while (i + n < v.size() && (static_cast<unsigned char>(v[i + n]) & 0xC0) == 0x80) ++n;
    std::string_view c = v.substr(i, n);
    if (a.empty() || c == a) {
      a = c;
    } else if (b.empty() || c == b) {
      b = c;
    } else {
      return false;
    }
    i += n;
  }
  return true;
}

// A run of consecutive characters and nothing else, up or down: "12345", "1234567890",
// "abcdefg", "0123456789abcdef", "987654".
bool consecutive(std::string_view v) noexcept {
  if (v.size() < 5) return false;
  bool up = true, down = true;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char a = v[i - 1], b = v[i];
    up &= b == a + 1 || (a == '9' && (b == 'a' || b == 'A' || b == '0'));
    down &= b == a - 1 || (a == '0' && b == '9');
  }
  return up || down;
}

// A short value typed by pattern rather than drawn at random (6 to 16 characters): a unit
// of up to four repeated ("asdfasdf", "123123", "ab12ab12"), or a run along one row of the
// keyboard ("qwertyuiop", "asdfgh").
bool patterned(std::string_view v) noexcept {
  const std::size_t n = v.size();
  if (n < 6 || n > 16) return false;
  for (std::size_t unit = 1; unit * 2 <= n && unit <= 4; ++unit) {
    if (n % unit != 0) continue;
    std::size_t i = unit;
    while (i < n && v[i] == v[i - unit]) ++i;
    if (i == n) return true;
  }
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm", "poiuytrewq", "lkjhgfdsa",
                                               "mnbvcxz", "1qaz2wsx3edc4rfv", "qazwsxedcrfv"};
  char low[16];
  for (std::size_t i = 0; i < n; ++i) low[i] = lower(v[i]);
  const std::string_view w(low, n);
  for (std::string_view row : kRows)
    if (row.find(w) != std::string_view::npos) return true;
  return false;
}

// A vendor's prefix with nothing after it: "sk-", "pypi-", "ghp_".
bool bare_prefix(std::string_view v) noexcept {
  if (v.size() < 2 || v.size() > 12 || (v.back() != '-' && v.back() != '_')) return false;
  return std::all_of(v.begin(), v.end() - 1, is_alnum);
}

// Values that stand for a secret without being one: empty, masked, templated (including a
// pipeline's "__NAME__" and MSBuild's "@(Name)"), a reference to a variable or setting. Every stored value of a Secret manifest is read with this.
bool templated_value(std::string_view v) {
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
  if (v[0] == '$' || v[0] == '%' || v[0] == '<' || v[0] == '{' || v[0] == '[' || v[0] == '(' || v[0] == '`' ||
      (v[0] == '#' && v.size() > 1 && v[1] == '{') || (v[0] == '\\' && v.size() > 1 && v[1] == '(') ||
      (v[0] == '@' && v.size() > 1 && v[1] == '('))
    return true;
  // A token a release pipeline replaces: "__NUGET_PAT__", "__DbPassword__".
  if (v.size() >= 6 && v.substr(0, 2) == "__" && v.substr(v.size() - 2) == "__" &&
      std::all_of(v.begin() + 2, v.end() - 2, [](char c) { return is_alnum(c) || c == '_' || c == '.'; }) &&
      (is_upper(v[2]) || is_lower(v[2])))
    return true;
  if (v.size() >= 6 && instructed_value(v)) return true;
  // A name in angle brackets inside the value: "dapi<token>", "glsa_<your token>", "<api-key>-us6".
  for (std::size_t open = v.find('<'); open != std::string_view::npos; open = v.find('<', open + 1)) {
    std::size_t k = open + 1;
    while (k < v.size() && (is_alnum(v[k]) || v[k] == '_' || v[k] == '-' || v[k] == ' ')) ++k;
    if (k < v.size() && v[k] == '>' && k - open > 2) return true;
  }
  // Encrypted, not in clear: SOPS's ENC[...], Jasypt's ENC(...), a Windows DPAPI blob in
  // base64 (its fixed header, as NuGet stores a source's Password).
  if (v.substr(0, 4) == "ENC[" || v.substr(0, 4) == "ENC(" || v.substr(0, 22) == "AQAAANCMnd8BFdERjHoAwE")
    return true;
  // A reference to a setting, not its value: var.db_password, local.key, config.secret.
  static const char* const kRefs[] = {"var.", "local.", "data.", "module.", "self.", "config.", "settings.",
                                      "secrets.", "vault:", "ref+"};
  for (const char* r : kRefs)
    if (lw.rfind(r, 0) == 0) return true;
  if (lw.rfind("os.environ", 0) == 0 || lw.rfind("process.env", 0) == 0 ||
      lw.rfind("getenv", 0) == 0 || lw.rfind("env(", 0) == 0 || lw.rfind("env.", 0) == 0)
    return true;
  return false;
}

// A stand-in in base64, as a manifest or a config stores its values: "Y2hhbmdlbWU=" is
// "changeme", "eW91ci1hcGkta2V5LWhlcmU=" "your-api-key-here". The first four characters
// decide most values: random bytes are rarely printable.
bool encoded_stand_in(std::string_view v) {
  if (v.size() < 8 || v.size() > 64 || v.size() % 4 != 0) return false;
  auto printable = [](char c) { return c > ' ' && c < 127; };
  std::string plain;
  if (!decode_base64_until(v, 0, 4, '=', plain) || !std::all_of(plain.begin(), plain.end(), printable)) return false;
  plain.clear();
  return decode_base64_until(v, 0, v.size(), '=', plain) && plain.size() >= 3 &&
         std::all_of(plain.begin(), plain.end(), printable) && (templated_value(plain) || stand_in_words(plain));
}

// templated_value, and the stand-ins of code and documentation around a name: a run of
// consecutive characters, words that stand for a value (test, dummy, off, str), masks
// ("sk-****abcd", "ghp_abc..."), an upper-case setting name (OPENAI_API_KEY), references to
// a secret store (arn:..., op://...).
bool placeholder_value(std::string_view v) {
  if (templated_value(v) || consecutive(v) || patterned(v) || bare_prefix(v) || filler(v)) return true;
  std::string lw;
  for (char c : v) lw.push_back(lower(c));
  static const char* const kStandIns[] = {"test", "testing", "fake", "mock", "dummy", "foo", "bar", "baz",
                                          "foobar", "todo", "tbd", "n/a", "na", "empty", "blank", "hidden",
                                          "masked", "unset", "xxx", "passwd", "pwd", "token", "apikey",
                                          "api_key", "key", "char", "yes", "no", "on", "off", "enabled",
                                          "disabled", "auto", "int", "bytes", "bool", "boolean", "number",
                                          "any", "object", "text", "varchar", "secretstr", "uuid", "omit",
                                          "include", "same-origin", "pass", "default", "inherit", "system",
                                          "env", "environment", "keychain", "keyring", "prompt", "ask",
                                          "interactive", "stdin", "admin", "root", "guest", "user", "username",
                                          "postgres", "mysql", "demo", "sa", "unknown", "removed", "omitted",
                                          "unspecified", "withheld", "value", "val", "tok", "hashed",
                                          "encrypted", "plaintext", "cleartext",
                                          // the outcome a log line reports about it
                                          "invalid", "incorrect", "wrong", "expired", "revoked", "missing",
                                          "failed", "mismatch", "rejected", "denied", "accepted", "valid",
                                          "ok", "present", "absent", "provided", "supplied"};
  if (lw.size() <= 11)  // the longest stand-in ("interactive", "unspecified")
    for (const char* w : kStandIns)
      if (lw == w) return true;
  if (stand_in_words(v)) return true;
  if (std::none_of(v.begin(), v.end(), is_alnum) && few_kinds(v)) return true;  // "****", "...", "<>"
  if (encoded_stand_in(v)) return true;
  if (lw.find("***") != std::string::npos || lw.find("...") != std::string::npos ||
      lw.find("xxxx") != std::string::npos || lw.find("\xe2\x80\xa2") != std::string::npos)
    return true;
  if (env_name(v)) return true;
  // A vendor's prefix and a stand-in: "hf_xxx", "ico-xxx", "sk_test_...", "xoxb-****".
  const std::size_t sep = v.find_first_of("-_");
  if (sep != std::string_view::npos && sep >= 1 && sep <= 8 && std::all_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(sep), is_alnum)) {
    std::string_view rest = v.substr(sep + 1);
    while (!rest.empty() && is_alnum(rest[0]) && rest.find_first_of("-_") != std::string_view::npos &&
           rest.find_first_of("-_") <= 8 && std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.find_first_of("-_")), is_lower))
      rest.remove_prefix(rest.find_first_of("-_") + 1);  // "sk_test_", "sk-proj-"
    if (rest.size() >= 3 && std::all_of(rest.begin(), rest.end(), [](char c) { return c == 'x' || c == 'X' || c == '*' || c == '.'; }))
      return true;
  }
  static const char* const kStores[] = {"arn:", "op://", "ssm:", "awssm:", "secretsmanager:", "keyvault:",
                                        "projects/", "keyring:", "gcp:secretmanager:", "@microsoft.keyvault("};
  for (const char* r : kStores)
    if (lw.rfind(r, 0) == 0) return true;
  return false;
}

// The last part of a setting's name that says it describes the secret rather than holds
// it: token_type, password_min_length, api_key_url, secret_name, password_changed_at,
// token_scope, password_error.
bool descriptive_name(std::string_view text, std::size_t value_begin) {
  static constexpr std::string_view kParts[] = {
      "type", "count", "length", "len", "size", "url", "uri", "id", "file", "path", "name", "field",
      "label", "policy", "hint", "prompt", "expiry", "expires", "min", "max", "format", "regex",
      "pattern", "header", "endpoint", "ttl", "timeout", "required", "enabled", "env", "var",
      "hash", "hashed", "digest", "checksum", "fingerprint", "sha1", "sha256", "sha512", "md5", "algorithm",
      "alg", "arn", "version", "mode",
      // when, for how long, for what and by what means
      "at", "date", "time", "timestamp", "created", "updated", "changed", "expiration", "lifetime",
      "scope", "scopes", "audience", "issuer", "strength", "engine", "helper", "encryption", "store",
      "provider", "source", "method", "backend", "manager", "service",
      // messages of a form about it
      "error", "message", "msg", "title", "description", "desc", "tooltip", "placeholder", "help",
      "caption",
      // where it goes and what comes before it
      "in", "location", "prefix", "suffix", "scheme",
  };
  std::size_t i = value_begin;
  while (i > 0 && !is_alnum(text[i - 1])) --i;  // the operator, quotes and spaces
  std::size_t end = i;
  // The last part: after a separator, or the last word of a camelCase name (tokenType).
  while (i > 0 && is_alnum(text[i - 1]) && !(i < end && is_upper(text[i]) && is_lower(text[i - 1]))) --i;
  if (end - i > 16) return false;  // longer than any part named here
  char low[16];
  for (std::size_t k = i; k < end; ++k) low[k - i] = lower(text[k]);
  const std::string_view part(low, end - i);
  for (std::string_view d : kParts)
    if (part == d) return true;
  return false;
}

// Whether the name before a value says the value is public or a per-page token:
// public_key, publicToken, csrf-token, authenticity_token.
bool public_name(std::string_view text, std::size_t value_begin) {
  std::size_t i = value_begin;
  while (i > 0 && value_begin - i < 24 && !is_alnum(text[i - 1])) --i;
  std::size_t end = i;
  while (i > 0 && end - i < 64 && (is_alnum(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '-' || text[i - 1] == '.'))
    --i;
  std::string name;
  for (std::size_t k = i; k < end; ++k) name.push_back(lower(text[k]));
  return name.find("public") != std::string::npos || name.find("publishable") != std::string::npos ||
         name.find("csrf") != std::string::npos ||
         name.find("xsrf") != std::string::npos || name.find("authenticity") != std::string::npos;
}

// The end of the unquoted value text[begin, end): before markup ("hunter2</td>") and
// before a sentence end, the colon of a condition ("if password == other:"), a closing
// bracket that it did not open ("{password: hunter2}"; "f(token=token).get(...)" where the
// code goes on after it) or the backtick that closes a code span ("`token=False`").
// Linear in the value, which may run past the rule's cap.
std::size_t unquoted_value_end(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view v = text.substr(begin, end - begin);
  std::size_t tag = v.find("</");
  if (tag != std::string_view::npos && tag > 0) v = v.substr(0, tag);
  // Brackets by kind: 0 (), 1 [], 2 {}.
  auto closing = [](char c) { return c == ')' ? 0 : c == ']' ? 1 : c == '}' ? 2 : -1; };
  auto opening = [](char c) { return c == '(' ? 0 : c == '[' ? 1 : c == '{' ? 2 : -1; };
  std::size_t opens[3] = {}, closes[3] = {};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (int o = opening(v[i]); o >= 0) ++opens[o];
    const int k = closing(v[i]);
    if (k < 0) continue;
    if (closes[k] >= opens[k] && i > 0 && i + 1 < v.size() && (v[i + 1] == '.' || v[i + 1] == ')' || v[i + 1] == ']')) {
      v = v.substr(0, i);  // the counts are v's
      break;
    }
    ++closes[k];
  }
  while (!v.empty()) {
    char c = v.back();
    int k = closing(c);
    if (c != '.' && c != ':' && (c != '`' || v.size() == 1) && (k < 0 || closes[k] <= opens[k])) break;
    if (k >= 0) --closes[k];
    v.remove_suffix(1);
  }
  return begin + v.size();
}

// Where an assignment's value that the rule read up to its cap really ends: over the rest
// of its run of value characters. `alt` is the value's alternative in the rule: 2 and 3 a
// value after an opening quote with no closing one within the cap (it runs to the quote
// or the line's end), 4 an unquoted one; 0 and 1, values closed by their quotes, end as
// matched.
std::size_t value_run_end(std::string_view text, std::size_t end, int alt) noexcept {
  auto stops = [alt](char c) {
    if (c == '\r' || c == '\n') return true;
    if (alt == 2) return c == '"';
    if (alt == 3) return c == '\'';
    return c == ' ' || c == '\t' || c == '\f' || c == '"' || c == '\'' || c == ',' || c == ';' || c == '&';
  };
  if (alt < 2) return end;
  while (end < text.size() && !stops(text[end])) ++end;
  return end;
}

// A value that repeats its own name, as a form label does ("password": "Password",
// "api_key": "API key", "db_password": "password").
bool label_value(std::string_view text, std::size_t value_begin, std::string_view v) {
  std::string value;
  for (char c : v)
    if (is_alnum(c)) value.push_back(lower(c));
  if (value.size() < 3) return false;
  std::size_t i = value_begin;
  while (i > 0 && value_begin - i < 24 && !is_alnum(text[i - 1])) --i;
  std::size_t end = i;
  // The name, read back part by part: the value must equal its last parts.
  std::string name;
  while (i > 0 && end - i < 64) {
    char c = text[i - 1];
    if (is_alnum(c)) {
      name.insert(name.begin(), lower(c));
    } else if (c == '_' || c == '-' || c == ' ' || c == '.') {
      if (name == value) return true;
    } else {
      break;
    }
    --i;
  }
  return name == value;
}

// A quoted value that is a message about the secret, not the secret: three or more words
// of letters, one of them a word of a form's messages ("Enter your password", "Token is
// invalid.", "Please confirm the new password").
bool sentence_value(std::string_view v) {
  static const char* const kWords[] = {"your", "please", "enter", "must", "invalid", "incorrect", "required",
                                       "missing", "expired", "wrong", "forgot", "confirm"};
  std::size_t words = 0, letters = 0;
  bool grammar = false;
  std::size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    if (is_digit(c)) return false;
    if (!is_upper(c) && !is_lower(c)) {
      if (c != ' ' && c != '.' && c != ',' && c != '!' && c != '?' && c != ':' && c != '\'' && c != '-') return false;
      ++i;
      continue;
    }
    std::string w;
    while (i < v.size() && (is_upper(v[i]) || is_lower(v[i]))) w.push_back(lower(v[i++]));
    ++words;
    letters += w.size();
    for (const char* g : kWords)
      grammar |= w == g;
  }
  return words >= 3 && letters >= 10 && grammar;
}

// A file path given as the value (key_file-like names aside): /etc/ssl/key.pem, ./secrets,
// ~/.ssh/id_rsa, C:\keys\app.pfx.
bool path_value(std::string_view v) noexcept {
  if (v.size() < 2) return false;
  if (v[0] == '/' && is_alnum(v[1])) return true;
  if (v[0] == '~' && v[1] == '/') return true;
  if (v[0] == '.' && (v[1] == '/' || (v.size() > 2 && v[1] == '.' && v[2] == '/'))) return true;
  return v.size() > 3 && is_upper(static_cast<char>(v[0] & ~0x20)) && v[1] == ':' && v[2] == '\\';
}

// Whether the unquoted value text[begin, end) is the operand of a statement in code,
// "name = value;" ending its line, where a literal would be quoted (a connection string's
// "Password=x;" has no spaces around its "=", and its settings follow a ";").
bool code_statement(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  std::size_t i = begin;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  const bool spaced = i < begin;
  if (!spaced || i == 0 || text[i - 1] != '=' || end >= text.size() || text[end] != ';') return false;
  std::size_t op = i - 1;
  if (op == 0 || (text[op - 1] != ' ' && text[op - 1] != '\t' && text[op - 1] != '=' && text[op - 1] != ':')) return false;
  std::size_t after = end + 1;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r')) ++after;
  if (after != text.size() && text[after] != '\n') return false;
  // A connection string's last setting ("Uid=sa;Pwd = x;"): its name follows a ";".
  std::size_t name = op;
  while (name > 0 && (text[name - 1] == ' ' || text[name - 1] == '\t')) --name;
  while (name > 0 && (is_alnum(text[name - 1]) || text[name - 1] == '_' || text[name - 1] == ' ')) --name;
  return name == 0 || text[name - 1] != ';';
}

// Whether the name before `value_begin` is a part of an Amazon resource name
// (arn:aws:secretsmanager:...:secret:prod-db), which names a secret without holding it.
bool in_resource_name(std::string_view text, std::size_t value_begin) noexcept {
  std::size_t i = value_begin;
  while (i > 0 && value_begin - i < 256 && text[i - 1] != ' ' && text[i - 1] != '\t' && text[i - 1] != '\n' &&
         text[i - 1] != '"' && text[i - 1] != '\'' && text[i - 1] != '=')
    --i;
  return text.substr(i, 4) == "arn:";
}

// The parts of the setting's name before the value at `value_begin` (lower case, split at
// separators and camelCase humps): "max_token_count" and "maxTokenCount" give max, token,
// count. `start` is where the name begins.
std::vector<std::string> name_parts(std::string_view text, std::size_t value_begin, std::size_t& start) {
  std::size_t i = value_begin;
  while (i > 0 && value_begin - i < 24 && !is_alnum(text[i - 1])) --i;
  const std::size_t end = i;
  while (i > 0 && end - i < 64 && (is_alnum(text[i - 1]) || text[i - 1] == '_' || text[i - 1] == '-' || text[i - 1] == '.'))
    --i;
  start = i;
  std::vector<std::string> parts(1);
  for (std::size_t k = i; k < end; ++k) {
    char c = text[k];
    if (!is_alnum(c)) {
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    if (k > i && is_upper(c) && is_lower(text[k - 1]) && !parts.back().empty()) parts.emplace_back();
    parts.back().push_back(lower(c));
  }
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// A digest as a hash function writes it: 32, 40, 56, 64, 96 or 128 hexadecimal digits,
// after an optional "sha256:"-like label.
bool digest_value(std::string_view v) noexcept {
  std::size_t colon = v.find(':');
  if (colon != std::string_view::npos && colon < 12) v = v.substr(colon + 1);
  const std::size_t n = v.size();
  if (n != 32 && n != 40 && n != 56 && n != 64 && n != 96 && n != 128) return false;
  return std::all_of(v.begin(), v.end(), is_hex);
}

// A URL that carries no credential by itself: no user:password@ and no part of its path
// or query that reads as a random key (a credential-carrying query parameter has its own
// rule). token_url = https://oauth2.example.com/token names where a token comes from.
bool random_looking(std::string_view v) noexcept;
bool plain_url(std::string_view v) noexcept {
  std::size_t scheme = v.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || scheme > 16) return false;
  for (std::size_t k = 0; k < scheme; ++k)
    if (!is_alnum(v[k]) && v[k] != '+' && v[k] != '.' && v[k] != '-') return false;
  std::size_t host = scheme + 3;
  std::size_t path = v.find_first_of("/?#", host);
  std::string_view authority = v.substr(host, path == std::string_view::npos ? std::string_view::npos : path - host);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::size_t at = host;
  while (at < v.size()) {
    std::size_t stop = v.find_first_of("/?#&=", at);
    if (stop == std::string_view::npos) stop = v.size();
    if (stop - at >= 16 && random_looking(v.substr(at, stop - at))) return false;
    at = stop + 1;
  }
  return true;
}

// An unquoted value that is the first word of an expression: "token = await getToken()",
// "password = new Password(raw)".
bool expression_keyword(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  static constexpr std::string_view kKeywords[] = {"await", "new", "yield", "typeof", "lambda", "function",
                                                   "async", "sizeof"};
  const std::string_view v = text.substr(begin, end - begin);
  bool keyword = false;
  for (std::string_view k : kKeywords) keyword |= v == k;
  return keyword && end + 1 < text.size() && text[end] == ' ' &&
         (is_upper(text[end + 1]) || is_lower(text[end + 1]) || text[end + 1] == '_' || text[end + 1] == '(');
}

// Digits joined by dots, dashes, slashes or colons, after an optional "v": "1.2.3",
// "v2.1", "2024-11-04", "10:30:00". Nineteen characters at most.
bool version_or_date(std::string_view v) noexcept {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  if (v.empty() || v.size() > 19 || !is_digit(v[0]) || !is_digit(v.back())) return false;
  bool separator = false;
  for (char c : v) {
    if (is_digit(c)) continue;
    if (c != '.' && c != '-' && c != '/' && c != ':') return false;
    separator = true;
  }
  return separator;
}

// A length of time, a date-time or a size with its unit: "24h", "3600s", "90d", "5min",
// "2024-11-04T10:00:00Z", "2024-11-04 10:00:00+01:00", "512MB".
bool quantity_value(std::string_view v) noexcept {
  std::size_t i = 0;
  while (i < v.size() && is_digit(v[i])) ++i;
  if (i == 0) return false;
  if (i == v.size()) return false;
  if (i <= 6) {
    std::string unit;
    for (std::size_t k = i; k < v.size() && unit.size() < 8; ++k) unit.push_back(lower(v[k]));
    static constexpr std::string_view kUnits[] = {"ms", "s", "sec", "secs", "m", "min", "mins", "h", "hr", "hrs",
                                                  "d", "day", "days", "w", "wk", "y", "kb", "mb", "gb", "k"};
    for (std::string_view u : kUnits)
      if (unit == u && v.size() - i == u.size()) return true;
  }
  // yyyy-mm-dd, then T or a space, hh:mm[:ss[.fff]], then Z or an offset.
  if (v.size() < 16 || v.size() > 35 || i != 4 || v[4] != '-' || v[7] != '-' || (v[10] != 'T' && v[10] != ' '))
    return false;
  for (std::size_t k = 11; k < v.size(); ++k) {
    const char c = v[k];
    if (!is_digit(c) && c != ':' && c != '.' && c != '+' && c != '-' && !(c == 'Z' && k + 1 == v.size()))
      return false;
  }
  return version_or_date(v.substr(0, 10));
}

// A quoted label of words that names the secret, as a form or a translation table shows
// it: "Access token", "API key", "Your password".
bool label_words(std::string_view v) {
  if (v.find(' ') == std::string_view::npos) return false;
  return names_secret_of(v, [](char c) { return is_upper(c) || is_lower(c) || c == ' '; });
}

// A quoted piece of a string being built: a word with a space before or after it
// ("Bearer " + token, "Token " + key), or what is joined between two pieces (' + @pwd + ').
bool string_fragment(std::string_view v) noexcept {
  if (v.size() < 2 || (v.front() != ' ' && v.back() != ' ')) return false;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  // The code between two pieces of a string being built: "Password=' + @pwd + ';".
  if (v.size() >= 3 && v[0] == '+' && v[1] == ' ' && v[v.size() - 1] == '+' && v[v.size() - 2] == ' ') return true;
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return is_upper(c) || is_lower(c); });
}

// The value after "name:" is a type when an assignment follows it ("let token: Option<String> =
// None", "password: str = ''"), when a union goes on with it ("key: bytes | None") or when it
// is a generic type by itself ("Option<String>", "Vec<u8>").
bool type_annotation(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  std::size_t op = begin;
  while (op > 0 && (text[op - 1] == ' ' || text[op - 1] == '\t')) --op;
  if (op == 0 || text[op - 1] != ':' || (op > 1 && text[op - 2] == ':')) return false;
  const std::string_view v = text.substr(begin, end - begin);
  if (!v.empty() && is_upper(v[0]) && v.back() == '>' && v.find('<') != std::string_view::npos) return true;
  // A GraphQL field's type that may not be null: "String!", "ID!".
  if (v.size() >= 3 && is_upper(v[0]) && v.back() == '!' && std::all_of(v.begin(), v.end() - 1, is_alnum)) return true;
  // A few spaces at most, so that the decision reads no further than a stream holds back.
  std::size_t after = end;
  while (after < text.size() && after - end < 4 && (text[after] == ' ' || text[after] == '\t')) ++after;
  if (v.empty() || !(is_upper(v[0]) || is_lower(v[0])) || after == end || after + 1 >= text.size()) return false;
  // A union of types: "key: bytes | None", "token: str | None = None".
  if (text[after] == '|' && text[after + 1] == ' ' &&
      std::all_of(v.begin(), v.end(), [](char c) { return is_alnum(c) || c == '_' || c == '.'; }) &&
      !(std::any_of(v.begin(), v.end(), is_digit) && std::any_of(v.begin(), v.end(), is_upper) &&
        std::any_of(v.begin(), v.end(), is_lower)))
    return true;
  return text[after] == '=' && text[after + 1] != '=';
}

// An unquoted name that is the first operand of an expression: "token = prefix + suffix",
// "password = given || fallback", "key = a ?? b", "TOKENS = HOP_LENGTH * 2", "creds = fmt % args".
bool operand_value(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  // A name: letters and "_", no digits (a random value has them).
  for (std::size_t k = begin; k < end; ++k)
    if (!is_upper(text[k]) && !is_lower(text[k]) && text[k] != '_') return false;
  if (end + 3 > text.size() || text[end] != ' ') return false;
  // Symbols only: "and", "or" and "if" also join the words of prose after a value.
  static constexpr std::string_view kOperators[] = {"+ ", "|| ", "?? ", "?: ", "* ", "% "};
  const std::string_view rest = text.substr(end + 1, 4);
  for (std::string_view o : kOperators)
    if (rest.substr(0, o.size()) == o) return true;
  return false;
}

bool pronounceable(std::string_view w) noexcept;

// A path of names, as a secret store, a file system or a type registry writes it:
// "prod/db/password", "secret/data/myapp", "kubernetes.io/service-account-token",
// "~/.config/gcloud/credentials.json". Lower-case parts between slashes (an optional "/",
// "~/", "./" or "../" first), each a run of letters, digits, ".", "_" and "-", and a
// word among them. A random key of this length has capitals: base64 or a mixed-case
// alphabet almost never draws twenty lower-case characters in a row.
bool word_path(std::string_view v) noexcept {
  if (v.size() >= 2 && v[0] == '~' && v[1] == '/') v.remove_prefix(2);
  while (v.size() >= 2 && v[0] == '.' && (v[1] == '/' || (v[1] == '.' && v.size() >= 3 && v[2] == '/')))
    v.remove_prefix(v[1] == '/' ? 2 : 3);
  if (!v.empty() && v[0] == '/') v.remove_prefix(1);
  if (v.empty() || v.find('/') == std::string_view::npos || v.back() == '/') return false;
  bool word = false;
  std::size_t segment = 0, letters = 0;
  char run[14];
  for (std::size_t i = 0; i <= v.size(); ++i) {
    const char c = i < v.size() ? v[i] : '/';
    if (is_lower(c)) {
      if (letters < sizeof run) run[letters] = c;
      ++letters;
      ++segment;
      continue;
    }
    if (letters >= 3 && letters <= sizeof run && pronounceable(std::string_view(run, letters))) word = true;
    letters = 0;
    if (c == '/') {
      if (segment == 0) return false;  // "a//b"
      segment = 0;
    } else if (is_digit(c) || c == '.' || c == '_' || c == '-') {
      ++segment;
    } else {
      return false;
    }
  }
  return word;
}

// A value that names rather than holds: a message or setting key of lower-case words
// joined by dots ("auth.errors.password_required", "access_logs.s3.bucket"), a name of words joined by "_" or "-"
// that names a secret ("access_token", "x-api-key"), a path of names (word_path), a file
// name ("token.txt", "credentials.json"), or a PowerShell command that reads one ("Read-Host").
bool names_a_value(std::string_view v) {
  if (word_path(v)) return true;
  bool dots = false, joins = false, other = false, digits = false;
  for (char c : v) {
    dots |= c == '.';
    joins |= c == '_' || c == '-';
    digits |= is_digit(c);
    other |= !(is_lower(c) || is_digit(c) || c == '.' || c == '_' || c == '-');
  }
  if (!other && dots && v.front() != '.' && v.back() != '.' && v.find("..") == std::string_view::npos) {
    // With digits, only in short parts that start with a letter ("access_logs.s3.bucket",
    // "routing.http2.enabled") and beside a part that is a word: "1.2.3", "p4ss.w0rd" are no names.
    bool named = !digits;
    if (digits) {
      named = true;
      bool word = false;
      for (std::size_t i = 0; i < v.size();) {
        std::size_t k = v.find('.', i);
        if (k == std::string_view::npos) k = v.size();
        const std::string_view part = v.substr(i, k - i);
        const bool numbered = std::any_of(part.begin(), part.end(), is_digit);
        if (numbered && (part.size() > 5 || !is_lower(part[0]))) named = false;
        std::size_t letters = 0;
        while (letters < part.size() && is_lower(part[letters])) ++letters;
        if (!numbered && letters >= 3 && letters <= 14 && pronounceable(part.substr(0, letters))) word = true;
        i = k + 1;
      }
      named &= word;
    }
    if (named) return true;
  }
  if (digits) other = true;
  if (!other && !dots && joins && names_secret(v)) return true;
  static constexpr std::string_view kFiles[] = {".json", ".txt", ".pem", ".key", ".crt", ".cer", ".p12", ".pfx",
                                                ".jks", ".keystore", ".yaml", ".yml", ".env", ".ini", ".cfg",
                                                ".conf", ".toml", ".xml", ".properties", ".gpg", ".asc"};
  std::string lw;
  for (char c : v) lw.push_back(lower(c));
  for (std::string_view f : kFiles)
    if (lw.size() > f.size() && lw.compare(lw.size() - f.size(), f.size(), f) == 0 &&
        std::all_of(lw.begin(), lw.end() - static_cast<std::ptrdiff_t>(f.size()),
                    [](char c) { return is_lower(c) || is_digit(c) || c == '_' || c == '-' || c == '.'; }))
      return true;
  static constexpr std::string_view kCmdlets[] = {"read-host", "get-secret", "get-content", "get-credential",
                                                  "convertto-securestring", "convertfrom-securestring",
                                                  "get-storedcredential", "get-azkeyvaultsecret"};
  for (std::string_view c : kCmdlets)
    if (lw == c) return true;
  return false;
}

// The name of a value that describes it by a count or a limit ("max_tokens = 4096",
// "token_count: 1523") or by its digest ("sha256_token = 9f86d0...", "password_md5").
bool number_or_digest_name(const std::vector<std::string>& parts, std::string_view v) noexcept {
  static constexpr std::string_view kQuantities[] = {"max", "min", "num", "count", "limit", "total", "length",
                                                     "len", "size", "ttl", "timeout", "expiry", "expires",
                                                     "lifetime", "retries", "interval", "age", "index", "idx",
                                                     "budget", "quota"};
  static constexpr std::string_view kDigests[] = {"sha", "sha1", "sha224", "sha256", "sha384", "sha512", "md5",
                                                  "hash", "hashed", "digest", "checksum", "fingerprint"};
  const bool number = !v.empty() && std::all_of(v.begin(), v.end(), is_digit);
  for (const std::string& p : parts) {
    for (std::string_view q : kQuantities)
      if (number && p == q) return true;
    for (std::string_view d : kDigests)
      if (p == d && digest_value(v)) return true;
  }
  return false;
}

// Whether the parts of a setting's name (name_parts) say its token or pass is no credential:
// a page or a cursor of a listing ("next_page_token", "continuationToken", "sync_token"), a
// lock's or a change's handle ("LockToken", "ChangeToken", WebDAV's and AWS WAF's),
// a pass that is a ticket or a step ("boarding_pass", "first_pass"), a secret that is a
// thing of everyday life ("secret_santa", "secret_ingredient").
bool non_credential_name(const std::vector<std::string>& parts) noexcept {
  static constexpr std::string_view kCursors[] = {"page", "next", "prev", "previous", "continuation", "cursor",
                                                  "sync", "resume", "pagination", "marker", "cancellation",
                                                  "delta", "poll", "idempotency", "lock", "change"};
  static constexpr std::string_view kPasses[] = {"boarding", "bus", "train", "rail", "transit", "ski", "season",
                                                 "day", "mountain", "hall", "first", "second", "third", "final",
                                                 "single", "multi", "two", "render", "shader", "free", "vip",
                                                 "backstage", "museum", "park", "event"};
  static constexpr std::string_view kThings[] = {"santa", "ingredient", "sauce", "recipe", "agent", "admirer",
                                                 "garden", "menu", "level", "room", "door", "passage", "society"};
  // A cursor is a token; a sync service's password is still a password.
  if (!parts.empty() && (parts.back() == "token" || parts.back() == "tokens"))
    for (const std::string& p : parts)
      for (std::string_view c : kCursors)
        if (p == c) return true;
  if (parts.size() >= 2 && parts.back() == "pass")
    for (std::string_view q : kPasses)
      if (parts[parts.size() - 2] == q) return true;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "secret")
      for (std::string_view t : kThings)
        if (parts[i + 1] == t) return true;
  return false;
}

// A quoted value after a bare "token" that is a token of text, as a model's output lists
// them ({"token": " world", "logprob": -0.2}): a word of letters, perhaps after a space, or
// a run of punctuation.
bool text_token(const std::vector<std::string>& parts, std::string_view v) noexcept {
  if (parts.size() != 1 || (parts[0] != "token" && parts[0] != "tokens")) return false;
  if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
  if (v.empty() || v.size() > 16) return v.empty();
  const bool letters = std::all_of(v.begin(), v.end(), [](char c) { return is_upper(c) || is_lower(c); });
  return letters || std::none_of(v.begin(), v.end(), is_alnum);
}

bool x509_certificate(std::string_view v);
bool public_google_key(std::string_view text, std::size_t begin, std::size_t end);
bool lookup_key_name(std::string_view text, std::size_t value_begin);

// Whether `w` is a word as people write them, not a draw of random letters: lower case,
// two or more letters, a vowel, and no run of more than four consonants.
bool pronounceable(std::string_view w) noexcept {
  if (w.size() < 2) return false;
  std::size_t run = 0;
  bool vowel = false;
  for (char c : w) {
    if (!is_lower(c)) return false;
    const bool v = std::strchr("aeiouy", c) != nullptr;
    vowel |= v;
    run = v ? 0 : run + 1;
    if (run > 4) return false;
  }
  return vowel;
}

// A value that is public or not in clear by what its name or its vendor says, whatever it
// looks like:
// - the public members of a JSON Web Key ("n", "e", "x", "y" of a key with "kty", and the
//   certificate chain and thumbprint "x5c", "x5t"), and a certificate under its own name;
// - a git object named by its place in history ("before", "after", "parent", "tree":
//   40 or 64 hexadecimal digits), or by a name of git's words and none for a secret;
// - an encrypted value or an initialisation vector ("encrypted_password", "ciphertext", "iv");
// - a CAPTCHA site key, which the vendor's widget puts in every page ("site_key", "sitekey");
// - an OpenPGP key ID or fingerprint under a signing key's name (git's user.signingkey):
//   8, 16 or 40 hexadecimal digits, with or without "0x";
// - a SealedSecret's sealed value (by its header), which only the cluster can open;
// - a key its vendor issues to be published: Stripe's "pk_live_"/"pk_test_", Mapbox's "pk.",
//   a Google API key of Firebase or of the Maps JavaScript loader (public_google_key).
bool public_or_sealed_value(const std::vector<std::string>& parts, std::string_view v, std::string_view text,
                            std::size_t name_begin) noexcept {
  if (v.substr(0, 8) == "pk_live_" || v.substr(0, 8) == "pk_test_" || v.substr(0, 6) == "pk.eyJ") return true;
  // A SealedSecret's encryptedData value: the length of the session key sealed with the
  // cluster's 4096-bit RSA key (512, two bytes: "Ag" and one of A to D in base64), that key,
  // then the AES-GCM ciphertext; only the cluster's controller can open it.
  if (v.size() >= 256 && v.substr(0, 2) == "Ag" && v[2] >= 'A' && v[2] <= 'D' &&
      std::all_of(v.begin(), v.end(), [](char c) { return is_alnum(c) || c == '+' || c == '/' || c == '='; }))
    return true;
  const std::size_t at = static_cast<std::size_t>(v.data() - text.data());
  if (public_google_key(text, at, at + v.size())) return true;
  if (parts.empty()) return false;
  const std::string& last = parts.back();
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (const std::string& p : parts)
      for (std::string_view w : words)
        if (p == w) return true;
    return false;
  };
  if (last == "x5c" || last == "x5t" || (last == "s256" && any({"x5t"}))) return true;
  if ((last == "cert" || last == "certificate" || last == "certificates" || last == "crt" || last == "x509") &&
      x509_certificate(v))
    return true;
  if (parts.size() == 1 && (last == "n" || last == "e" || last == "x" || last == "y")) {
    const std::size_t from = name_begin > 256 ? name_begin - 256 : 0;
    if (text.substr(from, name_begin - from).find("\"kty\"") != std::string_view::npos) return true;
  }
  if (parts.size() == 1 && digest_value(v) && v.find(':') == std::string_view::npos &&
      (last == "before" || last == "after" || last == "parent" || last == "parents" || last == "tree" ||
       last == "head" || last == "base" || last == "blob"))
    return true;
  // Under a longer name, a git word and no word for a secret: "gitHead" (package.json),
  // "head_sha", "parent_commit", "base_revision".
  if (parts.size() >= 2 && (v.size() == 40 || v.size() == 64) && std::all_of(v.begin(), v.end(), is_hex) &&
      any({"git", "head", "commit", "sha", "rev", "revision", "parent", "tree", "blob"})) {
    bool secretish = false;
    for (const std::string& p : parts) secretish |= names_secret(p);
    if (!secretish) return true;
  }
  if (last == "iv" || any({"ciphertext", "encrypted", "sealed"})) return true;
  if (last == "sitekey" || (parts.size() >= 2 && last == "key" && parts[parts.size() - 2] == "site")) return true;
  if (any({"signingkey", "signing", "gpg", "pgp", "gnupg"})) {
    std::string_view h = v.substr(0, 2) == "0x" || v.substr(0, 2) == "0X" ? v.substr(2) : v;
    if ((h.size() == 8 || h.size() == 16 || h.size() == 40) && std::all_of(h.begin(), h.end(), is_hex)) return true;
  }
  return false;
}

// Whether the secret-ish words of a name are all words for what a service issues (a token,
// a key, an auth or a credential) and none for what a person chooses (a password, a pass
// phrase, a secret).
bool issued_name(const std::vector<std::string>& parts) noexcept {
  bool issued = false;
  for (const std::string& p : parts) {
    if (p.find("pass") != std::string::npos || p.find("pwd") != std::string::npos ||
        p.find("secret") != std::string::npos)
      return false;
    issued |= p.find("token") != std::string::npos || p.find("key") != std::string::npos ||
              p.find("auth") != std::string::npos || p.find("cred") != std::string::npos;
  }
  return issued;
}

// A value of words under an issued name: words joined by "-", "_" or "." or written in
// camel case, and nothing else but a short number at the end ("openai", "from-env",
// "bearer_token", "MyApiKey123", "AccessToken2024"). A word is a pronounceable run of up to
// 14 lower-case letters after an optional capital, or an acronym of up to four capitals
// (API, JWT). A service issues its tokens and keys at random, never as words; a person may
// choose words for a password or a secret, so those names are not read this way.
bool worded_value(const std::vector<std::string>& parts, std::string_view v) noexcept {
  if (!issued_name(parts) || v.empty()) return false;
  std::size_t i = 0, words = 0;
  const std::size_t n = v.size();
  while (i < n) {
    const char c = v[i];
    if (c == '-' || c == '_' || c == '.') {
      if (i == 0 || i + 1 == n) return false;
      ++i;
      continue;
    }
    if (is_digit(c)) {  // a short number, last
      std::size_t k = i;
      while (k < n && is_digit(v[k])) ++k;
      return k == n && k - i <= 4 && words > 0;
    }
    std::size_t k = i;
    if (is_upper(c)) {
      while (k < n && is_upper(v[k])) ++k;
      // "APIKey": the last capital starts the next word.
      if (k < n && is_lower(v[k]) && k - i > 1) --k;
      if (k - i > 1) {
        if (k - i > 4) return false;
        ++words;
        i = k;
        continue;
      }
    }
    const std::size_t word = is_upper(c) ? i + 1 : i;
    k = word;
    while (k < n && is_lower(v[k])) ++k;
    char low[14];  // longer than most words, and a random run of letters would pass as one
    if (k - i > sizeof low || k == word) return false;
    for (std::size_t m = i; m < k; ++m) low[m - i] = lower(v[m]);
    if (!pronounceable(std::string_view(low, k - i))) return false;
    ++words;
    i = k;
  }
  return words > 0;
}

// Whether the name before `value_begin` stands inside a template expression that a tool
// resolves, "{{resolve:secretsmanager:MySecret:SecretString:password}}" or "{{ lookup('hashi_vault',
// 'secret=db:password') }}": a "{{" before it on its line that no "}}" closes.
bool inside_template(std::string_view text, std::size_t value_begin) noexcept {
  std::size_t i = value_begin;
  while (i > 0 && value_begin - i < 128 && text[i - 1] != '\n') {
    if (i >= 2 && text[i - 1] == '}' && text[i - 2] == '}') return false;
    if (i >= 2 && text[i - 1] == '{' && text[i - 2] == '{') return true;
    --i;
  }
  return false;
}

// A colour or a text style, as a syntax theme gives each kind of token one
// (Token.Keyword: "bold #ansiblue", "#d0d0d0", "bg:#ffffff italic"): every space-separated
// part is a colour ("#" and 3, 4, 6 or 8 hexadecimal digits, or "#ansi" and a name, perhaps
// after "bg:" or "border:") or a style word.
bool style_value(std::string_view v) noexcept {
  static constexpr std::string_view kStyles[] = {"bold", "nobold", "italic", "noitalic", "underline",
                                                 "nounderline", "reverse", "noinherit", "blink", "hidden"};
  bool colour = false;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t k = v.find(' ', i);
    if (k == std::string_view::npos) k = v.size();
    std::string_view part = v.substr(i, k - i);
    i = k + 1;
    if (part.empty()) continue;
    if (part.substr(0, 3) == "bg:") part.remove_prefix(3);
    else if (part.substr(0, 7) == "border:") part.remove_prefix(7);
    if (part.size() >= 2 && part[0] == '#') {
      const std::string_view h = part.substr(1);
      const bool hex = (h.size() == 3 || h.size() == 4 || h.size() == 6 || h.size() == 8) &&
                       std::all_of(h.begin(), h.end(), is_hex);
      const bool ansi = h.size() > 4 && h.substr(0, 4) == "ansi" && std::all_of(h.begin(), h.end(), is_lower);
      if (!hex && !ansi) return false;
      colour = true;
      continue;
    }
    bool style = false;
    for (std::string_view w : kStyles) style |= part == w;
    if (!style) return false;
  }
  return colour;
}

// Whether the unquoted value text[begin, end) is an identifier compared with the name, as code
// writes a condition ("if token == COMMENT:", "while key != sentinel"): a variable or a
// constant; a literal compared would be quoted.
bool compared_identifier(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  std::size_t op = begin;
  while (op > 0 && (text[op - 1] == ' ' || text[op - 1] == '\t')) --op;
  if (op < 2 || text[op - 1] != '=' || (text[op - 2] != '=' && text[op - 2] != '!')) return false;
  if (begin == end || !(is_upper(text[begin]) || is_lower(text[begin]) || text[begin] == '_')) return false;
  for (std::size_t k = begin; k < end; ++k)
    if (!is_alnum(text[k]) && text[k] != '_' && text[k] != '.') return false;
  // Digits and both cases together read as a literal written without its quotes.
  bool digit = false, upper = false, lower_ = false;
  for (std::size_t k = begin; k < end; ++k) {
    digit |= is_digit(text[k]);
    upper |= is_upper(text[k]);
    lower_ |= is_lower(text[k]);
  }
  return !(digit && upper && lower_);
}

bool valid_assignment(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (descriptive_name(text, begin) || public_name(text, begin) || in_resource_name(text, begin)) return false;
  bool quoted = begin > 0 && (text[begin - 1] == '"' || text[begin - 1] == '\'') && end < text.size() &&
                text[end] == text[begin - 1];
  if (!quoted) {
    // An elided value ("sk-...", "ghp_abc…") stands for one; its trailing dots are not a
    // sentence end.
    const std::string_view raw = text.substr(begin, end - begin);
    if (raw.find("...") != std::string_view::npos || raw.find("\xe2\x80\xa6") != std::string_view::npos)
      return false;
    end = unquoted_value_end(text, begin, end);
  }
  std::string_view v = text.substr(begin, end - begin);
  if (v.size() < 3 || placeholder_value(v) || label_value(text, begin, v) || style_value(v)) return false;
  // A PEM block is the key scanner's to judge, with its body.
  if (v.substr(0, 5) == "-----") return false;
  // A short count, port or year is a number, not a secret ("token: 2", "password = 0"); a
  // version or a date is digits and separators ("1.2.3", "2024-11-04", "v2.1").
  if (v.size() <= 4 && std::all_of(v.begin(), v.end(), is_digit)) return false;
  if (version_or_date(v) || quantity_value(v)) return false;
  std::size_t name_begin = 0;
  const std::vector<std::string> parts = name_parts(text, begin, name_begin);
  if (number_or_digest_name(parts, v) || non_credential_name(parts) || plain_url(v) || names_a_value(v)) return false;
  if (public_or_sealed_value(parts, v, text, name_begin) || worded_value(parts, v)) return false;
  if ((quoted && text_token(parts, v)) || inside_template(text, begin)) return false;
  // A shell parameter expansion: its default after ":-", ":=" or ":+" is a value like any
  // other ("${DB_PASSWORD:-hunter2}"), its message after ":?" is not.
  if (name_begin >= 2 && text[name_begin - 1] == '{' && text[name_begin - 2] == '$' && text[begin - 1] == ':') {
    if (v[0] == '?') return false;
    if (v[0] == '-' || v[0] == '=' || v[0] == '+') {
      ++begin;
      v.remove_prefix(1);
      if (v.size() < 3 || placeholder_value(v)) return false;
    }
  }
  if (quoted) return !sentence_value(v) && !label_words(v) && !string_fragment(v);
  if (code_reference(v) || path_value(v) || code_statement(text, begin, end) || expression_keyword(text, begin, end) ||
      type_annotation(text, begin, end) || operand_value(text, begin, end) || compared_identifier(text, begin, end))
    return false;
  // After "name=" any value counts; after "name:" or "name is" (prose, YAML) a lone word
  // may be ordinary language, so ask for something a word would not have.
  std::size_t i = begin;
  if (i > 0 && (text[i - 1] == '"' || text[i - 1] == '\'')) --i;  // a quote never closed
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

// The lines of a block scalar under a secret-ish key, from text[begin] (the first line's
// indentation): those indented deeper than the key's line, less their indentation at the
// start and their line ends. Not a description's name, a PEM block (the key scanner's), or
// a single line that stands for a value.
bool valid_block_scalar(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (descriptive_name(text, begin) || public_name(text, begin)) return false;
  // The key's line: the one before `begin`.
  std::size_t key_end = begin;
  while (key_end > 0 && text[key_end - 1] != '\n') --key_end;
  if (key_end == 0) return false;
  std::size_t key_line = key_end - 1;
  while (key_line > 0 && key_end - key_line < 1024 && text[key_line - 1] != '\n') --key_line;
  std::size_t key_indent = 0;
  while (key_line + key_indent < text.size() && (text[key_line + key_indent] == ' ' || text[key_line + key_indent] == '\t'))
    ++key_indent;
  std::size_t at = begin, last = begin, first = std::string_view::npos;
  while (at < end) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos || eol > end) eol = end;
    std::size_t indent = 0;
    while (at + indent < eol && (text[at + indent] == ' ' || text[at + indent] == '\t')) ++indent;
    if (indent <= key_indent) break;
    if (first == std::string_view::npos) first = at + indent;
    last = eol;
    while (last > at && (text[last - 1] == '\r' || text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    at = eol + 1;
  }
  if (first == std::string_view::npos || last <= first) return false;
  std::string_view v = text.substr(first, last - first);
  if (v.substr(0, 5) == "-----") return false;
  if (v.find('\n') == std::string_view::npos && (v.size() < 3 || placeholder_value(v))) return false;
  begin = first;
  end = last;
  return true;
}

// A credential-carrying query parameter: not a placeholder, not a short plain word.
bool valid_query_secret(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t eq = begin;
  while (eq > 0 && text[eq - 1] != '?' && text[eq - 1] != '&' && text[eq - 1] != ';') --eq;
  // After ';' (a connection string's "...;Password=x;", a URL's ";jsessionid=...") the
  // value ends at the next ';'.
  if (eq > 0 && text[eq - 1] == ';') {
    std::size_t semi = text.substr(begin, end - begin).find(';');
    if (semi != std::string_view::npos) end = begin + semi;
  }
  std::string_view v = text.substr(begin, end - begin);
  if (v.empty() || placeholder_value(v) || public_google_key(text, begin, end)) return false;
  std::string name;
  for (std::size_t k = eq; k + 1 < begin; ++k) name.push_back(lower(text[k]));
  // "key" and "code" are common in ordinary links: they count when the value looks random.
  if (name == "key" || name == "code" || name == "auth" || name == "session" || name == "sid")
    return v.size() >= 12 && varied(v) && std::any_of(v.begin(), v.end(), is_digit);
  return true;
}

// Container and privilege tools take "-u"/"--user" as user:group ("docker run -u 1000:0",
// "sudo -u www-data:www-data"): nothing there is a password.
bool user_group_option(std::string_view text, std::size_t user, std::string_view name, std::string_view v) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), is_digit) && std::all_of(v.begin(), v.end(), is_digit))
    return true;
  std::size_t line = user;
  while (line > 0 && user - line < 256 && text[line - 1] != '\n') --line;
  const std::string_view before = text.substr(line, user - line);
  static constexpr std::string_view kTools[] = {"docker ", "podman ", "nerdctl ", "sudo ", "runuser ", "buildah ",
                                                "kubectl ", "docker-compose "};
  for (std::string_view t : kTools)
    if (before.find(t) != std::string_view::npos) return true;
  // Tools that take "-u" as users to list or run as ("ps -u root:wheel", "pgrep -u ..."), as a
  // command's first word.
  static constexpr std::string_view kUserTools[] = {"ps ", "pgrep ", "pkill ", "top ", "htop ", "lsof ", "crontab "};
  for (std::string_view t : kUserTools)
    for (std::size_t at = before.find(t); at != std::string_view::npos; at = before.find(t, at + 1))
      if (at == 0 || before[at - 1] == ' ' || before[at - 1] == '|' || before[at - 1] == ';' || before[at - 1] == '(')
        return true;
  return false;
}

// The password of "curl -u user:password": not a variable, a placeholder, the user's own
// name again ("test:test") or a group.
bool valid_curl_password(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  if (placeholder_value(v) || v.find('$') != std::string_view::npos) return false;
  std::size_t colon = begin - 1, user = colon;
  while (user > 0 && text[user - 1] != ' ' && text[user - 1] != '=' && text[user - 1] != '"' && text[user - 1] != '\'')
    --user;
  const std::string_view name = text.substr(user, colon - user);
  return name != v && !user_group_option(text, user, name, v);
}

// The credential of an Authorization header; a JWT keeps its own type (refined later).
bool valid_header_token(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  return !placeholder_value(v) && varied(v);
}

// ---------------------------------------------------------------- wallets

// SHA-256 of `data` (FIPS 180-4), for Base58Check.
void sha256(const std::uint8_t* data, std::size_t size, std::uint8_t out[32]) noexcept {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  std::uint8_t block[128] = {};
  std::size_t full = size / 64, rest = size % 64;
  std::memcpy(block, data + full * 64, rest);
  block[rest] = 0x80;
  std::size_t tail_blocks = rest + 9 > 64 ? 2 : 1;
  std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) block[tail_blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < full + tail_blocks; ++b) {
    const std::uint8_t* p = b < full ? data + b * 64 : block + (b - full) * 64;
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
             (std::uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      hh = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
    }
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
}

// Keccak-256 (the original padding, as Ethereum uses it) of `data`, for EIP-55.
void keccak256(const std::uint8_t* data, std::size_t size, std::uint8_t out[32]) noexcept {
  static const std::uint64_t rc[24] = {
      0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
      0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
      0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
      0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
      0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
      0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
  static const int rot[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};
  std::uint64_t st[25] = {};
  constexpr std::size_t rate = 136;
  std::uint8_t buf[rate];
  auto absorb = [&](const std::uint8_t* blk) {
    for (std::size_t i = 0; i < rate / 8; ++i) {
      std::uint64_t v = 0;
      for (int j = 7; j >= 0; --j) v = (v << 8) | blk[8 * i + static_cast<std::size_t>(j)];
      st[i] ^= v;
    }
    for (int round = 0; round < 24; ++round) {
      std::uint64_t c[5], b[25];
      for (int x = 0; x < 5; ++x) c[x] = st[x] ^ st[x + 5] ^ st[x + 10] ^ st[x + 15] ^ st[x + 20];
      for (int x = 0; x < 5; ++x) {
        std::uint64_t d = c[(x + 4) % 5] ^ ((c[(x + 1) % 5] << 1) | (c[(x + 1) % 5] >> 63));
        for (int y = 0; y < 25; y += 5) st[y + x] ^= d;
      }
      for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) {
          int r = rot[x + 5 * y];
          std::uint64_t v = st[x + 5 * y];
          b[y + 5 * ((2 * x + 3 * y) % 5)] = r == 0 ? v : (v << r) | (v >> (64 - r));
        }
      for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 25; y += 5) st[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
      st[0] ^= rc[round];
    }
  };
  std::size_t i = 0;
  for (; i + rate <= size; i += rate) absorb(data + i);
  std::memset(buf, 0, rate);
  std::memcpy(buf, data + i, size - i);
  buf[size - i] ^= 0x01;
  buf[rate - 1] ^= 0x80;
  absorb(buf);
  for (std::size_t k = 0; k < 32; ++k) out[k] = static_cast<std::uint8_t>(st[k / 8] >> (8 * (k % 8)));
}

// A Base58Check address, checksum valid: Bitcoin (version 0 P2PKH, 5 P2SH), Litecoin, Dogecoin.
bool valid_base58_address(std::string_view text, std::size_t& begin, std::size_t& end) {
  static const char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::uint8_t num[40] = {};  // big-endian base-256 accumulator
  const std::size_t width = sizeof num;
  for (std::size_t i = begin; i < end; ++i) {
    const char* p = std::strchr(kAlphabet, text[i]);
    if (p == nullptr || *p == '\0') return false;
    int carry = static_cast<int>(p - kAlphabet);
    for (std::size_t k = width; k-- > 0;) {
      carry += 58 * num[k];
      num[k] = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    if (carry != 0) return false;
  }
  std::size_t zeros = 0;
  while (begin + zeros < end && text[begin + zeros] == '1') ++zeros;
  std::size_t lead = 0;
  while (lead < width && num[lead] == 0) ++lead;
  std::size_t size = zeros + (width - lead);
  if (size != 25) return false;
  std::uint8_t raw[25] = {};
  std::memcpy(raw + zeros, num + lead, width - lead);
  // Bitcoin's (0, 5), Litecoin's (0x30 "L", 0x32 "M") and Dogecoin's (0x1E "D") versions.
  if (raw[0] != 0 && raw[0] != 5 && raw[0] != 0x30 && raw[0] != 0x32 && raw[0] != 0x1E) return false;
  std::uint8_t h1[32], h2[32];
  sha256(raw, 21, h1);
  sha256(h1, 32, h2);
  return std::memcmp(h2, raw + 21, 4) == 0;
}

// A Bech32 (segwit v0) or Bech32m (v1+) address with the "bc" prefix.
bool valid_bech32_address(std::string_view text, std::size_t& begin, std::size_t& end) {
  static const char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  bool has_lower = false, has_upper = false;
  std::uint32_t chk = 1;
  auto polymod = [&](std::uint32_t v) {
    static const std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  };
  // Prefix "bc", expanded.
  polymod('b' >> 5);
  polymod('c' >> 5);
  polymod(0);
  polymod('b' & 31);
  polymod('c' & 31);
  int witness = -1;
  std::size_t n = 0;
  for (std::size_t i = begin + 3; i < end; ++i, ++n) {
    char c = text[i];
    has_lower |= is_lower(c);
    has_upper |= is_upper(c);
    const char* p = std::strchr(kCharset, lower(c));
    if (p == nullptr || *p == '\0') return false;
    int v = static_cast<int>(p - kCharset);
    if (witness < 0) witness = v;
    polymod(static_cast<std::uint32_t>(v));
  }
  if ((has_lower && has_upper) || n < 8 || witness < 0 || witness > 16) return false;
  if (has_upper && !is_upper(text[begin])) return false;
  return chk == (witness == 0 ? 1u : 0x2bc830a3u);
}

// An Ethereum address; one written in mixed case carries the EIP-55 checksum.
bool valid_eth_address(std::string_view text, std::size_t& begin, std::size_t& /*end*/) {
  std::string_view hex = text.substr(begin + 2, 40);
  bool upper = false, lower_seen = false;
  for (char c : hex) {
    upper |= is_upper(c);
    lower_seen |= is_lower(c);
  }
  if (!varied(hex)) return false;
  if (!(upper && lower_seen)) return true;
  std::uint8_t in[40], hash[32];
  for (std::size_t i = 0; i < 40; ++i) in[i] = static_cast<std::uint8_t>(lower(hex[i]));
  keccak256(in, 40, hash);
  for (std::size_t i = 0; i < 40; ++i) {
    char c = hex[i];
    if (is_digit(c)) continue;
    int nibble = (hash[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xF;
    if ((nibble >= 8) != is_upper(c)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- entropy

// Shannon entropy of `s` in bits per character.
double entropy(std::string_view s) noexcept {
  int counts[256] = {};
  for (char c : s) ++counts[static_cast<unsigned char>(c)];
  double h = 0;
  const double n = static_cast<double>(s.size());
  for (int c : counts)
    if (c > 0) {
      double p = c / n;
      h -= p * std::log2(p);
    }
  return h;
}

// 8-4-4-4-12 hexadecimal digits: an identifier.
bool uuid_shape(std::string_view v) noexcept {
  if (v.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = v[i];
    if (dash ? c != '-' : !(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'))) return false;
  }
  return true;
}

// Base64 that decodes to a file (an image, a PDF, an archive) or to ordinary text: data,
// not a key. "user:password" is not ordinary text (no space).
bool encoded_content(std::string_view v) {
  std::string out;
  if (v.size() < 24 || !decode_base64_until(v, 0, v.size(), '=', out) || out.size() < 16) return false;
  // The body of an SSH public key: a length, then the key type's name.
  if (out.size() > 8 && out.compare(0, 3, std::string(3, '\0')) == 0 &&
      (out.compare(4, 4, "ssh-") == 0 || out.compare(4, 6, "ecdsa-") == 0 || out.compare(4, 3, "sk-") == 0))
    return true;
  static const char* const kMagic[] = {"\x89PNG", "GIF8", "%PDF", "\xff\xd8\xff", "PK\x03\x04", "RIFF", "\x1f\x8b",
                                       "<?xml", "<svg", "{\""};
  for (const char* m : kMagic)
    if (out.compare(0, std::strlen(m), m) == 0) return true;
  std::size_t letters = 0, spaces = 0;
  for (char c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (u >= 0x80) return false;
    letters += is_upper(c) || is_lower(c);
    spaces += c == ' ';
  }
  return spaces * 12 >= out.size() && letters * 10 >= out.size() * 6;
}

// Whether the base64 value `v` decodes to a DER X.509 certificate, which is public: a
// SEQUENCE whose first member, the signed part, is a SEQUENCE opening with the explicit
// version tag ([0] INTEGER). A private key's PKCS#8 or PKCS#1 form opens with a bare INTEGER.
bool x509_certificate(std::string_view v) {
  std::string out;
  if (v.size() < 24 || !decode_base64_until(v, 0, std::min<std::size_t>(v.size(), 32), '=', out)) return false;
  // A DER tag and length at `at`: the offset of the contents, or 0.
  auto header = [&](std::size_t at, unsigned char tag) -> std::size_t {
    if (at + 2 > out.size() || static_cast<unsigned char>(out[at]) != tag) return 0;
    const unsigned char n = static_cast<unsigned char>(out[at + 1]);
    if (n < 0x80) return at + 2;
    const std::size_t bytes = n & 0x7F;
    return bytes >= 1 && bytes <= 3 ? at + 2 + bytes : 0;
  };
  const std::size_t tbs = header(0, 0x30);
  const std::size_t version = tbs ? header(tbs, 0x30) : 0;
  return version != 0 && version + 5 <= out.size() && static_cast<unsigned char>(out[version]) == 0xA0 &&
         out[version + 1] == 0x03 && out[version + 2] == 0x02 && out[version + 3] == 0x01;
}

// An API's object identifier: a published type prefix, "_" or "-", then its random part
// ("cus_NffrFeUfNV2Hib", "pi_3MtwBwLkdIwHu7ix28a3tqPa", "chatcmpl-8R4fJ...", "asst_abc...").
// Such an id names a record; it grants nothing.
bool object_id(std::string_view v) noexcept {
  static constexpr std::string_view kPrefixes[] = {
      "ch", "cus", "pi", "pm", "sub", "in", "il", "ii", "price", "prod", "evt", "txn", "acct", "seti", "src",
      "card", "ba", "re", "po", "tr", "py", "file", "plan", "cs", "dp", "si", "chatcmpl", "cmpl", "asst",
      "thread", "run", "msg", "step", "batch", "ftjob", "vs", "modr", "resp", "call", "toolu", "msgbatch"};
  std::size_t sep = v.find_first_of("_-");
  if (sep == std::string_view::npos || sep == 0 || sep > 9) return false;
  const std::string_view prefix = v.substr(0, sep);
  for (std::string_view p : kPrefixes)
    if (prefix == p) return v.find_first_of("_-", sep + 1) == std::string_view::npos || prefix == "chatcmpl";
  return false;
}

// A value built of names rather than drawn at random: a path of words
// ("/api/v1/users/8f3a.../profile") or words and a digest joined by "-" or "_"
// ("v1-deps-8f3a2b1c...", "build-cache-linux-x64-9e1f..."). Two word segments of three or
// more lower-case letters for a path; for a joined name three or more parts, one a word of
// four or more letters with a vowel, and no part that mixes both cases with digits as a
// random base64 part does.
bool composed_value(std::string_view v) noexcept {
  auto word = [](std::string_view p, std::size_t min) {
    if (p.size() < min) return false;
    bool vowel = false;
    for (char c : p) {
      if (!is_lower(c)) return false;
      vowel |= std::strchr("aeiouy", c) != nullptr;
    }
    return vowel;
  };
  auto parts_of = [&](char a, char b, std::size_t min, std::size_t& parts, std::size_t& words, bool& random) {
    parts = words = 0;
    random = false;
    std::size_t at = 0;
    while (at <= v.size()) {
      std::size_t stop = at;
      while (stop < v.size() && v[stop] != a && v[stop] != b) ++stop;
      const std::string_view p = v.substr(at, stop - at);
      if (!p.empty()) {
        ++parts;
        words += word(p, min);
        bool u = false, l = false, d = false;
        for (char c : p) u |= is_upper(c), l |= is_lower(c), d |= is_digit(c);
        random |= u && l && d && p.size() >= 8;
      }
      at = stop + 1;
    }
  };
  std::size_t parts = 0, words = 0;
  bool random = false;
  if (!v.empty() && v[0] == '/') {
    parts_of('/', '/', 3, parts, words, random);
    if (words >= 2) return true;
  }
  parts_of('-', '_', 4, parts, words, random);
  return parts >= 3 && words >= 1 && !random;
}

// A name written in camel case, as code and schemas name types, fields and constants:
// "LinkedinOauth2ProviderConfig", "MLKEM1024P384PrivateKey", "FiberForceLengthPassive2016".
// Every part is a word (a capital and a pronounceable run of lower-case letters), an acronym
// of up to five capitals or a capital and one or two letters ("Hls"; two acronyms at most),
// or a number of up to four digits, with "_", "-" or "/"
// between parts allowed (a JSON pointer: "/properties/SpekeKeyProvider/PresetSpeke20Video"); three words of three letters or more, and words make 70% of it. A
// random key breaks this within a few characters: a lone lower-case letter, a run with no vowel.
bool camel_identifier(std::string_view v) noexcept {
  std::size_t i = 0, words = 0, worded = 0, acronyms = 0;
  const std::size_t n = v.size();
  while (i < n) {
    const char c = v[i];
    std::size_t k = i;
    if (c == '_' || c == '-' || c == '/') {
      if ((i == 0 && c != '/') || i + 1 == n || v[i + 1] == '_' || v[i + 1] == '-' || v[i + 1] == '/') return false;
      ++i;
      continue;
    }
    const bool after_separator = i == 0 || v[i - 1] == '_' || v[i - 1] == '-' || v[i - 1] == '/';
    if (c == 'v' && after_separator && i + 1 < n && is_digit(v[i + 1])) {  // a version: "_v2"
      ++i;
      continue;
    }
    if (is_digit(c)) {
      while (k < n && is_digit(v[k])) ++k;
      if (k - i > 4) return false;
      i = k;
      continue;
    }
    if (is_upper(c)) {
      while (k < n && is_upper(v[k])) ++k;
      if (k < n && is_lower(v[k])) --k;  // "APIKey": the last capital starts the word
      if (k > i) {  // an acronym
        if (k - i > 5 || ++acronyms > 2) return false;
        i = k;
        continue;
      }
      ++k;
    } else if (!is_lower(c) || !after_separator) {
      return false;  // a word starts in lower case only first or after a separator ("linkedinOauth2")
    }
    while (k < n && is_lower(v[k])) ++k;
    char low[15];
    if (k - i > sizeof low) return false;
    for (std::size_t m = i; m < k; ++m) low[m - i] = lower(v[m]);
    if (!pronounceable(std::string_view(low, k - i))) {
      // An acronym written as a word: "Hls", "Kms", "Sql".
      if (k - i > 3 || k - i < 2 || ++acronyms > 2) return false;
      i = k;
      continue;
    }
    words += k - i >= 3;
    worded += k - i;
    i = k;
  }
  return words >= 3 && worded * 10 >= n * 7;
}

// A quoted value that reads as random: hexadecimal of 32 or more characters with at least
// 3.0 bits of entropy per character, or 20 or more characters of the base64 alphabet that
// mix letters and digits with at least 4.0 bits per character. Hashes, signatures and
// identifiers named as such ("sha256": "...", "commit": "...", "kid": "...", "state": "...",
// "trace_id", "shasum", "sig": "MEUCIQ...") are not secrets, nor API object ids, values named public, example values and stand-ins,
// the values public_or_sealed_value leaves, or a lookup key's.
bool valid_high_entropy(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  if (has_sequence(v) || example_value(v)) return false;
  bool hex = std::all_of(v.begin(), v.end(), [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
  });
  bool digit = false, alpha = false;
  for (char c : v) {
    digit |= is_digit(c);
    alpha |= is_upper(c) || is_lower(c);
  }
  if (!digit || !alpha) return false;
  double h = entropy(v);
  if (hex ? (v.size() < 32 || h < 3.0) : (v.size() < 20 || h < 4.0)) return false;
  std::size_t q = begin > 0 ? begin - 1 : 0;
  std::size_t i = q;
  while (i > 0 && q - i < 6 && (text[i - 1] == ' ' || text[i - 1] == ':' || text[i - 1] == '=' ||
                                text[i - 1] == '"' || text[i - 1] == '\'' || text[i - 1] == ','))
    --i;
  std::size_t name_begin = 0;
  const std::vector<std::string> parts = name_parts(text, begin, name_begin);
  if (non_credential_name(parts) || public_or_sealed_value(parts, v, text, name_begin) ||
      lookup_key_name(text, begin))
    return false;
  for (const std::string& part : parts)
    if (part == "sha1" || part == "sha256" || part == "sha512" || part == "md5" || part == "hash" ||
        part == "digest" || part == "checksum" || part == "fingerprint")
      return false;
  std::string w = word_before(text, i);
  static const char* const kHashes[] = {"sha", "sha1", "sha256", "sha512", "md5", "hash", "commit", "checksum",
                                        "digest", "integrity", "etag", "uuid", "id", "rev", "revision",
                                        "oid", "fingerprint", "nonce", "salt", "kid", "thumbprint", "state",
                                        "challenge", "trace", "span", "correlation", "ref", "tag", "crc",
                                        "shasum", "signature", "sig"};
  for (const char* k : kHashes)
    if (w == k || (w.size() > std::strlen(k) && w.compare(w.size() - std::strlen(k), std::string::npos, k) == 0))
      return false;
  return !uuid_shape(v) && !encoded_content(v) && !public_name(text, begin) && !object_id(v) && !composed_value(v) &&
         !filler(v) && !encoded_stand_in(v) && !camel_identifier(v);
}

// A value that must look random to count: a recognised key or at least 3.5 bits per
// character over 16 or more characters, digits and letters mixed.
bool random_looking(std::string_view v) noexcept {
  if (v.size() < 16 || has_sequence(v) || !varied(v)) return false;
  bool digit = false, alpha = false;
  for (char c : v) {
    digit |= is_digit(c);
    alpha |= is_upper(c) || is_lower(c);
  }
  return digit && alpha && entropy(v) >= 3.5;
}

bool valid_random(std::string_view text, std::size_t& begin, std::size_t& end) {
  return random_looking(text.substr(begin, end - begin));
}

// A key whose random part follows a run of one letter (A...A): the part after the run
// must not be a placeholder.
bool valid_after_run(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::size_t i = begin;
  while (i < end && text[i] == text[begin]) ++i;
  bool seen[128] = {};
  int distinct = 0;
  for (std::size_t k = i; k < end; ++k)
    if (static_cast<unsigned char>(text[k]) < 128 && !seen[static_cast<unsigned char>(text[k])]) {
      seen[static_cast<unsigned char>(text[k])] = true;
      ++distinct;
    }
  return end - i >= 20 && distinct >= 12;
}

// Artifactory's short forms: random-looking, with digits, and not words joined in camel
// case (AP1ControllerBase is a class name).
bool valid_artifactory(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  if (!random_looking(v)) return false;
  int digits = 0, words = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    digits += is_digit(v[i]);
    if (is_upper(v[i]) && i + 4 < v.size() && is_lower(v[i + 1]) && is_lower(v[i + 2]) && is_lower(v[i + 3]) &&
        is_lower(v[i + 4]))
      ++words;
  }
  return digits >= 2 && words < 2;
}

// Lower-case words joined by "-", the last part perhaps a number of up to two digits.
bool hyphenated_words(std::string_view v) noexcept {
  std::size_t parts = 0;
  for (std::size_t i = 0; i <= v.size();) {
    std::size_t k = v.find('-', i);
    if (k == std::string_view::npos) k = v.size();
    const std::string_view part = v.substr(i, k - i);
    const bool last = k == v.size();
    if (last && parts > 0 && !part.empty() && part.size() <= 2 && std::all_of(part.begin(), part.end(), is_digit))
      return true;
    if (part.size() > 14 || !pronounceable(part)) return false;
    ++parts;
    if (last) break;
    i = k + 1;
  }
  return parts >= 2;
}

// A secret told in prose: the value, less trailing punctuation, reads as a password (a
// digit and a letter, or a letter and a symbol), not as a word, a count, a date, a
// snake_case name (cl100k_base), a link or an address.
// Whether text[begin, end) is a whole quoted literal right after a word for a password that
// opens a statement ("password 'hunter2'", Gradle's nexusPassword "..."): a build script's
// call form.
bool quoted_after_password(std::string_view text, std::size_t begin, std::size_t end) noexcept {
  if (begin < 2 || end >= text.size() || (text[begin - 1] != '"' && text[begin - 1] != '\'') ||
      text[end] != text[begin - 1])
    return false;
  std::size_t i = begin - 1;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  std::size_t w = i;
  while (w > 0 && i - w < 32 && (is_upper(text[w - 1]) || is_lower(text[w - 1]))) --w;
  if (w == i || i - w < 8) return false;
  char word[32];
  for (std::size_t k = w; k < i; ++k) word[k - w] = lower(text[k]);
  const std::string_view name(word + (i - w - 8), 8);
  if (name != "password" && name != "passcode" && name != "passwort") return false;
  // A statement of its own: the name opens its line or follows "{" or ";" (prose has words before it).
  while (w > 0 && (text[w - 1] == ' ' || text[w - 1] == '\t')) --w;
  return w == 0 || text[w - 1] == '\n' || text[w - 1] == '{' || text[w - 1] == ';';
}

bool valid_prose_secret(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (quoted_after_password(text, begin, end)) {
    const std::string_view q = text.substr(begin, end - begin);
    return q.size() >= 4 && !placeholder_value(q) && !code_reference(q) && !label_words(q) && q.find("://") == std::string_view::npos;
  }
  while (end > begin && (text[end - 1] == '.' || text[end - 1] == ',' || text[end - 1] == ';' ||
                         text[end - 1] == ')' || text[end - 1] == ':'))
    --end;
  std::string_view v = text.substr(begin, end - begin);
  if (v.size() < 6 || placeholder_value(v) || code_reference(v)) return false;
  if (v.find("://") != std::string_view::npos || v.find('@') != std::string_view::npos) return false;
  bool digit = false, letter = false, symbol = false;
  for (char c : v) {
    if (is_digit(c)) digit = true;
    else if (is_upper(c) || is_lower(c)) letter = true;
    else if (std::strchr("!#$%^&*_+=~?-", c) != nullptr) symbol = true;
    else if (static_cast<unsigned char>(c) >= 0x80 || c == '/' || c == '.' || c == ',') return false;
  }
  if (!letter || !(digit || symbol)) return false;
  if (std::all_of(v.begin(), v.end(), [](char c) { return is_lower(c) || is_digit(c) || c == '_'; })) return false;
  // Words joined by "-", perhaps with a short number last: "write-only", "read-only",
  // "eu-west-3", "us-east-1".
  if (hyphenated_words(v)) return false;
  // Dates, sizes and versions with a unit: "2024-11-04", "12chars", "v2-final".
  std::size_t letters = 0;
  for (char c : v) letters += is_upper(c) || is_lower(c);
  return !(digit && !symbol && letters >= v.size() - 2 && v.size() < 8);
}

// Whether the .npmrc setting whose value starts at `value_begin` is for npm's own registry:
// "_authToken=" alone or after "//registry.npmjs.org/:". Another registry's token is
// redacted as a secret by the assignment rule.
bool npm_registry(std::string_view text, std::size_t value_begin) noexcept {
  std::size_t at = text.rfind("_auth", value_begin);
  if (at == std::string_view::npos || at == 0 || text[at - 1] != ':') return true;
  constexpr std::string_view kRegistry = "//registry.npmjs.org/:";
  return at >= kRegistry.size() && text.substr(at - kRegistry.size(), kRegistry.size()) == kRegistry;
}

bool valid_basic(std::string_view text, std::size_t& begin, std::size_t& end);
bool valid_url_password(std::string_view text, std::size_t& begin, std::size_t& end);
bool valid_header_token(std::string_view text, std::size_t& begin, std::size_t& end);

bool valid_npm_token(std::string_view text, std::size_t& begin, std::size_t& end) {
  return npm_registry(text, begin) && valid_header_token(text, begin, end);
}

bool valid_npm_auth(std::string_view text, std::size_t& begin, std::size_t& end) {
  return npm_registry(text, begin) && valid_basic(text, begin, end);
}

// A password on a command line: not a variable, a placeholder or an option. OpenSSL's
// "-pass pass:X" holds X; its env:, file: and fd: forms and "stdin" say where to read one.
bool valid_cli_password(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  if (v.substr(0, 4) == "env:" || v.substr(0, 5) == "file:" || v.substr(0, 3) == "fd:") return false;
  if (v.substr(0, 5) == "pass:") {
    begin += 5;
    v.remove_prefix(5);
  }
  // A sentence about the option: "--username and --password options", "the --password flag".
  static constexpr std::string_view kAbout[] = {"option", "options", "flag", "flags", "argument", "arguments",
                                                "parameter", "parameters", "switch", "and", "or", "is", "to"};
  for (std::string_view w : kAbout)
    if (v == w) return false;
  return !v.empty() && v[0] != '-' && v.find('$') == std::string_view::npos && !placeholder_value(v) &&
         !code_reference(v) && v != "stdin";
}

// A connection string's password in braces, as ODBC quotes a value that holds ";" or
// "}": "PWD={p@ss;word}". A connection string's setting: a ";" before it on its line or
// right after the closing brace (JSX's password={value} and templates have neither).
bool valid_braced_password(std::string_view text, std::size_t& begin, std::size_t& end) {
  const std::size_t close = end + 1;
  bool setting = close < text.size() && text[close] == ';';
  for (std::size_t i = begin; !setting && i > 0 && begin - i < 256 && text[i - 1] != '\n'; --i)
    setting = text[i - 1] == ';';
  // "Password={0}": a format string's argument.
  if (end - begin < 3 || std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                     text.begin() + static_cast<std::ptrdiff_t>(end), is_digit))
    return false;
  return setting && valid_cli_password(text, begin, end);
}

// A secret in an XML attribute or a Groovy call: not a placeholder, a label or a message.
bool valid_attribute_secret(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  return v.size() >= 3 && !placeholder_value(v) && !sentence_value(v) && !label_value(text, begin, v);
}

// Whether the name before `value_begin` is a key that looks a record up rather than
// unlocks anything: cache_key, s3Key, idempotency-key, sort_key, partition_key.
bool lookup_key_name(std::string_view text, std::size_t value_begin) {
  static constexpr std::string_view kLookups[] = {
      "cache", "s3", "object", "blob", "idempotency", "dedup", "dedupe", "sort", "partition", "primary",
      "foreign", "unique", "composite", "row", "column", "index", "lookup", "map", "dict", "lock", "group",
      "message", "i18n", "translation", "locale", "bucket", "redis", "memcache", "shard", "range", "cursor",
      "page", "pagination", "event", "metric", "label", "tag", "correlation", "routing", "request"};
  std::size_t start = 0;
  std::vector<std::string> parts = name_parts(text, value_begin, start);
  if (parts.size() < 2) return false;
  const std::string& qualifier = parts[parts.size() - 2];
  for (std::string_view l : kLookups)
    if (qualifier == l) return true;
  return false;
}

// A file's name with the extension of an archive, a package, a document or a medium, as an
// object store's key names one: "MegaFrogRaceServer_build_123.zip", "report-2024.pdf".
bool file_name(std::string_view v) noexcept {
  static constexpr std::string_view kExtensions[] = {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "jar", "war",
                                                     "whl", "png", "jpg", "jpeg", "gif", "webp", "svg", "pdf",
                                                     "csv", "txt", "log", "json", "xml", "html", "mp3", "mp4",
                                                     "mov", "wav", "bin", "exe", "dmg", "iso", "deb", "rpm", "apk",
                                                     "parquet", "doc", "docx", "xlsx"};
  const std::size_t dot = v.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = v.substr(dot + 1);
  if (!std::all_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(dot),
                   [](char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }))
    return false;
  for (std::string_view e : kExtensions)
    if (ext == e) return true;
  return false;
}

// The random value of a name ending in key, auth, creds or access (api_key aside, which
// the assignment rule reads): random-looking, not a hash named as such, not a public
// SSH key's body, not a lookup key's value or an object's path.
bool valid_keyed_random(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  if (descriptive_name(text, begin) || public_name(text, begin) || lookup_key_name(text, begin)) return false;
  // An object's path or a file name: "uploads/2024/01/8f3a2b1c.jpg".
  const std::size_t dot = v.rfind('.');
  if (v.find('/') != std::string_view::npos && dot != std::string_view::npos && v.size() - dot <= 5 &&
      std::all_of(v.begin() + static_cast<std::ptrdiff_t>(dot) + 1, v.end(), is_alnum))
    return false;
  if (uuid_shape(v) || encoded_content(v) || names_a_value(v) || file_name(v) || camel_identifier(v)) return false;
  // A call or a constructor: "auth = ApiGatewayV2Authorizer(name)", "key = Ed25519PrivateKey.generate()".
  if (end < text.size() && text[end] == '(') return false;
  if (!random_looking(v) || placeholder_value(v)) return false;
  std::size_t name_begin = 0;
  return !public_or_sealed_value(name_parts(text, begin, name_begin), v, text, name_begin);
}

// "Basic <base64 of user:password>", whose password is not a stand-in ("username:password",
// "user:<token>") nor the user's name again.
bool valid_basic(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string out;
  if (!decode_base64_until(text, begin, end, '=', out)) return false;
  std::size_t colon = out.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= out.size() ||
      !std::all_of(out.begin(), out.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
    return false;
  const std::string_view user(out.data(), colon), password(out.data() + colon + 1, out.size() - colon - 1);
  return password != user && !placeholder_value(password);
}

// The password of scheme://user:password@host: not a reference to one
// ("user:${DB_PASSWORD}@", "user:$TOKEN@", "user:<password>@", "user:%PASSWORD%@") nor a
// mask ("user:****@", "user:xxxx@"). A stand-in word, or the user's name again
// ("postgres:postgres@"), is still redacted here: a password in a URL is usable as it stands.
bool valid_url_password(std::string_view text, std::size_t& begin, std::size_t& end) {
  std::string_view v = text.substr(begin, end - begin);
  (void)text;
  return !(v[0] == '$' || v[0] == '%' || v[0] == '<' || v[0] == '{' || v[0] == '[' || v[0] == '(' ||
           (std::none_of(v.begin(), v.end(), is_alnum) && few_kinds(v)) || v.find("xxxx") != std::string_view::npos ||
           v.find("XXXX") != std::string_view::npos || v.find("***") != std::string_view::npos);
}

// A URL: trailing sentence punctuation and an unmatched closing bracket are not part of it.
bool valid_url(std::string_view text, std::size_t& begin, std::size_t& end) {
  while (end > begin) {
    char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '*') {
      --end;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      char open = c == ')' ? '(' : c == ']' ? '[' : '{';
      std::size_t opens = 0, closes = 0;
      for (std::size_t i = begin; i < end; ++i) {
        opens += text[i] == open;
        closes += text[i] == c;
      }
      if (closes > opens) {
        --end;
        continue;
      }
    }
    break;
  }
  return end - begin >= 4;
}

// A bare domain ("example.com/path"): not a file name or a code path; the host has a
// letter and the name before the top-level domain is not a number.
bool valid_domain(std::string_view text, std::size_t& begin, std::size_t& end) {
  if (begin > 0 && (text[begin - 1] == '.' || text[begin - 1] == '/' || text[begin - 1] == '@' ||
                    text[begin - 1] == '\\' || text[begin - 1] == '-' || text[begin - 1] == '_'))
    return false;
  if (end < text.size() && (text[end] == '(' || text[end] == '_' || text[end] == '@')) return false;
  return valid_url(text, begin, end);
}


struct BuiltinRule {
  Entity type;
  const char* pattern;
  int span_group;   // the group holding the span (1-based within the pattern); 0: whole
  int span_alts;    // the span is the first of this many consecutive groups that matched
  Validator validate;
  const char* first;  // the bytes a match can start with: characters and ranges ("a-z_")
  // What the one pass looks for in place of `pattern`: a short form that matches wherever
  // the rule can start (long counted repetitions multiply the automaton's states); the
  // rule itself then decides where it was found.
  const char* trigger = nullptr;
};

#define TOKEN_END "(?:[^A-Za-z0-9_-]|$)"
// The "@" of an address written to dodge filters: spelled out or bracketed ("[at]", "(@)"),
// spaced, in its full-width or small form ("＠", "﹫"), or escaped in markup, a URL or a
// string ("&#64;", "%40", "\\@").
#define SPELLED_AT \
  "(?:[\\[({<][ \\t]?(?:at|@)[ \\t]?[\\])}>]|[ \\t]at[ \\t]|@|\xEF\xBC\xA0|\xEF\xB9\xAB|&#0{0,3}64;|&#x0{0,2}40;|&commat;|%40|\\\\@)"
// A dot spelled out inside the name of a spelled-out address ("jane dot doe", "jane(dot)doe"),
// so that the whole name is covered, not only its last part.
#define SPELLED_NAME_DOT "(?:[\\[({<][ \\t]?dot[ \\t]?[\\])}>]|[ \\t]dot[ \\t])"
#define OCTET "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|0[0-9]{2}|[1-9]?[0-9])"
#define HEX4 "[0-9A-Fa-f]{0,4}"
#define EXTENSION "(?:[ \\t]{0,2}(?i:x|ext\\.?|extension)[ \\t]{0,2}[0-9]{1,6})?"
// A secret-ish setting name and its operator, shared by the assignment rules and their trigger.
// The name is read from its secret-ish word on: after a word edge or a separator, or
// inside a camelCase name at its capital (mavenPassword, githubToken).
#define SECRET_NAME \
  "(?i)(?:(?:\\b|[_.-])(?:password|passwd|passphrase|pwd|secret|secret[_. -]?key|" \
  "api[_. -]?key|apikey|api[_. -]?secret|api[_. -]?token|access[_. -]?key|access[_. -]?token|auth[_. -]?token|" \
  "token|client[_. -]?secret|private[_. -]?key|credentials?|session[_. -]?(?:key|token|secret)|" \
  "bearer[_. -]?token|refresh[_. -]?token|signing[_. -]?key|encryption[_. -]?key|creds)|[_.-]pass|" \
  "(?-i:\\B(?:Password|Secret|Token)))" \
  "(?:[_.-][a-z0-9]{1,24}){0,4}[\"']?"
#define SECRET_NAME_AND_OPERATOR \
  SECRET_NAME \
  "(?:[ \\t]{0,16}(?:!==?|=>|={1,3}|:=|[:=])[ \\t]{0,16}|[ \\t]{1,16}(?:is|was)[ \\t]{1,16})"
// A name ending in key, auth, creds or access and its operator, for that rule and its trigger.
#define KEYED_NAME_AND_OPERATOR \
  "(?i)(?:(?:\\b|[_.-])(?:key|keys|auth|creds|access))[\"']?" \
  "[ \\t]{0,16}(?:=>|:=|[:=])"
// What follows a vendor's setting name before its value: a closing quote, `:` or `=`, an
// opening quote, each optional but the operator.
#define NAME_THEN_VALUE "[\"']?[ \\t]{0,16}[:=][ \\t]{0,16}[\"']?"

// Every rule starts at a zero-width edge (\b, \B) or a literal, never by consuming the
// character before it, so that a rule anchored where another one matched sees the same
// context. Counted repetitions stay small where a match may start on any word: the
// automaton's states multiply with them.
const BuiltinRule kBuiltinRules[] = {
    {kJwt, "\\b(eyJ[A-Za-z0-9_-]{6,1000}\\.[A-Za-z0-9_-]{4,1000}(?:\\.[A-Za-z0-9_-]{0,1000})?)", 1, 1, valid_jwt, "e",
     "\\beyJ[A-Za-z0-9_-]{6}"},
    {kAwsKey, "\\b((?:A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16})\\b", 1, 1, valid_key, "A"},
    {kGithub, "\\b((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,255}|github_pat_[A-Za-z0-9_]{22,255})\\b", 1, 1,
     valid_key, "g",
     "\\b(?:gh[pousr]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{22})"},
    {kGitlab,
     "\\b((?:gl(?:pat|dt|rt|ptt|ft|imt|agent|oas|soat|cbt|ffct|wt)-|GR1348941)[A-Za-z0-9_-]{20,255}"
     "(?:\\.[A-Za-z0-9]{2}\\.[A-Za-z0-9]{6,1000})?)",
     1, 1, valid_gitlab, "gG",
     "\\b(?:gl(?:pat|dt|rt|ptt|ft|imt|agent|oas|soat|cbt|ffct|wt)-|GR1348941)[A-Za-z0-9_-]{20}"},
    {kSlack,
     "\\b(xox[abposre]-[A-Za-z0-9-]{10,255}|xoxe\\.xox[bp]-[0-9]-[A-Za-z0-9-]{20,255}|"
     "xapp-[0-9]-[A-Za-z0-9-]{20,255})",
     1, 1, valid_slack, "x",
     "\\b(?:xox[abposre]-[A-Za-z0-9-]{10}|xoxe\\.xox[bp]-|xapp-[0-9]-)"},
    {kSlackWebhook, "((?:https?://)?hooks\\.slack\\.com/(?:services|workflows|triggers)/[A-Za-z0-9+/_-]{20,255})",
     1, 1, nullptr, "h",
     "(?:https?://)?hooks\\.slack\\.com/"},
    {kStripe, "\\b((?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,255})\\b", 1, 1, valid_key, "rs",
     "\\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10}"},
    {kGoogle, "\\b(AIza[0-9A-Za-z_-]{35})" TOKEN_END, 1, 1, valid_google, "A"},
    {kAnthropic, "\\b(sk-ant-(?:api|admin|sid|oat)[0-9]{2}-[A-Za-z0-9_-]{20,255})", 1, 1, valid_key, "s",
     "\\bsk-ant-"},
    {kOpenai,
     "\\b(sk-(?:proj|svcacct|admin|None)-[A-Za-z0-9_-]{20,255}|sk-[A-Za-z0-9]{20}T3BlbkFJ"
     "[A-Za-z0-9]{20})" TOKEN_END,
     1, 1, valid_key, "s",
     "\\bsk-(?:proj|svcacct|admin|None)-[A-Za-z0-9_-]{20}|\\bsk-[A-Za-z0-9]{20}T3BlbkFJ"},
    {kOpenai, "\\b(sk-[A-Za-z0-9]{32,255})" TOKEN_END, 1, 1, valid_key_mix, "s",
     "\\bsk-[A-Za-z0-9]{32}"},
    // Vendor tokens with a fixed prefix or shape, from the vendors' published formats.
    {kHf, "\\b((?:hf_|api_org_)[A-Za-z0-9]{34,40})\\b", 1, 1, valid_key_cases, "ha"},
    {kDiscord, "\\b([MNO][A-Za-z0-9_-]{23,27}\\.[A-Za-z0-9_-]{6}\\.[A-Za-z0-9_-]{27,40})" TOKEN_END, 1, 1,
     valid_key_mix, "MNO"},
    {kDiscord, "(https://(?:ptb\\.|canary\\.)?discord(?:app)?\\.com/api/webhooks/[0-9]{5,24}/[A-Za-z0-9_-]{20,100})",
     1, 1, nullptr, "h",
     "https://(?:ptb\\.|canary\\.)?discord"},
    {kTwilio, "\\b(SK[0-9a-fA-F]{32})\\b", 1, 1, valid_key, "S"},
    {kSendgrid, "\\b(SG\\.[A-Za-z0-9_-]{16,32}\\.[A-Za-z0-9_-]{16,64})" TOKEN_END, 1, 1, valid_key, "S"},
    {kMailchimp, "\\b([0-9a-f]{32}-us[0-9]{1,2})\\b", 1, 1, valid_key, "0-9a-f"},
    {kArtifactory, "\\b(AKCp[A-Za-z0-9]{60,80}|cmVmdGtu[A-Za-z0-9]{56,64})\\b", 1, 1, valid_key, "Ac",
     "\\b(?:AKCp|cmVmdGtu)[A-Za-z0-9]{8}"},
    // Artifactory's shorter API keys (AKC...) and encrypted passwords (AP and a hex digit):
    // short prefixes, so the rest must read as random.
    {kArtifactory, "\\b(AKC[A-Za-z0-9]{10,100}|AP[0-9A-F][A-Za-z0-9]{8,100})\\b", 1, 1, valid_artifactory, "A",
     "\\b(?:AKC|AP[0-9A-F])[A-Za-z0-9]{8}"},
    {kNpm, "\\b(npm_[A-Za-z0-9]{36})\\b", 1, 1, valid_key, "n"},
    // crates.io API tokens: "cio" and 32 random letters and digits.
    {kApiToken, "\\b(cio[A-Za-z0-9]{32})\\b", 1, 1, valid_key_mix, "c"},
    // .npmrc: a registry's _authToken (any token form), and _auth (base64 of user:password).
    {kNpm, "\\b_authToken[ \\t]{0,4}=[ \\t]{0,4}[\"']?([^\\s\"'#]{8,512})", 1, 1, valid_npm_token, "_", "\\b_authToken[ \\t]{0,4}="},
    {kNpm, "\\b_auth[ \\t]{0,4}=[ \\t]{0,4}[\"']?([A-Za-z0-9+/]{8,1000}={0,2})", 1, 1, valid_npm_auth, "_", "\\b_auth[ \\t]{0,4}="},
    {kPypi, "\\b(pypi-Ag(?:EIcHlwaS5vcmc|ENdGVzdC5weXBpLm9yZw)[A-Za-z0-9_-]{50,1000})", 1, 1, valid_key, "p",
     "\\bpypi-Ag(?:EIcHlwaS5vcmc|ENdGVzdC5weXBpLm9yZw)"},
    {kAzureStorage, "(?i:\\baccountkey[ \\t]{0,16}=[ \\t]{0,16})([A-Za-z0-9+/]{86}==)", 1, 1, valid_key, "Aa"},
    // Azure Service Bus and Event Hubs connection strings.
    {kApiToken, "(?i:\\bsharedaccesskey[ \\t]{0,16}=[ \\t]{0,16})([A-Za-z0-9+/]{43}=)", 1, 1, valid_key, "Ss"},
    // X (Twitter) app bearer tokens: a run of A's, then the random part.
    {kApiToken, "\\b(A{21}[A-Za-z0-9%]{30,200})", 1, 1, valid_after_run, "A", "\\bA{21}[A-Za-z0-9%]"},
    {kApiToken,
     "\\b((?:sq[pua]_[0-9a-f]{40}|glsa_[A-Za-z0-9]{32}_[0-9a-fA-F]{8}|glc_[A-Za-z0-9+/]{32,400}={0,2}|"
     "sgp_(?:[0-9a-f]{16}_)?[0-9a-f]{40}|ntn_[A-Za-z0-9]{40,50}|secret_[A-Za-z0-9]{43}|"
     "sntr[ysu]s?_[A-Za-z0-9+/=_-]{40,300}|dckr_pat_[A-Za-z0-9_-]{27}|shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32}|"
     "AGE-SECRET-KEY-1[QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]{58}|hv[sbr]\\.[A-Za-z0-9_-]{24,300}|"
     "HRKU-[A-Za-z0-9_-]{20,80}|dapi[0-9a-f]{32}(?:-[0-9])?|ATATT3[A-Za-z0-9_=-]{150,250}|"
     "lin_api_[A-Za-z0-9]{40}|pscale_(?:tkn|pw|oauth)_[A-Za-z0-9_.=-]{32,64}|PMAK-[0-9a-f]{24}-[0-9a-f]{34}|"
     "pul-[0-9a-f]{40}|tskey-[a-z]{3,10}-[A-Za-z0-9]{6,20}-[A-Za-z0-9]{16,40}|dp\\.(?:pt|st|sa|ct|scim|audit)\\.[A-Za-z0-9]{40,44}|"
     "dp\\.st\\.[a-z0-9_-]{1,32}\\.[A-Za-z0-9]{40,44}|"
     "NRAK-[A-Z0-9]{27}|NRII-[A-Za-z0-9_-]{32}|NRJS-[a-f0-9]{19}|fo1_[A-Za-z0-9_-]{43}|"
     "do[por]_v1_[a-f0-9]{64}|dt0c01\\.[A-Z0-9]{24}\\.[A-Z0-9]{64}|sq0(?:atp|csp)-[0-9A-Za-z_-]{22,43}|"
     "xkeysib-[a-f0-9]{64}-[A-Za-z0-9]{16}|aio_[A-Za-z0-9]{28}|pnu_[A-Za-z0-9]{36}|rdme_[a-z0-9]{70}|"
     "rubygems_[a-f0-9]{48}|CLOJARS_[a-z0-9]{60}|oy2[a-z0-9]{43}|EAA[A-Za-z0-9]{40,300}|"
     "ops_eyJ[A-Za-z0-9+/=_-]{100,1000}|ghr_[A-Za-z0-9]{36,255}|gsk_[A-Za-z0-9]{48,56}|xai-[A-Za-z0-9]{70,90}|"
     "r8_[A-Za-z0-9]{37}|pat[A-Za-z0-9]{14}\\.[a-f0-9]{64}|key-[0-9a-f]{32}|"
     "[a-z0-9]{14}\\.atlasv1\\.[A-Za-z0-9_=-]{60,70}|v1\\.0-[a-f0-9]{24}-[a-f0-9]{146}|"
     "[A-Za-z0-9_~.]{3}[0-9]Q~[A-Za-z0-9_~.-]{31,34}|[0-9]{8,10}:AA[A-Za-z0-9_-]{33}|"
     "eyJrIjoi[A-Za-z0-9]{70,400}={0,2}|GOCSPX-[A-Za-z0-9_-]{28}|ya29\\.[A-Za-z0-9_-]{30,300}|"
     "LTAI[A-Za-z0-9]{12,20}|p8e-[A-Za-z0-9]{32}|CFPAT-[A-Za-z0-9_-]{43}|sl\\.[A-Za-z0-9_-]{130,152}|"
     "duffel_(?:test|live)_[A-Za-z0-9_=-]{43}|EZ[AT]K[A-Za-z0-9]{54}|FLW(?:PUB|SEC)K_TEST-[a-hA-H0-9]{32}-X|"
     "fio-u-[A-Za-z0-9_=-]{64}|pat-(?:na|eu)1-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|"
     "sk\\.eyJ[A-Za-z0-9_-]{50,300}\\.[A-Za-z0-9_-]{20,100}|tk-us-[A-Za-z0-9_-]{48}|"
     "shippo_(?:live|test)_[a-f0-9]{40}|whsec_[A-Za-z0-9+/]{32,88}|tfp_[A-Za-z0-9_.=-]{59}|"
     "AQVN[A-Za-z0-9_-]{35,38}|API-[A-Z0-9]{26}|ico-[A-Za-z0-9]{32}|sm_(?:pat|aat|sat)_[A-Za-z0-9]{16}|"
     "EAAA[A-Za-z0-9_-]{60}|sbp_[a-f0-9]{40}|sb_secret_[A-Za-z0-9_-]{31}|pplx-[A-Za-z0-9]{48}|"
     "lsv2_(?:pt|sk)_[a-f0-9]{32}_[a-f0-9]{10}|live_[0-9]{6,12}_[A-Za-z0-9]{30}|"
     "tvly-(?:dev-|prod-)?[A-Za-z0-9]{32}|odt_[A-Za-z0-9]{32,64}|00D[A-Za-z0-9]{12,15}![A-Za-z0-9._]{80,200}|"
     "s-s4t2(?:ud|af)-[a-f0-9]{64}|A3-[A-Z0-9]{6}-(?:[A-Z0-9]{11}|[A-Z0-9]{6}-[A-Z0-9]{5})-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}|"
     "sgp_local_[0-9a-fA-F]{40}))" TOKEN_END,
     1, 1, valid_key, "a-zA-Z0-9",
     "\\b(?:sq[pua]_|glsa_|glc_|sgp_|ntn_|secret_|sntr|dckr_pat_|shp(?:at|ca|pa|ss)_|AGE-SECRET-KEY-1|hv[sbr]\\.|HRKU-|dapi|ATATT3|lin_api_|pscale_|PMAK-|pul-|tskey-|dp\\.|NRAK-|NRII-|NRJS-|fo1_|do[por]_v1_|dt0c01\\.|sq0|xkeysib-|aio_|pnu_|rdme_|rubygems_|CLOJARS_|oy2|EAA|ops_eyJ|ghr_|gsk_|xai-|r8_|pat[A-Za-z0-9]{14}\\.|key-[0-9a-f]{32}|[a-z0-9]{14}\\.atlasv1|v1\\.0-|[A-Za-z0-9_~.]{3}[0-9]Q~|[0-9]{8,10}:AA|"
     "eyJrIjoi|GOCSPX-|ya29\\.|LTAI|p8e-|CFPAT-|sl\\.[A-Za-z0-9_-]{8}|duffel_|EZ[AT]K|FLW(?:PUB|SEC)K_TEST-|fio-u-|"
     "pat-(?:na|eu)1-|sk\\.eyJ|tk-us-|shippo_|whsec_|tfp_|AQVN|API-[A-Z0-9]{8}|ico-|sm_(?:pat|aat|sat)_|EAAA|sbp_|"
     "sb_secret_|pplx-|lsv2_|live_[0-9]{6}|tvly-|odt_|00D[A-Za-z0-9]{4}|s-s4t2|A3-[A-Z0-9]{6}-)"},
    // Webhook URLs that are credentials by themselves.
    {kApiToken,
     "(https://(?:[a-z0-9-]{1,63}\\.webhook\\.office|outlook\\.office(?:365)?)\\.com/webhook(?:b2)?/[A-Za-z0-9@/_-]{20,400}|"
     "https://[a-z0-9-]{1,63}\\.logic\\.azure\\.com:?[0-9]{0,5}/workflows/[A-Za-z0-9/?=&%._-]{20,600})",
     1, 1, nullptr, "h",
     "https://(?:[a-z0-9-]{1,63}\\.(?:webhook\\.office|logic\\.azure)|outlook\\.office(?:365)?)\\.com"},
    // name = value, name: value, "name": "value", name is value; the name is kept. The
    // name is matched from its secret-ish word on (after a word edge or a separator), so
    // that a run of words, digits and dashes never has to be read twice. A value is read
    // (and checked) up to 512 characters; one that reaches that cap, quoted or not, is
    // redacted over the rest of its run (see extend_value). A shorter value after a quote
    // that is never closed (a cut-off answer) is read as an unquoted one.
    {kSecret,
     SECRET_NAME_AND_OPERATOR
     "(?:\"([^\"\\r\\n]{1,512})\"|'([^'\\r\\n]{1,512})'|\"([^\"\\r\\n]{512})|'([^'\\r\\n]{512})|"
     "[\"']?([^\\s\"',;&]{1,512}))",
     1, 5, valid_assignment, "A-Za-z0-9_.-",
     SECRET_NAME_AND_OPERATOR
     "[^\\s,;&]"},
    // A YAML block scalar under a secret-ish key ("password: |" or ">-", then the lines
    // indented under the key): those lines are the value. Read up to four lines. It is tried
    // where the assignment rule's trigger (the same name and operator) finds a candidate;
    // its own trigger is only the block's indicator, which keeps the pass's automaton small.
    {kSecret,
     SECRET_NAME "[ \\t]{0,16}:[ \\t]{1,16}[|>][1-9+-]{0,2}[ \\t]{0,16}(?:#[^\\r\\n]{0,128})?\\r?\\n"
     "([ \\t]{1,32}[^\\s][^\\r\\n]{0,255}(?:\\r?\\n[ \\t]{1,32}[^\\s][^\\r\\n]{0,200}){0,3})",
     1, 1, valid_block_scalar, "A-Za-z0-9_.-",
     ":[ \\t]{1,16}[|>][1-9+-]{0,2}[ \\t]{0,16}[\\r\\n#]"},
    // A connection string's password in braces (ODBC): PWD={...;...}, or Password= after a ";"
    // (read from the ";", so that every "password" word is not a candidate of this rule).
    {kSecret, "(?:;[ \\t]{0,4}(?i:password|pwd)|(?i:\\bpwd))[ \\t]{0,4}=[ \\t]{0,4}\\{([^}\\r\\n]{1,256})\\}", 1, 1,
     valid_braced_password, ";Pp"},
    // Credentials inside a URL: scheme://user:password@host
    {kSecret, "\\b[A-Za-z][A-Za-z0-9+.-]{0,30}://[^\\s:/@]{1,256}:([^\\s:/@]{1,256})@", 1, 1, valid_url_password, "A-Za-z",
     "\\b[A-Za-z][A-Za-z0-9+.-]{0,30}://"},
    // Query parameters that carry a credential; redacted whether or not URLs are.
    {kSecret,
     "[?&;](?i:access_token|refresh_token|id_token|token|api_key|apikey|key|secret|client_secret|password|"
     "passwd|pwd|sig|signature|auth|code|session|sessionid|sid|reset_token|x-amz-signature|"
     "x-amz-credential|x-amz-security-token)=([^&\\s#\"'<>]{4,1000})",
     1, 1, valid_query_secret, "?&;"},
    // Authorization headers: Bearer and other schemes; Basic when its value decodes to
    // user:password.
    {kSecret,
     "(?i:\\bauthorization" NAME_THEN_VALUE "(?:bearer|token|digest|apikey|sso-key|ssws)[ \\t]{1,16})"
     "([A-Za-z0-9._~+/=-]{8,1000})",
     1, 1, valid_header_token, "Aa",
     "(?i:\\bauthorization[\"']?[ \\t]{0,16}[:=])"},
    {kSecret, "(?i:\\bbasic[ \\t]{1,16})([A-Za-z0-9+/]{8,1000}={0,2})", 1, 1, valid_basic, "Bb",
     "(?i:\\bbasic[ \\t]{1,16})[A-Za-z0-9+/]{8}"},
    {kSecret, "(?i:\\bbearer[ \\t]{1,16})([A-Za-z0-9._~+/-]{16,1000}={0,2})", 1, 1, valid_random, "Bb",
     "(?i:\\bbearer[ \\t]{1,16})[A-Za-z0-9._~+/-]{16}"},
    // curl -u user:password, --user user:password, HTTPie's --auth user:password
    {kSecret, "\\B(?:-u|--user|--proxy-user|--auth)[ =]?[\"']?[^\\s:\"']{1,64}:([^\\s\"']{1,256})", 1, 1,
     valid_curl_password, "-"},
    // Passwords given on a command line: --password X, --password=X, -Password X (PowerShell,
    // Connect-VIServer), OpenSSL's -passin/-passout, psexec's -p X.
    {kSecret, "\\B(?:--?(?i:password|passwd|pass)|(?i:--?pwd)|-pass(?:in|out))(?:[ \\t]{1,4}|=)(?:\"([^\"\\r\\n]{1,256})\"|'([^'\\r\\n]{1,256})'|([^\\s\"'-][^\\s\"']{0,255}))",
     1, 3, valid_cli_password, "-", "\\B(?:--?(?i:password|passwd|pass)|(?i:--?pwd)|-pass(?:in|out))(?:[ \\t]|=)"},
    {kSecret, "(?i)\\bpsexec(?:64)?(?:\\.exe)?[ \\t][^\\r\\n]{0,300}?[ \\t]-p[ \\t]{1,4}(?:\"([^\"\\r\\n]{1,256})\"|([^\\s\"]{1,256}))",
     1, 2, valid_cli_password, "Pp", "(?i)\\bpsexec"},
    {kSecret, "(?i:--oauth2-bearer)[ =][\"']?([A-Za-z0-9._~+/=-]{8,1000})", 1, 1, valid_header_token, "-",
     "(?i:--oauth2-bearer)[ =]"},
    // .NET and NuGet settings: <add key="ClearTextPassword" value="..."/>.
    {kSecret,
     "(?i)<add[ \\t]{1,16}key[ \\t]{0,4}=[ \\t]{0,4}\"[A-Za-z0-9_.:-]{0,48}(?:password|passwd|pwd|secret|apikey|api_key|token)"
     "[A-Za-z0-9_.:-]{0,48}\"[ \\t]{1,16}value[ \\t]{0,4}=[ \\t]{0,4}\"([^\"\\r\\n]{1,512})\"",
     1, 1, valid_attribute_secret, "<", "(?i)<add[ \\t]{1,16}key"},
    // SonarQube's sonar.login / sonar.token property, Sidekiq's gem-server credentials,
    // a ThingsBoard device token in its API path, Vault unseal keys, a Jenkins crumb.
    {kApiToken, "(?i)(?:\\b|\\B-D)sonar[._-]?(?:login|token|auth[._-]?token)" NAME_THEN_VALUE "([0-9a-f]{40})\\b", 1, 1,
     valid_key, "Ss-"},
    // Snyk's CLI takes its API token (a UUID) as "snyk auth <token>".
    {kApiToken, "(?i:\\bsnyk[ \\t]{1,4}auth[ \\t]{1,4})([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\b", 1, 1,
     valid_key, "Ss"},
    // A WireGuard peer's preshared key: 32 bytes in base64.
    {kSecret, "(?i:\\bpresharedkey[ \\t]{0,16}=[ \\t]{0,16})([A-Za-z0-9+/]{43}=)", 1, 1, valid_key, "Pp"},
    {kApiToken,
     "(?i)\\b(?:BUNDLE_(?:ENTERPRISE|GEMS)__CONTRIBSYS__COM" NAME_THEN_VALUE "|"
     "(?:enterprise|gems)\\.contribsys\\.com[ \\t]{1,16})([0-9a-f]{8}:[0-9a-f]{8})\\b",
     1, 1, valid_key, "BbEeGg"},
    {kApiToken, "/api/v1/([A-Za-z0-9]{20})/(?:telemetry|attributes|rpc|claim)\\b", 1, 1, valid_token_digits, "/"},
    {kApiToken, "(?i:\\bunseal[ _-]key(?:[ \\t]{1,4}[0-9]{1,2})?[ \\t]{0,4}[:=][ \\t]{0,16})([A-Za-z0-9+/]{43}=|[A-Za-z0-9+/]{44})",
     1, 1, valid_key, "Uu"},
    {kApiToken, "(?i:\\bjenkins[-_]crumb" NAME_THEN_VALUE ")([0-9a-f]{32,64})\\b", 1, 1, valid_key, "Jj"},
    // A name ending in key, auth, creds or access whose value reads as random: a key.
    {kSecret,
     KEYED_NAME_AND_OPERATOR "[ \\t]{0,16}[\"'`]?([A-Za-z0-9_+/=.~-]{20,256})",
     1, 1, valid_keyed_random, "KkAaCc_.-",
     KEYED_NAME_AND_OPERATOR},
    // .netrc: machine HOST login USER password VALUE, on one line or several.
    {kSecret, "\\bmachine[ \\t]{1,16}[^\\s]{1,256}\\s{1,16}login[ \\t]{1,16}[^\\s]{1,256}\\s{1,16}password[ \\t]{1,16}([^\\s]{1,512})",
     1, 1, valid_header_token, "m", "\\bmachine[ \\t]"},
    // A registry's credentials in a container config: "auth": "<base64 of user:password>".
    {kSecret, "\"auth\"[ \\t]{0,16}:[ \\t]{0,16}\"([A-Za-z0-9+/]{8,1000}={0,2})\"", 1, 1, valid_basic, "\"",
     "\"auth\"[ \\t]{0,16}:"},
    // Secrets told in prose: "the password for the admin account is Xy7!...", "changed the
    // password to ...", "use ... as the password", and Gradle's and Groovy's call form
    // (password 'x'), one rule so that a name is read once. The value must read as a secret.
    {kSecret,
     "(?i)\\b(?:password|passcode|passphrase|passwort|secret|api[ _-]?key|token)"
     "(?:(?:[ \\t]{1,4}[a-z0-9'-]{1,20}){1,6}?[ \\t]{1,4}(?:is|was|will be|would be|should be|are)[ \\t]{1,4}:?[ \\t]{0,4}|"
     "[ \\t]{1,4}to[ \\t]{1,4}|[ \\t]{1,4}[\"'])[\"'`]?([^\\s\"'`]{4,128})",
     1, 1, valid_prose_secret, "PpSsAaTt",
     "(?i)\\b(?:password|passcode|passphrase|passwort|secret|api[ _-]?key|token)[ \\t]{1,4}[a-z0-9'\"-]"},
    {kSecret,
     "(?i)\\buse[ \\t]{1,4}[\"'`]?([^\\s\"'`]{4,64})[\"'`]?[ \\t]{1,4}as[ \\t]{1,4}(?:the[ \\t]{1,4}|your[ \\t]{1,4}|my[ \\t]{1,4}|a[ \\t]{1,4})?"
     "(?:new[ \\t]{1,4})?(?:password|passcode|passphrase|secret|api[ _-]?key|token)\\b",
     1, 1, valid_prose_secret, "Uu"},
    // A quoted value that reads as random (see valid_high_entropy).
    {kSecret, "\\B[\"']([A-Za-z0-9+/_-]{20,512}={0,2})[\"']", 1, 1, valid_high_entropy, "\"'",
     "\\B[\"'][A-Za-z0-9+/_-]{20}"},
    // Password hashes: bcrypt, crypt(3) MD5/SHA-256/SHA-512, Apache MD5, Argon2.
    {kPasswordHash,
     "(\\$2[abxy]?\\$[0-9]{2}\\$[./A-Za-z0-9]{53}|\\$(?:1|5|6|apr1)\\$(?:rounds=[0-9]{1,9}\\$)?"
     "[./A-Za-z0-9]{1,16}\\$[./A-Za-z0-9]{22,86}|\\$argon2(?:id|i|d)\\$v=[0-9]{1,3}\\$m=[0-9]{1,9},"
     "t=[0-9]{1,9},p=[0-9]{1,3}\\$[A-Za-z0-9+/]{8,128}\\$[A-Za-z0-9+/]{16,256}|"
     "\\$argon2(?:id|i|d)\\$m=[0-9]{1,9},t=[0-9]{1,9},p=[0-9]{1,3}\\$[A-Za-z0-9+/]{8,128}\\$[A-Za-z0-9+/]{16,256}|"
     "\\$y\\$[./A-Za-z0-9]{1,20}\\$[./A-Za-z0-9]{1,86}\\$[./A-Za-z0-9]{43}|"
     "\\$(?:7|8|9)\\$[./A-Za-z0-9]{8,80}\\$[./A-Za-z0-9]{43}|"
     "\\$sha1\\$[0-9]{1,9}\\$[./A-Za-z0-9]{1,64}\\$[./A-Za-z0-9]{28}|"
     "\\$pbkdf2(?:-sha(?:1|256|512))?\\$[0-9]{1,9}\\$[./A-Za-z0-9+]{4,128}\\$[./A-Za-z0-9+]{16,256})",
     1, 1, nullptr, "$",
     "\\$(?:2[abxy]?\\$[0-9]{2}\\$|1\\$|5\\$|6\\$|apr1\\$|argon2|y\\$|[789]\\$|sha1\\$|pbkdf2)"},
    // Django's and LDAP's stored password forms (Django's older sha1$salt$hex and md5$ too),
    // MySQL's native hash.
    {kPasswordHash,
     "\\b((?:pbkdf2_sha(?:1|256)|bcrypt_sha256|argon2|scrypt|sha1|md5)\\$[A-Za-z0-9$=,./+]{40,300})", 1, 1, valid_key,
     "pbasm",
     "\\b(?:pbkdf2_sha(?:1|256)|bcrypt_sha256|argon2|scrypt|sha1|md5)\\$"},
    // phpass (WordPress, phpBB: $P$ or $H$, 31 more characters), Drupal 7 ($S$, 52 more),
    // PostgreSQL's SCRAM-SHA-256 verifier and its older md5 form ("md5" and 32 hex digits).
    {kPasswordHash,
     "(\\$[PH]\\$[./0-9A-Za-z]{31}|\\$S\\$[./0-9A-Za-z]{52})(?:[^./0-9A-Za-z$]|$)", 1, 1, valid_key, "$",
     "\\$[PHS]\\$[./0-9A-Za-z]{8}"},
    {kPasswordHash,
     "\\b(SCRAM-SHA-256\\$[0-9]{1,9}:[A-Za-z0-9+/]{8,88}={0,2}\\$[A-Za-z0-9+/]{43}=:[A-Za-z0-9+/]{43}=|md5[0-9a-f]{32}\\b)",
     1, 1, valid_key, "Sm"},
    {kPasswordHash, "(\\{(?:SSHA|SHA|SMD5|MD5|SSHA256|SSHA512|SHA256|SHA512|CRYPT)\\}[A-Za-z0-9+/=.$]{12,200})", 1, 1,
     valid_key, "{"},
    {kPasswordHash, "(\\*[0-9A-F]{40})\\b", 1, 1, valid_key, "*"},
    {kEmail,
     "\\b([A-Za-z0-9][A-Za-z0-9._%+'-]{0,63}@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.){1,8}"
     "[A-Za-z]{2,24})\\b",
     1, 1, valid_email, "A-Za-z0-9",
     "\\b[A-Za-z0-9][A-Za-z0-9._%+'-]*@[A-Za-z0-9]"},
    {kEmail,
     "(?i)\\b([a-z0-9][a-z0-9._%+-]{0,63}"
     "(?:[ \\t]{0,3}" SPELLED_NAME_DOT "[ \\t]{0,3}[a-z0-9][a-z0-9._%+-]{0,63}){0,2}[ \\t]{0,3}" SPELLED_AT "[ \\t]{0,3}"
     "(?:[a-z0-9-]{1,63}[ \\t]{0,3}(?:[\\[({<][ \\t]?(?:dot|\\.)[ \\t]?[\\])}>]|[ \\t]dot[ \\t]|\\.|&#0{0,3}46;)[ \\t]{0,3}){1,4}"
     "[a-z]{2,6})\\b",
     1, 1, valid_spelled_email, "A-Za-z0-9",
     "(?i)\\b[a-z0-9][a-z0-9._%+-]*(?:[ \\t]{0,3}" SPELLED_NAME_DOT "[ \\t]{0,3}[a-z0-9][a-z0-9._%+-]*){0,2}"
     "[ \\t]{0,3}" SPELLED_AT},
    {kIban, "\\b((?i:[a-z]{2})[0-9]{2}(?:(?:[ -]|  )?[A-Za-z0-9]){11,30})\\b", 1, 1, valid_iban, "A-Za-z"},
    {kCard, "\\b([0-9](?:(?:[ -]|  )?[0-9]){12,18}|[0-9]{4}(?:\\.[0-9]{4}){3})\\b", 1, 1, valid_card, "0-9"},
    {kSsn, "\\b([0-9]{3}-[0-9]{2}-[0-9]{4}|[0-9]{3} [0-9]{2} [0-9]{4}|[0-9]{3}\\.[0-9]{2}\\.[0-9]{4}|[0-9]{3}[ .-][0-9]{2}[ .-][0-9]{4}|[0-9]{9}|[0-9]{3}-[0-9]{6}|[0-9]{5}-[0-9]{4})\\b", 1, 1,
     valid_ssn, "0-9"},
    {kSsn,
     "(?i:\\b(?:ssn|social security(?: number| no\\.?)?|ss#)[\"']?[ \\t]{0,16}(?:#|no\\.?|number|is|was|\\(ssn\\))?[ \\t]{0,16}"
     "[:=]?[ \\t]{0,16}[\"']?)([0-9]{9})\\b",
     1, 1, valid_ssn, "Ss"},
    {kIp, "\\b(" OCTET "(?:\\." OCTET "){3})\\b", 1, 1, valid_ipv4, "0-9"},
    {kIp,
     "\\b([0-9A-Fa-f]{1,4}(?::" HEX4 "){1,6}:" OCTET "(?:\\." OCTET "){3}|[0-9A-Fa-f]{1,4}(?::" HEX4
     "){2,8})|\\B(:(?::" HEX4 "){0,6}:" OCTET "(?:\\." OCTET "){3}|:(?::" HEX4 "){1,7})",
     1, 2, valid_ipv6, "0-9A-Fa-f:"},
    {kPhone,
     "\\B(\\+[1-9][0-9]{0,2}(?:[ .-]?\\(?[0-9]{1,5}\\)?)(?:[ .-]?[0-9]{1,6}){1,6}" EXTENSION ")\\b", 1, 1,
     valid_phone, "+"},
    {kPhone,
     "\\b((?:1[ .-]?)?\\(?[0-9]{1,6}\\)?(?:[ ./-]{1,3}\\(?[0-9]{1,8}\\)?)(?:(?:[ .-]{1,2}| - )\\(?[0-9]{1,8}\\)?){0,4}" EXTENSION "|[0-9]{10,11}" EXTENSION "|00[1-9][0-9]{8,12}" EXTENSION
     "|[18]\\([0-9]{3,5}\\)[ .-]?[0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}" EXTENSION ")\\b|"
     "\\B([(\\[](?:[0-9]{1,5})[)\\]][ .-]?[0-9]{2,8}(?:[ .-][0-9]{1,8}){0,4}" EXTENSION ")\\b",
     1, 2, valid_phone, "0-9(["},
    {kCrypto, "\\b([13LMD][1-9A-HJ-NP-Za-km-z]{25,34})\\b", 1, 1, valid_base58_address, "13LMD"},
    {kCrypto, "\\b((?:bc1|BC1)[02-9ac-hj-np-zAC-HJ-NP-Z]{11,71})\\b", 1, 1, valid_bech32_address, "bB"},
    {kCrypto, "\\b(0x[0-9a-fA-F]{40})\\b", 1, 1, valid_eth_address, "0"},
    {kUrl, "\\b((?i:https?|ftp|wss?)://[^\\s<>\"'`|\\\\^{}]{1,1000})", 1, 1, valid_url, "hHfFwW",
     "\\b(?i:https?|ftp|wss?)://"},
    // The other schemes that name a host, as a rule of their own: written into the rule
    // above, they made its scan of URL-heavy text 2.7 times slower.
    {kUrl, "\\b((?i:ftps|sftp|ssh|git|svn|rtsp|smb)://[^\\s<>\"'`|\\\\^{}]{1,1000})", 1, 1, valid_url, "fFsSgGrR",
     "\\b(?i:ftps|sftp|ssh|git|svn|rtsp|smb)://"},
    {kUrl,
     "\\b((?:www\\.)?(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.){1,6}(?i:com|org|net|edu|gov|io|co|"
     "ai|info|biz|us|uk|de|fr|es|it|nl|ru|cn|jp|kr|br|au|ca|ch|se|no|pl|il|tr|eu)"
     "(?:/[^\\s<>\"'`|\\\\^{}]{0,1000})?)\\b/?",
     1, 1, valid_domain, "A-Za-z0-9",
     "\\b(?:[A-Za-z0-9][A-Za-z0-9-]*\\.)+(?i:com|org|net|edu|gov|io|co|ai|info|biz|us|uk|de|fr|es|it|nl|ru|cn|"
     "jp|kr|br|au|ca|ch|se|no|pl|il|tr|eu)\\b"},
    // A host named www. is a web site whatever its top-level domain ("www.example.store").
    {kUrl,
     "\\b((?i:www)\\.(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.){1,6}[A-Za-z]{2,24}"
     "(?:/[^\\s<>\"'`|\\\\^{}]{0,1000})?)\\b/?",
     1, 1, valid_domain, "wW", "\\b(?i:www)\\.[A-Za-z0-9]"},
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

// Whether the body of a block from `body` holds no key. With no run of 16 base64 characters
// before the next "-----": when something else is there, an elision or a placeholder
// ("...", "<your key here>"), the quote that closes a string naming the BEGIN line
// ("if line == '-----BEGIN RSA PRIVATE KEY-----':"), or prose that names it (words with
// spaces between them from the BEGIN line on, where a block's body would start on the next
// line), or nothing of that length before the END line. With such runs, when its base64
// is one character repeated ("XXXX..."). A body cut short after its first characters ("MIIEvQIBADAN...") may hold part of a key, and a BEGIN
// line followed by nothing (its body may come later) is still a key's. Reads no further
// than the next dashes, so the blocks of a text are read once between them.
bool keyless_body(std::string_view text, std::size_t body) noexcept {
  std::size_t run = 0, longest = 0, base64 = 0;
  // inline_: the body's first word is on the BEGIN line, as in a sentence; a block's body
  // starts on the next line.
  bool other = false, spaced = false, same = true, inline_ = true, ended = false, words = false;
  char first = 0;
  for (std::size_t i = body; i < text.size(); ++i) {
    const char c = text[i];
    if (is_alnum(c) || c == '+' || c == '/') {
      longest = std::max(longest, ++run);
      if (++base64 == 1) first = c;
      same &= c == first;
      if (longest >= 16 && !same) return false;  // a key's body
      continue;
    }
    if (c == '-' && text.substr(i, kDashes.size()) == kDashes) {
      ended = text.substr(i, kEnd.size()) == kEnd;
      break;
    }
    inline_ &= c != '\n' || base64 > 0;
    words |= (c == ' ' || c == '\t') && run > 0 && i + 1 < text.size() && is_alnum(text[i + 1]);
    spaced |= inline_ && words;
    run = 0;
    other |= c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=';
  }
  // Closed by its END line with no such run, the block is whole and holds no key: empty,
  // a word ("REDACTED"), or the " and " of a sentence naming both lines. Words on lines of
  // their own may stand for a key's lines and are read as one.
  if (longest < 16) return other || spaced || (ended && (inline_ || !words));
  return same;
}

// Every "-----BEGIN ... PRIVATE KEY-----" block but a keyless one, through its END line; an
// unterminated block through the end of its encoded body. One pass: the next END is found once and
// reused until the scan passes it.
void find_private_keys(std::string_view text, std::vector<Finding>& out, std::size_t from = 0) {
  std::size_t pos = from;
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
    if (keyless_body(text, body)) {
      pos = body;
      continue;
    }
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

// ---------------------------------------------------------------- phone numbers

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Lengths of the digit groups of `s` up to `limit`.
std::vector<std::size_t> digit_groups(std::string_view s) {
  std::vector<std::size_t> out;
  std::size_t len = 0;
  for (char c : s) {
    if (is_digit(c)) {
      ++len;
    } else if (len > 0) {
      out.push_back(len);
      len = 0;
    }
  }
  if (len > 0) out.push_back(len);
  return out;
}

// Whether `written` groups the digits as `formatted` does, or joins neighbouring groups of
// it ("0532 1234567" for "0532 123 45 67").
bool same_grouping(const std::vector<std::size_t>& written, const std::vector<std::size_t>& formatted) {
  std::size_t f = 0;
  for (std::size_t w : written) {
    std::size_t sum = 0;
    while (f < formatted.size() && sum < w) sum += formatted[f++];
    if (sum != w) return false;
  }
  return f == formatted.size();
}

// How people also group a number of their own region beside the region's own way: dialled
// with its trunk 0, the area or network code as the region writes it or with the next
// digit added ("0207 946 0958" for 020 7946 0958), then the rest in threes and fours
// ("07700 900 123" for 07700 900123), perhaps ending in pairs ("0171 123 45 67"), or all
// in pairs ("089 12 34 56 78"); and a
// Brazilian mobile's leading 9 set apart ("(11) 9 1234-5678").
bool common_grouping(const std::vector<std::size_t>& written, const std::vector<std::size_t>& formatted,
                     std::string_view digits_written, const std::string& region) {
  if (written.size() < 3 || formatted.size() < 2) return false;
  if (region == "BR" && written.size() == 4 && written[0] == formatted[0] && formatted[1] == 5 &&
      written[1] == 1 && written[2] == 4 && written[3] == 4) {
    std::size_t i = 0;  // the first digit of the second group
    while (i < digits_written.size() && !is_digit(digits_written[i])) ++i;
    while (i < digits_written.size() && is_digit(digits_written[i])) ++i;
    while (i < digits_written.size() && !is_digit(digits_written[i])) ++i;
    return i < digits_written.size() && digits_written[i] == '9';
  }
  // Otherwise only a number dialled with its trunk 0: without it, digit groups are too
  // often something else (amounts in thousands, "912 345 678").
  // Nor with full stops, the mark of builds and versions ("Build 0207.946.0958").
  const std::size_t first = digits_written.find_first_of("0123456789");
  if (first == std::string_view::npos || digits_written[first] != '0') return false;
  if (digits_written.find('.') != std::string_view::npos) return false;
  if (written[0] != formatted[0] && !(formatted[0] >= 3 && written[0] == formatted[0] + 1)) return false;
  // The rest all in pairs, three or more of them ("089 / 12 34 56 78").
  if (written[1] == 2 && written.size() >= 4 &&
      std::all_of(written.begin() + 1, written.end(), [](std::size_t g) { return g == 2; }))
    return true;
  // The rest in threes and fours, or ending in pairs ("0171 123 45 67").
  if (written[1] < 3 || written[1] > 4) return false;
  bool pairs = false;
  for (std::size_t i = 2; i < written.size(); ++i) {
    if (written[i] < 2 || written[i] > 4 || (pairs && written[i] != 2)) return false;
    pairs |= written[i] == 2;
  }
  return true;
}

// The number in text[begin, end) read by libphonenumber: valid for its country (a "+"
// number) or for one of `regions` and written with that region's grouping; when the
// regions are the default ones and a phone word stands before the number, also for one of
// the wider regions (see kWiderPhoneRegions).
bool phone_valid(std::string_view text, std::size_t begin, std::size_t end,
                 const std::vector<std::string>& regions, const std::vector<WiderRegion>& wider, long& budget) {
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  std::string candidate(text.substr(begin, end - begin));
  // The extension is read apart; its digits are no part of the grouping.
  std::string number_part = candidate;
  std::size_t ext = candidate.find_first_of("xeXE");
  if (ext != std::string::npos) number_part = candidate.substr(0, ext);
  PhoneNumber number;
  // Dialled with the international prefix 00 ("0044 20 7946 0958"): read as "+44 ...".
  const std::size_t idd = international_prefix(candidate);
  if (idd == 0 && candidate.size() > 3 && candidate[0] == '0' && candidate[1] == '0') {
    std::size_t at = 2;
    while (at < candidate.size() && !is_digit(candidate[at])) ++at;
    if (at < candidate.size() && candidate[at] != '0') candidate = "+" + candidate.substr(at);
  }
  // Dialled with 00 set apart ("00 33 1 23 45 67 89"): the rule's match, which takes a
  // few groups only, starts at the country code.
  if (candidate[0] != '+' && candidate[0] != '0' && begin >= 3 && text[begin - 1] == ' ' && text[begin - 2] == '0' &&
      text[begin - 3] == '0' && (begin == 3 || !is_alnum(text[begin - 4])) &&
      !(end + 1 < text.size() && text[end] == ' ' && is_digit(text[end + 1])))
    candidate = "+" + candidate;
  if (candidate[0] == '+') {
    --budget;
    return util->Parse(candidate, "ZZ", &number) == PhoneNumberUtil::NO_PARSING_ERROR &&
           util->IsValidNumber(number);
  }
  // Dialled with North America's or Australia's international prefix ("011 44 20 7946
  // 0958", "0011 44 ..."): read as "+44 ..." when that is a valid number; "011 4123-4567"
  // is a national number of Buenos Aires all the same, read below.
  if (idd > 0) {
    std::size_t at = idd;
    while (at < candidate.size() && !is_digit(candidate[at])) ++at;
    --budget;
    if (util->Parse("+" + candidate.substr(at), "ZZ", &number) == PhoneNumberUtil::NO_PARSING_ERROR &&
        util->IsValidNumber(number))
      return true;
  }
  const std::vector<std::size_t> written = digit_groups(number_part);
  // A valid number written as its dialling code (trunk 0 and area or network code) and
  // the rest ("0151 23456789", "030 12345678") is written as many regions do; any other
  // grouping must be the region's own.
  const bool area_and_rest = written.size() == 2 && written[0] >= 3 && written[0] <= 5 && number_part[0] == '0';
  // `national_only`: as the region writes it nationally, trunk prefix and all.
  auto written_for = [&](const std::string& region, bool national_only) {
    number.Clear();
    if (util->Parse(candidate, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR) return false;
    // Valid for the region's calling code: "613-555-0123" read with US is Canada's (+1 is
    // shared by the North American plan), "07911 123456" read with GB is Jersey's.
    if (!util->IsValidNumber(number)) return false;
    if (area_and_rest && !national_only) return true;
    PhoneNumber plain = number;
    plain.clear_extension();
    std::string formatted;
    util->Format(plain, PhoneNumberUtil::NATIONAL, &formatted);
    std::vector<std::size_t> groups = digit_groups(formatted);
    if (national_only) return same_grouping(written, groups);
    // "1 (312) 515-2239": the country code written before a national number.
    if (written.size() == groups.size() + 1 && written[0] <= 3) {
      std::vector<std::size_t> rest(written.begin() + 1, written.end());
      if (same_grouping(rest, groups)) return true;
    }
    if (same_grouping(written, groups)) return true;
    if (common_grouping(written, groups, number_part, region)) return true;
    // Written without the trunk prefix ("532 123 45 67"): the international grouping.
    std::string international;
    util->Format(plain, PhoneNumberUtil::INTERNATIONAL, &international);
    std::vector<std::size_t> intl = digit_groups(international);
    if (!intl.empty()) {
      std::vector<std::size_t> national(intl.begin() + 1, intl.end());
      if (same_grouping(written, national)) return true;
    }
    return false;
  };
  for (const std::string& region : regions) {
    if (budget <= 0) return phone_shape(text, begin, end, true);
    --budget;
    if (written_for(region, false)) return true;
  }
  // Without a phone word, only a number dialled with its trunk 0 and grouped: "0917 123 4567".
  const bool trunk_grouped = number_part[0] == '0' && written.size() >= 3;
  // After a phone word, an international number written without its "+", the country code
  // set apart ("Call 972-9-762-5400", "phone 44 20 7946 0958").
  const bool cc_apart = number_part[0] != '0' && written.size() >= 3 && written[0] <= 3;
  const bool named = (cc_apart || !trunk_grouped) && phone_context(text, begin);
  // After a phone word, nine digits in threes with no trunk prefix, as Spain and other
  // closed nine-digit plans are written ("Llama al 612 345 678"); alone they are too often
  // an amount.
  // Not one of a run of digit groups, a count ("Call it 100 200 300 times") or the
  // digits in order ("123 456 789").
  std::string nine;
  for (char c : number_part)
    if (is_digit(c)) nine.push_back(c);
  const bool threes = named && written.size() == 3 && written[0] == 3 && written[1] == 3 && written[2] == 3 &&
                      !(begin > 1 && (text[begin - 1] == ' ' || text[begin - 1] == '-') && is_digit(text[begin - 2])) &&
                      !(end + 1 < text.size() && (text[end] == ' ' || text[end] == '-') && is_digit(text[end + 1])) &&
                      !quantity_context(text, begin, end) &&
                      !has_sequence(nine);
  if (threes) {
    for (const std::string& region : regions) {
      if (budget <= 0) return phone_shape(text, begin, end, true);
      --budget;
      number.Clear();
      if (util->Parse(number_part, region, &number) != PhoneNumberUtil::NO_PARSING_ERROR || !util->IsValidNumber(number))
        continue;
      std::string national;
      util->GetNationalSignificantNumber(number, &national);
      if (national.size() == 9 && national[0] == number_part[0]) return true;
    }
  }
  if (named && cc_apart) {
    if (budget <= 0) return phone_shape(text, begin, end, true);
    --budget;
    number.Clear();
    if (util->Parse("+" + number_part, "ZZ", &number) == PhoneNumberUtil::NO_PARSING_ERROR &&
        util->IsValidNumber(number) && std::to_string(number.country_code()).size() == written[0])
      return true;
  }
  if (wider.empty() || !(trunk_grouped || named)) return false;
  // The wider regions, on stricter terms: the number follows no other digit group, is not
  // one digit over and over, and is grouped as the region writes it. A quick look at each
  // region's numbering plan (the digits read as its national number, without Parse) picks
  // the few worth the full reading.
  if (begin > 1 && (text[begin - 1] == ' ' || text[begin - 1] == '-') && is_digit(text[begin - 2]))
    return false;
  std::string digits;
  for (char c : number_part)
    if (is_digit(c)) digits.push_back(c);
  if (digits.empty() || digits.find_first_not_of(digits.back()) == std::string::npos) return false;
  if (budget <= 0) return phone_shape(text, begin, end, true);
  budget -= kWiderSweepCost;
  for (const WiderRegion& region : wider) {
    std::string_view national(digits);
    if (!region.trunk.empty() && national.substr(0, region.trunk.size()) == region.trunk)
      national.remove_prefix(region.trunk.size());
    if (national.empty() || national.size() > 17) continue;
    PhoneNumber quick;
    quick.set_country_code(region.country_code);
    std::size_t zeros = 0;
    while (zeros < national.size() && national[zeros] == '0') ++zeros;
    if (zeros == national.size()) continue;
    if (zeros > 0) {
      quick.set_italian_leading_zero(true);
      quick.set_number_of_leading_zeros(static_cast<int>(zeros));
    }
    std::uint64_t value = 0;
    for (char c : national) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    quick.set_national_number(value);
    if (!util->IsValidNumber(quick)) continue;
    if (budget <= 0) return phone_shape(text, begin, end, true);
    --budget;
    if (written_for(region.code, true)) return true;
  }
  return false;
}

// The pass a built-in type is looked for in (the last pass holds the user's rules).
constexpr int kPassCount = 6;
int pass_of(int type) noexcept {
  switch (type) {
    case kSecret: return 1;
    case kEmail: case kUrl: return 2;
    case kIban: case kCard: case kSsn: case kPhone: return 3;
    case kIp: return 4;
    default: return 0;  // keys, tokens, wallets, hashes: fixed prefixes and shapes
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

namespace {

// The end of the top-level item (an atom and its repetition) that starts at p[i], or npos
// at a top-level '|' or ')'.
std::size_t item_end(std::string_view p, std::size_t i) {
  if (p[i] == '|' || p[i] == ')') return std::string_view::npos;
  if (p[i] == '\\') {
    i += 2;
    if (i <= p.size() && (p[i - 1] == 'p' || p[i - 1] == 'P' || p[i - 1] == 'x') && i < p.size() && p[i] == '{')
      while (i < p.size() && p[i++] != '}') {}
  } else if (p[i] == '[') {
    ++i;
    if (i < p.size() && p[i] == '^') ++i;
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size() && p[i] != ']') {
      if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
        std::size_t close = p.find(":]", i + 2);
        if (close == std::string_view::npos) return close;
        i = close + 2;
      } else {
        i += p[i] == '\\' ? 2 : 1;
      }
    }
    ++i;
  } else if (p[i] == '(') {
    int depth = 0;
    while (i < p.size()) {
      char c = p[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '[') {
        std::size_t e = item_end(p, i);
        if (e == std::string_view::npos) return e;
        i = e;
        continue;
      }
      ++i;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
    }
  } else {
    ++i;
  }
  if (i > p.size()) return std::string_view::npos;
  // The repetition, if any, and its laziness mark.
  if (i < p.size() && (p[i] == '*' || p[i] == '+' || p[i] == '?')) {
    ++i;
  } else if (i < p.size() && p[i] == '{') {
    std::size_t close = p.find('}', i);
    if (close == std::string_view::npos) return close;
    i = close + 1;
  } else {
    return i;
  }
  if (i < p.size() && p[i] == '?') ++i;
  return i;
}

constexpr std::size_t kNestedLookBytes = 128;  // see find_regex
// A pass's set (use_start_set) holds the rules that can start with at least this many
// bytes: those tried at most candidates. A rule with a narrow start (a URL's scheme) is
// tried at few, and its long matches would make the set's automaton read that far.
constexpr std::size_t kSetFirstBytes = 32;

// What the pass can look for in place of a rule whose matches run long (a value of up to
// 1000 characters after its name): its longest leading run of top-level items that stays
// short. Every match of the rule starts with a match of it, and the pass then no longer
// reads each long match to its end before the rule is tried. Empty when the pattern has
// no such prefix (a top-level alternation, a prefix that matches the empty text).
std::string short_prefix(std::string_view pattern, const RE2::Options& options) {
  constexpr std::size_t kLong = 256, kShort = 160;
  if (longest_match_bytes(pattern) <= kLong) return {};
  std::size_t i = 0, cut = 0;
  while (i < pattern.size()) {
    std::size_t e = item_end(pattern, i);
    if (e == std::string_view::npos) return {};
    if (longest_match_bytes(pattern.substr(0, e)) > kShort) break;
    cut = i = e;
  }
  if (cut == 0 || cut == pattern.size()) return {};
  // The rest of the pattern must be a plain sequence too (no top-level '|').
  for (std::size_t k = cut; k < pattern.size();) {
    std::size_t e = item_end(pattern, k);
    if (e == std::string_view::npos) return {};
    k = e;
  }
  std::string prefix(pattern.substr(0, cut));
  RE2 re(prefix, options);
  if (!re.ok() || RE2::FullMatch("", re)) return {};
  return prefix;
}

}  // namespace

struct ShieldEngine::Rule {
  int type;
  std::string pattern;
  int span_group;  // within the rule; 0 for the whole match
  int span_alts;
  Validator validate;
  std::string trigger;  // what the combined pass looks for; the pattern when empty
  int pass;        // which of the passes looks for it
  int groups;      // capturing groups of the pattern
  std::bitset<256> first;  // bytes a match can start with
  std::unique_ptr<RE2> single;
  std::unique_ptr<RE2> trigger_re;  // compiled `trigger`, when there is one
  std::size_t reach = 0;  // bytes from a candidate's start that deciding this rule reads
  bool derived_trigger = false;  // `trigger` is the pattern's short prefix (short_prefix)
  bool value_runs = false;  // the assignment rule: a value at the cap runs on (value_run_end)
  words::Shape word = words::Shape::kNone;  // its hand-written matcher, if it has one
  words::Gate gate = words::Gate::kNone;    // what a match must start with, if it is known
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
  engine->manifests_ = enabled(kSecret);
  if (config.phone_regions.empty()) {
    for (std::size_t i = 0; i < kDefaultPhoneRegionCount; ++i) engine->phone_regions_.emplace_back(kDefaultPhoneRegions[i]);
  } else {
    engine->phone_regions_ = config.phone_regions;
  }
  if (enabled(kPhone)) {
    // Load the metadata and build each region's matchers now rather than in a first scan.
    const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
    std::set<std::string> supported;
    util->GetSupportedRegions(&supported);
    auto warm_region = [&](const std::string& region) {
      PhoneNumber example;
      if (util->GetExampleNumber(region, &example)) {
        std::string national;
        util->Format(example, PhoneNumberUtil::NATIONAL, &national);
        PhoneNumber back;
        if (util->Parse(national, region, &back) == PhoneNumberUtil::NO_PARSING_ERROR) {
          util->IsValidNumber(back);
          util->Format(back, PhoneNumberUtil::NATIONAL, &national);
        }
      }
    };
    for (std::size_t i = 0; i < engine->phone_regions_.size(); ++i) {
      const std::string& region = engine->phone_regions_[i];
      if (supported.count(region) == 0) {
        *error = {ShieldBuildError::kBadRegion, i, region};
        return nullptr;
      }
      warm_region(region);
    }
    if (config.phone_regions.empty()) {
      for (std::size_t i = 0; i < kWiderPhoneRegionCount; ++i) {
        const std::string region = kWiderPhoneRegions[i];
        if (supported.count(region) == 0) continue;
        WiderRegion wider{region, util->GetCountryCodeForRegion(region), {}};
        util->GetNddPrefixForRegion(region, true, &wider.trunk);
        warm_region(region);
        engine->wider_regions_.push_back(std::move(wider));
      }
    }
    PhoneNumber intl;
    if (util->Parse("+44 20 7946 0958", "ZZ", &intl) == PhoneNumberUtil::NO_PARSING_ERROR) util->IsValidNumber(intl);
  }

  auto add = [&](int type, std::string pattern, int span_group, int span_alts, Validator v,
                 const char* first_spec, std::size_t user_index, const char* trigger) -> bool {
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
    std::string derived;
    if (trigger == nullptr && user_index == SIZE_MAX) {
      derived = short_prefix(pattern, engine->options_);
      if (!derived.empty()) trigger = derived.c_str();
    }
    std::unique_ptr<RE2> trigger_re;
    if (trigger != nullptr) {
      trigger_re = std::make_unique<RE2>(trigger, engine->options_);
      if (!trigger_re->ok()) {
        *error = {ShieldBuildError::kTooLarge, 0, trigger_re->error()};
        return false;
      }
    }
    engine->rules_.push_back({type, std::move(pattern), span_group, span_alts, v,
                              trigger != nullptr ? std::string(trigger) : std::string(),
                              user_index != SIZE_MAX ? kPassCount - 1 : pass_of(type), groups, first,
                              std::move(single), std::move(trigger_re)});
    Rule& added = engine->rules_.back();
    added.reach = std::min(longest_match_bytes(added.pattern), kMaxMatchChars) + kLookahead;
    if (added.trigger_re) added.reach = std::max(added.reach, kTriggerReach);
    added.value_runs = v == valid_assignment;
    if (config.native_words) added.word = words::shape_of(added.pattern);
    if (config.native_words) added.gate = words::gate_of(added.pattern);
    added.derived_trigger = !derived.empty();
    return true;
  };
  for (const BuiltinRule& r : kBuiltinRules)
    if (enabled(r.type) && !add(r.type, r.pattern, r.span_group, r.span_alts, r.validate, r.first, SIZE_MAX, r.trigger))
      return nullptr;
  for (std::size_t i = 0; i < config.extra.size(); ++i) {
    const auto& [name, pattern] = config.extra[i];
    auto it = std::find(engine->type_names_.begin(), engine->type_names_.end(), name);
    int type = static_cast<int>(it - engine->type_names_.begin());
    if (it == engine->type_names_.end()) engine->type_names_.push_back(name);
    if (!add(type, pattern, 0, 1, nullptr, nullptr, i, nullptr)) return nullptr;
  }

  // One alternation per family of rules, each its own pass: rules that read long runs of
  // words (addresses, URLs, assignments) never hold up the search for numbers, and the
  // automata stay small enough to build quickly on a first scan.
  RE2::Options combined_options = engine->options_;
  combined_options.set_never_capture(true);
  for (int g = 0; g < kPassCount; ++g) {
    std::string combined;
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < engine->rules_.size(); ++i) {
      const Rule& rule = engine->rules_[i];
      if (rule.pass != g) continue;
      if (!combined.empty()) combined += '|';
      combined += "(?:";
      combined += rule.trigger.empty() ? rule.pattern : rule.trigger;
      combined += ')';
      members.push_back(i);
    }
    if (members.empty()) continue;
    auto re = std::make_unique<RE2>(combined, combined_options);
    if (!re->ok()) {
      *error = {ShieldBuildError::kTooLarge, 0, re->error()};
      return nullptr;
    }
    engine->passes_.push_back({std::move(re), std::move(members), g == 2, g == 4});
    if (config.native_numbers) engine->use_number_matchers(engine->passes_.back());
    engine->passes_.back().folds = g == 3;
    for (std::size_t index : engine->passes_.back().rules)
      engine->passes_.back().phones |= engine->rules_[index].type == kPhone;
    if (g == 2 && config.start_sets) engine->use_start_set(engine->passes_.back());
  }
  // The matchers compile their reverse programs and first states on first use: do that
  // now, on a sample of the shapes responses have, rather than in the first scan.
  static const char kWarmup[] =
      "Reply to jane.doe@example.com or call +1 415-555-2671, (020) 7946 0958. Card 4111 1111 1111 "
      "1111, IBAN DE89 3704 0044 0532 0130 00, SSN 123-45-6789, host 10.0.0.1 and 2001:db8::1. "
      "password=hunter2 api_key: \"x9Fq2LmZ8vR4tY6wN1pK3sD5\" token=ghp_abc https://example.com/a?b=c "
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig AKIAZ7QW3RTY5UIO2PLM 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed "
      "1.2.3.4.5 12-34-56-78-90 a1b2:c3d4:e5f6 `code(x) => y;` | a | b |\n$ 3.50, 1,234.56 on 2024-11-04 10:30.";
  std::vector<Finding> sample;
  engine->find(std::string_view(kWarmup, sizeof kWarmup - 1), sample);
  // Random printable text and base64-like runs reach many automaton states that answers
  // rarely do; building them here keeps a first scan of such text as cheap as a later one.
  std::string noise;
  std::uint32_t seed = 2463534242u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 6000; ++i) noise.push_back(static_cast<char>(32 + next() % 95));
  for (int i = 0; i < 6000; ++i) noise.push_back(i % 61 == 60 ? ' ' : kBase64[next() % 64]);
  engine->find(noise, sample);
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

// Whether the rule's validator accepts text[b, e) (which it may narrow), and for a phone
// number libphonenumber too while the scan's allowance of parser calls lasts; past it the
// shape decides. The allowance grows with the position in the text (phone_budget_for(b)
// calls for the candidates that start before b), so that a scan and a stream, which only
// knows the text so far, make the same calls and the same decisions.
bool ShieldEngine::accepts(const Rule& rule, std::string_view text, std::size_t& b, std::size_t& e,
                           long& phone_spent, std::size_t at) const {
  bool ok = rule.validate == nullptr || rule.validate(text, b, e);
  if (ok && rule.type == kPhone && rule.validate != nullptr) {
    long left = phone_budget_for(at) - phone_spent;
    if (left > 0) {
      const long allowed = left;
      ok = phone_valid(text, b, e, phone_regions_, wider_regions_, left);
      phone_spent += allowed - left;
    } else {
      ok = phone_shape(text, b, e, true);
    }
  }
  return ok;
}

// libphonenumber costs about ten microseconds a number and region: a scan asks it
// phone_budget_for(size) times at most (a few more for longer texts); past that the shape
// alone decides. A pass that stops before deciding a candidate gives back the calls that
// candidate made: it is decided again, and counted once, when the pass resumes.
std::size_t ShieldEngine::find_regex(std::string_view text, const Pass& pass, std::vector<Finding>& out,
                                     std::size_t from, std::size_t until, std::size_t open_at,
                                     long& phone_spent, Refused& refused,
                                     const numbers::FoldedView* view, std::size_t buffer_at) const {
  if (pass.folds && view == nullptr) {
    numbers::FoldedView folded;
    if (folded.fold(text, from, kFoldBehind))
      return find_folded(text, pass, folded, out, from, until, open_at, phone_spent, refused, buffer_at);
  }
  if (!pass.numbers.empty()) return find_numbers(text, pass, out, from, until, open_at, phone_spent, view, buffer_at);
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece match;
  std::vector<re2::StringPiece> groups;
  const char* base = text.data();
  // Whether deciding what reads up to `reach` could change with more text.
  auto open = [&](std::size_t reach) {
    return open_at != std::string_view::npos && reach + kLookahead > open_at;
  };
  // A rule that refuses a value it matched after its own start (a name = value whose value
  // it refuses) leaves the value to the other rules, which look inside it again; the same
  // rule looks inside it once more, not from every name in it: values nested in values
  // ("password=$x.password=$x...") would otherwise make it re-read its whole value (up to
  // its cap) from each of them, a cost that grows with the square of the text. The one
  // look finds "password=${DB_PASSWORD:-hunter2}"'s default; inside a value longer than
  // kNestedLookBytes (a run no setting's default needs) it does not look again at all.
  // `undo` puts back what a candidate changed when the pass stops before deciding it.
  refused.end.resize(pass.rules.size(), 0);
  refused.looked.resize(pass.rules.size(), 0);
  struct Change {
    std::size_t rule, end;
    unsigned char looked;
  };
  std::vector<Change> undo;
  std::vector<int> live;
  std::vector<unsigned char> can_match, in_live(pass.rules.size(), 0);
  long spent_before = phone_spent;
  auto stop_at = [&](std::size_t m0) {
    phone_spent = spent_before;
    for (std::size_t i = undo.size(); i-- > 0;) {
      refused.end[undo[i].rule] = undo[i].end;
      refused.looked[undo[i].rule] = undo[i].looked;
    }
    return m0;
  };
  std::size_t pos = from;
  // A stop before a phone number is before the prefix its span takes in (phone_prefix_start).
  std::size_t last_end = from;  // the end of the pass's last finding (from: none yet)
  auto stop_before = [&](std::size_t m0) { return pass.phones ? phone_prefix_start(text, m0, last_end) : m0; };
  while (pos < text.size() &&
         pass.combined->Match(whole, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    std::size_t m0 = static_cast<std::size_t>(match.data() - base);
    std::size_t m1 = m0 + match.size();
    if (m0 >= until) return std::max(pos, until);
    if (open(m1)) return stop_before(m0);
    undo.clear();
    spent_before = phone_spent;
    // Where the pass resumes: after the finding, or one character on when no rule holds
    // here (a rule may still start inside the text the pass matched: its short trigger can
    // end where another rule starts).
    std::size_t next = m0 + 1;
    unsigned char first = m0 < text.size() ? static_cast<unsigned char>(text[m0]) : 0;
    bool found = false;
    // Which rules can match here, when the pass has a set and more than one rule would be
    // tried (from the byte before m0, which the patterns' \b and \B read; to one byte past
    // the longest match, which their ends read).
    bool filtered = false;
    if (pass.starts && m0 > 0) {
      std::size_t tried = 0;
      for (std::size_t k = 0; k < pass.rules.size() && tried < 2; ++k)
        tried += pass.set_index[k] >= 0 && rules_[pass.rules[k]].first.test(first);
      if (tried >= 2) {
        const std::size_t end = std::min(text.size(), m0 + pass.window + 1);
        RE2::Set::ErrorInfo info;
        live.clear();
        if (pass.starts->Match(re2::StringPiece(base + m0 - 1, end - (m0 - 1)), &live, &info) ||
            info.kind == RE2::Set::kNoError) {
          filtered = true;
          can_match.assign(pass.rules.size() , 0);
          for (int i : live) in_live[static_cast<std::size_t>(i)] = 1;
          for (std::size_t k = 0; k < pass.rules.size(); ++k)
            can_match[k] = pass.set_index[k] < 0 || in_live[static_cast<std::size_t>(pass.set_index[k])];
          for (int i : live) in_live[static_cast<std::size_t>(i)] = 0;
        }
      }
    }
    for (std::size_t k = 0; k < pass.rules.size(); ++k) {
      const Rule& rule = rules_[pass.rules[k]];
      if (!rule.first.test(first)) continue;
      if (open(m0 + rule.reach - kLookahead)) return stop_at(stop_before(m0));
      const bool inside = m0 < refused.end[k];
      if (inside) {
        if (refused.looked[k]) continue;
        undo.push_back({k, refused.end[k], refused.looked[k]});
        refused.looked[k] = 1;
      }
      // No match of the rule is longer than its reach (at most kMaxMatchChars, PEM blocks
      // aside): its automaton reads no further than that from here.
      const std::size_t stop = std::min(text.size(), m0 + std::min(rule.reach, kMaxMatchChars));
      groups.assign(static_cast<std::size_t>(rule.groups) + 1, re2::StringPiece());
      bool matches = false;
      if ((filtered && !can_match[k]) ||
          (rule.gate != words::Gate::kNone && !words::may_match(rule.gate, text, m0))) {
      } else if (rule.word != words::Shape::kNone) {
        // The same match and groups as the RE2 call below, read by hand.
        words::Match w;
        matches = words::match_at(rule.word, text, m0, w);
        if (matches) {
          groups[0] = re2::StringPiece(base + m0, w.end - m0);
          groups[static_cast<std::size_t>(w.group)] = re2::StringPiece(base + w.span_begin, w.span_end - w.span_begin);
        }
      } else {
        matches = rule.single->Match(whole, m0, stop, RE2::ANCHOR_START, groups.data(),
                                     static_cast<int>(groups.size()));
      }
      if (!matches) continue;
      const re2::StringPiece* span = &groups[0];
      int alt = 0;
      if (rule.span_group > 0) {
        span = nullptr;
        for (int k = 0; k < rule.span_alts && span == nullptr; ++k)
          if (groups[static_cast<std::size_t>(rule.span_group + k)].data() != nullptr) {
            span = &groups[static_cast<std::size_t>(rule.span_group + k)];
            alt = k;
          }
      }
      if (span == nullptr || span->empty()) continue;
      std::size_t b = static_cast<std::size_t>(span->data() - base);
      std::size_t e = b + span->size();
      const std::size_t span_end = e;
      bool ok = accepts(rule, text, b, e, phone_spent, buffer_at + (view != nullptr ? view->original(b) : b));
      if (!ok) {
        // A refused name = value leaves its value to the other rules: the key after
        // "aws_access_key_id =", the webhook after "SLACK_TOKEN_URL=" (the pass resumes
        // at m0 + 1, before the value).
        if (b > m0) {
          undo.push_back({k, refused.end[k], refused.looked[k]});
          if (!inside) refused.looked[k] = span_end - b > kNestedLookBytes;
          refused.end[k] = std::max(inside ? refused.end[k] : 0, span_end);
        }
        continue;
      }
      if (rule.value_runs) {
        // The value was read and checked up to the cap; what runs on past it is the same
        // value, redacted with it (a stream holds it back until its run ends).
        const std::size_t matched = static_cast<std::size_t>(span->data() - base) + span->size();
        const std::size_t run = value_run_end(text, matched, alt);
        if (run > matched) {
          if (open(run)) return stop_at(m0);
          e = alt == 4 ? unquoted_value_end(text, b, run) : run;
        }
      }
      if (rule.type == kPhone) b = phone_prefix_start(text, b, last_end);
      int type = rule.type;
      if (b > m0) refine_value(text, whole, static_cast<std::size_t>(&rule - rules_.data()), b, e, type);
      out.push_back({b, e, type});
      last_end = e;
      next = e > m0 ? e : m0 + 1;
      found = true;
      break;
    }
    // Nothing held at m0: a rule may still start inside the text the pass matched here
    // ("admin at jane.doe@example.com" is no spelled-out address, but holds one).
    if (!found) {
      next = m0 + 1;
      // In the pass for addresses and URLs a refused word is not read again from each of
      // its characters: a rule can only start in its last 64.
      // In the pass for IP addresses, no address starts inside a longer run of hex digits,
      // colons and dots (each validator refuses a candidate with ':' or '.' before it), so
      // the rest of a refused run is passed over whole.
      if (pass.addresses) {
        const std::size_t run = address_run_end(text, m0);
        if (run == text.size() && open(run)) return stop_at(m0);
        if (run > next) next = run;
      }
      if (pass.words) {
        std::size_t run = m0;
        while (run < text.size() && (is_alnum(text[run]) || text[run] == '.' || text[run] == '_' ||
                                     text[run] == '%' || text[run] == '+' || text[run] == '\'' || text[run] == '-'))
          ++run;
        if (run == text.size() && open(run)) return stop_at(m0);
        if (run > m0 + 65) next = run - 64;
      }
    }
    // Resume on a code point edge.
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    pos = next;
  }
  return std::max(pos, std::min(until, text.size()));
}

std::size_t ShieldEngine::find_pass(std::size_t pass, std::string_view text, std::size_t from, std::size_t until,
                                    std::size_t open_at, long& phone_spent, Refused& refused,
                                    std::vector<Finding>& out, std::size_t base) const {
  return find_regex(text, passes_[pass], out, from, until, open_at, phone_spent, refused, nullptr, base);
}

// The pass tries several rules at most candidates, and most of them fail there: one
// anchored automaton of all their patterns says which can match, so that only those are
// matched on their own (with their groups). A rule the set leaves out has no match at the
// candidate, so the answers are the same; where the set cannot be built or its automaton
// runs out of memory, every rule is matched on its own.
void ShieldEngine::use_start_set(Pass& pass) const {
  if (pass.rules.size() < 2 || !pass.numbers.empty()) return;
  // Its own memory budget, smaller than a rule's: an automaton that outgrows it makes the
  // set's answer unknown, and the rules are then matched on their own.
  RE2::Options options = options_;
  options.set_max_mem(std::int64_t{16} << 20);
  auto set = std::make_unique<RE2::Set>(options, RE2::ANCHOR_START);
  std::size_t window = 0;
  std::vector<int> index_of(pass.rules.size(), -1);
  int n = 0;
  for (std::size_t k = 0; k < pass.rules.size(); ++k) {
    const Rule& rule = rules_[pass.rules[k]];
    if (rule.first.count() < kSetFirstBytes) continue;
    if (set->Add("\\C(?:" + rule.pattern + ")", nullptr) < 0) return;
    index_of[k] = n++;
    window = std::max(window, std::min(rule.reach, kMaxMatchChars));
  }
  if (n < 2 || !set->Compile()) return;
  pass.set_index = std::move(index_of);
  pass.starts = std::move(set);
  pass.window = window;
}

// A pass whose every rule has a hand-written matcher (shield_numbers.hpp) runs on them.
void ShieldEngine::use_number_matchers(Pass& pass) const {
  std::vector<numbers::Shape> shapes;
  for (std::size_t index : pass.rules) {
    const Rule& rule = rules_[index];
    numbers::Shape shape = numbers::shape_of(rule.pattern);
    if (shape == numbers::Shape::kNone || rule.trigger_re) return;
    shapes.push_back(shape);
  }
  if (shapes.size() < 16) pass.numbers = numbers::Scanner(std::move(shapes));
}

// find_regex for a pass of number rules, with the hand-written matchers in place of the
// pass's alternation and of each rule's anchored match: the same candidates, tried by the
// same rules in the same order, decided by the same validators.
std::size_t ShieldEngine::find_numbers(std::string_view text, const Pass& pass, std::vector<Finding>& out,
                                       std::size_t from, std::size_t until, std::size_t open_at,
                                       long& phone_spent, const numbers::FoldedView* view,
                                       std::size_t base) const {
  const re2::StringPiece whole(text.data(), text.size());
  const std::size_t size = text.size();
  auto open = [&](std::size_t reach) {
    return open_at != std::string_view::npos && reach + kLookahead > open_at;
  };
  numbers::Match m;
  numbers::Scanner::Cursor cursor;
  std::size_t pos = from;
  // A stop before a phone number is before the prefix its span takes in (phone_prefix_start).
  std::size_t last_end = from;  // the end of the pass's last finding (from: none yet)
  auto stop_before = [&](std::size_t m0) { return pass.phones ? phone_prefix_start(text, m0, last_end) : m0; };
  while (pos < size) {
    // The leftmost start of any rule's match, and the end of the first rule's match there.
    std::size_t which = 0;
    const std::size_t m0 = pass.numbers.find_first(text, pos, m, which, cursor);
    if (m0 == std::string_view::npos) break;
    const std::size_t m1 = m.end;
    const numbers::Match leftmost = m;
    if (m0 >= until) return std::max(pos, until);
    if (open(m1)) return stop_before(m0);
    const unsigned char first = static_cast<unsigned char>(text[m0]);
    bool found = false;
    std::size_t next = m0 + 1;
    const long spent_before = phone_spent;
    for (std::size_t k = 0; k < pass.rules.size(); ++k) {
      const Rule& rule = rules_[pass.rules[k]];
      if (!rule.first.test(first)) continue;
      if (open(m0 + rule.reach - kLookahead)) {
        phone_spent = spent_before;
        return stop_before(m0);
      }
      // The rules before the first that matches here do not match; that one's match is known.
      if (k < which) continue;
      if (k == which) m = leftmost;
      else if (!numbers::match_at(pass.numbers[k], text, m0, m)) continue;
      if (m.span_end == m.span_begin) continue;
      std::size_t b = m.span_begin, e = m.span_end;
      bool ok = accepts(rule, text, b, e, phone_spent, base + (view != nullptr ? view->original(b) : b));
      if (!ok) continue;
      if (rule.type == kPhone) b = phone_prefix_start(text, b, last_end);
      int type = rule.type;
      if (b > m0) refine_value(text, whole, pass.rules[k], b, e, type);
      out.push_back({b, e, type});
      last_end = e;
      next = e > m0 ? e : m0 + 1;
      found = true;
      break;
    }
    if (!found && pass.addresses) {
      // As find_regex: no address starts inside a refused run of hex digits, colons and dots.
      const std::size_t run = address_run_end(text, m0);
      if (run == size && open(run)) {
        phone_spent = spent_before;
        return stop_before(m0);
      }
      if (run > next) next = run;
    }
    while (next < size && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    pos = next;
  }
  return std::max(pos, std::min(until, size));
}

// The pass over the view from where `from` is in it; the findings, the refused values'
// ends and where the pass stops go back to offsets of `text`. A position inside a folded
// character (a prefix cut inside one) counts from the character's end.
std::size_t ShieldEngine::find_folded(std::string_view text, const Pass& pass, const numbers::FoldedView& view,
                                      std::vector<Finding>& out, std::size_t from, std::size_t until,
                                      std::size_t open_at, long& phone_spent, Refused& refused,
                                      std::size_t base) const {
  constexpr std::size_t npos = std::string_view::npos;
  auto in = [&](std::size_t o) { return o == npos ? npos : view.folded(o); };
  std::vector<std::size_t> given = refused.end;
  for (std::size_t& e : refused.end) e = view.folded(e);
  const std::vector<std::size_t> mapped = refused.end;
  const std::size_t first = out.size();
  const std::size_t next = find_regex(view.text(), pass, out, in(from), in(until), in(open_at), phone_spent,
                                      refused, &view, base);
  for (std::size_t k = first; k < out.size(); ++k) {
    out[k].begin = view.original(out[k].begin);
    out[k].end = view.original(out[k].end);
  }
  for (std::size_t k = 0; k < refused.end.size(); ++k)
    refused.end[k] = k < mapped.size() && refused.end[k] == mapped[k] ? given[k] : view.original(refused.end[k]);
  return std::min(view.original(next), text.size());
}

std::vector<std::string_view> ShieldEngine::pass_patterns(std::size_t pass) const {
  std::vector<std::string_view> out;
  for (std::size_t index : passes_[pass].rules) {
    const Rule& rule = rules_[index];
    out.emplace_back(rule.trigger.empty() || rule.derived_trigger ? rule.pattern : rule.trigger);
  }
  return out;
}

void ShieldEngine::find_keys(std::string_view text, std::size_t from, std::vector<Finding>& out) const {
  if (private_keys_) find_private_keys(text, out, from);
}

bool ShieldEngine::manifest_declares_secret(std::string_view one) noexcept {
  std::size_t kind = find_from(one, "kind: Secret", 0);
  return kind != std::string_view::npos &&
         (kind + 12 == one.size() || one[kind + 12] == '\n' || one[kind + 12] == '\r' || one[kind + 12] == ' ');
}

// Kubernetes Secret manifests: the values of the keys indented under "data:" or
// "stringData:" in a text that declares "kind: Secret". One pass over the lines.
void ShieldEngine::find_manifest_secrets(std::string_view text, std::vector<Finding>& out) const {
  if (find_from(text, "kind: Secret", 0) == std::string_view::npos) return;
  // Each YAML document ("---" between them) is a manifest of its own.
  std::size_t doc = 0;
  while (doc < text.size()) {
    std::size_t sep = find_from(text, "\n---", doc);
    std::size_t doc_end = sep == std::string_view::npos ? text.size() : sep + 1;
    int block_indent = -1;
    if (manifest_declares_secret(text.substr(doc, doc_end - doc)))
      find_manifest_values(text, doc, doc_end, out, block_indent);
    doc = sep == std::string_view::npos ? text.size() : sep + 4;
  }
}

// Whether `v` opens a YAML block scalar: "|" or ">" with optional chomping and
// indentation indicators ("|-", ">+", "|2"), then nothing but a comment.
bool block_scalar(std::string_view v) noexcept {
  if (v.empty() || (v[0] != '|' && v[0] != '>')) return false;
  std::size_t i = 1;
  while (i < v.size() && i < 3 && (v[i] == '-' || v[i] == '+' || (v[i] >= '1' && v[i] <= '9'))) ++i;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  return i == v.size() || v[i] == '#';
}

// The values under data: / stringData: in text[from, to). `state` carries, from one piece
// of lines to the next, the indentation of the data: line while inside its block (-1:
// outside), and in its bits from 12 on, one more than the indentation of the key whose
// block scalar ("password: |" and its indented lines) is open (0: none).
void ShieldEngine::find_manifest_values(std::string_view text, std::size_t from, std::size_t to,
                                        std::vector<Finding>& out, int& state) const {
  constexpr int kIndentBits = 12, kIndentMax = (1 << kIndentBits) - 1;
  text = text.substr(0, to);
  int block_indent = state < 0 ? -1 : state & kIndentMax;
  int scalar_key = state < 0 ? 0 : state >> kIndentBits;  // key indentation + 1 of an open block scalar
  std::size_t at = from;
  while (at < text.size()) {
    std::size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(at, eol - at);
    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    std::string_view body = line.substr(indent);
    while (!body.empty() && (body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
    const int depth = static_cast<int>(std::min<std::size_t>(indent, kIndentMax));
    if (scalar_key > 0 && !body.empty()) {
      if (depth >= scalar_key) {
        // A line of the block scalar's value: redacted whole, joined to the line before.
        const std::size_t b = at + indent, e = b + body.size();
        if (!out.empty() && out.back().type == kSecret && out.back().end < b &&
            text.substr(out.back().end, b - out.back().end).find_first_not_of(" \r\n") == std::string_view::npos)
          out.back().end = e;
        else
          out.push_back({b, e, kSecret});
        at = eol + 1;
        continue;
      }
      scalar_key = 0;
    }
    if (block_indent >= 0 && !body.empty() && depth <= block_indent) block_indent = -1;
    if (block_indent < 0) {
      if (body == "data:" || body == "stringData:") block_indent = depth;
    } else if (!body.empty() && body[0] != '#') {
      std::size_t colon = body.find(": ");
      if (colon != std::string_view::npos) {
        std::size_t v = colon + 2;
        while (v < body.size() && body[v] == ' ') ++v;
        std::size_t b = at + indent + v, e = at + indent + body.size();
        if (block_scalar(text.substr(b, e - b))) {
          scalar_key = depth + 1;
        } else {
          if ((text[b] == '"' || text[b] == '\'') && e > b + 1 && text[e - 1] == text[b]) {
            ++b;
            --e;
          }
          if (e > b && !templated_value(text.substr(b, e - b))) out.push_back({b, e, kSecret});
        }
      }
    }
    at = eol + 1;
  }
  state = block_indent < 0 ? -1 : block_indent | (scalar_key << kIndentBits);
}

// Each pass's findings are in order and apart; across passes the one that starts first
// wins, and at the same start the earlier pass (keys before assignments before addresses
// before numbers).
void ShieldEngine::merge_passes(const std::vector<std::vector<Finding>>& findings, std::vector<Finding>& out) {
  std::vector<Finding> all;
  for (const std::vector<Finding>& one : findings) all.insert(all.end(), one.begin(), one.end());
  std::stable_sort(all.begin(), all.end(), [](const Finding& a, const Finding& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Finding& f = all[i];
    if (!out.empty() && f.begin < out.back().end) continue;
    if (f.type != kUrl) {
      out.push_back(f);
      continue;
    }
    // A URL that carries a key, a credential or an IP address: that keeps its own type and
    // the rest of the URL around it stays redacted as URL.
    std::size_t at = f.begin;
    for (std::size_t k = i + 1; k < all.size() && all[k].begin < f.end; ++k) {
      const Finding& inner = all[k];
      if (inner.end > f.end || inner.begin < at || inner.type == kUrl || inner.type == kEmail ||
          inner.type == kPhone)
        continue;
      if (inner.begin > at) out.push_back({at, inner.begin, kUrl});
      out.push_back(inner);
      at = inner.end;
    }
    if (at < f.end) out.push_back({at, f.end, kUrl});
  }
}

void ShieldEngine::find(std::string_view text, std::vector<Finding>& out) const {
  out.clear();
  std::vector<Finding> keys;
  if (private_keys_) find_private_keys(text, keys);
  if (manifests_) {
    std::vector<Finding> manifest;
    find_manifest_secrets(text, manifest);
    if (!manifest.empty()) {
      keys.insert(keys.end(), manifest.begin(), manifest.end());
      std::sort(keys.begin(), keys.end(), [](const Finding& a, const Finding& b) { return a.begin < b.begin; });
      std::vector<Finding> kept;
      for (const Finding& f : keys)
        if (kept.empty() || f.begin >= kept.back().end) kept.push_back(f);
      keys.swap(kept);
    }
  }
  if (passes_.size() == 1) {
    long phone_spent = 0;
    Refused refused;
    find_regex(text, passes_[0], out, 0, std::string_view::npos, std::string_view::npos, phone_spent, refused);
  } else if (!passes_.empty()) {
    std::vector<std::vector<Finding>> each(passes_.size());
    for (std::size_t p = 0; p < passes_.size(); ++p) {
      long phone_spent = 0;
      Refused refused;
      find_regex(text, passes_[p], each[p], 0, std::string_view::npos, std::string_view::npos, phone_spent,
                 refused);
    }
    merge_passes(each, out);
  }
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
