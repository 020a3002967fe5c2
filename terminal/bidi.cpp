// The bidirectional algorithm in a compact form for one terminal row (one
// paragraph, no isolates), mirroring, and Arabic contextual shaping.
#include "terminal/bidi.h"

#include <algorithm>
#include <vector>

#include "terminal/bidi_internal.h"

// Puts one row into display order and chooses the forms of Arabic letters. bidi_reorder classifies
// the characters, finds the paragraph direction and passes one array of types and one of levels
// through explicit_levels, weak_types and neutral_types, in that order, as each builds on what the
// last one left. It then settles the levels, mirrors characters on odd ones and reverses runs in
// place. arabic_shape takes its neighbours by screen position, so it needs a row that is already
// in display order. Both decide by a character's input and put replacement glyphs in shown.
BidiType bidi_class(uint32_t c)
{
    const BidiRange* end = bidi_ranges + bidi_range_count;
    // Finds the first range that starts after c, which leaves the one before it as the only
    // candidate. This needs bidi_ranges sorted by first; a character in a gap between ranges
    // counts as ON.
    const BidiRange* r = std::upper_bound(bidi_ranges, end, c, [](uint32_t v, const BidiRange& x) {
        return v < x.first;
    });
    if (r == bidi_ranges || c > (r - 1)->last)
        return BIDI_ON;
    return (r - 1)->type;
}

// The embedding codes RLE and RLO count too, but Arabic numbers (AN) do not.
bool is_right_to_left(uint32_t c)
{
    BidiType t = bidi_class(c);
    return t == BIDI_R || t == BIDI_AL || t == BIDI_RLE || t == BIDI_RLO;
}

