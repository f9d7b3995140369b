// libFuzzer target: building the engines from user settings. The input is split at
// newlines into up to four entries; the first byte says whether they are the input
// guard's deny phrases and patterns or the shield's extra rules. Promises: building
// never crashes and either succeeds or names an entry that exists; a deny phrase with a
// letter or digit refuses its own text; a built shield's findings stay well formed.
#include "fuzz_text.hpp"
#include "guards_heuristic.hpp"
#include "guards_shield.hpp"

#include <cctype>

namespace {

std::vector<std::string> entries(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size && out.size() <= 4; ++i) {
        if (data[i] == '\n') {
            out.emplace_back();
            continue;
        }
        out.back().push_back(static_cast<char>(data[i]));
    }
    if (out.size() > 4) out.resize(4);
    // Settings come from host texts: valid UTF-8, as the binding reads them.
    for (std::string& e : out) {
        const fuzz::Text t = fuzz::make_text(reinterpret_cast<const std::uint8_t*>(e.data()), e.size());
        zelq::guards::encode_utf8(t.units, e);
    }
    return out;
}

bool has_word(const std::string& phrase) {
    std::string folded;
    zelq::guards::fold_utf8_for_matching(phrase, folded);
    for (unsigned char c : folded)
        if (std::isalnum(c) || c >= 0x80) return true;
    return false;
}

void heuristic(const std::vector<std::string>& list) {
    using namespace zelq::guards;
    HeuristicConfig config;
    for (std::size_t i = 0; i < list.size(); ++i) (i % 2 ? config.extra_patterns : config.deny_phrases).push_back(list[i]);
    config.disabled = (1u << kCustom) - 1;  // only the user's rules, so each is seen on its own
    BuildError error;
    auto engine = HeuristicEngine::create(config, &error);
    if (!engine) {
        const std::size_t count = error.kind == BuildError::kEmptyPhrase ? config.deny_phrases.size()
                                                                         : config.extra_patterns.size() + config.deny_phrases.size();
        fuzz::require(error.kind == BuildError::kTooLarge || error.index < count, "a build error names an entry");
        return;
    }
    for (const std::string& phrase : config.deny_phrases) {
        fuzz::require(has_word(phrase), "a phrase without words is refused when building");
        std::vector<char32_t> points;
        // The phrase as a host text: decode its UTF-8 (it is well formed).
        for (std::size_t i = 0; i < phrase.size();) {
            const unsigned char b = static_cast<unsigned char>(phrase[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
            for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(phrase[i + k]) & 0x3F);
            points.push_back(c);
            i += n;
        }
        std::vector<std::uint8_t> raw;
        for (char32_t c : points) {
            raw.push_back(0xFF);
            raw.push_back(static_cast<std::uint8_t>(c));
            raw.push_back(static_cast<std::uint8_t>(c >> 8));
            raw.push_back(static_cast<std::uint8_t>(c >> 16));
        }
        const fuzz::Text text = fuzz::make_text(raw.data(), raw.size());
        fuzz::require(engine->scan(text.units).refuses(), "a deny phrase refuses its own text");
    }
}

void shield(const std::vector<std::string>& list) {
    using namespace zelq::guards;
    ShieldConfig config;
    config.enabled.assign(kEntityCount, false);
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) config.extra.emplace_back(list[i].empty() ? "X" : list[i], list[i + 1]);
    ShieldBuildError error;
    auto engine = ShieldEngine::create(config, &error);
    if (!engine) {
        fuzz::require(error.kind == ShieldBuildError::kTooLarge || error.index < config.extra.size(),
                      "a build error names an entry");
        return;
    }
    std::vector<Finding> findings;
    for (const auto& rule : config.extra) {
        const std::string text = "x " + rule.second + " " + rule.first + " y";
        engine->find(text, findings);
        std::size_t from = 0;
        for (const Finding& f : findings) {
            fuzz::require(f.begin >= from && f.begin < f.end && f.end <= text.size(),
                          "findings are sorted, not overlapping and inside the text");
            fuzz::require(static_cast<std::size_t>(f.type) < engine->type_names().size(), "findings name a known type");
            from = f.end;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 512) return 0;
    const std::vector<std::string> list = entries(data + 1, size - 1);
    if (data[0] & 1)
        shield(list);
    else
        heuristic(list);
    return 0;
}
