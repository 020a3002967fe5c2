#include "terminal/screen_line.h"
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

LinePtr line_new(int cols, const ScreenCell& fill, const DirectColours& colours)
{
    auto line = std::make_unique<ScreenLine>();
    line->cols = cols;
    ScreenCell blank{fill.chr, line_take_colours(*line, fill.attr, colours), 0};
    line->cells.assign(size_t(cols), blank);
    return line;
}

// Sets n cells that have no combining characters to chr and attr, link 0
// included: four at a time with the vector unit where there is one.
void fill_cells(ScreenCell* dst, size_t n, uint32_t chr, uint32_t attr)
{
    size_t k = 0;
#if defined(__SSE2__)
    static_assert(sizeof(ScreenCell) == 12 && offsetof(ScreenCell, chr) == 0 && offsetof(ScreenCell, attr) == 4 &&
                  offsetof(ScreenCell, cc_next) == 8);
    // Four cells are three vectors: [c a 0 c] [a 0 c a] [0 c a 0].
    const int c = int(chr), a = int(attr);
    const __m128i v0 = _mm_setr_epi32(c, a, 0, c), v1 = _mm_setr_epi32(a, 0, c, a), v2 = _mm_setr_epi32(0, c, a, 0);
    for (; k + 4 <= n; k += 4) {
        __m128i* out = reinterpret_cast<__m128i*>(dst + k);
        _mm_storeu_si128(out, v0);
        _mm_storeu_si128(out + 1, v1);
        _mm_storeu_si128(out + 2, v2);
    }
#endif
    for (; k < n; k++)
        dst[k] = ScreenCell{chr, attr, 0};
}

void line_reset(ScreenLine& line, int cols, const ScreenCell& fill, const DirectColours& colours)
{
    line.colours.clear();
    line.cells.resize(size_t(cols));
    fill_cells(line.cells.data(), size_t(cols), fill.chr, line_take_colours(line, fill.attr, colours));
    line.cols = cols;
    line.cc_free = 0;
    line.lattr = 0;
}

void set_line_width(ScreenLine& line, int cols, const ScreenCell& fill)
{
    if (cols == line.cols)
        return;
    for (int c = cols; c < line.cols; c++)
        clear_combining(line, c);
    int delta = cols - line.cols;
    if (delta > 0) {
        ScreenCell blank = fill;
        blank.cc_next = 0;
        line.cells.insert(line.cells.begin() + line.cols, size_t(delta), blank);
    } else {
        line.cells.erase(line.cells.begin() + cols, line.cells.begin() + line.cols);
    }
    int keep = delta > 0 ? line.cols : cols;
    for (int c = 0; c < keep; c++)
        if (line.cells[size_t(c)].cc_next)
            line.cells[size_t(c)].cc_next += delta;
    if (line.cc_free)
        line.cc_free += delta;
    line.cols = cols;
}

void add_combining(ScreenLine& line, int col, uint32_t chr)
{
    if (line.cc_free == 0) {
        int old = line.size();
        int grow = (old - line.cols) / 2 + 16;
        line.cells.resize(size_t(old + grow));
        for (int i = old; i < old + grow; i++) {
            line.cells[size_t(i)] = ScreenCell{0, 0, i + 1 < old + grow ? 1 : 0};
        }
        line.cc_free = old;
    }
    int end = col;
    while (line.cells[size_t(end)].cc_next)
        end += line.cells[size_t(end)].cc_next;
    int q = line.cc_free;
    ScreenCell& cell = line.cells[size_t(q)];
    line.cc_free = cell.cc_next ? q + cell.cc_next : 0;
    cell.chr = chr;
    cell.attr = 0;
    cell.cc_next = 0;
    line.cells[size_t(end)].cc_next = q - end;
}

void clear_combining(ScreenLine& line, int col)
{
    ScreenCell& head = line.cells[size_t(col)];
    if (!head.cc_next) [[likely]]
        return;
    int first = col + head.cc_next;
    int last = first;
    while (line.cells[size_t(last)].cc_next)
        last += line.cells[size_t(last)].cc_next;
    line.cells[size_t(last)].cc_next = line.cc_free ? line.cc_free - last : 0;
    line.cc_free = first;
    head.cc_next = 0;
}

void combining_chars(const ScreenLine& line, int col, std::vector<uint32_t>& out)
{
    out.clear();
    int p = col;
    while (line.cells[size_t(p)].cc_next) {
        p += line.cells[size_t(p)].cc_next;
        out.push_back(line.cells[size_t(p)].chr);
    }
}

bool cell_has_combining(const ScreenLine& line, int col) { return line.cells[size_t(col)].cc_next != 0; }