namespace {

// Bidi_Mirroring_Glyph pairs of the character database, by code point.
const uint16_t mirror_pairs[][2] = {
    {0x0028, 0x0029}, {0x0029, 0x0028}, {0x003C, 0x003E}, {0x003E, 0x003C}, {0x005B, 0x005D}, {0x005D, 0x005B},
    {0x007B, 0x007D}, {0x007D, 0x007B}, {0x00AB, 0x00BB}, {0x00BB, 0x00AB}, {0x2039, 0x203A}, {0x203A, 0x2039},
    {0x2045, 0x2046}, {0x2046, 0x2045}, {0x207D, 0x207E}, {0x207E, 0x207D}, {0x208D, 0x208E}, {0x208E, 0x208D},
    {0x2208, 0x220B}, {0x2209, 0x220C}, {0x220A, 0x220D}, {0x220B, 0x2208}, {0x220C, 0x2209}, {0x220D, 0x220A},
    {0x2215, 0x29F5}, {0x223C, 0x223D}, {0x223D, 0x223C}, {0x2243, 0x22CD}, {0x2252, 0x2253}, {0x2253, 0x2252},
    {0x2254, 0x2255}, {0x2255, 0x2254}, {0x2264, 0x2265}, {0x2265, 0x2264}, {0x2266, 0x2267}, {0x2267, 0x2266},
    {0x2268, 0x2269}, {0x2269, 0x2268}, {0x226A, 0x226B}, {0x226B, 0x226A}, {0x226E, 0x226F}, {0x226F, 0x226E},
    {0x2270, 0x2271}, {0x2271, 0x2270}, {0x2272, 0x2273}, {0x2273, 0x2272}, {0x2274, 0x2275}, {0x2275, 0x2274},
    {0x2276, 0x2277}, {0x2277, 0x2276}, {0x2278, 0x2279}, {0x2279, 0x2278}, {0x227A, 0x227B}, {0x227B, 0x227A},
    {0x227C, 0x227D}, {0x227D, 0x227C}, {0x227E, 0x227F}, {0x227F, 0x227E}, {0x2280, 0x2281}, {0x2281, 0x2280},
    {0x2282, 0x2283}, {0x2283, 0x2282}, {0x2284, 0x2285}, {0x2285, 0x2284}, {0x2286, 0x2287}, {0x2287, 0x2286},
    {0x2288, 0x2289}, {0x2289, 0x2288}, {0x228A, 0x228B}, {0x228B, 0x228A}, {0x228F, 0x2290}, {0x2290, 0x228F},
    {0x2291, 0x2292}, {0x2292, 0x2291}, {0x2298, 0x29B8}, {0x22A2, 0x22A3}, {0x22A3, 0x22A2}, {0x22A6, 0x2ADE},
    {0x22A8, 0x2AE4}, {0x22A9, 0x2AE3}, {0x22AB, 0x2AE5}, {0x22B0, 0x22B1}, {0x22B1, 0x22B0}, {0x22B2, 0x22B3},
    {0x22B3, 0x22B2}, {0x22B4, 0x22B5}, {0x22B5, 0x22B4}, {0x22B6, 0x22B7}, {0x22B7, 0x22B6}, {0x22C9, 0x22CA},
    {0x22CA, 0x22C9}, {0x22CB, 0x22CC}, {0x22CC, 0x22CB}, {0x22CD, 0x2243}, {0x22D0, 0x22D1}, {0x22D1, 0x22D0},
    {0x22D6, 0x22D7}, {0x22D7, 0x22D6}, {0x22D8, 0x22D9}, {0x22D9, 0x22D8}, {0x22DA, 0x22DB}, {0x22DB, 0x22DA},
    {0x22DC, 0x22DD}, {0x22DD, 0x22DC}, {0x22DE, 0x22DF}, {0x22DF, 0x22DE}, {0x22E0, 0x22E1}, {0x22E1, 0x22E0},
    {0x22E2, 0x22E3}, {0x22E3, 0x22E2}, {0x22E4, 0x22E5}, {0x22E5, 0x22E4}, {0x22E6, 0x22E7}, {0x22E7, 0x22E6},
    {0x22E8, 0x22E9}, {0x22E9, 0x22E8}, {0x22EA, 0x22EB}, {0x22EB, 0x22EA}, {0x22EC, 0x22ED}, {0x22ED, 0x22EC},
    {0x22F0, 0x22F1}, {0x22F1, 0x22F0}, {0x22F2, 0x22FA}, {0x22F3, 0x22FB}, {0x22F4, 0x22FC}, {0x22F6, 0x22FD},
    {0x22F7, 0x22FE}, {0x22FA, 0x22F2}, {0x22FB, 0x22F3}, {0x22FC, 0x22F4}, {0x22FD, 0x22F6}, {0x22FE, 0x22F7},
    {0x2329, 0x232A}, {0x232A, 0x2329}, {0x2983, 0x2984}, {0x2984, 0x2983}, {0x2985, 0x2986}, {0x2986, 0x2985},
    {0x2987, 0x2988}, {0x2988, 0x2987}, {0x2989, 0x298A}, {0x298A, 0x2989}, {0x298B, 0x298C}, {0x298C, 0x298B},
    {0x298D, 0x2990}, {0x298E, 0x298F}, {0x298F, 0x298E}, {0x2990, 0x298D}, {0x2991, 0x2992}, {0x2992, 0x2991},
    {0x2993, 0x2994}, {0x2994, 0x2993}, {0x2995, 0x2996}, {0x2996, 0x2995}, {0x2997, 0x2998}, {0x2998, 0x2997},
    {0x29B8, 0x2298}, {0x29C0, 0x29C1}, {0x29C1, 0x29C0}, {0x29C4, 0x29C5}, {0x29C5, 0x29C4}, {0x29CF, 0x29D0},
    {0x29D0, 0x29CF}, {0x29D1, 0x29D2}, {0x29D2, 0x29D1}, {0x29D4, 0x29D5}, {0x29D5, 0x29D4}, {0x29D8, 0x29D9},
    {0x29D9, 0x29D8}, {0x29DA, 0x29DB}, {0x29DB, 0x29DA}, {0x29F5, 0x2215}, {0x29F8, 0x29F9}, {0x29F9, 0x29F8},
    {0x29FC, 0x29FD}, {0x29FD, 0x29FC}, {0x2A2B, 0x2A2C}, {0x2A2C, 0x2A2B}, {0x2A2D, 0x2A2E}, {0x2A2E, 0x2A2D},
    {0x2A34, 0x2A35}, {0x2A35, 0x2A34}, {0x2A3C, 0x2A3D}, {0x2A3D, 0x2A3C}, {0x2A64, 0x2A65}, {0x2A65, 0x2A64},
    {0x2A79, 0x2A7A}, {0x2A7A, 0x2A79}, {0x2A7D, 0x2A7E}, {0x2A7E, 0x2A7D}, {0x2A7F, 0x2A80}, {0x2A80, 0x2A7F},
    {0x2A81, 0x2A82}, {0x2A82, 0x2A81}, {0x2A83, 0x2A84}, {0x2A84, 0x2A83}, {0x2A8B, 0x2A8C}, {0x2A8C, 0x2A8B},
    {0x2A91, 0x2A92}, {0x2A92, 0x2A91}, {0x2A93, 0x2A94}, {0x2A94, 0x2A93}, {0x2A95, 0x2A96}, {0x2A96, 0x2A95},
    {0x2A97, 0x2A98}, {0x2A98, 0x2A97}, {0x2A99, 0x2A9A}, {0x2A9A, 0x2A99}, {0x2A9B, 0x2A9C}, {0x2A9C, 0x2A9B},
    {0x2AA1, 0x2AA2}, {0x2AA2, 0x2AA1}, {0x2AA6, 0x2AA7}, {0x2AA7, 0x2AA6}, {0x2AA8, 0x2AA9}, {0x2AA9, 0x2AA8},
    {0x2AAA, 0x2AAB}, {0x2AAB, 0x2AAA}, {0x2AAC, 0x2AAD}, {0x2AAD, 0x2AAC}, {0x2AAF, 0x2AB0}, {0x2AB0, 0x2AAF},
    {0x2AB3, 0x2AB4}, {0x2AB4, 0x2AB3}, {0x2ABB, 0x2ABC}, {0x2ABC, 0x2ABB}, {0x2ABD, 0x2ABE}, {0x2ABE, 0x2ABD},
    {0x2ABF, 0x2AC0}, {0x2AC0, 0x2ABF}, {0x2AC1, 0x2AC2}, {0x2AC2, 0x2AC1}, {0x2AC3, 0x2AC4}, {0x2AC4, 0x2AC3},
    {0x2AC5, 0x2AC6}, {0x2AC6, 0x2AC5}, {0x2ACD, 0x2ACE}, {0x2ACE, 0x2ACD}, {0x2ACF, 0x2AD0}, {0x2AD0, 0x2ACF},
    {0x2AD1, 0x2AD2}, {0x2AD2, 0x2AD1}, {0x2AD3, 0x2AD4}, {0x2AD4, 0x2AD3}, {0x2AD5, 0x2AD6}, {0x2AD6, 0x2AD5},
    {0x2ADE, 0x22A6}, {0x2AE3, 0x22A9}, {0x2AE4, 0x22A8}, {0x2AE5, 0x22AB}, {0x2AEC, 0x2AED}, {0x2AED, 0x2AEC},
    {0x2AF7, 0x2AF8}, {0x2AF8, 0x2AF7}, {0x2AF9, 0x2AFA}, {0x2AFA, 0x2AF9}, {0x3008, 0x3009}, {0x3009, 0x3008},
    {0x300A, 0x300B}, {0x300B, 0x300A}, {0x300C, 0x300D}, {0x300D, 0x300C}, {0x300E, 0x300F}, {0x300F, 0x300E},
    {0x3010, 0x3011}, {0x3011, 0x3010}, {0x3014, 0x3015}, {0x3015, 0x3014}, {0x3016, 0x3017}, {0x3017, 0x3016},
    {0x3018, 0x3019}, {0x3019, 0x3018}, {0x301A, 0x301B}, {0x301B, 0x301A}, {0xFF08, 0xFF09}, {0xFF09, 0xFF08},
    {0xFF1C, 0xFF1E}, {0xFF1E, 0xFF1C}, {0xFF3B, 0xFF3D}, {0xFF3D, 0xFF3B}, {0xFF5B, 0xFF5D}, {0xFF5D, 0xFF5B},
    {0xFF62, 0xFF63}, {0xFF63, 0xFF62},
};

// A binary search on the first column, so mirror_pairs must stay sorted by it. Each direction has
// its own entry: "(" finds ")" and ")" finds "(". A character with no entry comes back unchanged.
uint32_t mirrored(uint32_t c)
{
    const auto* end = std::end(mirror_pairs);
    const auto* p =
        std::lower_bound(std::begin(mirror_pairs), end, c, [](const uint16_t* e, uint32_t v) { return e[0] < v; });
    return p != end && (*p)[0] == c ? (*p)[1] : c;
}

// One byte holds a level in its low 6 bits and an override in its top 2: 0x43 is level 3 with a
// right-to-left override.
constexpr uint8_t kOverrideR = 0x40, kOverrideL = 0x80, kOverrideBits = 0xC0, kLevelBits = 0x3F;

// The result is strictly higher than the level given: 0 gives 1 and 1 gives 3.
uint8_t odd_above(uint8_t level) { return uint8_t((level & 1) ? level + 2 : level + 1); }
// Both 0 and 1 give 2.
uint8_t even_above(uint8_t level) { return uint8_t((level & 1) ? level + 1 : level + 2); }

bool is_strong(BidiType t) { return t == BIDI_L || t == BIDI_R || t == BIDI_AL; }
// Beside a neutral, numbers act as right-to-left. AL is not listed because weak_types has turned
// it into R by then.
bool is_r_like(BidiType t) { return t == BIDI_R || t == BIDI_EN || t == BIDI_AN; }

// The strong type nearest before i, or ON when there is none.
BidiType preceding_strong(const std::vector<BidiType>& types, int i)
{
    for (int j = i - 1; j >= 0; --j)
        if (is_strong(types[size_t(j)]))
            return types[size_t(j)];
    return BIDI_ON;
}

// The explicit embeddings and overrides give each character a level
// (with the override in force kept in its top bits); afterwards the
// explicit codes themselves count as BN.
void explicit_levels(std::vector<BidiType>& types, std::vector<uint8_t>& levels, uint8_t paragraph)
{
    const int n = int(types.size());
    uint8_t current = paragraph, override = 0;
    bool overrides = false;
    for (int i = 0; i < n; ++i) {
        BidiType& t = types[size_t(i)];
        switch (t) {
        case BIDI_RLE:
        case BIDI_LRE:
            current = t == BIDI_RLE ? odd_above(current) : even_above(current);
            levels[size_t(i)] = uint8_t(current | override);
            override = 0;
            break;
        case BIDI_RLO:
        case BIDI_LRO:
            current = t == BIDI_RLO ? odd_above(current) : even_above(current);
            levels[size_t(i)] = current;
            override = t == BIDI_RLO ? kOverrideR : kOverrideL;
            overrides = true;
            break;
        case BIDI_PDF: {
            // The level before the run of equal levels just behind us.
            int j = i - 1;
            while (j > 0 && levels[size_t(j - 1)] == levels[size_t(i - 1)])
                --j;
            // The run starts the row, or the PDF is its first character, so there is no outer
            // level to return to but the paragraph's. In "x RLE y PDF z" with paragraph level 0
            // the run is RLE and y, and z goes back to the level of x.
            if (j <= 0) {
                current = paragraph;
                override = 0;
            } else {
                uint8_t before = levels[size_t(j - 1)];
                override = before & kOverrideBits;
                current = before & kLevelBits;
            }
            levels[size_t(i)] = current;
            break;
        }
        default:
            levels[size_t(i)] = current;
            // An override replaces the character's own class, digits included. Without one, WS and
            // S become ON so that the later steps have a single neutral type to resolve;
            // bidi_reorder keeps the first classes for its white-space step.
            if (override == kOverrideR)
                t = BIDI_R;
            else if (override == kOverrideL)
                t = BIDI_L;
            else if (t == BIDI_WS || t == BIDI_S)
                t = BIDI_ON;
            break;
        }
    }
    // The later steps test and add to plain levels, so the override bits must be gone before they
    // run.
    if (overrides)
        for (uint8_t& l : levels)
            l &= kLevelBits;
    for (BidiType& t : types)
        if (t == BIDI_LRE || t == BIDI_LRO || t == BIDI_RLE || t == BIDI_RLO || t == BIDI_PDF)
            t = BIDI_BN;
}

// The order of these loops matters, as each reads types that earlier ones have changed.
void weak_types(std::vector<BidiType>& types, uint8_t paragraph)
{
    const int n = int(types.size());
    // Positions outside the row read as ON, which matches no number, so the loops need no tests
    // for the edges.
    auto at = [&](int i) { return i >= 0 && i < n ? types[size_t(i)] : BIDI_ON; };
    // Going left to right lets a whole run of marks take the type of the character it follows. A
    // mark that starts the row takes the paragraph's direction.
    for (int i = 0; i < n; ++i)
        if (types[size_t(i)] == BIDI_NSM)
            types[size_t(i)] = i == 0 ? (paragraph ? BIDI_R : BIDI_L) : types[size_t(i - 1)];
    // Has to come before AL becomes R below, after which digits following an Arabic letter could
    // not be told from digits following a Hebrew one.
    for (int i = 0; i < n; ++i)
        if (types[size_t(i)] == BIDI_EN && preceding_strong(types, i) == BIDI_AL)
            types[size_t(i)] = BIDI_AN;
    for (BidiType& t : types)
        if (t == BIDI_AL)
            t = BIDI_R;
    // A single separator between two numbers joins them: the comma in "1,2" becomes EN, while in
    // "1,,2" each comma has another beside it and neither changes. The first and last characters
    // lack a neighbour and are passed over.
    for (int i = 1; i + 1 < n; ++i) {
        BidiType t = types[size_t(i)], before = at(i - 1), after = at(i + 1);
        if ((t == BIDI_ES || t == BIDI_CS) && before == BIDI_EN && after == BIDI_EN)
            types[size_t(i)] = BIDI_EN;
        else if (t == BIDI_CS && before == BIDI_AN && after == BIDI_AN)
            types[size_t(i)] = BIDI_AN;
    }
    for (int i = 0; i < n; ++i) {
        if (types[size_t(i)] != BIDI_ET)
            continue;
        int j = i;
        while (j < n && types[size_t(j)] == BIDI_ET)
            ++j;
        // A run of ETs beside an EN (on either side) becomes EN.
        if (at(i - 1) == BIDI_EN || at(j) == BIDI_EN)
            for (int k = i; k < j; ++k)
                types[size_t(k)] = BIDI_EN;
        // Stops on the last ET of the run, so that the loop's own step goes just past it.
        i = j - 1;
    }
    // Separators and terminators that joined no number are plain neutrals from here on.
    for (BidiType& t : types)
        if (t == BIDI_ES || t == BIDI_ET || t == BIDI_CS)
            t = BIDI_ON;
    // Comes last because the separator and terminator steps look for EN. Digits after a Latin
    // letter become L and stay in its run; digits after R remain EN and get a level of their own
    // in bidi_reorder.
    for (int i = 0; i < n; ++i)
        if (types[size_t(i)] == BIDI_EN && preceding_strong(types, i) == BIDI_L)
            types[size_t(i)] = BIDI_L;
}

// Gives each remaining ON a direction from its neighbours or, failing that, from its level; no ON
// is left afterwards.
void neutral_types(std::vector<BidiType>& types, const std::vector<uint8_t>& levels)
{
    const int n = int(types.size());
    auto resolve = [](BidiType side) { return side == BIDI_L ? BIDI_L : is_r_like(side) ? BIDI_R : BIDI_ON; };
    // The first character has just one neighbour and follows it. If that is ON too, it stays ON
    // for the last loop. The last character is treated the same way below.
    if (n > 1 && types[0] == BIDI_ON)
        types[0] = resolve(types[1]);
    for (int i = 1; i + 1 < n; ++i) {
        if (types[size_t(i)] != BIDI_ON)
            continue;
        // j ends on the first type that is not ON, or on the row's last character.
        int j = i;
        while (j + 1 < n && types[size_t(j)] == BIDI_ON)
            ++j;
        if (types[size_t(j)] == BIDI_ON)
            break;  // the run reaches the row's end: the final rule below
        BidiType before = types[size_t(i - 1)], after = types[size_t(j)];
        // Numbers count as R here. Sides that disagree leave the run ON, so the last loop decides
        // by level: R, ON, L at level 0 makes the middle one L.
        BidiType to = before == BIDI_L && after == BIDI_L                 ? BIDI_L
                      : is_r_like(before) && is_r_like(after)             ? BIDI_R
                                                                          : BIDI_ON;
        for (int k = i; k < j; ++k)
            types[size_t(k)] = to;
        // types[j] is known not to be ON, so the loop may step over it.
        i = j;
    }
    if (n > 1 && types[size_t(n - 1)] == BIDI_ON)
        types[size_t(n - 1)] = resolve(types[size_t(n - 2)]);
    for (int i = 0; i < n; ++i)
        if (types[size_t(i)] == BIDI_ON)
            types[size_t(i)] = (levels[size_t(i)] & 1) ? BIDI_R : BIDI_L;
}

}  // namespace

