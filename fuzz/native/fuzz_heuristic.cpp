// libFuzzer target: HeuristicEngine::scan on any host text, and match_folded on any
// bytes. Promises: no crash or undefined behaviour; only known families fire; hidden
// characters are reported only when no rule fired, and then the sanitising pass has
// some to remove.
#include "fuzz_text.hpp"
#include "guards_heuristic.hpp"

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

}  // namespace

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
    return 0;
}