void copy_cell(ScreenLine& dst, int dcol, const ScreenLine& src, int scol)
{
    std::vector<uint32_t> chain;
    combining_chars(src, scol, chain);
    ScreenCell s = src.cells[size_t(scol)];
    if ((s.attr & ATTR_DIRECT) && &dst != &src)
        s.attr = line_take_colours(dst, s.attr, line_colours_of(src, s.attr));
    clear_combining(dst, dcol);
    dst.cells[size_t(dcol)].chr = s.chr;
    dst.cells[size_t(dcol)].attr = s.attr;
    for (uint32_t ch : chain)
        add_combining(dst, dcol, ch);
}

void move_cell(ScreenLine& line, int to, int from)
{
    if (to == from)
        return;
    clear_combining(line, to);
    line.cells[size_t(to)] = line.cells[size_t(from)];
    if (line.cells[size_t(to)].cc_next)
        line.cells[size_t(to)].cc_next += from - to;
    line.cells[size_t(from)].cc_next = 0;
}

uint32_t attr_without_indices(uint32_t attr)
{
    if (attr & ATTR_FGDIRECT)
        attr &= ~uint32_t(ATTR_FGMASK);
    if (attr & ATTR_BGDIRECT)
        attr &= ~uint32_t(ATTR_BGMASK);
    return attr & ATTR_MASK;
}

namespace {

bool same_look(const ScreenLine& a, uint32_t x, const ScreenLine* b, uint32_t y, const DirectColours& given)
{
    if (!((x | y) & ATTR_DIRECT))
        return (x & ATTR_MASK) == (y & ATTR_MASK);
    if (attr_without_indices(x) != attr_without_indices(y))
        return false;
    return line_colours_of(a, x) == (b ? line_colours_of(*b, y) : given);
}

}  // namespace

bool cells_equal(const ScreenLine& a, int ac, const ScreenLine& b, int bc)
{
    const ScreenCell& x = a.cells[size_t(ac)];
    const ScreenCell& y = b.cells[size_t(bc)];
    if (x.chr != y.chr || !same_look(a, x.attr, &b, y.attr, {}))
        return false;
    return chains_equal(a, ac, b, bc);
}

bool chains_equal(const ScreenLine& a, int ac, const ScreenLine& b, int bc)
{
    int p = ac, q = bc;
    for (;;) {
        bool more_a = a.cells[size_t(p)].cc_next != 0, more_b = b.cells[size_t(q)].cc_next != 0;
        if (more_a != more_b)
            return false;
        if (!more_a)
            return true;
        p += a.cells[size_t(p)].cc_next;
        q += b.cells[size_t(q)].cc_next;
        if (a.cells[size_t(p)].chr != b.cells[size_t(q)].chr)
            return false;
    }
}

bool cell_equals_plain(const ScreenLine& a, int ac, const ScreenCell& c, const DirectColours& colours)
{
    const ScreenCell& x = a.cells[size_t(ac)];
    return x.chr == c.chr && x.cc_next == 0 && same_look(a, x.attr, nullptr, c.attr, colours);
}

// ---- direct colours -------------------------------------------------------

DirectColours line_colours_of(const ScreenLine& line, uint32_t attr)
{
    DirectColours c;
    const size_t n = line.colours.size();
    if (attr & ATTR_FGDIRECT) {
        size_t i = attr & ATTR_FGMASK;
        c.fg = i < n ? line.colours[i] : 0;
    }
    if (attr & ATTR_BGDIRECT) {
        size_t i = (attr & ATTR_BGMASK) >> ATTR_BGSHIFT;
        c.bg = i < n ? line.colours[i] : 0;
    }
    return c;
}

uint32_t nearest_palette_colour(uint32_t rgb)
{
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    // The cube's levels are 0, 95, 135, 175, 215, 255.
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto value = [](int l) { return l ? 55 + 40 * l : 0; };
    auto distance = [&](int x, int y, int z) { return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b); };
    const int lr = level(r), lg = level(g), lb = level(b);
    const uint32_t cube = uint32_t(16 + 36 * lr + 6 * lg + lb);
    const int grey = std::clamp((r + g + b) / 3 - 3, 0, 230) / 10;  // 8 + 10 * k, k = 0..23
    const int gv = 8 + 10 * grey;
    return distance(gv, gv, gv) < distance(value(lr), value(lg), value(lb)) ? uint32_t(232 + grey) : cube;
}

namespace {

// Drops the entries no text cell refers to, keeping the order of the rest.
void compact_colours(ScreenLine& line)
{
    std::vector<uint32_t> renumber(line.colours.size(), ~0u);
    std::vector<uint32_t> kept;
    auto keep = [&](uint32_t index) {
        if (index >= renumber.size())
            return index;
        if (renumber[index] == ~0u) {
            renumber[index] = uint32_t(kept.size());
            kept.push_back(line.colours[index]);
        }
        return renumber[index];
    };
    for (int c = 0; c < line.cols; c++) {
        uint32_t& a = line.cells[size_t(c)].attr;
        if (a & ATTR_FGDIRECT)
            a = (a & ~uint32_t(ATTR_FGMASK)) | keep(a & ATTR_FGMASK);
        if (a & ATTR_BGDIRECT)
            a = (a & ~uint32_t(ATTR_BGMASK)) | keep((a & ATTR_BGMASK) >> ATTR_BGSHIFT) << ATTR_BGSHIFT;
    }
    line.colours.swap(kept);
}

int find_colour(const ScreenLine& line, uint32_t rgb)
{
    auto at = std::find(line.colours.begin(), line.colours.end(), rgb);
    return at == line.colours.end() ? -1 : int(at - line.colours.begin());
}

}  // namespace

