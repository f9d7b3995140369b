// libFuzzer target: the shield's hand-written number and address matchers against the RE2
// rules they stand for. Promise: on any text, an engine on the matchers and one on RE2
// give the same findings from find(), and the same findings, stopping points and phone
// budget from each step of find_pass over an open prefix (the stream's reading), typographic
// separators and digits (which the number pass folds to ASCII) among them.
#include "fuzz_text.hpp"
#include "guards_shield.hpp"

#include <memory>

namespace {

using zelq::guards::Finding;
using zelq::guards::ShieldEngine;

const ShieldEngine& engine(bool native) {
    auto make = [](bool on) {
        zelq::guards::ShieldConfig config;
        config.native_numbers = on;
        zelq::guards::ShieldBuildError error;
        auto e = ShieldEngine::create(config, &error);
        if (!e) fuzz::broken("the engine builds");
        return e;
    };
    static const std::unique_ptr<ShieldEngine> reference = make(false), matchers = make(true);
    return native ? *matchers : *reference;
}

bool same(const std::vector<Finding>& a, const std::vector<Finding>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].begin != b[i].begin || a[i].end != b[i].end || a[i].type != b[i].type) return false;
    return true;
}

// Bytes below 0x80 are themselves, so that digits and separators come often; a byte from
// 0x80 picks a character the matchers must read as RE2 does (folded letters, other UTF-8).
std::string make_text(const std::uint8_t* data, std::size_t size) {
    // with the typographic spaces, dashes and full-width forms the number pass reads as
    // ASCII, and the first two bytes of one (a cut sequence)
    static const char* const kWide[] = {"\xc5\xbf", "\xe2\x84\xaa", "\xc3\xa9", "\xe2\x80\x8b", "\xef\xbc\x91",
                                        "\xc2\xa0", "\xe2\x80\xaf", "\xe2\x80\x89", "\xe3\x80\x80", "\xe2\x80\x93",
                                        "\xe2\x80\x91", "\xe2\x88\x92", "\xef\xbc\x95", "\xef\xbc\x8b", "\xe2\x80",
                                        "\xd9\xa3", "\xdb\xb7", "\xe0\xa5\xaf", "\xd9\xaa", "\xe0\xa5"};
    constexpr std::size_t kWideCount = sizeof kWide / sizeof kWide[0];
    std::string t;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] < 0x80) t.push_back(static_cast<char>(data[i]));
        else t += kWide[data[i] % kWideCount];
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const ShieldEngine& a = engine(true);
    const ShieldEngine& b = engine(false);
    const std::string text = make_text(data + 2, size - 2);
    std::vector<Finding> fa, fb;
    a.find(text, fa);
    b.find(text, fb);
    fuzz::require(same(fa, fb), "find() on the matchers finds what the RE2 rules find");
    const std::size_t cut = text.size() * data[0] / 255;
    const std::string_view prefix(text.data(), cut);
    const std::size_t open_at = data[1] & 1 ? std::string_view::npos : cut;
    for (std::size_t p = 0; p < a.pass_count(); ++p) {
        std::size_t at_a = 0, at_b = 0;
        long budget_a = data[1] >> 2, budget_b = budget_a;
        zelq::guards::ShieldEngine::Refused refused_a, refused_b;  // carried across the steps, as a stream does
        for (int step = 0; step < 32 && at_a < cut; ++step) {
            const std::size_t until = at_a + 1 + (cut - at_a) * static_cast<std::size_t>(step % 3) / 2;
            fa.clear();
            fb.clear();
            at_a = a.find_pass(p, prefix, at_a, until, open_at, budget_a, refused_a, fa);
            at_b = b.find_pass(p, prefix, at_b, until, open_at, budget_b, refused_b, fb);
            fuzz::require(at_a == at_b && budget_a == budget_b && same(fa, fb),
                          "each step of find_pass on the matchers is the RE2 rules' step");
            if (at_a < until) break;
        }
    }
    return 0;
}
