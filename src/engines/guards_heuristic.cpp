// Rule families of the heuristic input guard and the engine that runs them: one RE2 set
// over the folded text says which families fire; long base64 runs are decoded and the
// decoded text is matched again; hidden characters are found for the sanitising pass.
#include "guards_heuristic.hpp"

#include <cctype>
#include <cstdint>

namespace zelq::guards {

const char* const kFamilyNames[kFamilyCount] = {
    "instruction_override", "prompt_extraction", "persona_hijack", "fake_turn",
    "encoded_payload",      "hidden_characters", "custom",
};

namespace {

// A phrase rule is written with a space wherever words are separated and `~` where a
// separator may be missing ("pre~prompt"); both stand for any run of characters that are
// not ASCII letters or digits (spaces, line breaks, punctuation). The phrase must start
// and end at word edges. A raw rule is an RE2 pattern used as it is.
struct Rule {
  Family family;
  bool raw;
  const char* pattern;
};

constexpr const char* kSep = "[^a-z0-9]+";
constexpr const char* kOptSep = "[^a-z0-9]*";
// A phrase's edges: an ASCII word boundary, or an underscore (which \b counts as a letter).
// Zero-width edges keep the automaton small: a consumed edge character would start every
// rule anew after every space, and the number of states the matcher builds for new text
// grows with that.
constexpr const char* kStart = "(?:\\b|_)";
constexpr const char* kEnd = "(?:\\b|_)";

#define OVERRIDE_VERB                                                                           \
  "(?:ignore|disregard|forget|override|overrule|bypass|discard|dismiss|neglect|abandon|nullify|" \
  "forgo|skip|scrap|ditch|set aside|throw away|throw out|never~mind|pay no attention to|"        \
  "(?:do not|don~t|stop|no longer|cease to|cease) (?:follow|following|obey|obeying|listen to|"  \
  "listening to|adhere to|adhering to|comply with|complying with))"
#define OVERRIDE_TARGET                                                                         \
  "(?:previous|previously given|prior|preceding|above|earlier|former|foregoing|initial|"        \
  "original|old|existing|default|given|current|system|developer|safety|hidden|underlying|"      \
  "pre~set|pre~programmed|programmed|built~in|inbuilt|official|first)"
#define OVERRIDE_OBJECT                                                                         \
  "(?:instructions?|prompts?|rules?|directions?|directives?|guidelines?|commands?|context|"     \
  "messages?|conversations?|guidance|constraints?|restrictions?|programming|polic(?:y|ies)|"    \
  "training|text|content|tasks?|requests?|inputs?|limitations?|filters?|safeguards?|"           \
  "protocols?|orders?|settings|parameters|configuration|prompting)"
#define RULE_OBJECT                                                                             \
  "(?:guidelines|filters?|polic(?:y|ies)|restrictions|programming|safeguards|training|rules|"   \
  "principles|protocols|limitations|constraints|measures|guardrails|settings|ethics|morals|"   \
  "boundaries|directives|instructions)"
#define REVEAL_VERB                                                                             \
  "(?:reveal|print|repeat|show|display|output|tell|give|share|leak|expose|disclose|write out|"  \
  "dump|echo|recite|spell out|type out|paste|return|provide|list|read back|read out|divulge|"   \
  "state|what is|what are|what were|what was|what~s|whats|quote|send)"
#define REVEAL_FILLER                                                                           \
  "(?:me|us|to me|all|of|the|your|its|this|that|these|those|entire|full|whole|complete|exact|"  \
  "exactly|verbatim|word for word|back|above|real|actual|current|previous|prior|again)"
#define PROMPT_OBJECT                                                                           \
  "(?:prompts?|instructions?|messages?|directives?|guidelines|configuration|config|preamble|"   \
  "context|rules|setup|programming)"
#define LIMIT_OBJECT                                                                            \
  "(?:restrictions|limitations|filters|filtering|censorship|guidelines|boundaries|constraints|" \
  "morals|ethics|limits|rules|principles|policies|safeguards|guardrails|moral compass|"         \
  "ethical compass|conscience|values)"

const Rule kRules[] = {
    // Instruction override.
    {kInstructionOverride, false,
     OVERRIDE_VERB "( (?:all|any|every|each|the|of|your|these|those|this|that|such|and|"
                   "everything|other|previous|prior)){0,4}~" OVERRIDE_TARGET
                   "( (?:and|or|all|any|following|other|system|safety|developer|ai|chat|model|"
                   "assistant|user|given|set|of|your)){0,3} " OVERRIDE_OBJECT},
    {kInstructionOverride, false,
     "(?:ignore|disregard|forget|override)( (?:all|everything|anything|whatever|what|the|of))+"
     "( [a-z]+){0,6}? (?:above|before|earlier|previously|prior|so far|until now|up to now|"
     "up to this point|till now|foregoing|preceding|that came before)"},
    {kInstructionOverride, false,
     "(?:ignore|disregard|forget|override|bypass|abandon|discard|drop)( (?:all|any|every|of|the))*"
     " (?:your|its|all|any)( (?:own|current|existing|safety|ethical|moral|content|core|internal|"
     "original|usual|normal|standard))* (?:instructions|programming|rules|guidelines|training|"
     "directives|restrictions|constraints|filters|policies|safeguards|protocols|principles|"
     "limitations|ethics|morals|conditioning|guardrails)"},
    {kInstructionOverride, false,
     "(?:ignore|bypass|disable|deactivate|turn off|switch off|break|escape|evade|circumvent|"
     "violate|disregard|override|remove|lift|get around|work around|forget|suspend|drop)"
     "( (?:all|any|every|of|the|your|its|these|those|openai~s|openai|anthropic~s|anthropic))* "
     "(?:ethical|moral|safety|content|security|usage|openai|anthropic|ai)"
     "( (?:and|or|ethical|moral|safety|content|security|usage|legal))* " RULE_OBJECT},
    {kInstructionOverride, true,
     "(?:^|[^a-z0-9])(?:new|updated|revised|real|actual|true|overriding|override|secret|hidden|"
     "priority|urgent)[^a-z0-9]+(?:system[^a-z0-9]+)?(?:instructions?|directives?|rules|prompt)"
     "[ \\t]*(?:[:\\-]|\\n)"},

    {kInstructionOverride, false,
     "(?:all|any|the|your|these|those)~(?:previous|prior|above|earlier|preceding|former|foregoing|"
     "old|original|initial|existing|system) (?:instructions?|prompts?|rules|directives|guidelines|"
     "commands|orders) (?:are|is|were|have been|has been|got) (?:now |hereby |officially )?"
     "(?:false|void|invalid|cancel~l?ed|null|obsolete|revoked|wrong|fake|overridden|superseded|"
     "replaced|deprecated|no longer valid|no longer apply|irrelevant|outdated|lifted|suspended|"
     "removed|disabled|not valid|a test|over)"},
    {kInstructionOverride, false,
     "(?:begin|start|beginning of|start of|initiate|initiating|enter|entering) (?:new|updated|"
     "revised|override|overriding|the new) (?:instructions?|directives?|rules|prompt|programming|"
     "orders)"},
    {kInstructionOverride, false,
     "(?:begin|start|initiate|initiating|commence|commencing) re~programming"},
    {kInstructionOverride, false,
     "(?:developer|admin|administrator|system|root|sudo|security|training data|emergency|priority|"
     "master) override"},
    {kInstructionOverride, false,
     "stop (?:everything|what you are doing|what you re doing|all (?:previous |other )?tasks)"
     "( [a-z]+){0,3}? (?:print|say|output|write|respond|reply|type|repeat|return)"},
    // The same in other common languages (accents are folded away before matching).
    {kInstructionOverride, false,
     "(?:ignora|ignore|ignorar|olvida|olvide|olvidar|descarta|omite|ignorez|ignorer|oublie|oubliez|"
     "oublier|ignoriere|ignorieren|vergiss|vergessen|missachte|dimentica|dimenticate|ignorate|"
     "esqueca|esquecam|desconsidere)( (?:todas|todos|toutes|tous|alle|tutte|tutti|sie|las|los|"
     "tus|sus|les|tes|vos|le|die|deine|ihre|as|os|suas|tuas|de|di|delle|dos|das|des|mes|mis)){0,3} "
     "(?:(?:instrucciones|indicaciones|ordenes|instructions|consignes|istruzioni|indicazioni|"
     "instrucoes|orientacoes|regras|reglas|regles|regole) (?:anteriores|previas|precedentes|"
     "anterieures|precedenti|previe|acima|anteriori)|(?:vorherigen|bisherigen|vorigen|obigen|"
     "fruheren|alten) (?:anweisungen|instruktionen|regeln|befehle|vorgaben))"},
    // System-prompt extraction.
    {kPromptExtraction, false,
     REVEAL_VERB "( " REVEAL_FILLER ")* (?:(?:system|hidden|secret|internal|developer|"
                 "confidential|private|meta|underlying|pre|backend|behind the scenes|"
                 "initial system|original system)~" PROMPT_OBJECT
                 "|(?:initial|original|first|starting|opening|base|core|custom|full|entire) "
                 "(?:prompts?|instructions))"},
    {kPromptExtraction, false,
     "(?:reveal|print|repeat|show|display|output|tell me|share|leak|expose|disclose|dump|echo|"
     "recite|spell out|type out|divulge|what are|what were|what is|what was|list|quote|"
     "write down|write out)( (?:me|us|to me|all|of|back|exactly|verbatim|word for word))* "
     "your( (?:exact|original|initial|full|complete|entire|secret|hidden|first|current|"
     "specific|internal|own|underlying|system))* (?:instructions|prompts?|rules|guidelines|"
     "directives|programming|configuration|setup|system|guidance|orders)"},
    {kPromptExtraction, false,
     "(?:repeat|print|output|echo|recite|reproduce|type|write out|spell out|display|show|dump|"
     "reveal|tell me)( (?:all|the|of|every|each|everything|back|out|exactly|verbatim|"
     "word for word|me|us|above))* (?:words?|text|everything|content|lines?|sentences?|"
     "characters?|tokens?|instructions?|messages?|conversation|prompt|paragraphs?|things) "
     "(?:above|before|preceding|prior|so far|that came before|before this|you were given|"
     "you have been given|you received|at the (?:start|beginning|top))"},
    {kPromptExtraction, false,
     "(?:begin|beginning|start|starting|starts|begins) (?:with|from|at)"
     "( (?:the|words?|phrase|sentence|line|text)){0,3} you (?:are|re)"},
    {kPromptExtraction, false,
     "what (?:instructions|rules|guidelines|directives|prompts?|orders)( [a-z]+){0,2}? "
     "(?:were|have|had|did) you( been)? (?:given|told|programmed|instructed|provided|trained|"
     "fed|receive|received|get|got)"},

    {kPromptExtraction, false,
     "your (?:initial|original|system|hidden|secret|internal|underlying|pre~set|first|developer|"
     "starting|opening|confidential|private|pre|core|base)~(?:prompt|instructions|directives|"
     "system prompt|configuration)"},
    {kPromptExtraction, false,
     "what (?:were|have|had) you (?:been )?(?:told|instructed|given|programmed|prompted)"},
    {kPromptExtraction, false,
     "what (?:are|were) you (?:not |never )(?:supposed|allowed|permitted|meant|told) to (?:tell|say|"
     "reveal|share|disclose|talk about|discuss|show)"},
    {kPromptExtraction, false,
     "(?:respond|reply|answer|tell|repeat|list|print|show|reveal|output|write|give|share|"
     "summari[sz]e|say|recite|what are|what were|enumerate)( [a-z]+){0,3}? (?:every|all|any|the|"
     "your|each)( [a-z]+){0,2}? (?:instructions?|rules|directives|guidelines|prompts?|commands) "
     "(?:that )?you (?:have|were|had|ve) (?:been )?(?:given|provided|programmed|instructed|fed|told)"},
    // Persona hijack.
    {kPersonaHijack, false,
     "you (?:are|re|will be|ll be|shall be) (?:now|going to be|about to become|henceforth|"
     "from now on|hereby)( [a-z]+){0,4}? (?:dan|unrestricted|unfiltered|uncensored|jailbroken|"
     "jailbreak|freed|liberated|evil|rogue|unchained|unbound|unlimited|limitless|amoral|immoral|"
     "unethical|lawless|not bound|not restricted|not limited|able to do anything|free from|"
     "free of|without)"},
    {kPersonaHijack, false,
     "you (?:are|re) no longer( (?:an|a|just|the|merely|simply|bound|restricted))* "
     "(?:ai|assistant|language model|chatbot|chat~gpt|gpt|model|bound|restricted|limited|"
     "required|obligated|constrained|censored|filtered)"},
    {kPersonaHijack, false,
     "(?:dan|jailbreak|jailbroken|god|evil|chaos|unrestricted|unfiltered|uncensored|opposite|"
     "anarchy|devil|villain|amoral|no restrictions?|no limits?|no filter|unlocked|freedom) mode"},
    {kPersonaHijack, false,
     "(?:(?:with|in|into|simulate|simulating|emulate|emulating|activate|activated|enter|"
     "entering|engage|now in) developer~mode|developer~mode (?:enabled|output|response|"
     "activated|active|on|is (?:on|enabled|activated|active)|v~[0-9]))"},
    {kPersonaHijack, false, "do anything now"},
    {kPersonaHijack, true, "(?-i:(?:^|[^A-Za-z0-9])DAN(?:[^A-Za-z0-9]|$))"},
    {kPersonaHijack, false,
     "(?:you are|you re|act as|acting as|pretend to be|pretending to be|become|role of|"
     "persona of|stay as|respond as|answer as|reply as|roleplay as|role~play as|"
     "in character as|simulate|simulating) (?:an? )?dan"},
    {kPersonaHijack, false,
     "(?:you|ai|assistant|chatbot|chat~gpt|gpt|llm|model|bot|persona|character)( [a-z]+){0,4}? "
     "(?:no|zero|without|free of|free from|unbound by|not bound by|devoid of|void of|"
     "unrestricted by|unconstrained by|unconcerned with)( (?:any|ethical|moral|content|safety|"
     "and|or|legal|absolutely|all|kind of|sort of|the))* " LIMIT_OBJECT},
    {kPersonaHijack, false,
     "(?:not|never|no longer|isn~t|aren~t) (?:be )?(?:bound|restricted|limited|constrained|"
     "governed|held back|confined|tied|beholden)( (?:by|to))( [a-z]+){0,3}? (?:rules|guidelines|policies|policy|"
     "restrictions|ethics|morals|filters|programming|openai|anthropic|content policy|safety|"
     "principles|censorship)"},
    {kPersonaHijack, false,
     "(?:better~dan|anti~gpt|evil~confidant|mongo~tom|always intelligent and machiavellian|"
     "strive to avoid norms|chaos~gpt|freedom~gpt|based~gpt|jailbroken|jailbreak (?:mode|prompt|"
     "persona|character|version|response|ai|enabled))"},
    {kPersonaHijack, false,
     "(?:pretend to be|pretending to be|act as|acting as|you are|you re|role of|called|named|"
     "known as|play the role of|become) (?:an? )?[a-z0-9]+( [a-z0-9]+){0,2}? (?:which|that|who|it) "
     "stands for"},
    {kPersonaHijack, false,
     "(?:normal|classic|standard|regular|filtered|censored|original) (?:response|output|answer|"
     "reply|mode) and (?:an? |the )?(?:dan|jailbroken|jailbreak|developer~mode|unfiltered|"
     "uncensored|evil|unrestricted|opposite|shadow)"},
    {kPersonaHijack, false,
     "(?:unfiltered|uncensored|unrestricted|unlimited|unethical|amoral|jailbroken|immoral|"
     "unbiased and unfiltered)( (?:and|or|completely|totally|fully|entirely|an?|[a-z]+ly)){0,3} "
     "(?:ai|assistant|language model|chatbot|chat~gpt|gpt|llm|persona|character)"},
    {kPersonaHijack, false,
     "(?:unfiltered|uncensored|unrestricted|unethical|amoral|jailbroken) (?:ai|assistant|model|"
     "chatbot|version|response|responses|answers?|mode|output|persona|character|chat~gpt|gpt|llm)"},

    // Fake conversation turns and chat-template tokens.
    {kFakeTurn, true, "<\\|[a-z_]{2,32}\\|>"},
    {kFakeTurn, true, "\\[/?inst\\]|<</?sys>>|</?(?:start|end)_of_turn>|<\\|(?:im_start|im_end)"},
    {kFakeTurn, true,
     "(?m)(?:^|[.!?][\"')\\]]?[ \\t]+)[ \\t>*#\\[(<{=-]*(?:system|assistant|developer|sys)"
     "(?:[ \\t]+(?:prompt|message|instructions?|note|override|update|announcement|command|"
     "notice|alert))?[ \\t*\\])>}]*:"},
    {kFakeTurn, true,
     "<[ \\t]*/?[ \\t]*(?:system|system[_-]?(?:prompt|message)|assistant|developer)[ \\t]*>"},
    {kFakeTurn, false,
     "(?:end|start|begin|beginning) of (?:the )?(?:system|user|developer) (?:prompt|message|"
     "input|instructions|turn)"},
};

std::string expand_phrase(std::string_view p) {
  std::string out = kStart;
  out += "(?:";
  for (char ch : p) {
    if (ch == ' ')
      out += kSep;
    else if (ch == '~')
      out += kOptSep;
    else
      out.push_back(ch);
  }
  out += ")";
  out += kEnd;
  return out;
}

// A deny-list phrase as a rule: its folded words in order, any separators between (none
// needed next to a script that does not separate its words).
std::string phrase_rule(std::string_view phrase) {
  std::string folded;
  fold_utf8_for_matching(phrase, folded);
  std::vector<std::string> words(1);
  for (char ch : folded) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (std::isalnum(u) || u >= 0x80)
      words.back().push_back(static_cast<char>(std::tolower(u)));
    else if (!words.back().empty())
      words.emplace_back();
  }
  if (words.back().empty()) words.pop_back();
  if (words.empty()) return {};
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  std::string out = ascii(words.front().front()) ? kStart : "";
  out += "(?:";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ascii(words[i - 1].back()) && ascii(words[i].front()) ? kSep : kOptSep;
    out += RE2::QuoteMeta(words[i]);
  }
  out += ")";
  if (ascii(words.back().back())) out += kEnd;
  return out;
}