uint32_t line_enter_colours(ScreenLine& line, uint32_t attr, const DirectColours& colours)
{
    const bool fg = attr & ATTR_FGDIRECT, bg = attr & ATTR_BGDIRECT;
    int fi = fg ? find_colour(line, colours.fg) : 0, bi = bg ? find_colour(line, colours.bg) : 0;
    size_t need = size_t(fi < 0) + size_t(bi < 0 && !(fi < 0 && colours.fg == colours.bg));
    if (line.colours.size() + need > LINE_COLOURS_MAX) {
        compact_colours(line);
        fi = fg ? find_colour(line, colours.fg) : 0;
        bi = bg ? find_colour(line, colours.bg) : 0;
    }
    auto enter = [&](int found, uint32_t rgb, uint32_t flag, uint32_t mask, int shift) {
        uint32_t index;
        if (found >= 0) {
            index = uint32_t(found);
        } else if (line.colours.size() < LINE_COLOURS_MAX) {
            index = uint32_t(line.colours.size());
            line.colours.push_back(rgb);
        } else {
            attr &= ~flag;
            index = nearest_palette_colour(rgb);
        }
        attr = (attr & ~mask) | index << shift;
    };
    if (fg)
        enter(fi, colours.fg, ATTR_FGDIRECT, ATTR_FGMASK, 0);
    if (bg)
        enter(bg && fg && colours.bg == colours.fg && (attr & ATTR_FGDIRECT) ? int(attr & ATTR_FGMASK) : bi, colours.bg,
              ATTR_BGDIRECT, ATTR_BGMASK, ATTR_BGSHIFT);
    return attr;
}

// ---- compact form ---------------------------------------------------------

