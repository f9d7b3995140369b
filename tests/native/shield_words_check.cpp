// Differential check of the shield's hand-written e-mail, assignment, curl and query matchers: at every
// position of generated texts full of secret-ish names, suffixes, quotes, operators, blank
// runs, values near their caps, e-mail local parts, labels and top-level domains near
// theirs, case mixes, folded letters and other UTF-8 (cut and stray bytes too), each
// matcher must give what the rule's RE2 pattern gives anchored there, called as the engine
// calls it: whether it matches, where, and which group with which span. An engine on the
// matchers and one on RE2 must then give the same findings.
//   shield_words_check SEED COUNT   prints the first disagreement and exits 1, else
//                                   "COUNT texts agree" and how many matches it compared.
//   shield_words_check --file FILE  the same for the texts of FILE, separated by NUL bytes.
#include "guards_shield.hpp"
#include "shield_words.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using zelq::guards::Finding;
using zelq::guards::ShieldBuildError;
using zelq::guards::ShieldConfig;
using zelq::guards::ShieldEngine;
namespace words = zelq::guards::words;

namespace {

const char* const kPieces[] = {
    // names, their case mixes and folded letters, and near misses
    "password", "PASSWORD", "Password", "pa\xc5\xbf\xc5\xbfword", "passwd", "passphrase", "pwd", "PWD", "secret",
    "Secret", "SECRET", "secret_key", "secret key", "secret.key", "secret-key", "secretkey", "api_key", "apiKey",
    "api-token", "api secret", "apikey", "API.KEY", "access_token", "accessKey", "access key", "auth_token",
    "authtoken", "token", "Token", "TOKEN", "to\xe2\x84\xaa" "en", "client_secret", "private key", "credentials",
    "credential", "creds", "session_token", "session.key", "sessionsecret", "bearer token", "refresh_token",
    "signing-key", "encryption_key", "pass", "_pass", ".pass", "-pass", "mavenPassword", "githubToken",
    "mySecret", "passw", "passwor", "tok", "secre", "api_", "session_", "x", "db", "DB_", "my", "_", ".", "-",
    // suffixes
    "_id", "_url", ".prod", "-a1b2", "_ENDPOINT", "_\xe2\x84\xaa", "_\xc5\xbf", "_abcdefghijklmnopqrstuvwx",
    "_abcdefghijklmnopqrstuvwxy", "_1", "__", "_-",
    // quotes and operators
    "\"", "'", "\"\"", "''", "=", "=", "==", "===", "====", "!=", "!==", "!===", "=>", ":=", ":", "::", "=:",
    " is ", " was ", " IS ", " Wa\xc5\xbf ", " i\xc5\xbf ", " is", "is ", "\tis\t",
    // blank runs around the caps
    " ", "  ", "\t", "                ", "                 ", " \t \t \t \t \t \t \t \t ",
    // values and what ends them
    "hunter2", "s3cr3tValue123", "x", "$", "${DB_PASSWORD:-hunter2}", ",", ";", "&", "\n", "\r\n", "\f", "\v",
    "#", "<", ">", "}", "}}", "%", "+", "/", "\\", "`", "(", ")", "[", "]",
    // e-mail parts: local parts, labels, top-level domains and what ends them
    "@", "@", "a@b.", "jane.doe", "jane.doe@example.com", "o'brien", "x+tag", "a%b", "a-", "-a", "a@", "@b",
    "example", "example.", "co.", "co", "com", "c", "uk", "b", "b-", "-b", "b-c", "1", "a1", "x_", "9",
    "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk",
    "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl",
    "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxy", "a.b.c.d.e.f.g.h.i.", "icon@2x.png",
    "user@mail.example.com", "user@host.c0m", "user@sub.host.io_", "@@",
    // other UTF-8, cut sequences and stray bytes
    "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xe2\x80\x8b", "\xc2\xa0", "\x80", "\xbf", "\xc0\xaf",
    "\xc1\xbf", "\xc2", "\xe2\x80", "\xf0\x9f\x98", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
    "\xed\xa0\x80", "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xff",
    // the gated rules' openings and near misses
    "://", "https", "ftp:", "a+b.c-d", ":/", "-u", "-U", "--user", "--proxy-user", "--auth", "-p", "-P", "--password",
    "-pass", "-passin", "-passout", "--pwd", "--Pwd", "--", "psexec", "PsExec64.exe", "p\xc5\xbf" "exec",
    "--oauth2-bearer", "--OAuth2-Bearer", "key", "keys", "\xe2\x84\xaa" "ey", "auth", "access", "cred\xc5\xbf",
    "|", ">", "|-", ">+", "passcode", "passwort", "api key", "api-key", " to ", " will be ", " are ",
    "\n  line one\n  line two", "machine", "login",
};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// Runs that reach the counted repetitions' caps: values of 510..514 characters (ASCII or
// two-byte), local parts and labels of 62..65, suffix words of 23..25.
std::string long_run(std::mt19937& rng) {
  static const char* const kUnits[] = {"a", "Z", "7", "\xc3\xa9", "-", "\xe4\xb8\xad"};
  const char* unit = kUnits[rng() % 6];
  static const std::size_t kLengths[] = {510, 511, 512, 513, 514, 62, 63, 64, 65, 23, 24, 25, 60, 61};
  std::size_t n = kLengths[rng() % 14];
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A piece from kPieces[from, to).
std::string piece(std::mt19937& rng, std::size_t from, std::size_t to) {
  return kPieces[from + rng() % (to - from)];
}

// Where each kind of piece starts in kPieces.
std::size_t first_of(const char* p) {
  for (std::size_t i = 0; i < kPieceCount; ++i)
    if (std::string(kPieces[i]) == p) return i;
  return 0;
}

// Mostly the rules' own structure, each part drawn from its kind of pieces (a near miss
// now and then from any kind): name, suffixes, quote, operator, blanks and value; or
// local part, '@', labels and top-level domain.
std::string structured(std::mt19937& rng) {
  static const std::size_t names = 0, suffixes = first_of("_id"), operators = first_of("\""),
                           blanks = first_of(" "), values = first_of("hunter2"), email = first_of("@"),
                           other = first_of("\xc3\xa9");
  auto part = [&](std::size_t from, std::size_t to) {
    const unsigned r = rng() % 100;
    if (r < 4) return long_run(rng);
    if (r < 8) return std::string(kPieces[rng() % kPieceCount]);
    if (r < 10) return std::string();
    return piece(rng, from, to);
  };
  std::string t;
  if (rng() % 2 == 0) {
    t += part(names, suffixes);
    for (unsigned k = rng() % 6; k-- > 0;) t += part(suffixes, operators);
    if (rng() % 3 == 0) t += rng() % 2 ? "\"" : "'";
    if (rng() % 2) t += part(blanks, values);
    t += part(operators, blanks);
    if (rng() % 2) t += part(blanks, values);
    for (unsigned k = 1 + rng() % 3; k-- > 0;) t += part(values, other);
  } else {
    t += part(email, other);
    t += "@";
    for (unsigned k = 1 + rng() % 10; k-- > 0;) {
      t += part(email, other);
      if (rng() % 4) t += ".";
    }
    t += part(email, other);
  }
  return t;
}

// The openings of the other rules of the assignments' pass, whose gates are checked:
// a part from each list in turn, the blank runs around their caps.
std::string gated_opening(std::mt19937& rng) {
  static const std::vector<std::vector<std::string>> kForms[] = {
      {{"", " ", "_", "-", "x"}, {"key", "keys", "KEYS", "auth", "creds", "access", "ke", "accessKey"},
       {"", "\"", "'"}, {"", " ", "\t", "                ", "                 "}, {"=", ":", "=>", ":=", "-"},
       {"", "  "}, {"abcdefghijklmnopqrstuvwxyz", "\"abcdefghijklmnopqrstuvwxyz0123\"", "short"}},
      {{"password", "secret_key", "api_token", "Token", "x"}, {"", "_prod", ".a1"}, {"", "\"", "'"},
       {"", " ", "                ", "                 "}, {":", "=", ""},
       {" ", "\t", "                ", "                 ", ""}, {"|", ">", "|-", ">2", "x"}, {"", " # c"},
       {"\n  line", "\r\n\tline", "\n", "\nline"}},
      {{"h", "https", "git+ssh", "a.b-c", "abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwxyzabc",
        "abcdefghijklmnopqrstuvwxyzabcde", "9x"},
       {"://", ":/", "//"}, {"user", "", "a@b"}, {":", ""}, {"pa55", ""}, {"@", "@host", ""}},
      {{"-u", "--user", "--proxy-user", "--auth", "-U", "--users", "--author"}, {"", " ", "=", "  "}, {"", "\"", "'"},
       {"admin", "a:b", "", std::string(63, 'u'), std::string(64, 'u'), std::string(65, 'u'),
        std::string(63, 'u') + "\xc3\xa9"},
       {":", ""}, {"pw", "", " x"}},
      {{"-", "--", "---", " -"}, {"password", "Passwd", "pass", "pwd", "PWD", "passin", "passout", "p", "x"},
       {" ", "=", "\t", "    ", "     ", ""}, {"secret", "\"quoted\"", "'q'", "-x"}},
      {{"psexec", "PSEXEC64", "p\xc5\xbf" "exec", "psexe"}, {"", "64", ".exe"}, {" ", "\t"},
       {"\\\\host", "x y"}, {" -p ", " -p\t", "-p "}, {"secret", "\"q\""}},
      {{"?", "&", ";", "/"}, {"token", "TOKEN", "id_token", "sessionid", "session", "sig", "signature", "to\xe2\x84\xaa" "en",
        "x-amz-security-token", "key", "tok", "code"},
       {"=", "==", ""}, {"abc", "abcd", "$x", "a\xc3\xa9" "b", std::string(999, 'v'), std::string(1000, 'v'),
        std::string(1001, 'v'), std::string(998, 'v') + "\xe4\xb8\xad\xe4\xb8\xad"},
       {"", "&", "#", "<", " ", "'"}},
      {{"--oauth2-bearer", "--OAUTH2-BEARER", "--oauth2-beare", "-oauth2-bearer"}, {" ", "=", ""},
       {"", "\""}, {"abcdefgh123", "short"}},
      {{"password", "passcode", "passphrase", "passwort", "secret", "token", "apikey", "api key", "api_key",
        "api-key", "api  key", "pa\xc5\xbf\xc5\xbfword"},
       {" ", "\t", "  ", "", "=", " for the admin account"}, {"is ", "was ", "to ", "\"", "will be ", ""},
       {"Xy7!kq29Lm", "abc", "\"Hx92!mQz\""}},
  };
  const auto& form = kForms[rng() % (sizeof kForms / sizeof kForms[0])];
  std::string t;
  for (const auto& choices : form) t += choices[rng() % choices.size()];
  return t;
}

std::string make_text(std::mt19937& rng) {
  std::string t;
  const std::size_t pieces = 1 + rng() % 24;
  for (std::size_t i = 0; i < pieces; ++i) {
    const unsigned r = rng() % 100;
    if (r < 6) t += long_run(rng);
    else if (r < 10) t.push_back(static_cast<char>(rng() % 256));
    else if (r < 30) t += structured(rng);
    else if (r < 45) t += gated_opening(rng);
    else t += kPieces[rng() % kPieceCount];
  }
  return t;
}

struct Rule {
  words::Shape shape;
  std::unique_ptr<RE2> re;
  std::size_t reach;
};

std::string show(const std::string& text, std::size_t at) {
  std::string out;
  for (std::size_t i = at; i < text.size() && i < at + 80; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

long long compared = 0, gated_matches = 0;

struct Gated {
  words::Gate gate;
  std::unique_ptr<RE2> re;
  std::size_t reach;
  std::string name;
};

// Every position of `text`, each gated rule: where its gate is shut, RE2 finds no match.
bool gates_hold(const std::vector<Gated>& gated, const std::string& text) {
  const re2::StringPiece whole(text.data(), text.size());
  for (const Gated& g : gated)
    for (std::size_t at = 0; at <= text.size(); ++at) {
      if (words::may_match(g.gate, text, at)) {
        gated_matches += g.re->Match(whole, at, std::min(text.size(), at + g.reach), RE2::ANCHOR_START, nullptr, 0);
        continue;
      }
      if (g.re->Match(whole, at, std::min(text.size(), at + g.reach), RE2::ANCHOR_START, nullptr, 0)) {
        std::printf("the gate of %s is shut at %zu where it matches: %s\n", g.name.c_str(), at, show(text, at).c_str());
        return false;
      }
    }
  return true;
}

// Every position of `text`, each rule: the matcher against the anchored RE2 match.
bool agree_at_every_position(const std::vector<Rule>& rules, const std::string& text) {
  const re2::StringPiece whole(text.data(), text.size());
  for (const Rule& rule : rules) {
    const int groups = rule.re->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> g(static_cast<std::size_t>(groups) + 1);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      const std::size_t stop = std::min(text.size(), at + rule.reach);
      std::fill(g.begin(), g.end(), re2::StringPiece());
      const bool want = rule.re->Match(whole, at, stop, RE2::ANCHOR_START, g.data(), groups + 1);
      words::Match m;
      const bool got = words::match_at(rule.shape, text, at, m);
      bool same = want == got;
      if (same && want) {
        ++compared;
        int group = 0;
        for (int k = 1; k <= groups && group == 0; ++k)
          if (g[static_cast<std::size_t>(k)].data() != nullptr) group = k;
        const re2::StringPiece& span = g[static_cast<std::size_t>(group)];
        same = group == m.group && static_cast<std::size_t>(g[0].data() + g[0].size() - text.data()) == m.end &&
               static_cast<std::size_t>(span.data() - text.data()) == m.span_begin &&
               static_cast<std::size_t>(span.data() + span.size() - text.data()) == m.span_end;
        if (!same)
          std::printf("RE2: end %zu group %d [%zu, %zu); matcher: end %zu group %d [%zu, %zu)\n",
                      static_cast<std::size_t>(g[0].data() + g[0].size() - text.data()), group,
                      static_cast<std::size_t>(span.data() - text.data()),
                      static_cast<std::size_t>(span.data() + span.size() - text.data()), m.end, m.group,
                      m.span_begin, m.span_end);
      }
      if (!same) {
        std::printf("%s disagrees at %zu (RE2 %s, matcher %s): %s\n",
                    rule.shape == words::Shape::kEmail ? "e-mail" : rule.shape == words::Shape::kAssignment ? "assignment" : "curl or query", at, want ? "matches" : "does not",
                    got ? "matches" : "does not", show(text, at).c_str());
        return false;
      }
    }
  }
  return true;
}

bool same_findings(const ShieldEngine& a, const ShieldEngine& b, const std::string& text) {
  std::vector<Finding> fa, fb;
  a.find(text, fa);
  b.find(text, fb);
  bool same = fa.size() == fb.size();
  for (std::size_t i = 0; same && i < fa.size(); ++i)
    same = fa[i].begin == fb[i].begin && fa[i].end == fb[i].end && fa[i].type == fb[i].type;
  if (!same) std::printf("the engines' findings differ (%zu, %zu) on: %s\n", fa.size(), fb.size(), show(text, 0).c_str());
  return same;
}

std::unique_ptr<ShieldEngine> engine(bool native) {
  ShieldConfig config;
  config.native_words = native;
  ShieldBuildError error;
  return ShieldEngine::create(config, &error);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Rule> rules;
  std::vector<Gated> gated;
  for (const auto& p : zelq::guards::builtin_patterns()) {
    const words::Shape shape = words::shape_of(p.pattern);
    const words::Gate gate = words::gate_of(p.pattern);
    if (shape == words::Shape::kNone && gate == words::Gate::kNone) continue;
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_max_mem(std::int64_t{96} << 20);
    auto re = std::make_unique<RE2>(p.pattern, options);
    // As the engine bounds an anchored match: the longest match and the lookahead, at
    // least the reach of a rule with a trigger (both matchers' rules have one; reading
    // further only lets a gated rule match more often), at most kMaxMatchChars.
    std::size_t reach = std::min(zelq::guards::longest_match_bytes(p.pattern), zelq::guards::kMaxMatchChars) +
                        ShieldEngine::kLookahead;
    reach = std::min(std::max(reach, ShieldEngine::kTriggerReach), zelq::guards::kMaxMatchChars);
    if (shape != words::Shape::kNone) rules.push_back({shape, std::move(re), reach});
    else gated.push_back({gate, std::move(re), reach, std::string(p.pattern).substr(0, 40)});
  }
  if (rules.size() != 4) {
    std::printf("expected the e-mail, assignment, curl and query rules among the built-in patterns, found %zu\n",
                rules.size());
    return 1;
  }
  auto native = engine(true), reference = engine(false);
  if (!native || !reference) {
    std::printf("the engines do not build\n");
    return 1;
  }
  std::vector<std::string> texts;
  std::size_t count = 0;
  std::mt19937 rng;
  bool from_file = argc == 3 && std::string(argv[1]) == "--file";
  if (from_file) {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string s = all.str(), one;
    std::istringstream parts(s);
    while (std::getline(parts, one, '\0')) texts.push_back(one);
    count = texts.size();
  } else if (argc == 3) {
    rng.seed(static_cast<unsigned>(std::stoul(argv[1])));
    count = std::stoul(argv[2]);
  } else {
    std::printf("usage: shield_words_check SEED COUNT | --file FILE\n");
    return 2;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string text = from_file ? texts[i] : make_text(rng);
    if (!agree_at_every_position(rules, text) || !gates_hold(gated, text) || !same_findings(*native, *reference, text))
      return 1;
  }
  std::printf("%zu texts agree\n%lld matches compared\n%zu gates, %lld of their rules' matches\n", count, compared,
              gated.size(), gated_matches);
  return 0;
}
