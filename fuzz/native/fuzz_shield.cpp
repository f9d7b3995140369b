// libFuzzer target: ShieldEngine::find on the UTF-8 form of any host text, as the shield
// scans it. Promises: findings are sorted, do not overlap, lie inside the text, start and
// end on code point boundaries, and name a known type; finding twice gives the same, and
// so does an engine that matches every rule of a pass on its own (no start sets).
#include "fuzz_text.hpp"
#include "guards_shield.hpp"

#include <memory>

namespace {

std::unique_ptr<zelq::guards::ShieldEngine> build(bool start_sets) {
    zelq::guards::ShieldConfig config;
    config.extra = {{"ORDER", "ZX-(\\d{4,})"}, {"CODENAME", "(?i)blue\\s+harvest"}};
    config.start_sets = start_sets;
    zelq::guards::ShieldBuildError error;
    auto e = zelq::guards::ShieldEngine::create(config, &error);
    if (!e) fuzz::broken("the engine builds");
    return e;
}

const zelq::guards::ShieldEngine& engine() {
    static const std::unique_ptr<zelq::guards::ShieldEngine> built = build(true);
    return *built;
}

const zelq::guards::ShieldEngine& reference() {
    static const std::unique_ptr<zelq::guards::ShieldEngine> built = build(false);
    return *built;
}

bool starts_code_point(std::string_view s, std::size_t at) {
    return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelq::guards;
    const ShieldEngine& rules = engine();
    const fuzz::Text text = fuzz::make_text(data, size);
    std::string utf8;
    encode_utf8(text.units, utf8);

    std::vector<Finding> findings;
    rules.find(utf8, findings);
    std::size_t from = 0;
    for (const Finding& f : findings) {
        fuzz::require(f.begin >= from && f.begin < f.end && f.end <= utf8.size(),
                      "findings are sorted, not overlapping and inside the text");
        fuzz::require(starts_code_point(utf8, f.begin) && starts_code_point(utf8, f.end),
                      "findings start and end on code point boundaries");
        fuzz::require(f.type >= 0 && static_cast<std::size_t>(f.type) < rules.type_names().size(),
                      "findings name a known type");
        from = f.end;
    }
    std::vector<Finding> again;
    rules.find(utf8, again);
    fuzz::require(again.size() == findings.size(), "finding is deterministic");
    for (std::size_t i = 0; i < again.size(); ++i)
        fuzz::require(again[i].begin == findings[i].begin && again[i].end == findings[i].end &&
                          again[i].type == findings[i].type,
                      "finding is deterministic");
    std::vector<Finding> alone;
    reference().find(utf8, alone);
    fuzz::require(alone.size() == findings.size(), "the start sets change no finding");
    for (std::size_t i = 0; i < alone.size(); ++i)
        fuzz::require(alone[i].begin == findings[i].begin && alone[i].end == findings[i].end &&
                          alone[i].type == findings[i].type,
                      "the start sets change no finding");
    return 0;
}
