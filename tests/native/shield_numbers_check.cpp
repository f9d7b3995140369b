// Differential check of the shield's hand-written number matchers: on generated texts full
// of digit groups, separators (typographic ones too), phone, card, SSN, IBAN and address
// shapes, an engine that runs them and one that runs the RE2 rules they stand for must
// agree on find() and on every step of find_pass (findings, where each step stops, the
// phone budget left); and the number pass must find over a text what it finds over the
// text with its typographic forms folded to ASCII by a twin here.
//   shield_numbers_check SEED COUNT   prints the first disagreement and exits 1, else 0.
//   shield_numbers_check --file FILE  the same for the texts of FILE, separated by NUL bytes.
#include "guards_shield.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

using zelq::guards::Finding;
using zelq::guards::ShieldBuildError;
using zelq::guards::ShieldConfig;
using zelq::guards::ShieldEngine;

namespace {

const char* const kPieces[] = {
    " ", " ", " ", "-", "-", ".", ".", "(", ")", "+", ":", "::", "\t", "\n", ",", "/", "#", "_", "=",
    "x", "ext", "ext.", "extension", "Ext ", " x", "ssn", "SSN: ", "Social Security No. ", "social security number ",
    "ss#", "no.", "number", "ſsn ", "ſ", "K", "é", "a", "f", "ffff", "AbC", "Z",
    "DE", "GB", "de", "FR76", "DE89 3704 0044 0532 0130 00", "GB29NWBK60161331926819", "NL91ABNA0417164300",
    "4111 1111 1111 1111", "4111-1111-1111-1111", "5500005555555559", "378282246310005", "6011111111111117",
    "123-45-6789", "078 05 1120", "219.09.9999", "123456789", "536-904399", "53690-4399", "00442079460958", "0090532123456712", "00x",
    "192.168.0.1", "10.0.0.255", "256.1.1.1", "1.2.3.4.5", "2001:db8::1", "::1", "fe80::1%", "::ffff:10.0.0.1",
    "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "a:b:c", "1:2:3:4:5:6:7.8.9.0",
    "1:2:3:4:5:6:7:1.2.3.4", "::1:2:3:4:5:6:1.2.3.4", "a:b:c:d:e:f:0:1:2", ":::", "1::2::3", "1:2:3:4:5:6:7::", "2001:db8:122:344:c0:2:2100::",
    "+1 415-555-2671", "+44 20 7946 0958", "+49 (0)30 123456", "+1", "+12", "(020) 7946 0958", "(555) 123-4567",
    "1 (312) 515-2239", "[312] 515-2239", "[0", "]", "0532 123 45 67", "555.123.4567", "1-800-555-0199", "030 1234567", "x623" " / ", "030 / 123 456 78", "089 / 12 34 56 78", " // ", "/ -",
    "8(916)1234567", "1(312)515-2239", "8(", "1(", " - ", "312 - 515 - 2239", " - (", "12 - 34 - 56 - 78 - 90", "4111.1111.1111.1111", "5555.5555.5555.4444.", "1234.5678.9012.34567", "  ", "4111  1111  1111  1111", "DE89  3704  0044  0532  0130  00",
    "phone ", "call ", "Tel: ", "order ", "ref. ", "version ", "v", "part ", "IMEI ",
    // typographic spaces, dashes and full-width forms, and a cut sequence
    "\xc2\xa0", "\xe2\x80\xaf", "\xe2\x80\x89", "\xe2\x80\x87", "\xe3\x80\x80", "\xe2\x80\x93", "\xe2\x80\x94",
    "\xe2\x80\x91", "\xe2\x88\x92", "\xef\xbc\x8b", "\xef\xbc\x88", "\xef\xbc\x89", "\xef\xbc\x8e", "\xef\xbc\x93",
    "\xe2\x80", "\xe2\x80\x8b", "\xc2\xb7", "\xd9\xa5", "\xdb\xb3", "\xe0\xa5\xa9", "\xd9\xaa", "\xe0\xa5\xa4",
    "\xd9", "4111\xc2\xa0" "1111\xc2\xa0" "1111\xc2\xa0" "1111",
    "06\xe2\x80\xaf" "12\xe2\x80\xaf" "34\xe2\x80\xaf" "56\xe2\x80\xaf" "78", "123\xe2\x80\x91" "45\xe2\x80\x91" "6789",
    "DE89\xe2\x80\x89" "3704\xe2\x80\x89" "0044\xe2\x80\x89" "0532\xe2\x80\x89" "0130\xe2\x80\x89" "00",
};

// The typographic forms the number pass reads as ASCII, by code point: the twin the
// engine's folding is checked against.
char ascii_form(char32_t c) {
  if (c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) return ' ';
  if ((c >= 0x2010 && c <= 0x2014) || c == 0x2212 || c == 0xFE63 || c == 0xFF0D) return '-';
  if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
  if (c >= 0x0660 && c <= 0x0669) return static_cast<char>('0' + (c - 0x0660));
  if (c >= 0x06F0 && c <= 0x06F9) return static_cast<char>('0' + (c - 0x06F0));
  if (c >= 0x0966 && c <= 0x096F) return static_cast<char>('0' + (c - 0x0966));
  switch (c) {
    case 0xFF08: return '(';
    case 0xFF09: return ')';
    case 0xFF0B: return '+';
    case 0xFF0E: return '.';
    default: return 0;
  }
}

// `text` with those forms replaced, and for each byte of the result the offset of the
// character it comes from (one more entry: the text's end).
std::string fold_twin(const std::string& text, std::vector<std::size_t>& from) {
  std::string out;
  from.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    std::size_t len = 1;
    char32_t c = b(0);
    if (b(0) >= 0xC2 && b(0) < 0xE0 && i + 1 < text.size() && (b(1) & 0xC0) == 0x80) {
      len = 2;
      c = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    } else if (b(0) >= 0xE0 && b(0) < 0xF0 && i + 2 < text.size() && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
      len = 3;
      c = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    }
    const char a = len > 1 ? ascii_form(c) : 0;
    if (a != 0) {
      from.push_back(i);
      out.push_back(a);
    } else {
      for (std::size_t k = 0; k < len; ++k) {
        from.push_back(i + k);
        out.push_back(text[i + k]);
      }
    }
    i += len;
  }
  from.push_back(text.size());
  return out;
}