namespace {

// In the compact form's line attributes: a table of direct colours ends the line.
constexpr uint32_t kWithColours = 0x10000;
// The line is in the flat form (compress_flat).
constexpr uint32_t kFlat = 0x20000;

template <class Emit>
void put_varint(Emit& out, uint32_t v)
{
    while (v >= 0x80) {
        out.byte(uint8_t(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    out.byte(uint8_t(v));
}

// A literal of up to five bytes packed into one word, for cheap compares.
struct Packed {
    uint64_t word = 0;  // the bytes, first lowest, and the length in the top byte
    Packed() = default;
    Packed(uint64_t bytes, uint32_t len) : word(bytes | uint64_t(len) << 56) {}
    uint32_t len() const { return uint32_t(word >> 56); }
    bool operator==(const Packed& o) const { return word == o.word; }
};

size_t item_len(const Packed& p) { return p.len(); }
size_t item_len(const std::string& p) { return p.size(); }

// A character literal of two to five bytes: the character on its own,
// high byte first, under a mark that gives the length.
inline Packed long_char_item(uint32_t ch)
{
    if (ch > 0x1FFFFF) [[unlikely]] {
        if (ch <= 0xFFFFFFF)
            return Packed{__builtin_bswap32(0xE0000000u | ch), 4};
        return Packed{0xF0 | uint64_t(__builtin_bswap32(ch)) << 8, 5};
    }
    // Text mixes two- and three-byte literals unpredictably: no branch.
    bool two = ch <= 0x3FFF;
    uint32_t len = two ? 2 : 3;
    uint32_t marked = ch | (two ? 0x8000u : 0xC00000u);
    return Packed{__builtin_bswap32(marked) >> (32 - 8 * len), len};
}

// Character literal relative to the kept value (previous char, low byte
// clear): one byte when only the low 7 bits differ from it.
inline Packed char_item(uint32_t ch, uint32_t kept)
{
    if ((ch ^ kept) < 0x80)
        return Packed{ch & 0x7F, 1};
    return long_char_item(ch);
}

inline __attribute__((always_inline)) Packed attr_item(uint32_t attr)
{
    uint32_t fg = attr & 0x1FF, bg = (attr >> 9) & 0x1FF;
    uint32_t code = (fg & 0xF) | ((fg >> 8) & 1) << 4 | (bg & 0xF) << 5 | ((bg >> 8) & 1) << 9 |
                    ((attr >> 18) & 0x1FFF) << 10 | ((fg >> 4) & 0xF) << 23 | ((bg >> 4) & 0xF) << 27;
    if (code < 0x8000)
        return Packed{(code >> 8) | uint64_t(code & 0xFF) << 8, 2};
    return Packed{(0x80 + (code >> 24)) | uint64_t((code >> 16) & 0xFF) << 8 | uint64_t((code >> 8) & 0xFF) << 16 |
                      uint64_t(code & 0xFF) << 24,
                  4};
}

// Appends to a buffer sized beforehand for the worst case.
struct BufferEmit {
    unsigned char* p;
    void byte(uint8_t b) { *p++ = b; }
    uint8_t* reserve() { return p++; }
    void fill(uint8_t* at, uint8_t b) { *at = b; }
    void item(const Packed& it)
    {
        store(p, it);
        p += it.len();
    }
    // Writes the literal's bytes at at, and may write up to eight: those
    // after the literal are overwritten by what follows or left unused.
    static void store(unsigned char* at, const Packed& it)
    {
        if constexpr (std::endian::native == std::endian::little) {
            // The buffer has room past the worst case for eight bytes.
            std::memcpy(at, &it.word, 8);
        } else {
            uint64_t v = it.word;
            for (uint32_t k = 0; k < it.len(); k++, v >>= 8)
                at[k] = uint8_t(v);
        }
    }
};

struct StringEmit {
    std::string& out;
    void byte(uint8_t b) { out.push_back(char(b)); }
    size_t reserve()
    {
        out.push_back(0);
        return out.size() - 1;
    }
    void fill(size_t at, uint8_t b) { out[at] = char(b); }
    void item(const std::string& it) { out += it; }
};

// Run-length codes a stream of literals given one column (or a stretch of
// equal columns) at a time. Equal neighbours are gathered into a stretch
// first; a stretch becomes repeat runs of up to 129 when its literal is
// longer than one byte and it is two long, or when it is three long, and
// whatever is left of it joins the open literal run, which closes at 128.
// This is the same as starting a repeat wherever a literal equals the
// next one and is longer than one byte, or three equal literals follow
// each other.
template <class Item, class Emit>
class RunCoder {
public:
    explicit RunCoder(Emit& out) : out_(out) {}
    void add(const Item& item, size_t count = 1)
    {
        if (stretch_ && item == item_) {
            stretch_ += count;
            return;
        }
        flush();
        item_ = item;
        stretch_ = count;
    }
    void finish()
    {
        flush();
        close_literal();
    }
    // For literals written straight into the buffer, where the caller has
    // made sure that none of them begins a repeat: codes the pending
    // stretch and returns where the next literal of the open run goes
    // (after room for the count byte of a new run) and how many more
    // literals the run takes.
    unsigned char* literal_space(size_t& room)
    {
        flush();
        room = 128 - literal_;
        return out_.p + (literal_ == 0);
    }
    // count literals were written from literal_space() on, ending at end.
    void literals_written(size_t count, unsigned char* end)
    {
        if (!count)
            return;
        if (literal_ == 0)
            count_at_ = out_.p;
        out_.p = end;
        literal_ += count;
        if (literal_ == 128)
            close_literal();
    }

private:
    void put_literal(const Item& item)
    {
        if (literal_ == 0)
            count_at_ = out_.reserve();
        out_.item(item);
        if (++literal_ == 128)
            close_literal();
    }
    void flush()
    {
        size_t min_repeat = item_len(item_) > 1 ? 2 : 3;
        while (stretch_ >= min_repeat) {
            close_literal();
            size_t len = std::min<size_t>(stretch_, 129);
            out_.byte(uint8_t(len + 126));
            out_.item(item_);
            stretch_ -= len;
        }
        for (; stretch_; stretch_--)
            put_literal(item_);
    }
    void close_literal()
    {
        if (literal_)
            out_.fill(count_at_, uint8_t(literal_ - 1));
        literal_ = 0;
    }

    Emit& out_;
    Item item_{};
    size_t stretch_ = 0;  // columns of item_ not yet coded
    size_t literal_ = 0;  // items in the open literal run
    decltype(std::declval<Emit&>().reserve()) count_at_{};
};

using CharCoder = RunCoder<Packed, BufferEmit>;

// A cell's character and attribute in one word, the character in the low
// half, so that one compare checks both.
inline uint64_t text_key(const ScreenCell& c) { return c.chr | uint64_t(c.attr) << 32; }

// How far the character stream has come. ref is the text key of the last
// cell coded with bit 7 of its character cleared: above bit 7, the kept
// value and that cell's attribute. A cell whose text key differs from it
// in bits 0-6 alone is a one-byte literal unlike the cell before, with the
// same attribute.
struct TextState {
    uint64_t ref = 0;
    // Where the attribute changes, in column order: every cell whose
    // attribute is unlike the one before is listed once, so that the
    // attribute stream needs no scan of its own.
    const ScreenCell** changes = nullptr;

    uint32_t kept() const { return uint32_t(ref) & ~0xFFu; }
    uint32_t attr() const { return uint32_t(ref >> 32); }
};

// Whether a cell with text key cur is a one-byte literal unlike the cell
// before and with its attribute, ref being as in TextState.
inline bool plain_text(uint64_t cur, uint64_t ref) { return (cur ^ ref) - 1 < 0x7F; }

// Codes cells from c on while each is a literal of its own: a character
// unlike both neighbours, or one of two equal one-byte literals between
// other characters. Returns the first cell not taken, which begins a
// longer stretch of equal characters, or n.
size_t add_text(CharCoder& chars, const ScreenCell* cells, size_t c, size_t n, TextState& st)
{
    const ScreenCell* const end = cells + n;
    uint64_t ref = st.ref;
    const ScreenCell** changes = st.changes;
    while (c < n) {
        size_t room;
        unsigned char* p = chars.literal_space(room);
        // The open run's limit of 128 is the loop bound.
        const ScreenCell* const first = cells + c;
        const ScreenCell* const stop = cells + std::min(n, c + room);
        const ScreenCell* q = first;
        for (;;) {
            // Plain text two cells a step. A cell is not yet compared with
            // the next one: taken back below when that turns out equal.
            uint64_t cur = 0;
            while (q + 1 < stop) {
                uint64_t a = text_key(q[0]), b = text_key(q[1]);
                if (!plain_text(a, ref)) [[unlikely]] {
                    cur = a;
                    break;
                }
                if (!plain_text(b, a)) [[unlikely]] {
                    *p++ = uint8_t(a);
                    q++;
                    ref = a;
                    cur = b;
                    break;
                }
                p[0] = uint8_t(a);
                p[1] = uint8_t(b);
                p += 2;
                q += 2;
                ref = b;
            }
            if (q + 1 >= stop) {  // at most one cell was left for the loop
                if (q == stop)
                    break;
                cur = text_key(*q);
                if (plain_text(cur, ref)) {
                    *p++ = uint8_t(cur);
                    ref = cur;
                    q++;
                    break;
                }
            }
            // A longer literal, an attribute change or equal neighbours.
            uint32_t ch = uint32_t(cur);
            bool again = q + 1 < end && q[1].chr == ch;
            if (q > first && q[-1].chr == ch) {
                // The cell before went out as a one-byte literal (a cell
                // coded here is compared with the next one first). Two
                // equal ones stay literals; from three on they repeat.
                if (again) {
                    q--;
                    p--;
                    break;
                }
            } else if (again) {
                break;  // cell q begins a stretch of equal characters
            }
            // Text changes attribute a few times a line, far less often
            // than it needs a longer literal.
            if ((cur ^ ref) >> 32) [[unlikely]]
                *changes++ = q;
            Packed item = char_item(ch, uint32_t(ref) & ~0xFFu);
            BufferEmit::store(p, item);
            p += item.len();
            ref = cur & ~uint64_t(0x80);
            q++;
        }
        if (q == stop && q < end && q > first && q->chr == q[-1].chr) {
            // The run is full, and its last literal, of one byte, may begin
            // a repeat with the next cell.
            q--;
            p--;
        }
        size_t taken = size_t(q - first);
        chars.literals_written(taken, p);
        c += taken;
        if (q < stop)
            break;
    }
    st.ref = ref;
    st.changes = changes;
    return c;
}

class Reader {
public:
    explicit Reader(const std::string& s) : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}
    bool byte(uint32_t& v)
    {
        if (p_ >= end_)
            return false;
        v = *p_++;
        return true;
    }
    bool varint(uint32_t& v)
    {
        v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            uint32_t b;
            if (!byte(b))
                return false;
            v |= (b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool chr(uint32_t& v, uint32_t& kept)
    {
        uint32_t b0, b;
        if (!byte(b0))
            return false;
        int extra;
        if (b0 < 0x80) {
            v = b0 | kept;
            kept = v & ~0xFFu;
            return true;
        } else if (b0 < 0xC0) {
            v = b0 & 0x3F;
            extra = 1;
        } else if (b0 < 0xE0) {
            v = b0 & 0x1F;
            extra = 2;
        } else if (b0 < 0xF0) {
            v = b0 & 0x0F;
            extra = 3;
        } else {
            v = 0;
            extra = 4;
        }
        while (extra--) {
            if (!byte(b))
                return false;
            v = v << 8 | b;
        }
        kept = v & ~0xFFu;
        return true;
    }
    bool attr(uint32_t& v)
    {
        uint32_t b0, b1, code;
        if (!byte(b0) || !byte(b1))
            return false;
        if (b0 < 0x80) {
            code = b0 << 8 | b1;
        } else {
            uint32_t b2, b3;
            if (!byte(b2) || !byte(b3))
                return false;
            code = (b0 - 0x80) << 24 | b1 << 16 | b2 << 8 | b3;
        }
        uint32_t fg = (code & 0xF) | ((code >> 4) & 1) << 8 | ((code >> 23) & 0xF) << 4;
        uint32_t bg = ((code >> 5) & 0xF) | ((code >> 9) & 1) << 8 | ((code >> 27) & 0xF) << 4;
        v = fg | bg << 9 | ((code >> 10) & 0x1FFF) << 18;
        return true;
    }
    bool done() const { return p_ == end_; }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// Walks the runs of one stream; item() reads the literal for each run.
template <class Item>
bool read_runs(Reader& r, int cols, Item item)
{
    int col = 0;
    while (col < cols) {
        uint32_t run;
        if (!r.byte(run))
            return false;
        if (run < 0x80) {
            for (uint32_t k = 0; k <= run; k++) {
                if (col >= cols || !item(col, 1))
                    return false;
                col++;
            }
        } else {
            int count = int(run) - 126;
            if (col + count > cols || !item(col, count))
                return false;
            col += count;
        }
    }
    return true;
}

// The direct colours end either form: a count, then three bytes each.
void append_colours(const ScreenLine& line, std::string& out)
{
    StringEmit semit{out};
    put_varint(semit, uint32_t(line.colours.size()));
    for (uint32_t rgb : line.colours) {
        semit.byte(uint8_t(rgb >> 16));
        semit.byte(uint8_t(rgb >> 8));
        semit.byte(uint8_t(rgb));
    }
}

// The flat form, for a line without combining characters (most lines):
// every character in turn, without the run coder's choices, which cost
// several times as much per cell. After the header come the number of
// cells coded (the cells after them repeat the last one), the characters
// and the attributes as runs of a length and a code. A character in the
// same block of 128 as the one before is one byte, its low seven bits;
// any other is three, the first with bit 7 set. Returns false, having
// written nothing, for any other line (or one with a character of 23
// bits or more).
bool compress_flat(const ScreenLine& line, std::string& out)
{
    const size_t n = size_t(line.cols);
    const ScreenCell* const cells = line.cells.data();
    if (n == 0)
        return false;
    if (line.size() > line.cols) {  // else there is no combining area
        for (size_t c = 0; c < n; c++)
            if (cells[c].cc_next)
                return false;
    }
    size_t coded = n;
#if defined(__SSE2__)
    // Cells are whole copies of the last one (with no chains, their links
    // are 0 too): compare four at a time, backwards.
    if (n >= 5) {
        ScreenCell four[4];
        std::fill(four, four + 4, cells[n - 1]);
        const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four)),
                      q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four) + 1),
                      q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four) + 2);
        while (coded >= 5) {
            const __m128i* at = reinterpret_cast<const __m128i*>(cells + coded - 5);
            const __m128i e = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(at), q0),
                                                          _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), q1)),
                                            _mm_cmpeq_epi32(_mm_loadu_si128(at + 2), q2));
            if (_mm_movemask_epi8(e) != 0xFFFF)
                break;
            coded -= 4;
        }
    }