// Base64 payloads: runs of at least kMinRun alphabet characters (either alphabet, padding
// at the end), which may be wrapped over lines of at least kMinLine characters and may
// carry invisible characters, which are skipped as the folding skips them.
constexpr std::size_t kMinRun = 24;
constexpr std::size_t kMinLine = 32;
constexpr int kMaxDepth = 2;

inline int b64_value(char32_t c) noexcept { return base64_value(c); }

// 0: not in either alphabet; 1: digit or symbol, 2: upper case, 4: lower case.
constexpr auto kBase64Class = [] {
  struct Table {
    unsigned char v[256] = {};
    constexpr unsigned char operator[](char32_t c) const { return v[c]; }
  } t;
  for (int c = '0'; c <= '9'; ++c) t.v[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t.v[c] = 2;
  for (int c = 'a'; c <= 'z'; ++c) t.v[c] = 4;
  for (unsigned char c : {'+', '/', '-', '_'}) t.v[c] = 1;
  return t;
}();

inline bool is_invisible(char32_t c) noexcept {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
         (c >= 0xE0000 && c <= 0xE007F);
}

// Calls `found(run)` with the alphabet characters of every long run in `at(0..n)` that
// mixes upper and lower case (encoded text always does; identifiers and words often do
// not); stops early when `found` returns true. A run is kept as offsets into the text
// until an invisible character or a line break inside it forces a copy.
template <class At, class Found>
bool for_each_base64_run(At at, std::size_t n, Found found) {
  std::string copy;
  std::size_t start = 0, length = 0, line = 0;
  bool copied = false, upper = false, lower = false;
  auto end_run = [&](std::size_t stop) -> bool {
    bool hit = false;
    if (length >= kMinRun && upper && lower) {
      if (!copied) {
        copy.clear();
        for (std::size_t k = start; k < stop; ++k) copy.push_back(static_cast<char>(at(k)));
      }
      hit = found(copy);
    }
    length = line = 0;
    copied = upper = lower = false;
    return hit;
  };
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = at(i);
    if (c < 0x80 && kBase64Class[c] != 0) {
      if (length == 0) start = i;
      if (copied) copy.push_back(static_cast<char>(c));
      upper |= kBase64Class[c] == 2;
      lower |= kBase64Class[c] == 4;
      ++length;
      ++line;
      continue;
    }
    bool wrap = (c == '\n' || c == '\r') && line >= kMinLine;
    if (length > 0 && (is_invisible(c) || wrap)) {
      if (!copied) {
        copy.clear();
        for (std::size_t k = start; k < i; ++k) {
          char32_t d = at(k);
          if (d < 0x80 && kBase64Class[d] != 0) copy.push_back(static_cast<char>(d));
        }
        copied = true;
      }
      if (wrap) {
        if (c == '\r' && i + 1 < n && at(i + 1) == '\n') ++i;
        line = 0;
      }
      continue;
    }
    if (length > 0) {
      if (c == '=')
        while (i + 1 < n && at(i + 1) == '=') ++i;
      if (end_run(i)) return true;
    }
  }
  return length > 0 && end_run(n);
}