void digits(std::mt19937& rng, std::string& out, int n) {
  const bool wide = rng() % 12 == 0;  // full-width or Arabic-Indic digits, some of them
  const bool arabic = rng() % 3 == 0;
  for (int i = 0; i < n; ++i) {
    const char d = static_cast<char>('0' + rng() % 10);
    if (wide && arabic && rng() % 2 == 0) {
      out += "\xd9";
      out.push_back(static_cast<char>(0xA0 + (d - '0')));
    } else if (wide && rng() % 2 == 0) {
      out += "\xef\xbc";
      out.push_back(static_cast<char>(0x90 + (d - '0')));
    } else {
      out.push_back(d);
    }
  }
}

// Groups of digits or hex digits joined by one kind of joiner, some in brackets: the
// shapes of phone, card and address candidates, near their length limits.
void groups(std::mt19937& rng, std::string& out) {
  static const char* const kJoiners[] = {" ", "-", ".", ":", "  ", ". ", "- ", "::", "", "\t", "/",
                                         "\xc2\xa0", "\xe2\x80\xaf", "\xe2\x80\x93", "\xe3\x80\x80"};
  static const char kHex[] = "0123456789abcdefABCDEF";
  const char* joiner = kJoiners[rng() % (sizeof kJoiners / sizeof kJoiners[0])];
  const bool hex = rng() % 4 == 0;
  const int n = 1 + static_cast<int>(rng() % 9);
  for (int g = 0; g < n; ++g) {
    if (g > 0) out += rng() % 8 == 0 ? kJoiners[rng() % 4] : joiner;
    const bool bracket = rng() % 10 == 0;
    if (bracket) out.push_back('(');
    const int len = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < len; ++i) out.push_back(hex ? kHex[rng() % 22] : static_cast<char>('0' + rng() % 10));
    if (bracket || rng() % 25 == 0) out.push_back(')');
  }
}

std::string make_text(std::mt19937& rng) {
  std::string t;
  const int pieces = 1 + static_cast<int>(rng() % 40);
  for (int i = 0; i < pieces; ++i) {
    switch (rng() % 5) {
      case 0: case 1: digits(rng, t, 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 20 : 5))); break;
      case 2: groups(rng, t); break;
      default: t += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return t;
}

std::string shown(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') o.push_back('\\');
    if (c >= 0x20 && c < 0x7F) {
      o.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      o += buf;
    }
  }
  return o;
}

std::string listed(const std::vector<Finding>& fs) {
  std::string o;
  for (const Finding& f : fs) o += "[" + std::to_string(f.begin) + "," + std::to_string(f.end) + ") " + std::to_string(f.type) + "; ";
  return o;
}

bool same(const std::vector<Finding>& a, const std::vector<Finding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].begin != b[i].begin || a[i].end != b[i].end || a[i].type != b[i].type) return false;
  return true;
}

std::unique_ptr<ShieldEngine> build(bool native) {
  ShieldConfig config;
  config.native_numbers = native;
  ShieldBuildError error;
  auto engine = ShieldEngine::create(config, &error);
  if (!engine) {
    std::fprintf(stderr, "the engine does not build: %s\n", error.detail.c_str());
    std::exit(2);
  }
  return engine;
}

