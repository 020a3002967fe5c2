// Runs of text: printable ASCII (and simple UTF-8) written a line's stretch
// at a time, with the same cells as the per-character path gives.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terminal/interpreter.h"

namespace {

// A complete two- or three-byte UTF-8 character of cell width 1 or 2 at
// data, or 0 (anything else takes the general path).
inline __attribute__((always_inline)) uint32_t simple_utf8(const int8_t* widths, const unsigned char* data, size_t len,
                                                           size_t* used, int* width)
{
    uint32_t v;
    if ((data[0] & 0xE0) == 0xC0 && len >= 2 && (data[1] & 0xC0) == 0x80) {
        v = (data[0] & 0x1Fu) << 6 | (data[1] & 0x3F);
        *used = 2;
        if (v < 0xA0)
            return 0;
    } else if ((data[0] & 0xF0) == 0xE0 && len >= 3 && (data[1] & 0xC0) == 0x80 && (data[2] & 0xC0) == 0x80) {
        v = (data[0] & 0x0Fu) << 12 | (data[1] & 0x3Fu) << 6 | (data[2] & 0x3F);
        *used = 3;
        if (v < 0x800 || (v >= 0xD800 && v < 0xE000) || v == 0x2028 || v == 0x2029 || v >= 0xFEFF)
            return 0;
    } else {
        return 0;
    }
    *width = widths[v];  // v is below 0x10000
    return *width == 1 || *width == 2 ? v : 0;
}

// The length of the run of printable ASCII at data, at most limit (and
// at least 1: data[0] is known to be printable). Eight bytes at a time: a
// byte below 0x20 borrows into its top bit, 0x7F carries into it, and 0x80
// or more has it set already. Borrows and carries only move upwards, so
// the lowest flagged byte is the first one that is not printable.
inline __attribute__((always_inline)) size_t ascii_run(const unsigned char* data, size_t len, size_t limit)
{
    size_t n = 1;
    while (n + 8 <= len) {
        uint64_t w;
        std::memcpy(&w, data + n, 8);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        const uint64_t ones = 0x0101010101010101ull;
        uint64_t bad = ((w - 0x20 * ones) | (w + ones) | w) & 0x80 * ones;
        if (bad)
            return std::min(limit, n + (size_t(std::countr_zero(bad)) >> 3));
        n += 8;
        if (n >= limit)
            return limit;
    }
    while (n < len && uint32_t(data[n]) - 0x20u < 0x5Fu)
        n++;
    return std::min(n, limit);
}

// Writes n cells of printable ASCII from src, in the set given (ASCII or
// line drawing), with attributes attr. The
// cells have no combining characters (or have had them cleared), so they
// are written whole, link 0 included: eight at a time where the vector
// unit allows (shorter runs, as words between other characters are, cost
// less cell by cell than the vectors' set-up). A run that is not a whole
// number of blocks ends with a block that overlaps the one before; the
// cells written twice get the same values both times.
inline __attribute__((always_inline)) void put_ascii_cells(ScreenCell* dst, const unsigned char* src, size_t n,
                                                           uint32_t set, uint32_t attr)
{
#if defined(__SSE2__)
    static_assert(sizeof(ScreenCell) == 12 && offsetof(ScreenCell, chr) == 0 && offsetof(ScreenCell, attr) == 4 &&
                  offsetof(ScreenCell, cc_next) == 8);
    if (n >= 8) {
        // Four cells are three vectors: [c0 A 0 c1] [A 0 c2 A] [0 c3 A 0].
        const __m128i zero = _mm_setzero_si128(), wide_set = _mm_set1_epi16(int16_t(set));
        const __m128i a = _mm_set1_epi32(int32_t(attr));
        const __m128i m0 = _mm_setr_epi32(-1, 0, 0, -1), m1 = _mm_setr_epi32(0, 0, -1, 0),
                      m2 = _mm_setr_epi32(0, -1, 0, 0);
        const __m128i p0 = _mm_and_si128(a, _mm_setr_epi32(0, -1, 0, 0)),
                      p1 = _mm_and_si128(a, _mm_setr_epi32(-1, 0, 0, -1)),
                      p2 = _mm_and_si128(a, _mm_setr_epi32(0, 0, -1, 0));
        // c holds four characters, one in each 32-bit lane.
        auto put4 = [&](ScreenCell* at, __m128i c) {
            __m128i* out = reinterpret_cast<__m128i*>(at);
            _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(c, 0x40), m0), p0));
            _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(c, 0xAA), m1), p1));
            _mm_storeu_si128(out + 2, _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(c, 0xFF), m2), p2));
        };
        // Bytes in the low lanes of v become characters in 16-bit lanes.
        auto chars16 = [&](__m128i v) { return _mm_or_si128(_mm_unpacklo_epi8(v, zero), wide_set); };
        for (size_t k = 0;; k += 8) {
            if (k + 8 > n)
                k = n - 8;  // the last block, overlapping
            __m128i w = chars16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k)));
            put4(dst + k, _mm_unpacklo_epi16(w, zero));
            put4(dst + k + 4, _mm_unpackhi_epi16(w, zero));
            if (k + 8 == n)
                return;
        }
    }