void bidi_reorder(BidiChar* line, int count)
{
    if (count <= 0)
        return;
    // Two copies are kept because the steps below overwrite types, while the white-space step
    // needs the classes the characters came with.
    std::vector<BidiType> original(static_cast<size_t>(count)), types;
    bool any_rtl = false;
    for (int i = 0; i < count; ++i) {
        original[size_t(i)] = bidi_class(line[i].input);
        any_rtl |= original[size_t(i)] == BIDI_R || original[size_t(i)] == BIDI_AL;
    }
    // A row with no R or AL letter is left exactly as it was, even if it holds Arabic numbers or
    // embedding codes.
    if (!any_rtl)
        return;
    uint8_t paragraph = 0;
    // The first strong character sets the direction for the whole row. There is one, as a row
    // without R or AL has already returned.
    for (BidiType t : original)
        if (is_strong(t)) {
            paragraph = t == BIDI_L ? 0 : 1;
            break;
        }
    types = original;
    std::vector<uint8_t> levels(static_cast<size_t>(count));
    explicit_levels(types, levels, paragraph);
    weak_types(types, paragraph);
    neutral_types(types, levels);
    // Text that runs left to right must end on an even level and right-to-left text on an odd one.
    // From level 0, R goes to 1 and a number to 2; from level 1, R stays while L and numbers go to
    // 2, which keeps digits in reading order inside Hebrew text.
    for (int i = 0; i < count; ++i) {
        uint8_t& l = levels[size_t(i)];
        BidiType t = types[size_t(i)];
        if (!(l & 1)) {
            if (t == BIDI_R)
                l += 1;
            else if (t == BIDI_AN || t == BIDI_EN)
                l += 2;
        } else if (t == BIDI_L || t == BIDI_EN || t == BIDI_AN) {
            l += 1;
        }
    }
    // Separators, and white space before them or at the row's end, go
    // back to the paragraph level (on the characters' own classes).
    bool trailing = true;
    // Runs from the end of the row. trailing stays true while only white space has been met since
    // the end or the last separator, so spaces between words keep their levels.
    for (int i = count - 1; i >= 0; --i) {
        BidiType t = original[size_t(i)];
        if (t == BIDI_B || t == BIDI_S) {
            levels[size_t(i)] = paragraph;
            trailing = true;
        } else if (t == BIDI_WS && trailing) {
            levels[size_t(i)] = paragraph;
        } else {
            trailing = false;
        }
    }
    uint8_t highest = 0;
    // Characters on odd levels read right to left, so an opening bracket there must be drawn as
    // the closing one. Only shown changes, and input keeps the real character.
    for (int i = 0; i < count; ++i) {
        if (levels[size_t(i)] & 1)
            line[i].shown = mirrored(line[i].shown);
        highest = std::max(highest, levels[size_t(i)]);
    }
    for (uint8_t level = highest; level >= 1; --level) {
        for (int i = 0; i < count;) {
            if (levels[size_t(i)] != level) {
                ++i;
                continue;
            }
            int j = i;
            while (j < count && levels[size_t(j)] >= level)
                ++j;
            std::reverse(line + i, line + j);
            // The levels move with their characters, because the passes for lower levels still
            // look them up by position.
            std::reverse(levels.begin() + i, levels.begin() + j);
            i = j;
        }
    }
}