#endif
    const uint64_t last = text_key(cells[n - 1]);
    while (coded > 1 && text_key(cells[coded - 2]) == last)
        coded--;
    thread_local std::vector<unsigned char> scratch;
    // A header of at most 5 + 3 + 5 bytes, three bytes a character and at
    // most 3 + 4 bytes of attribute run a cell.
    const size_t worst = 16 + coded * 10;
    if (scratch.size() < worst)
        scratch.resize(worst);
    BufferEmit emit{scratch.data()};
    put_varint(emit, uint32_t(n));
    put_varint(emit, line.lattr | kFlat | (line.colours.empty() ? 0u : kWithColours));
    put_varint(emit, uint32_t(coded));
    unsigned char* p = emit.p;
    auto put_full = [&](uint32_t ch) {
        p[0] = uint8_t(0x80 | ch >> 16);
        p[1] = uint8_t(ch >> 8);
        p[2] = uint8_t(ch);
        p += 3;
    };
    // The first character is always in full; a character of 23 bits or more
    // never is, so no block can let one through as a byte.
    if (cells[0].chr >= 0x800000)
        return false;
    put_full(cells[0].chr);
    uint32_t block = cells[0].chr & ~0x7Fu;
    // Where the attribute changes: the cells that begin a run after the first.
    thread_local std::vector<uint32_t> changes;
    if (changes.size() < coded)
        changes.resize(coded);
    uint32_t* change = changes.data();
    uint32_t attr = cells[0].attr;
    auto one = [&](size_t c) {
        const uint32_t ch = cells[c].chr, a = cells[c].attr;
        if (a != attr) {
            *change++ = uint32_t(c);
            attr = a;
        }
        if ((ch ^ block) < 0x80) {
            *p++ = uint8_t(ch & 0x7F);
            return true;
        }
        if (ch >= 0x800000) [[unlikely]]
            return false;
        put_full(ch);
        block = ch & ~0x7Fu;
        return true;
    };
    size_t c = 1;
