// libFuzzer target: HeuristicEngine::scan on any host text, and match_folded on any
// bytes. Promises: no crash or undefined behaviour; only known families fire; hidden
// characters are reported only when no rule fired, and then the sanitising pass has
// some to remove; the built-in rules name the same families as one RE2 set per group of
// them (tests/native/heuristic_twin.hpp), with every family on and with one left out;
// each phrase automaton says whether its rule matches as the rule's own RE2 does, on the
// bytes as they are and folded.
#include "fuzz_text.hpp"
#include "guards_heuristic.hpp"
#include "guards_text.hpp"
#include "phrase_automata.hpp"
#include "../../tests/native/heuristic_twin.hpp"

#include <memory>

namespace {

const zelq::guards::HeuristicEngine& engine() {
    static const std::unique_ptr<zelq::guards::HeuristicEngine> built = [] {
        zelq::guards::HeuristicConfig config;
        config.deny_phrases = {"internal codename", "blue harvest"};
        config.extra_patterns = {"launch\\s+code\\s+\\d+"};
        zelq::guards::BuildError error;
        auto e = zelq::guards::HeuristicEngine::create(config, &error);
        if (!e) fuzz::broken("the engine builds");
        return e;
    }();
    return *built;
}

// Built-in rules only, the family `data[0] % (kCustom + 1)` left out (none at kCustom).
const zelq::guards::HeuristicEngine& plain_engine(unsigned off) {
    static const auto built = [] {
        std::vector<std::unique_ptr<zelq::guards::HeuristicEngine>> out;
        for (unsigned f = 0; f <= zelq::guards::kCustom; ++f) {
            zelq::guards::HeuristicConfig config;
            config.disabled = f < zelq::guards::kCustom ? 1u << f : 0;
            zelq::guards::BuildError error;
            out.push_back(zelq::guards::HeuristicEngine::create(config, &error));
            if (!out.back()) fuzz::broken("the engine builds");
        }
        return out;
    }();
    return *built[off];
}

const std::vector<heuristic_twin::Group>& twin() {
    static const std::vector<heuristic_twin::Group> groups = [] {
        auto g = heuristic_twin::groups();
        if (g.empty()) fuzz::broken("the groups compile");
        return g;
    }();
    return groups;
}

struct Automata {
    zelq::guards::PhraseAutomata automata;
    std::vector<std::unique_ptr<RE2>> re2;
};

const Automata& automata() {
    static const Automata* const built = [] {
        auto* a = new Automata();
        for (const zelq::guards::BuiltinEntry& e : zelq::guards::builtin_layout())
            if (a->automata.add(e.pattern))
                a->re2.push_back(std::make_unique<RE2>(e.pattern, zelq::guards::builtin_rule_options()));
        a->automata.finish();
        return a;
    }();
    return *built;
}

void automata_agree(const std::string& text) {
    const Automata& a = automata();
    std::vector<unsigned char> said(a.automata.size(), 0);
    if (!a.automata.scan(text, said)) return;  // the engine asks RE2 for such a text
    for (std::size_t r = 0; r < said.size(); ++r)
        fuzz::require((said[r] != 0) == RE2::PartialMatch(text, *a.re2[r]), "each automaton matches as its rule's RE2");
}

}  // namespace

// The engines and automata are built before the first input, so that their construction
// (slow with the sanitizers) is not timed as a unit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine();
    plain_engine(0);
    twin();
    automata();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelq::guards;
    const HeuristicEngine& rules = engine();
    const fuzz::Text text = fuzz::make_text(data, size);

    const HeuristicFinding finding = rules.scan(text.units);
    fuzz::require((finding.families >> kFamilyCount) == 0, "only known families fire");
    if (finding.hidden) {
        std::vector<std::size_t> positions;
        find_hidden(text.units, positions);
        fuzz::require(!positions.empty(), "a hidden finding has characters to remove");
        fuzz::require(!finding.refuses(), "hidden characters are looked for only when no rule fired");
    }

    const unsigned raw = rules.match_folded(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::require((raw >> kFamilyCount) == 0, "only known families fire on folded text");

    const unsigned off = size > 0 ? data[0] % (kCustom + 1) : kCustom;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const unsigned wanted = ~(off < kCustom ? 1u << off : 0u);
    fuzz::require(plain_engine(off).match_folded(bytes) == heuristic_twin::match(twin(), bytes, wanted),
                  "the engine's sets name what one set per group names");
    automata_agree(bytes);
    std::string folded;
    zelq::guards::fold_utf8_for_matching(bytes, folded);
    automata_agree(folded);
    return 0;
}