namespace {

// The side is the one on the screen: a join_right letter such as alef connects only to the
// character on its right, a join_dual letter to both. join_causing connects on both sides but has
// no forms of its own.
enum Joining : uint8_t { join_left, join_right, join_dual, join_none, join_causing };

struct ShapeEntry {
    Joining type;
    uint16_t isolated;  // 0: no presentation form
};

// U+0621 to U+064A; the final, initial and medial forms follow the
// isolated one.
const ShapeEntry shape_table[] = {
    {join_none, 0xFE80},  {join_right, 0xFE81}, {join_right, 0xFE83}, {join_right, 0xFE85}, {join_right, 0xFE87},
    {join_dual, 0xFE89},  {join_right, 0xFE8D}, {join_dual, 0xFE8F},  {join_right, 0xFE93}, {join_dual, 0xFE95},
    {join_dual, 0xFE99},  {join_dual, 0xFE9D},  {join_dual, 0xFEA1},  {join_dual, 0xFEA5},  {join_right, 0xFEA9},
    {join_right, 0xFEAB}, {join_right, 0xFEAD}, {join_right, 0xFEAF}, {join_dual, 0xFEB1},  {join_dual, 0xFEB5},
    {join_dual, 0xFEB9},  {join_dual, 0xFEBD},  {join_dual, 0xFEC1},  {join_dual, 0xFEC5},  {join_dual, 0xFEC9},
    {join_dual, 0xFECD},  {join_none, 0},       {join_none, 0},       {join_none, 0},       {join_none, 0},
    {join_none, 0},       {join_causing, 0},    {join_dual, 0xFED1},  {join_dual, 0xFED5},  {join_dual, 0xFED9},
    {join_dual, 0xFEDD},  {join_dual, 0xFEE1},  {join_dual, 0xFEE5},  {join_dual, 0xFEE9},  {join_right, 0xFEED},
    {join_right, 0xFEEF}, {join_dual, 0xFEF1},
};

// The table is indexed by distance from U+0621, so U+0644 is entry 35. Entries must stay in code
// point order with none left out; characters outside the range give null.
const ShapeEntry* shape_of(uint32_t c) { return c >= 0x0621 && c <= 0x064A ? &shape_table[c - 0x0621] : nullptr; }

// Positions beyond the row and characters outside the table do not join, so callers may ask for i
// - 1 and i + 1 without testing the edges.
Joining joining(const BidiChar* line, int i, int count)
{
    if (i < 0 || i >= count)
        return join_none;
    const ShapeEntry* e = shape_of(line[i].input);
    return e ? e->type : join_none;
}

// Asked of the right-hand neighbour: whether it connects on its left side.
bool joins_forward(Joining j) { return j == join_left || j == join_dual || j == join_causing; }
// Asked of the left-hand neighbour: whether it connects on its right side.
bool joins_back(Joining j) { return j == join_right || j == join_dual || j == join_causing; }

// The lam-alef ligatures, isolated form, by the alef before the lam.
uint32_t lam_alef(uint32_t alef)
{
    switch (alef) {
    case 0x0622:
        return 0xFEF5;
    case 0x0623:
        return 0xFEF7;
    case 0x0625:
        return 0xFEF9;
    case 0x0627:
        return 0xFEFB;
    default:
        return 0;
    }
}

}  // namespace