#endif
    for (size_t k = 0; k < n; k++)
        dst[k] = ScreenCell{src[k] | set, attr, 0};
}

// Writes the characters at data that fit on the rest of the cursor's line
// without wrapping: printable ASCII and, in UTF-8 mode, complete two- and
// three-byte characters one or two cells wide. Cells are written just as
// the per-character path would, but the line is looked up once and only
// the cells at either end of the stretch can be half of an old wide
// character. Returns the bytes taken; 0 when the first character needs
// the per-character path.
// With direct, the pen has direct colours, which each line enters in its
// table; plain text is spared even the test.
template <bool direct>
size_t text_stretch(TerminalEmulator* t, const int8_t* widths, uint32_t set, const unsigned char* data, size_t len)
{
    const int cols = t->cols, row = t->cursor.row, x0 = t->cursor.col;
    ScreenLine* line = screen_line(t, row);
    const uint32_t attr = direct ? pen_attr_on(t, *line) : t->pen.attr;
    ScreenCell* cells = line->cells.data();
    const bool utf = t->cursor.utf8 || t->modes.line_utf8;
    const bool has_chains = line->size() > cols;  // else there is no combining area
    int x = x0;
    size_t i = 0;
    uint32_t last_old_attr = 0;  // of the last cell written, before it was
    if (x0 > 0 && cells[x0].chr == UCSWIDE) {
        // A right half at the cursor loses its left half, but only if the
        // first character is written here.
        size_t used = 0;
        int width = 0;
        if (data[0] - 0x20u < 0x5Fu ||
            (data[0] >= 0x80 && utf && simple_utf8(widths, data, len, &used, &width) && x0 + width <= cols))
            check_boundary(t, x0, row);
    }
    while (i < len && x < cols) {
        uint32_t b = data[i];
        if (b - 0x20u < 0x5Fu) {
            size_t n = ascii_run(data + i, len - i, size_t(cols - x));
            ScreenCell* dst = cells + x;
            if (has_chains) {
                for (size_t k = 0; k < n; k++)
                    if (dst[k].cc_next)
                        clear_combining(*line, x + int(k));
            }
            last_old_attr = dst[n - 1].attr;
            put_ascii_cells(dst, data + i, n, set, attr);
            x += int(n);
            i += n;
            if (i >= len || x >= cols)
                break;
            b = data[i];  // not printable ASCII, or the run would have gone on
        }
        if (b < 0x80 || !utf)
            break;
        size_t used = 0;
        int width = 0;
        uint32_t c = simple_utf8(widths, data + i, len - i, &used, &width);
        if (!c || x + width > cols)
            break;
        if (has_chains) {
            for (int k = 0; k < width; k++)
                if (cells[x + k].cc_next)
                    clear_combining(*line, x + k);
        }
        last_old_attr = cells[x + width - 1].attr;
        cells[x].chr = c;
        cells[x].attr = attr;
        if (width == 2) {
            cells[x + 1].chr = UCSWIDE;
            cells[x + 1].attr = attr;
        }
        x += width;
        i += used;
    }
    if (x == x0)
        return 0;
    t->pen.last_char = cells[x - 1].chr == UCSWIDE ? cells[x - 2].chr : cells[x - 1].chr;
    // The cell after the stretch was the right half of a character whose
    // left half was overwritten: it becomes a blank with the colours the
    // left half had.
    if (x < cols && cells[x].chr == UCSWIDE) {
        clear_combining(*line, x);
        cells[x].chr = 0xD820;
        cells[x].attr = last_old_attr;
    }
    if (x >= cols) {
        line->lattr &= ~LATTR_WRAPPED2;
        t->cursor.col = cols - 1;
        t->cursor.wrapnext = true;
    } else {
        t->cursor.col = x;
    }
    return i;
}

