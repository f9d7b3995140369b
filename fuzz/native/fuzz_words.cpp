// libFuzzer target: the shield's hand-written e-mail and assignment matchers against the
// RE2 patterns they stand for. Promise: at every position of any text, each matcher gives
// what its pattern gives anchored there (called as the engine calls it): whether it
// matches, the match's end, the group that took part and its span; where a gate is shut,
// its rule's pattern does not match; and an engine on the matchers and gates finds what an
// engine on RE2 finds.
#include "fuzz_text.hpp"
#include "guards_shield.hpp"
#include "shield_words.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace {

using zelq::guards::Finding;
using zelq::guards::ShieldEngine;
namespace words = zelq::guards::words;

struct Rule {
    words::Shape shape;
    words::Gate gate;
    std::unique_ptr<RE2> re;
    std::size_t reach;
};

const std::vector<Rule>& rules() {
    static const std::vector<Rule> made = [] {
        std::vector<Rule> out;
        for (const auto& p : zelq::guards::builtin_patterns()) {
            const words::Shape shape = words::shape_of(p.pattern);
            const words::Gate gate = words::gate_of(p.pattern);
            if (shape == words::Shape::kNone && gate == words::Gate::kNone) continue;
            RE2::Options options;
            options.set_encoding(RE2::Options::EncodingUTF8);
            options.set_max_mem(std::int64_t{96} << 20);
            std::size_t reach = std::min(zelq::guards::longest_match_bytes(p.pattern), zelq::guards::kMaxMatchChars) +
                                ShieldEngine::kLookahead;
            reach = std::min(std::max(reach, ShieldEngine::kTriggerReach), zelq::guards::kMaxMatchChars);
            out.push_back({shape, gate, std::make_unique<RE2>(p.pattern, options), reach});
        }
        if (out.size() < 2) fuzz::broken("the e-mail and assignment rules have matchers");
        return out;
    }();
    return made;
}

const ShieldEngine& engine(bool native) {
    auto make = [](bool on) {
        zelq::guards::ShieldConfig config;
        config.native_words = on;
        zelq::guards::ShieldBuildError error;
        auto e = ShieldEngine::create(config, &error);
        if (!e) fuzz::broken("the engine builds");
        return e;
    };
    static const std::unique_ptr<ShieldEngine> reference = make(false), matchers = make(true);
    return native ? *matchers : *reference;
}

// Bytes below 0x80 are themselves; a byte from 0x80 picks a piece the matchers must read
// as RE2 does: a rule word, a folded letter, other UTF-8, a cut or stray sequence, a run
// that reaches a cap.
std::string make_text(const std::uint8_t* data, std::size_t size) {
    static const char* const kWide[] = {
        "password", "Secret", "api_key", "token", "creds", "session ", "\xc5\xbf", "\xe2\x84\xaa", "\xc3\xa9",
        "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\x80", "\xc0\xaf", "\xe2\x80", "\xf4\x90\x80\x80", "\xff", "@",
        " is ", "!==", "=>", ":=", "                ", "example.", "com", "://", "https", "--user", "--password",
        "-p", "psexec", "--oauth2-bearer", "keys", "access", "passcode", "api-key", ": |", "\n  ", "-u ", "--proxy-user=", "?token=", "&sig="};
    constexpr std::size_t kWideCount = sizeof kWide / sizeof kWide[0];
    std::string t;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) t.push_back(static_cast<char>(data[i]));
        else if (data[i] >= 0xF8) t.append(static_cast<std::size_t>(data[i] - 0xF8) * 9 + 20, "aZ-7"[data[i] & 3]);
        else t += kWide[data[i] % kWideCount];
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = make_text(data, size);
    const re2::StringPiece whole(text.data(), text.size());
    for (const Rule& rule : rules()) {
        const int groups = rule.re->NumberOfCapturingGroups();
        std::vector<re2::StringPiece> g(static_cast<std::size_t>(groups) + 1);
        for (std::size_t at = 0; at <= text.size(); ++at) {
            std::fill(g.begin(), g.end(), re2::StringPiece());
            const bool want = rule.re->Match(whole, at, std::min(text.size(), at + rule.reach), RE2::ANCHOR_START,
                                             g.data(), groups + 1);
            if (rule.shape == words::Shape::kNone) {
                fuzz::require(!want || words::may_match(rule.gate, text, at), "a gate is open where its rule matches");
                continue;
            }
            words::Match m;
            const bool got = words::match_at(rule.shape, text, at, m);
            fuzz::require(want == got, "a matcher matches where its pattern matches");
            if (!want) continue;
            int group = 0;
            for (int k = 1; k <= groups && group == 0; ++k)
                if (g[static_cast<std::size_t>(k)].data() != nullptr) group = k;
            const re2::StringPiece& span = g[static_cast<std::size_t>(group)];
            fuzz::require(group == m.group && g[0].data() + g[0].size() == text.data() + m.end &&
                              span.data() == text.data() + m.span_begin &&
                              span.data() + span.size() == text.data() + m.span_end,
                          "a matcher's match and group are its pattern's");
        }
    }
    std::vector<Finding> fa, fb;
    engine(true).find(text, fa);
    engine(false).find(text, fb);
    bool same = fa.size() == fb.size();
    for (std::size_t i = 0; same && i < fa.size(); ++i)
        same = fa[i].begin == fb[i].begin && fa[i].end == fb[i].end && fa[i].type == fb[i].type;
    fuzz::require(same, "an engine on the matchers finds what one on RE2 finds");
    return 0;
}