#if defined(__SSE2__)
    // Four cells at a time while they stay in one block and keep one
    // attribute, as in most text.
    static_assert(sizeof(ScreenCell) == 12 && offsetof(ScreenCell, chr) == 0 && offsetof(ScreenCell, attr) == 4);
    const __m128i low_bits = _mm_set1_epi32(0x7F);
    for (; c + 4 <= coded; c += 4) {
        const float* at = reinterpret_cast<const float*>(cells + c);
        const __m128 v0 = _mm_loadu_ps(at), v1 = _mm_loadu_ps(at + 4), v2 = _mm_loadu_ps(at + 8);
        // Characters are words 0, 3, 6 and 9 of the twelve; attributes 1, 4, 7 and 10.
        const __m128 ch01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 2, 3, 0)),
                     ch23 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128i chars = _mm_castps_si128(_mm_shuffle_ps(ch01, ch23, _MM_SHUFFLE(2, 0, 1, 0)));
        const __m128 at01 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 0, 1, 1)),
                     at23 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128i attrs = _mm_castps_si128(_mm_shuffle_ps(at01, at23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i outside =
            _mm_andnot_si128(low_bits, _mm_xor_si128(chars, _mm_set1_epi32(int32_t(block))));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(outside, _mm_setzero_si128()),
                                           _mm_cmpeq_epi32(attrs, _mm_set1_epi32(int32_t(attr))));
        if (_mm_movemask_epi8(same) == 0xFFFF) {
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(chars, low_bits), chars), chars);
            const int32_t four = _mm_cvtsi128_si32(bytes);
            std::memcpy(p, &four, 4);
            p += 4;
            continue;
        }
        for (size_t k = c; k < c + 4; k++)
            if (!one(k))
                return false;
    }