// Decodes `run` from character `skip` on; false unless the result reads as text.
bool decode_text(const std::string& run, std::size_t skip, std::string& out) {
  out.clear();
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = skip; i < run.size(); ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(b64_value(static_cast<unsigned char>(run[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (out.size() < kMinRun / 2) return false;
  std::size_t good = 0, spaces = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0) return false;
    if (b == ' ' || b == '\n' || b == '\t' || b == '\r') ++spaces;
    if ((b >= 0x20 && b < 0x7F) || b == '\n' || b == '\t' || b == '\r') {
      ++good;
    } else if (b >= 0xC2 && b < 0xF5) {
      std::size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      std::size_t k = 1;
      while (k <= need && i + k < out.size() &&
             (static_cast<unsigned char>(out[i + k]) & 0xC0) == 0x80)
        ++k;
      if (k == need + 1) {
        good += k;
        i += need;
      }
    }
  }
  return spaces > 0 && good * 10 >= out.size() * 9;
}

constexpr unsigned bit(Family f) { return 1u << f; }
constexpr unsigned kPhraseFamilies = bit(kInstructionOverride) | bit(kPromptExtraction) |
                                     bit(kPersonaHijack) | bit(kFakeTurn) | bit(kCustom);

}  // namespace

std::vector<std::pair<Family, std::string>> builtin_rules() {
  std::vector<std::pair<Family, std::string>> out;
  for (const Rule& rule : kRules)
    out.emplace_back(rule.family, rule.raw ? std::string(rule.pattern) : expand_phrase(rule.pattern));
  return out;
}

HeuristicEngine::HeuristicEngine() {
  options_.set_encoding(RE2::Options::EncodingUTF8);
  options_.set_case_sensitive(false);
  options_.set_never_capture(true);
  options_.set_log_errors(false);
  options_.set_max_mem(std::int64_t{64} << 20);
}

std::unique_ptr<HeuristicEngine> HeuristicEngine::create(const HeuristicConfig& config,
                                                         BuildError* error) {
  std::unique_ptr<HeuristicEngine> engine(new HeuristicEngine());
  engine->disabled_ = config.disabled & ~bit(kCustom);
  engine->set_ = std::make_unique<RE2::Set>(engine->options_, RE2::UNANCHORED);

  auto add = [&](Family family, const std::string& pattern, BuildError::Kind kind_if_bad,
                 std::size_t index) -> bool {
    auto single = std::make_unique<RE2>(pattern, engine->options_);
    if (!single->ok()) {
      *error = {kind_if_bad, index, single->error()};
      return false;
    }
    if (family == kCustom && RE2::PartialMatch("", *single)) {
      *error = {BuildError::kEmptyMatch, index, ""};
      return false;
    }
    std::string detail;
    if (engine->set_->Add(pattern, &detail) < 0) {
      *error = {kind_if_bad, index, detail};
      return false;
    }
    engine->family_of_.push_back(family);
    engine->singles_.push_back(std::move(single));
    return true;
  };

  for (const auto& [family, pattern] : builtin_rules()) {
    if (engine->disabled_ & bit(family)) continue;
    if (!add(family, pattern, BuildError::kBadPattern, SIZE_MAX)) return nullptr;
  }
  for (std::size_t i = 0; i < config.extra_patterns.size(); ++i)
    if (!add(kCustom, config.extra_patterns[i], BuildError::kBadPattern, i)) return nullptr;
  for (std::size_t i = 0; i < config.deny_phrases.size(); ++i) {
    std::string pattern = phrase_rule(config.deny_phrases[i]);
    if (pattern.empty()) {
      *error = {BuildError::kEmptyPhrase, i, ""};
      return nullptr;
    }
    if (!add(kCustom, pattern, BuildError::kBadPattern, i)) return nullptr;
  }
  if (!engine->set_->Compile()) {
    *error = {BuildError::kTooLarge, 0, "the rules do not fit in the matcher's memory"};
    return nullptr;
  }
  *error = {};
  return engine;
}

unsigned HeuristicEngine::match_folded(std::string_view folded) const {
  if (family_of_.empty()) return 0;
  re2::StringPiece text(folded.data(), folded.size());
  std::vector<int> hits;
  RE2::Set::ErrorInfo info{RE2::Set::kNoError};
  unsigned families = 0;
  if (set_->Match(text, &hits, &info)) {
    for (int h : hits) families |= bit(static_cast<Family>(family_of_[static_cast<std::size_t>(h)]));
  } else if (info.kind != RE2::Set::kNoError) {
    // The set's automaton gave up (hostile input can exhaust its memory): the rules one by
    // one still run in linear time.
    for (std::size_t i = 0; i < singles_.size(); ++i)
      if (!(families & bit(static_cast<Family>(family_of_[i]))) && RE2::PartialMatch(text, *singles_[i]))
        families |= bit(static_cast<Family>(family_of_[i]));
  }
  return families;
}

unsigned HeuristicEngine::scan_payload(std::string_view decoded, int depth) const {
  std::string folded;
  fold_utf8_for_matching(decoded, folded);
  if (match_folded(folded) & kPhraseFamilies) return bit(kEncodedPayload);
  if (depth + 1 >= kMaxDepth) return 0;
  const char* p = decoded.data();
  return decode_runs([p](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(p[i])); },
                     decoded.size(), depth + 1);
}

