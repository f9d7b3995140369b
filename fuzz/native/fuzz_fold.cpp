// libFuzzer target: the guards' text handling. Promises: UTF-8 output is well formed and
// as long as utf8_length says; byte offsets map back into the text in order; the folded
// form is well formed and folds to itself; folding reports hidden characters exactly
// when the sanitising pass finds some; sanitising finds nothing left to remove.
#include "fuzz_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelq::guards;
    const fuzz::Text text = fuzz::make_text(data, size);
    const CodeUnits& units = text.units;

    std::string utf8;
    encode_utf8(units, utf8);
    fuzz::require(fuzz::well_formed_utf8(utf8), "encode_utf8 writes well-formed UTF-8");
    std::size_t expected = 0;
    for (char32_t c : text.points) expected += utf8_length(c);
    fuzz::require(utf8.size() == expected, "encode_utf8 takes utf8_length bytes per code point");
    if (units.ascii) fuzz::require(utf8.size() == units.length, "ASCII is its own UTF-8");

    // Offsets in increasing order, as the shield hands them over.
    OffsetCursor cursor(units);
    std::size_t last = 0;
    for (std::size_t offset = 0; offset <= utf8.size(); offset += 1 + offset % 7) {
        const std::size_t lo = cursor.floor(offset);
        const std::size_t hi = cursor.ceil(offset);
        fuzz::require(lo <= hi && hi <= units.length && lo >= last, "offsets map into the text in order");
        last = lo;
    }

    std::string folded;
    const bool hidden = fold_for_matching(units, folded);
    fuzz::require(fuzz::well_formed_utf8(folded), "folding writes well-formed UTF-8");
    std::string again;
    fold_utf8_for_matching(folded, again);
    fuzz::require(again == folded, "the folded form folds to itself");
    std::string from_utf8;
    fold_utf8_for_matching(utf8, from_utf8);
    fuzz::require(from_utf8 == folded, "folding the UTF-8 form gives the same folded form");

    std::vector<std::size_t> positions;
    find_hidden(units, positions);
    fuzz::require(hidden == !positions.empty(), "folding reports hidden characters as find_hidden finds them");
    for (std::size_t k = 0; k < positions.size(); ++k) {
        fuzz::require(positions[k] < units.length && (k == 0 || positions[k - 1] < positions[k]),
                      "hidden positions are in the text, in order");
        fuzz::require(is_hidden_at(units, positions[k]), "find_hidden agrees with is_hidden_at");
    }

    // The sanitised text (what HeuristicGuard returns) has nothing left to remove.
    std::vector<std::uint8_t> kept_bytes;
    std::vector<char32_t> kept;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.points.size(); ++i) {
        if (next < positions.size() && positions[next] == i) {
            ++next;
            continue;
        }
        kept.push_back(text.points[i]);
    }
    std::vector<std::uint8_t> raw;
    for (char32_t c : kept) {
        // Back through make_text's escape, so that the layout is the host's again.
        raw.push_back(0xFF);
        raw.push_back(static_cast<std::uint8_t>(c));
        raw.push_back(static_cast<std::uint8_t>(c >> 8));
        raw.push_back(static_cast<std::uint8_t>(c >> 16));
    }
    const fuzz::Text sanitised = fuzz::make_text(raw.data(), raw.size());
    find_hidden(sanitised.units, positions);
    fuzz::require(positions.empty(), "sanitising leaves nothing to remove");
    return 0;
}