#endif
    for (; c < coded; c++)
        if (!one(c))
            return false;
    emit.p = p;
    uint32_t start = 0;
    for (const uint32_t* at = changes.data(); at != change; at++) {
        put_varint(emit, *at - start);
        emit.item(attr_item(cells[start].attr));
        start = *at;
    }
    put_varint(emit, uint32_t(coded) - start);
    emit.item(attr_item(cells[start].attr));
    out.assign(reinterpret_cast<const char*>(scratch.data()), size_t(emit.p - scratch.data()));
    if (!line.colours.empty()) [[unlikely]]
        append_colours(line, out);
    return true;
}

// Reads the flat form after its header into line, whose cells are there.
bool decompress_flat(Reader& r, ScreenLine& line)
{
    const size_t n = size_t(line.cols);
    uint32_t coded;
    if (!r.varint(coded) || coded == 0 || coded > n)
        return false;
    ScreenCell* const cells = line.cells.data();
    uint32_t block = 0;
    for (size_t c = 0; c < coded; c++) {
        uint32_t b0, b1, b2;
        if (!r.byte(b0) || (c == 0 && b0 < 0x80))
            return false;
        if (b0 < 0x80) {
            cells[c].chr = block | b0;
            continue;
        }
        if (!r.byte(b1) || !r.byte(b2))
            return false;
        cells[c].chr = (b0 & 0x7F) << 16 | b1 << 8 | b2;
        block = cells[c].chr & ~0x7Fu;
    }
    for (size_t start = 0; start < coded;) {
        uint32_t len, a;
        if (!r.varint(len) || len == 0 || len > coded - start || !r.attr(a))
            return false;
        for (size_t k = 0; k < len; k++)
            cells[start + k].attr = a;
        start += len;
    }
    for (size_t c = coded; c < n; c++)
        cells[c] = cells[coded - 1];
    return true;
}

}  // namespace

std::string compress_line(const ScreenLine& line)
{
    std::string out;
    compress_line_into(line, out);
    return out;
}