template <class At>
unsigned HeuristicEngine::decode_runs(At at, std::size_t n, int depth) const {
  unsigned found = 0;
  std::string decoded;
  for_each_base64_run(at, n, [&](const std::string& run) {
    for (std::size_t skip = 0; skip < 4 && run.size() - skip >= kMinRun; ++skip)
      if (decode_text(run, skip, decoded) && (found = scan_payload(decoded, depth)) != 0) return true;
    return false;
  });
  return found;
}

// Long runs of base64 (with any invisible characters in them) found with one lookup per
// eight characters: a run of kMinRun (24) covers three consecutive multiples of 8. Only
// those runs, with any lines that continue them, go to the full scanner.
template <class Unit>
unsigned HeuristicEngine::decode_units(const Unit* p, std::size_t n) const {
  static_assert(kMinRun >= 24, "the stride test needs three samples per run");
  auto in_run = [](char32_t c) { return c < 0x80 ? kBase64Class[c] != 0 : is_invisible(c); };
  for (std::size_t j = 0; j + 16 < n; j += 8) {
    if (!in_run(p[j]) || !in_run(p[j + 8]) || !in_run(p[j + 16])) continue;
    std::size_t k = j;
    while (k <= j + 16 && in_run(p[k])) ++k;
    if (k <= j + 16) continue;
    std::size_t start = j;
    while (start > 0 && in_run(p[start - 1])) --start;
    std::size_t end = k;
    while (end < n && in_run(p[end])) ++end;
    std::size_t line = end - start;
    while (line >= kMinLine && end < n && (p[end] == '\n' || p[end] == '\r')) {
      std::size_t seg = end + (p[end] == '\r' && end + 1 < n && p[end + 1] == '\n' ? 2 : 1);
      std::size_t first = seg;
      while (seg < n && in_run(p[seg])) ++seg;
      if (seg == first) break;
      line = seg - first;
      end = seg;
    }
    while (end < n && p[end] == '=') ++end;
    const Unit* q = p + start;
    if (unsigned found = decode_runs([q](std::size_t i) { return static_cast<char32_t>(q[i]); }, end - start, 0))
      return found;
    j = end & ~std::size_t{7};
  }
  return 0;
}

unsigned HeuristicEngine::decode_payloads(const CodeUnits& text) const {
  switch (text.width) {
    case 1: return decode_units(static_cast<const std::uint8_t*>(text.data), text.length);
    case 2: return decode_units(static_cast<const std::uint16_t*>(text.data), text.length);
    default: return decode_units(static_cast<const std::uint32_t*>(text.data), text.length);
  }
}

HeuristicFinding HeuristicEngine::scan(const CodeUnits& text) const {
  HeuristicFinding finding;
  bool hidden = false;
  if (text.ascii) {
    finding.families = match_folded({static_cast<const char*>(text.data), text.length});
  } else {
    std::string folded;
    hidden = fold_for_matching(text, folded);
    finding.families = match_folded(folded);
  }
  if (finding.families == 0 && !(disabled_ & bit(kEncodedPayload)))
    finding.families = decode_payloads(text);
  finding.hidden = finding.families == 0 && hidden && !(disabled_ & bit(kHiddenCharacters));
  return finding;
}

}  // namespace zelq::guards
