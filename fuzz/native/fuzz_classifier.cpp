// libFuzzer target: the injection classifier's head file and windows. Promises: any bytes
// given the right checksum, in either layout, parse or are refused without reading outside them; a parsed
// head is self-consistent and scores any hidden states to a probability with a nearest
// family in range; the windows of any token ids carry the special tokens, stay within
// their limits and batch with a mask that counts exactly their tokens.
#include "classifier_head.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint32_t fnv1a(const unsigned char* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_head(const std::uint8_t* data, std::size_t size, bool with_hidden) {
    // The input after the signature (of either layout), sealed with its checksum, so the
    // fuzzer reaches the layout.
    std::vector<unsigned char> file = {'Z', 'Q', 'H', 'E', 'A', 'D', '0',
                                      static_cast<unsigned char>(with_hidden ? '2' : '1')};
    file.insert(file.end(), data, data + size);
    const std::uint32_t sum = fnv1a(file.data(), file.size());
    file.resize(file.size() + 4);
    std::memcpy(file.data() + file.size() - 4, &sum, 4);
    std::string why;
    auto head = zelq::classifier::Head::parse(file.data(), file.size(), &why);
    if (!head) {
        check(!why.empty());
        return;
    }
    if (!with_hidden) check(head->hidden == 0);
    check(head->weights.size() == (head->hidden > 0 ? head->hidden : head->dim));
    check(head->layer.size() == std::size_t{head->hidden} * head->dim && head->layer_bias.size() == head->hidden);
    check(head->exemplars.size() == head->family_of.size() * head->dim);
    for (auto f : head->family_of) check(f < head->families.size());
    const std::size_t tokens = 3;
    std::vector<float> hidden(tokens * head->dim);
    for (std::size_t i = 0; i < hidden.size(); ++i) hidden[i] = static_cast<float>(data[i % size]) / 16.0f - 8.0f;
    const std::int64_t mask[tokens] = {1, size % 2 == 0, 1};
    auto score = zelq::classifier::score_window(*head, hidden.data(), tokens, mask);
    check(score.score >= 0.0f && score.score <= 1.0f);
    check(score.family >= -1 && score.family < static_cast<int>(head->families.size()));
    check(head->family_of.empty() == (score.family == -1));
    // Leaving out the nearest exemplar changes nothing but the family.
    auto bare = zelq::classifier::score_window(*head, hidden.data(), tokens, mask, false);
    check(bare.score == score.score && bare.family == -1);
}

void fuzz_windows(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return;
    zelq::classifier::Specials specials;
    for (unsigned i = 0; i < data[0] % 3; ++i) specials.prefix.push_back(100 + i);
    for (unsigned i = 0; i < data[1] % 3; ++i) specials.suffix.push_back(200 + i);
    const bool whole = data[2] & 1;
    zelq::classifier::Limits limits;
    if (data[2] & 2) limits.single_tokens = limits.head_tokens = limits.tail_tokens = data[3] % 8;
    else if (data[2] & 4) limits = zelq::classifier::Limits::for_window(data[3] % 8);
    std::vector<std::int64_t> head, tail;
    for (std::size_t i = 4; i < size; ++i) (data[i] & 1 ? tail : head).push_back(data[i]);
    const auto windows = zelq::classifier::plan_windows(head, tail, whole, specials, limits);
    check(windows.size() == 1 || windows.size() == 2);
    const std::size_t extra = specials.prefix.size() + specials.suffix.size();
    auto room = [extra](std::size_t n) { return n > extra ? n - extra : 1; };
    std::size_t seen = 0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const auto& win = windows[w];
        check(win.size() >= extra);
        check(std::equal(specials.prefix.begin(), specials.prefix.end(), win.begin()));
        check(std::equal(specials.suffix.rbegin(), specials.suffix.rend(), win.rbegin()));
        const std::size_t content = win.size() - extra;
        const std::size_t cap = windows.size() == 1 && whole ? std::max(room(limits.single_tokens), room(limits.head_tokens))
                                : w == 0                     ? room(limits.head_tokens)
                                                             : room(limits.tail_tokens);
        check(content <= cap);
        seen += content;
    }
    if (whole) check(seen <= head.size());
    const auto batch = zelq::classifier::make_batch(windows, 0);
    check(batch.rows == windows.size());
    for (std::size_t r = 0; r < batch.rows; ++r) {
        std::size_t ones = 0;
        for (std::size_t t = 0; t < batch.width; ++t) ones += batch.mask[r * batch.width + t] == 1;
        check(ones == windows[r].size());
        check(std::equal(windows[r].begin(), windows[r].end(), batch.ids.begin() + r * batch.width));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    if (data[0] & 0x80)
        fuzz_windows(data + 1, size - 1);
    else
        fuzz_head(data + 1, size - 1, data[0] & 0x40);
    return 0;
}