void compress_line_into(const ScreenLine& line, std::string& out)
{
    if (compress_flat(line, out))
        return;
    size_t n = size_t(line.cols);
    // Storage kept from line to line.
    struct Scratch {
        std::vector<unsigned char> buf;
        // The character stream also lists where the attribute changes.
        std::vector<const ScreenCell*> changes;
    };
    thread_local Scratch scratch;
    // Worst case: 5 bytes a varint, 5 a character, 4 an attribute, one
    // run byte a literal; chains are appended separately.
    size_t worst = 16 + n * 11 + n / 64 + 16;
    if (scratch.buf.size() < worst) {
        scratch.buf.resize(worst);
        scratch.changes.resize(n);
    }
    unsigned char* const buf = scratch.buf.data();
    BufferEmit emit{buf};
    put_varint(emit, uint32_t(line.cols));
    const bool with_colours = !line.colours.empty();
    put_varint(emit, line.lattr | (with_colours ? kWithColours : 0u));

    const ScreenCell* cells = line.cells.data();
    TextState text;
    text.changes = scratch.changes.data();
    if (n)
        text.ref = uint64_t(cells[0].attr) << 32;
    {
        CharCoder chars(emit);
        size_t c = 0;
        while (c < n) {
            c = add_text(chars, cells, c, n, text);
            if (c == n)
                break;
            // A stretch of equal characters, such as blanks or a rule:
            // after its first literal each further copy has the same code.
            uint64_t key = text_key(cells[c]);
            uint32_t ch = uint32_t(key);
            size_t end = c + 1;
            while (end < n && text_key(cells[end]) == key)
                end++;
            if (uint32_t(key >> 32) != text.attr()) [[unlikely]]
                *text.changes++ = cells + c;
            while (end < n && cells[end].chr == ch) {  // the attribute changes within
                if (cells[end].attr != cells[end - 1].attr)
                    *text.changes++ = cells + end;
                end++;
            }
            chars.add(char_item(ch, text.kept()));
            if (end > c + 1)
                chars.add(char_item(ch, ch & ~0xFFu), end - c - 1);
            text.ref = text_key(cells[end - 1]) & ~uint64_t(0x80);
            c = end;
        }
        chars.finish();
    }
    {
        // Attributes change seldom along a line: code each stretch once.
        RunCoder<Packed, BufferEmit> attrs(emit);
        const ScreenCell* start = cells;
        for (const ScreenCell** at = scratch.changes.data(); at != text.changes; at++) {
            attrs.add(attr_item(start->attr), size_t(*at - start));
            start = *at;
        }
        if (n)
            attrs.add(attr_item(start->attr), size_t(cells + n - start));
        attrs.finish();
    }
    bool any_chain = false;
    if (line.size() > line.cols) {  // else there is no combining area
        for (size_t c = 0; c < n; c++)
            any_chain |= cells[c].cc_next != 0;
    }
    if (!any_chain) {
        RunCoder<Packed, BufferEmit> none(emit);
        none.add(Packed{0, 1}, n);
        none.finish();
    }
    out.assign(reinterpret_cast<const char*>(buf), size_t(emit.p - buf));
    StringEmit semit{out};
    if (any_chain) {
        RunCoder<std::string, StringEmit> chains(semit);
        std::vector<uint32_t> chain;
        std::string code;
        for (size_t c = 0; c < n; c++) {
            combining_chars(line, int(c), chain);
            code.clear();
            for (uint32_t ch : chain) {
                Packed p = char_item(ch, 0);
                for (uint32_t b = 0; b < p.len(); b++)
                    code.push_back(char(p.word >> (8 * b)));
            }
            code.push_back(0);
            chains.add(code);
        }
        chains.finish();
    }
    if (with_colours) [[unlikely]]
        append_colours(line, out);
}

LinePtr decompress_line(const std::string& data)
{
    Reader r(data);
    uint32_t cols, lattr;
    if (!r.varint(cols) || !r.varint(lattr) || cols > 0x100000 || (lattr & ~(kWithColours | kFlat)) > 0xFFFF)
        return nullptr;
    const bool with_colours = lattr & kWithColours, flat = lattr & kFlat;
    lattr &= 0xFFFF;
    auto line = std::make_unique<ScreenLine>();
    line->cols = int(cols);
    line->lattr = uint16_t(lattr);
    line->temporary = true;
    line->cells.assign(cols, ScreenCell{0, 0, 0});
    // The run-coded form: the character, attribute and chain streams.
    auto runs = [&] {
        uint32_t kept = 0;
        bool ok = read_runs(r, int(cols), [&](int col, int count) {
            uint32_t ch;
            if (!r.chr(ch, kept))
                return false;
            for (int k = 0; k < count; k++)
                line->cells[size_t(col + k)].chr = ch;
            return true;
        });
        ok = ok && read_runs(r, int(cols), [&](int col, int count) {
                 uint32_t a;
                 if (!r.attr(a))
                     return false;
                 for (int k = 0; k < count; k++)
                     line->cells[size_t(col + k)].attr = a;
                 return true;
             });
        std::vector<uint32_t> chain;
        return ok && read_runs(r, int(cols), [&](int col, int count) {
                   chain.clear();
                   for (;;) {
                       uint32_t ch, k = 0;
                       if (!r.chr(ch, k))
                           return false;
                       if (ch == 0)
                           break;
                       chain.push_back(ch);
                   }
                   for (int k = 0; k < count; k++)
                       for (uint32_t ch : chain)
                           add_combining(*line, col + k, ch);
                   return true;
               });
    };
    bool ok = flat ? decompress_flat(r, *line) : runs();
    if (ok && with_colours) {
        uint32_t count = 0;
        ok = r.varint(count) && count > 0 && count <= LINE_COLOURS_MAX;
        for (uint32_t k = 0; ok && k < count; k++) {
            uint32_t red = 0, green = 0, blue = 0;
            ok = r.byte(red) && r.byte(green) && r.byte(blue);
            line->colours.push_back(red << 16 | green << 8 | blue);
        }
    }
    if (!ok || !r.done())
        return nullptr;
    // Every direct colour a cell names must be in the table.
    const uint32_t known = uint32_t(line->colours.size());
    for (int c = 0; c < line->cols; c++) {
        uint32_t a = line->cells[size_t(c)].attr;
        if (((a & ATTR_FGDIRECT) && (a & ATTR_FGMASK) >= known) ||
            ((a & ATTR_BGDIRECT) && (a & ATTR_BGMASK) >> ATTR_BGSHIFT >= known))
            return nullptr;
    }
    return line;
}