// Writes printable ASCII (and in UTF-8 mode, simple characters one or two
// cells wide) from data; returns how many bytes were taken.
template <bool direct>
size_t fast_text_with(TerminalEmulator* t, const int8_t* widths, const unsigned char* data, size_t len)
{
    size_t i = 0;
    const int cols = t->cols;
    const bool utf = t->cursor.utf8 || t->modes.line_utf8;
    // Printable ASCII is in the line-drawing set when that is selected (in
    // UTF-8 mode too); fast_text_ok admits no other set but ASCII.
    const uint32_t set = t->pen.cset[t->cursor.cset_slot] == CSET_LINEDRW ? uint32_t(CSET_LINEDRW) : uint32_t(CSET_ASCII);
    while (i < len) {
        uint32_t c = data[i];
        size_t used = 1;
        if (c < 0x20 || c == 0x7F)
            break;
        if (!t->cursor.wrapnext) {
            size_t n = text_stretch<direct>(t, widths, set, data + i, len - i);
            if (n) {
                i += n;
                continue;
            }
        }
        // A wrap is pending, or a double-width character does not fit.
        int width = 1;
        if (c > 0x7F) {
            if (!utf)
                break;
            c = simple_utf8(widths, data + i, len - i, &used, &width);
            if (!c || (width == 2 && cols < 2))  // a one-column screen cannot hold both halves
                break;
        } else {
            c |= set;
        }
        if (t->cursor.wrapnext && t->screen_modes.wrap) {
            // The character is known to be written: wrap, and let the
            // stretch take it from the start of the next line.
            do_wrap(t);
            continue;
        }
        if (width == 2) {
            put_wide(t, c);
            if (++t->cursor.col >= cols) {
                t->cursor.col = cols - 1;
                t->cursor.wrapnext = true;
            }
            i += used;
            continue;
        }
        ScreenLine* line = screen_line(t, t->cursor.row);
        int x = t->cursor.col;
        ScreenCell* cell = &line->cells[size_t(x)];
        if ((x > 0 && cell->chr == UCSWIDE) || (x + 1 < cols && cell[1].chr == UCSWIDE)) {
            check_boundary(t, x, t->cursor.row);
            check_boundary(t, x + 1, t->cursor.row);
        }
        if (x + 1 == cols)
            line->lattr &= ~LATTR_WRAPPED2;
        if (cell->cc_next)
            clear_combining(*line, x);
        cell->chr = c;
        cell->attr = direct ? pen_attr_on(t, *line) : t->pen.attr;
        t->pen.last_char = c;
        if (x + 1 >= cols)
            t->cursor.wrapnext = true;
        else
            t->cursor.col = x + 1;
        i += used;
    }
    if (i)
        display_event(t);
    return i;
}

}  // namespace

size_t fast_text(TerminalEmulator* t, const int8_t* widths, const unsigned char* data, size_t len)
{
    if (t->pen.attr & ATTR_DIRECT) [[unlikely]]
        return fast_text_with<true>(t, widths, data, len);
    return fast_text_with<false>(t, widths, data, len);
}