int differ(const std::string& text, const char* what, const std::string& detail) {
  std::printf("disagreement in %s on \"%s\": %s\n", what, shown(text).c_str(), detail.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> given;
  if (argc > 2 && std::string(argv[1]) == "--file") {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string one;
    std::istringstream parts(all.str());
    while (std::getline(parts, one, '\0')) given.push_back(one);
  }
  const bool from_file = !given.empty();
  const unsigned seed = argc > 1 && !from_file ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
  const long count = from_file ? static_cast<long>(given.size()) : argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
  const auto native = build(true), reference = build(false);
  // Every rule of the number and address passes has its matcher: a rule whose pattern no
  // matcher stands for would send the pass back to RE2 without a word.
  int matched_passes = 0;
  for (std::size_t p = 0; p < native->pass_count(); ++p) {
    std::size_t known = 0;
    const auto patterns = native->pass_patterns(p);
    for (std::string_view pattern : patterns) known += zelq::guards::numbers::shape_of(pattern) != zelq::guards::numbers::Shape::kNone;
    if (known > 0 && known < patterns.size()) {
      std::printf("pass %zu has %zu rules without a hand-written matcher\n", p, patterns.size() - known);
      return 1;
    }
    matched_passes += known > 0;
  }
  if (matched_passes != 2) {
    std::printf("%d passes run on hand-written matchers, not the 2 of numbers and addresses\n", matched_passes);
    return 1;
  }
  std::size_t number_pass = native->pass_count();
  for (std::size_t p = 0; p < native->pass_count(); ++p)
    for (std::string_view pattern : native->pass_patterns(p))
      if (zelq::guards::numbers::shape_of(pattern) == zelq::guards::numbers::Shape::kCard) number_pass = p;
  if (number_pass == native->pass_count()) {
    std::printf("no pass holds the card rule\n");
    return 1;
  }
  std::mt19937 rng(seed);
  std::vector<Finding> a, b;
  std::vector<std::size_t> from;
  for (long n = 0; n < count; ++n) {
    const std::string text = from_file ? given[static_cast<std::size_t>(n)] : make_text(rng);
    native->find(text, a);
    reference->find(text, b);
    if (!same(a, b)) return differ(text, "find", "native " + listed(a) + " RE2 " + listed(b));
    // The number pass reads the typographic forms as ASCII: over the text it finds what it
    // finds over the twin's folding, on the original characters.
    const std::string folded = fold_twin(text, from);
    for (std::size_t i = 0; i < folded.size(); ++i) {
      char ascii = 0;
      if (zelq::guards::numbers::folded_form(reinterpret_cast<const unsigned char*>(folded.data()) + i,
                                             folded.size() - i, ascii) != 0)
        return differ(text, "folding", "the engine folds a form the twin keeps at " + std::to_string(i));
    }
    for (const ShieldEngine* engine : {native.get(), reference.get()}) {
      long spent_a = 0, spent_b = 0;
      ShieldEngine::Refused refused_a, refused_b;
      a.clear();
      b.clear();
      engine->find_pass(number_pass, text, 0, std::string::npos, std::string::npos, spent_a, refused_a, a);
      engine->find_pass(number_pass, folded, 0, std::string::npos, std::string::npos, spent_b, refused_b, b);
      for (Finding& f : b) f = {from[f.begin], from[f.end], f.type};
      if (!same(a, b) || spent_a != spent_b)
        return differ(text, engine == native.get() ? "folding (matchers)" : "folding (RE2)",
                      "text " + listed(a) + " folded " + listed(b));
    }
    // The stream's steps: a prefix of the text whose end is open, cut at `until`, from
    // where the last step stopped, with a random phone budget.
    const std::size_t cut = rng() % (text.size() + 1);
    const std::string prefix = text.substr(0, cut);
    const bool final = rng() % 3 == 0;
    const std::size_t open_at = final ? std::string::npos : prefix.size();
    const long budget = static_cast<long>(rng() % 4 == 0 ? 0 : rng() % 60);
    for (std::size_t p = 0; p < native->pass_count(); ++p) {
      if (zelq::guards::numbers::shape_of(native->pass_patterns(p).front()) == zelq::guards::numbers::Shape::kNone)
        continue;  // a pass both engines run on RE2
      std::size_t at_a = 0, at_b = 0;
      long budget_a = budget, budget_b = budget;
      zelq::guards::ShieldEngine::Refused refused_a, refused_b;  // carried across the steps, as a stream does
      for (int step = 0; step < 64 && at_a < prefix.size(); ++step) {
        const std::size_t until = at_a + 1 + rng() % (prefix.size() - at_a + 1);
        a.clear();
        b.clear();
        at_a = native->find_pass(p, prefix, at_a, until, open_at, budget_a, refused_a, a);
        at_b = reference->find_pass(p, prefix, at_b, until, open_at, budget_b, refused_b, b);
        if (at_a != at_b || budget_a != budget_b || !same(a, b))
          return differ(prefix, "find_pass",
                        "pass " + std::to_string(p) + " until " + std::to_string(until) + " open_at " +
                            (final ? std::string("none") : std::to_string(open_at)) + ": native stops at " +
                            std::to_string(at_a) + " budget " + std::to_string(budget_a) + " " + listed(a) +
                            "; RE2 stops at " + std::to_string(at_b) + " budget " + std::to_string(budget_b) + " " +
                            listed(b));
        if (at_a < until) break;  // held open: the stream waits for more text
      }
    }
  }
  std::printf("%ld texts agree\n", count);
  return 0;
}