// The row is in display order, so position i + 1, to the right, is the letter read before this
// one. Neighbours are looked up in from while results go to to, and the two arrays must not
// overlap.
void arabic_shape(const BidiChar* from, BidiChar* to, int count)
{
    std::copy(from, from + count, to);
    for (int i = 0; i < count; ++i) {
        const ShapeEntry* e = shape_of(from[i].input);
        // U+0640 is skipped here because it has no forms, yet it still makes its neighbours join.
        if (!e || !e->isolated)
            continue;
        bool next_joins = joins_forward(joining(from, i + 1, count));
        bool prev_joins = joins_back(joining(from, i - 1, count));
        if (e->type == join_right) {
            // Such a letter has two forms, isolated and final: alef is 0xFE8D alone and 0xFE8E
            // when the letter on its right joins it.
            to[i].shown = e->isolated + (next_joins ? 1 : 0);
        } else if (e->type == join_dual) {
            // A lam with an alef on its left becomes one glyph in the lam's cell. The alef at i -
            // 1 had its form set one turn earlier, so the blank written now is not overwritten,
            // and the row keeps its number of cells.
            uint32_t lig = from[i].input == 0x0644 && i > 0 ? lam_alef(from[i - 1].input) : 0;
            if (lig) {
                // The final form follows the isolated one: 0xFEFB becomes 0xFEFC when the letter
                // on the right joins.
                to[i].shown = lig + (next_joins ? 1 : 0);
                to[i - 1].shown = ' ';
            } else if (next_joins) {
                // The offsets are 0 isolated, 1 final, 2 initial and 3 medial. For U+0628, with
                // isolated form 0xFE8F, joining on both sides gives 0xFE92 and joining on the left
                // alone gives 0xFE91.
                to[i].shown = e->isolated + (prev_joins ? 3 : 1);
            } else {
                to[i].shown = e->isolated + (prev_joins ? 2 : 0);
            }
        }
    }
}
