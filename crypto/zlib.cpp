// Deflate (fixed codes, LZ77 over a 32 KiB window with lazy matching) and
// inflate (every block type) for the zlib streams of packet compression.
#include "crypto/zlib.h"

#include <cstring>

namespace {

// A power of two, so that masking wraps positions round the ring. Slots 0 to 32767 also just fit
// the int16_t chain links, leaving -1 to mean none.
constexpr int kWindow = 32768;
constexpr int kWindowMask = kWindow - 1;
// Each chain holds the positions of one hash of three bytes; the matches
// found are the same for any hash, but a finer one walks far fewer
// positions whose bytes differ.
constexpr int kHashBits = 15;
constexpr int kHashSize = 1 << kHashBits;
// Bounds the work per position when many earlier strings share the same three bytes.
constexpr int kMaxCandidates = 32;

// RFC 1951's length and distance ranges.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Extra bits select a length within its range: length 21 falls in the range starting at 19, index
// 12, so it is sent as symbol 269 followed by 21 - 19 = 2 in two bits.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Huffman codes are defined from their top bit down, while the stream is filled from the low bit
// up. For n = 3, 110 becomes 011.
uint32_t reverse_bits(uint32_t v, int n)
{
    uint32_t r = 0;
    for (int i = 0; i < n; ++i, v >>= 1)
        r = r << 1 | (v & 1);
    return r;
}

// The fixed codes, bit-reversed for writing least significant bit first,
// and the range each length and distance falls in.
struct FixedCodes {
    uint16_t lit_code[288];
    uint8_t lit_bits[288];
    uint8_t dist_code[30];
    uint8_t length_symbol[259];  // length 3..258 -> range index
    uint8_t dist_symbol_low[257];  // distance 1..256 -> range index
    uint8_t dist_symbol_high[256];  // (distance - 1) >> 7, for 257..32768
    FixedCodes()
    {
        // Symbol 65, for example, gets the eight-bit code 0x30 + 65 = 0x71, stored reversed as
        // 0x8E.
        for (int s = 0; s < 288; ++s) {
            int bits, code;
            if (s < 144)
                bits = 8, code = 0x30 + s;
            else if (s < 256)
                bits = 9, code = 0x190 + s - 144;
            else if (s < 280)
                bits = 7, code = s - 256;
            else
                bits = 8, code = 0xC0 + s - 280;
            lit_code[s] = uint16_t(reverse_bits(uint32_t(code), bits));
            lit_bits[s] = uint8_t(bits);
        }
        for (int d = 0; d < 30; ++d)
            dist_code[d] = uint8_t(reverse_bits(uint32_t(d), 5));
        for (int i = 0, len = 3; len <= 258; ++len) {
            while (i < 28 && len >= kLengthBase[i + 1])
                ++i;
            length_symbol[len] = uint8_t(i);
        }
        // Above 256 every range starts one past a multiple of 128, so all distances with the same
        // (d - 1) >> 7 share a range and the repeated writes agree. Distance 300 gives slot 2,
        // which holds index 16, the range from 257.
        for (int i = 0, d = 1; d <= 32768; ++d) {
            while (i < 29 && d >= kDistBase[i + 1])
                ++i;
            if (d <= 256)
                dist_symbol_low[d] = uint8_t(i);
            else
                dist_symbol_high[(d - 1) >> 7] = uint8_t(i);
        }
    }
};
const FixedCodes& fixed_codes()
{
    static const FixedCodes codes;
    return codes;
}

// The product wraps at 32 bits and its top 15 bits are kept, so the result indexes heads directly
// and fits hash_of.
int hash3(uint8_t a, uint8_t b, uint8_t c)
{
    return int(((uint32_t(a) << 16 | uint32_t(b) << 8 | c) * 2654435761u) >> (32 - kHashBits));
}

}  // namespace

// Compressor ----------------------------------------------------------------

struct ZlibCompressor::State {
    // LZ77 window with one hash chain per hash value, newest first.
    uint8_t window[kWindow];
    // Indexed by window slot: next leads to the older entry of the chain, prev to the newer one,
    // and hash_of names the chain, so that a slot can be unlinked when it is overwritten.
    int16_t next[kWindow], prev[kWindow], hash_of[kWindow];
    int16_t heads[kHashSize];
    int pos = 0;
    // Up to two final bytes of the input that cannot be hashed yet, because a hash needs the two
    // bytes after its own.
    uint8_t pending[2];
    int npending = 0;

    // Bit writer into out, from out_len on.
    SecretBytes* out = nullptr;
    size_t out_len = 0;
    uint64_t bits = 0;
    int nbits = 0;
    bool first_block = true;
    bool store_next = false;

    const FixedCodes& fc = fixed_codes();

    State()
    {
        std::memset(window, 0, sizeof window);
        // Filling with 0xFF makes every int16_t equal to -1, which marks an empty link, slot or
        // chain.
        std::memset(next, 0xFF, sizeof next);
        std::memset(prev, 0xFF, sizeof prev);
        std::memset(hash_of, 0xFF, sizeof hash_of);
        std::memset(heads, 0xFF, sizeof heads);
    }
    ~State() { secure_wipe(window, sizeof window), secure_wipe(pending, sizeof pending), bits = 0; }

    // Growing may move the buffer, so callers fetch out->data() again after this.
    void room(size_t n)
    {
        if (out_len + n > out->size())
            out->resize((out_len + n) * 2);
    }
    // v must have no bits set above its low n, or they would corrupt the codes that follow. Fewer
    // than 32 bits are waiting on entry, so the 64-bit buffer has space for any code written here.
    void put_bits(uint32_t v, int n)
    {
        bits |= uint64_t(v) << nbits;
        nbits += n;
        if (nbits >= 32) {
            room(4);
            uint8_t* p = out->data() + out_len;
            for (int i = 0; i < 4; ++i)
                p[i] = uint8_t(bits >> (8 * i));
            out_len += 4;
            bits >>= 32;
            nbits -= 32;
        }
    }
    // Whole bytes out of the bit buffer; fewer than 8 bits stay.
    void flush_bytes()
    {
        room(8);
        while (nbits >= 8) {
            (*out)[out_len++] = uint8_t(bits);
            bits >>= 8;
            nbits -= 8;
        }
    }
    void literal(uint8_t b) { put_bits(fc.lit_code[b], fc.lit_bits[b]); }
    // Matches may be longer than the 258 bytes one code can express, so they go out in pieces at
    // the same distance. Length 260 becomes 257 and 3, because 258 would leave 2, which has no
    // code; 600 becomes 258, 258 and 84.
    void match(int distance, int length)
    {
        int dsym = distance <= 256 ? fc.dist_symbol_low[distance] : fc.dist_symbol_high[(distance - 1) >> 7];
        while (length > 0) {
            // A piece never leaves fewer than 3 for the next one.
            int piece = length > 260 ? 258 : length >= 259 ? length - 3 : length;
            length -= piece;
            int lsym = fc.length_symbol[piece];
            put_bits(fc.lit_code[257 + lsym], fc.lit_bits[257 + lsym]);
            if (kLengthExtra[lsym])
                put_bits(uint32_t(piece - kLengthBase[lsym]), kLengthExtra[lsym]);
            put_bits(fc.dist_code[dsym], 5);
            if (kDistExtra[dsym])
                put_bits(uint32_t(distance - kDistBase[dsym]), kDistExtra[dsym]);
        }
    }
    void fixed_header() { put_bits(2, 3); }  // not last, type 01
    // Symbol 256, whose fixed code is seven zero bits.
    void end_of_block() { put_bits(0, 7); }

    // Puts byte b in the next slot and links the slot at the head of chain h, which keeps each
    // chain ordered from newest to oldest. Once the ring is full, the slot's previous entry must
    // be unlinked first, or its old chain would run into the new one.
    void insert(uint8_t b, int h)
    {
        int slot = pos;
        if (hash_of[slot] >= 0) {
            // The oldest entry: the tail of its chain.
            if (prev[slot] >= 0)
                next[prev[slot]] = -1;
            else
                heads[hash_of[slot]] = -1;
        }
        next[slot] = heads[h];
        prev[slot] = -1;
        if (heads[h] >= 0)
            prev[heads[h]] = int16_t(slot);
        heads[h] = int16_t(slot);
        hash_of[slot] = int16_t(h);
        window[slot] = b;
        pos = (pos + 1) & kWindowMask;
    }

    void scan(const uint8_t* data, size_t len, bool matching);
    int find_match(const uint8_t* data, size_t len, size_t p, int base, int* distance);
};

// The longest match at data[p] among the most recent 32 positions whose
// first three bytes agree; the most recent wins a tie. Positions before
// data[0] are read from the window, where data[0] sits at base.
int ZlibCompressor::State::find_match(const uint8_t* data, size_t len, size_t p, int base, int* distance)
{
    int cand[kMaxCandidates];
    int ncand = 0;
    // The window copy is still intact for every source reachable here: this packet has overwritten
    // only slots that lie more than 32768 bytes back.
    auto byte_at = [&](long i) { return i >= 0 ? data[i] : window[(base + i) & kWindowMask]; };
    long lp = long(p);
    for (int e = heads[hash3(data[p], data[p + 1], data[p + 2])]; e >= 0 && ncand < kMaxCandidates; e = next[e]) {
        // The slot about to be overwritten holds the byte a full window back, so a difference of 0
        // means distance 32768.
        int d = (pos - e) & kWindowMask;
        if (d == 0)
            d = kWindow;
        // Different strings can share a hash, so the bytes are compared. Only real matches count
        // towards the limit of 32.
        if (byte_at(lp - d) == data[p] && byte_at(lp - d + 1) == data[p + 1] && byte_at(lp - d + 2) == data[p + 2])
            cand[ncand++] = d;
    }
    int best = 0;
    for (int c = 0; c < ncand; ++c) {
        const long d = cand[c];
        // Only a longer match replaces the best so far, so one that differs
        // at the best's length cannot win.
        if (best && (p + size_t(best) >= len || byte_at(lp + best - d) != data[p + size_t(best)]))
            continue;
        size_t k = 3;
        // From the window while the source lies before this packet...
        while (p + k < len && lp + long(k) - d < 0 && byte_at(lp + long(k) - d) == data[p + k])
            ++k;
        // ...then within the data, overlapping the match itself if need be:
        // eight bytes at a time while they agree.
        if (p + k < len && lp + long(k) - d >= 0) {
            const uint8_t* src = data + (lp - d);
            while (p + k + 8 <= len) {
                uint64_t a, b;
                std::memcpy(&a, src + k, 8);
                std::memcpy(&b, data + p + k, 8);
                if (a != b) {
                    // The lowest set bit of the XOR lies in the first differing byte, given
                    // little-endian loads: a difference first seen in the fourth byte has 24 to 31
                    // zero bits below it, and the shift by 3 adds 3 matching bytes.
                    k += size_t(__builtin_ctzll(a ^ b) >> 3);
                    goto extended;
                }
                k += 8;
            }
            while (p + k < len && src[k] == data[p + k])
                ++k;
        }
    extended:
        // The strict comparison lets the earlier candidate, which is the more recent position,
        // keep a tie.
        if (int(k) > best) {
            best = int(k);
            *distance = int(d);
        }
    }
    return best;
}

// Enters data into the window and, when matching is set, emits its literals and matches. A match
// is held for one byte to see whether the next position offers a better one. Without matching
// nothing is emitted, which is how stored bytes become sources for later packets.
void ZlibCompressor::State::scan(const uint8_t* data, size_t len, bool matching)
{
    // Bytes held back from the last packet are hashed with the new ones.
    int i = 0;
    for (; i < npending; ++i) {
        size_t left = size_t(npending - i);
        // Too few bytes in all for one hash. What is held stays held, and with fewer than three
        // new bytes no match is looked for below.
        if (left + len < 3)
            break;
        auto at = [&](size_t k) { return k < left ? pending[i + k] : data[k - left]; };
        insert(at(0), hash3(at(0), at(1), at(2)));
    }
    std::memmove(pending, pending + i, size_t(npending - i));
    npending -= i;
    // Taken after the held bytes went in, so that data[0] lies at base and data[-1] at the slot
    // before it.
    const int base = pos;

    size_t p = 0;
    // The last two bytes cannot be hashed without what follows, so they go to pending. Positions
    // covered by a match pass through here as well, because later matches may start inside it.
    auto advance = [&](size_t n) {
        for (; n; --n, ++p) {
            if (p + 2 < len)
                insert(data[p], hash3(data[p], data[p + 1], data[p + 2]));
            else
                pending[npending++] = data[p];
        }
    };
    bool deferred = false;
    int dlen = 0, ddist = 0;
    uint8_t dbyte = 0;
    while (p < len) {
        int dist = 0;
        // The search must come before advance inserts p; otherwise the position would find itself
        // at difference 0 and be taken for one 32768 bytes back.
        int mlen = matching && len - p >= 3 ? find_match(data, len, p, base, &dist) : 0;
        if (!matching) {
            advance(1);
        } else if (!mlen && !deferred) {
            literal(data[p]);
            advance(1);
        } else if (!mlen || (deferred && mlen <= dlen + 1)) {
            match(ddist, dlen);
            deferred = false;
            advance(size_t(dlen - 1));
        } else {
            if (deferred)
                literal(dbyte);
            // The byte before a better match has gone out as a literal; now the new match waits in
            // its turn.
            deferred = true;
            dlen = mlen;
            ddist = dist;
            dbyte = data[p];
            advance(1);
        }
    }
    if (deferred)
        match(ddist, dlen);
}

ZlibCompressor::ZlibCompressor() : s_(std::make_unique<State>()) {}
ZlibCompressor::~ZlibCompressor() = default;

// Compresses one packet into out, replacing its contents. The bytes returned are enough for the
// other side to recover the whole packet, yet the stream never ends: every call leaves a fixed
// block open, and the next one continues it. Packets must therefore be decompressed in the same
// order.
void ZlibCompressor::compress(const uint8_t* data, size_t len, SecretBytes* out)
{
    State& s = *s_;
    s.out = out;
    s.out_len = 0;
    out->resize(len + len / 4 + 64);
    bool first = s.first_block;
    if (first) {
        s.put_bits(0x78, 8);
        s.put_bits(0x9C, 8);
        s.first_block = false;
    }
    if (!s.store_next) {
        // Later calls write straight into the block left open by the call before.
        if (first)
            s.fixed_header();
        s.scan(data, len, true);
        // End the block, then an empty one: its 10 bits push every bit of
        // this packet's data into the bytes handed back.
        s.end_of_block();
        s.put_bits(2, 10);
    } else {
        // The open fixed block must be closed before a stored one can start; a fresh stream has
        // none open.
        if (!first)
            s.end_of_block();
        size_t done = 0;
        // A stored block's length field has 16 bits, so larger input is split. The body runs at
        // least once, so an empty packet still yields a block.
        do {
            size_t chunk = len - done > 65535 ? 65535 : len - done;
            s.put_bits(0, 3);
            // Stored lengths start on a byte boundary. With 3 bits waiting, 5 zero bits are added;
            // with 8, none.
            s.put_bits(0, (8 - s.nbits % 8) % 8);
            s.put_bits(uint32_t(chunk), 16);
            s.put_bits(uint32_t(~chunk & 0xFFFF), 16);
            // The buffer holds whole bytes at this point, so this empties it, and the raw bytes
            // copied next land straight after the lengths.
            s.flush_bytes();
            s.room(chunk);
            if (chunk)
                std::memcpy(out->data() + s.out_len, data + done, chunk);
            s.out_len += chunk;
            // The bytes still enter the window for later matches.
            s.scan(data + done, chunk, false);
            done += chunk;
        } while (done < len);
        s.store_next = false;
    }
    // Opens the block for the next packet. Up to seven bits may stay in the buffer and lead the
    // next call's output.
    s.fixed_header();
    s.flush_bytes();
    out->resize(s.out_len);
    s.out = nullptr;
}

size_t ZlibCompressor::stop_compressing()
{
    // Applies to the next compress call alone, which clears it when done.
    s_->store_next = true;
    // With nothing written yet, 7 counts two bytes of zlib header, one byte for the block's three
    // header bits and padding, and four bytes of lengths.
    if (s_->first_block)
        return 7;
    return size_t(s_->nbits + 10) / 8 + 4;
}

// Decoder -------------------------------------------------------------------

namespace {

// A canonical Huffman code: a direct table for codes up to `fast` bits,
// and the counts and sorted symbols for the longer ones, decoded a bit at
// a time.
struct HuffmanTable {
    static constexpr int kFastMax = 10;
    // Entry: symbol << 4 | length; length 0 marks no direct answer.
    uint16_t fast_table[1 << kFastMax];
    int fast = 0;
    uint16_t count[16];
    uint16_t symbols[288];

    // False for an over-subscribed set of lengths. An incomplete set is
    // taken: its missing codes are refused when met.
    bool build(const uint8_t* lengths, int n)
    {
        std::memset(count, 0, sizeof count);
        int maxlen = 0;
        for (int i = 0; i < n; ++i) {
            ++count[lengths[i]];
            if (lengths[i] > maxlen)
                maxlen = lengths[i];
        }
        // Length 0 marks an unused symbol and must not count as a code.
        count[0] = 0;
        int left = 1;
        for (int l = 1; l <= 15; ++l) {
            // left counts the codes still free at this length. Three codes of length 1 give 2 - 3
            // = -1 and are refused; a single one leaves 1 free and is taken as incomplete.
            left = left * 2 - count[l];
            if (left < 0)
                return false;
        }
        uint16_t offs[16];
        offs[1] = 0;
        // Each length gets the index where its symbols start, so the pass below sorts symbols by
        // length and then by value, the order in which canonical codes are given out.
        for (int l = 1; l < 15; ++l)
            offs[l + 1] = uint16_t(offs[l] + count[l]);
        for (int i = 0; i < n; ++i)
            if (lengths[i])
                symbols[offs[lengths[i]]++] = uint16_t(i);
        fast = maxlen < kFastMax ? maxlen : kFastMax;
        std::memset(fast_table, 0, sizeof(uint16_t) << fast);
        uint32_t code = 0;
        int index = 0;
        for (int l = 1; l <= fast; ++l) {
            for (int k = 0; k < count[l]; ++k, ++code, ++index) {
                uint32_t r = reverse_bits(code, l);
                // The bits above a short code belong to whatever follows, so every index ending in
                // the code gets the same entry. With fast = 4, a two-bit code reversed to 10 fills
                // slots 2, 6, 10 and 14.
                for (uint32_t j = r; j < (1u << fast); j += 1u << l)
                    fast_table[j] = uint16_t(symbols[index] << 4 | l);
            }
            code <<= 1;
        }
        return true;
    }
};

enum DecodeStatus { decoded, need_more, bad_code };

// The decoder's bit reader: bits from the buffer, least significant first.
struct BitReader {
    uint64_t bits = 0;
    int nbits = 0;
    const uint8_t* in = nullptr;
    const uint8_t* end = nullptr;

    // Takes whole bytes only, which the stored-block alignment relies on, and stops when another
    // byte would not fit in 64 bits.
    void refill()
    {
        while (nbits <= 56 && in < end) {
            bits |= uint64_t(*in++) << nbits;
            nbits += 8;
        }
    }
    uint32_t peek(int n) const { return uint32_t(bits & ((uint64_t(1) << n) - 1)); }
    void drop(int n)
    {
        bits >>= n;
        nbits -= n;
    }
};

// Decodes one symbol from the bits at `at` (a view: nothing is consumed);
// sets *used to its length.
DecodeStatus decode(const HuffmanTable& t, uint64_t bits, int nbits, int* sym, int* used)
{
    // A table with no codes at all has fast = 0 and goes straight to the slow path.
    if (t.fast) {
        uint16_t e = t.fast_table[bits & ((1u << t.fast) - 1)];
        int l = e & 15;
        // An entry longer than nbits was looked up with bits that have not arrived. The slow path
        // below then reports need_more instead.
        if (l && l <= nbits) {
            *sym = e >> 4;
            *used = l;
            return decoded;
        }
    }
    // Walks the code a bit at a time: first is the lowest code of the current length and index the
    // place of its symbol. With lengths 1, 2, 2 and bits 1, 1, the second round has code = 3,
    // first = 2, index = 1 and picks symbols[2].
    int code = 0, first = 0, index = 0;
    for (int l = 1; l <= 15; ++l) {
        if (l > nbits)
            return need_more;
        code |= int(bits >> (l - 1)) & 1;
        int c = t.count[l];
        if (code - c < first) {
            *sym = t.symbols[index + code - first];
            *used = l;
            return decoded;
        }
        index += c;
        first = (first + c) << 1;
        code <<= 1;
    }
    return bad_code;
}

// The order in which a dynamic block sends the lengths of its code-length code; those not sent
// stay zero.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

// Everything needed to stop at any bit and resume with the next packet: the step, the bits not yet
// used, the tables and the window. lit and dist point at tables inside this same object, so it
// must not be copied or moved while they are in use.
struct ZlibDecoder::State {
    enum Step { header, block_header, dynamic_header, code_length_lengths, code_lengths, in_block, stored_length, stored_data };
    Step step = header;
    bool failed = false;
    BitReader br;

    HuffmanTable fixed_lit, fixed_dist, dyn_lit, dyn_dist, code_length_table;
    const HuffmanTable* lit = nullptr;
    const HuffmanTable* dist = nullptr;
    int nlit = 0, ndist = 0, nclen = 0, have = 0;
    uint8_t lengths[288 + 32];
    size_t stored_left = 0;

    uint8_t window[kWindow];
    uint32_t wpos = 0;
    uint64_t total = 0;  // bytes ever written, for distances too far back

    SecretBytes* out = nullptr;
    size_t out_len = 0;
    size_t limit = 0;

    State()
    {
        // The fixed code is given by its lengths alone, and build assigns the same codes as the
        // compressor's table. The array is then reused for the 32 distance codes of five bits
        // each.
        uint8_t l[288];
        std::memset(l, 8, 144);
        std::memset(l + 144, 9, 112);
        std::memset(l + 256, 7, 24);
        std::memset(l + 280, 8, 8);
        fixed_lit.build(l, 288);
        std::memset(l, 5, 32);
        fixed_dist.build(l, 32);
        std::memset(window, 0, sizeof window);
    }
    ~State() { secure_wipe(window, sizeof window), secure_wipe(lengths, sizeof lengths), br.bits = 0; }

    // Room for n more output bytes, within the limit.
    bool room(size_t n)
    {
        if (out_len + n > limit)
            return false;
        if (out_len + n > out->size()) {
            // Growth at least doubles the need but stops at limit: the first single byte asks for
            // 258 bytes, or for limit if that is smaller. The size of out therefore never passes
            // limit during a call.
            size_t want = (out_len + n) * 2 + 256;
            out->resize(want < limit ? want : limit);
        }
        return true;
    }
    // Output goes to out alone; the window takes the call's last 32 KiB
    // when it ends.
    void put(uint8_t b) { (*out)[out_len++] = b; }
    // The caller must have made room and checked that the distance reaches no further back than
    // the data written. Room comes first because resizing would leave the pointers taken here
    // dangling.
    void copy_match(uint32_t distance, int length)
    {
        uint8_t* o = out->data() + out_len;
        if (distance <= out_len) {
            const uint8_t* src = o - distance;
            // When source and target overlap, the copy must go byte by byte, because it reads
            // bytes it has just written: distance 1 repeats the last byte length times.
            if (distance >= uint32_t(length))
                std::memcpy(o, src, size_t(length));
            else
                for (int k = 0; k < length; ++k)
                    o[k] = src[k];
        } else {
            // Partly before this call: from the window.
            for (int k = 0; k < length; ++k) {
                // wpos is one past the last byte of the previous call, so at = -1 is that byte.
                // With 2 bytes out, distance 5 and length 6, the first three come from the window
                // and the rest from out, the last being the first byte copied.
                long at = long(out_len) + k - long(distance);
                o[k] = at < 0 ? window[(wpos + uint32_t(at)) & kWindowMask] : out->data()[at];
            }
        }
        out_len += size_t(length);
    }
    // Must run while out still holds this call's full output and before out_len is reset. Matches
    // in the next call read earlier bytes from the window alone.
    void end_call()
    {
        size_t n = out_len < size_t(kWindow) ? out_len : size_t(kWindow);
        const uint8_t* src = out->data() + out_len - n;
        // Output beyond 32 KiB skips the older bytes but still moves the position. The copy splits
        // in two where it meets the end of the ring.
        uint32_t start = uint32_t(wpos + out_len - n) & kWindowMask;
        size_t first = n < size_t(kWindow - start) ? n : size_t(kWindow - start);
        if (n) {
            std::memcpy(window + start, src, first);
            std::memcpy(window, src + first, n - first);
        }
        wpos = uint32_t(wpos + out_len) & kWindowMask;
        total += out_len;
    }
    InflateResult run();
};

// Runs the steps until the input is used up or an error is met. An ok return means every input
// byte was taken, with any incomplete item left in the bit buffer or the step's fields, so the
// caller's data is not needed again.
InflateResult ZlibDecoder::State::run()
{
    for (;;) {
        br.refill();
        switch (step) {
        case header: {
            if (br.nbits < 16)
                return InflateResult::ok;
            uint32_t cmf = br.peek(8), flg = (br.peek(16) >> 8);
            // Requires method 8, a window of at most 32 KiB, no preset dictionary and a pair
            // divisible by 31. The compressor's 0x78 0x9C passes: 30876 = 996 * 31.
            if ((cmf & 15) != 8 || (cmf & 0x80) || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0)
                return InflateResult::invalid;
            br.drop(16);
            step = block_header;
            break;
        }
        case block_header: {
            if (br.nbits < 3)
                return InflateResult::ok;
            uint32_t type = br.peek(3) >> 1;  // the last-block bit means nothing here
            br.drop(3);
            if (type == 0) {
                // Bytes enter the buffer whole, so nbits % 8 is what remains of the current byte;
                // dropping it moves to the next byte boundary.
                br.drop(br.nbits % 8);
                step = stored_length;
            } else if (type == 1) {
                lit = &fixed_lit;
                dist = &fixed_dist;
                step = in_block;
            } else if (type == 2) {
                step = dynamic_header;
            } else {
                return InflateResult::invalid;
            }
            break;
        }
        case dynamic_header: {
            if (br.nbits < 14)
                return InflateResult::ok;
            // Up to 288 literal and 32 distance lengths, which is exactly the size of lengths.
            nlit = int(br.peek(5)) + 257;
            ndist = int(br.peek(10) >> 5) + 1;
            nclen = int(br.peek(14) >> 10) + 4;
            br.drop(14);
            std::memset(lengths, 0, 19);
            have = 0;
            step = code_length_lengths;
            break;
        }
        case code_length_lengths: {
            while (have < nclen && br.nbits >= 3) {
                lengths[kCodeLengthOrder[have++]] = uint8_t(br.peek(3));
                br.drop(3);
            }
            // Nineteen lengths take 57 bits and may outrun the buffer. have keeps the progress, so
            // the loop goes on after a refill or in the next call.
            if (have < nclen) {
                if (br.in == br.end)
                    return InflateResult::ok;
                break;  // refill
            }
            if (!code_length_table.build(lengths, 19))
                return InflateResult::invalid;
            have = 0;
            step = code_lengths;
            break;
        }
        case code_lengths: {
            const int want = nlit + ndist;
            while (have < want) {
                int sym, used;
                DecodeStatus st = decode(code_length_table, br.bits, br.nbits, &sym, &used);
                if (st == bad_code)
                    return InflateResult::invalid;
                if (st == need_more && br.in == br.end)
                    return InflateResult::ok;
                if (st == need_more)
                    break;
                if (sym < 16) {
                    br.drop(used);
                    lengths[have++] = uint8_t(sym);
                    continue;
                }
                // A repeat and its extra bits are taken together.
                const int extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
                if (used + extra > br.nbits) {
                    if (br.in == br.end)
                        return InflateResult::ok;
                    break;
                }
                // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and
                // 18 gives 11 to 138: symbol 18 with extra bits 5 stands for 16 zeros.
                int n = int((br.bits >> used) & ((1u << extra) - 1)) + (sym == 16 ? 3 : sym == 17 ? 3 : 11);
                br.drop(used + extra);
                uint8_t value = sym == 16 && have ? lengths[have - 1] : 0;
                // Runs may cross from the literal lengths into the distance lengths, but are cut
                // at the end so that the fill stays inside the array.
                if (n > want - have)
                    n = want - have;
                std::memset(lengths + have, value, size_t(n));
                have += n;
            }
            if (have < want)
                break;  // refill
            // One list holds both sets: the first nlit lengths are for literals and the rest for
            // distances.
            if (!dyn_lit.build(lengths, nlit) || !dyn_dist.build(lengths + nlit, ndist))
                return InflateResult::invalid;
            lit = &dyn_lit;
            dist = &dyn_dist;
            step = in_block;
            break;
        }
        case in_block: {
            // A literal, or a whole match (at most 48 bits), at a time:
            // after a refill a short buffer means the input is used up.
            for (;;) {
                if (br.nbits < 48)
                    br.refill();
                int sym, used;
                DecodeStatus st = decode(*lit, br.bits, br.nbits, &sym, &used);
                if (st == bad_code)
                    return InflateResult::invalid;
                if (st == need_more)
                    return InflateResult::ok;
                if (sym < 256) {
                    if (out_len >= out->size() && !room(1))
                        return InflateResult::too_large;
                    br.drop(used);
                    put(uint8_t(sym));
                    continue;
                }
                if (sym == 256) {
                    br.drop(used);
                    step = block_header;
                    break;
                }
                // The fixed code has entries for 286 and 287, which stand for no length. They are
                // consumed without output, which also keeps li within the 29 length ranges.
                if (sym > 285) {
                    br.drop(used);
                    continue;
                }
                const int li = sym - 257;
                int need = used + kLengthExtra[li];
                // Nothing has been dropped yet, so a match cut off by the end of the packet is
                // decoded again from its first bit in the next call.
                if (need > br.nbits)
                    return InflateResult::ok;
                const int length = kLengthBase[li] + int((br.bits >> used) & ((1u << kLengthExtra[li]) - 1));
                int dsym, dused;
                st = decode(*dist, br.bits >> need, br.nbits - need, &dsym, &dused);
                // Distance symbols 30 and 31 have codes in the fixed set but no entry in the
                // distance tables.
                if (st == bad_code || (st == decoded && dsym >= 30))
                    return InflateResult::invalid;
                if (st == need_more)
                    return InflateResult::ok;
                need += dused;
                if (need + kDistExtra[dsym] > br.nbits)
                    return InflateResult::ok;
                const uint32_t distance = kDistBase[dsym] + uint32_t((br.bits >> need) & ((1u << kDistExtra[dsym]) - 1));
                need += kDistExtra[dsym];
                // total counts earlier calls and out_len this one, so a match cannot reach back
                // before the first byte of the stream into the zeroed window.
                if (distance > total + out_len || distance > uint32_t(kWindow))
                    return InflateResult::invalid;
                if (!room(size_t(length)))
                    return InflateResult::too_large;
                br.drop(need);
                copy_match(distance, length);
            }
            break;
        }
        case stored_length: {
            if (br.nbits < 32)
                return InflateResult::ok;
            // The complement is read and not checked.
            stored_left = br.peek(16);
            br.drop(32);
            step = stored_left ? stored_data : block_header;
            break;
        }
        case stored_data: {
            // Bytes already drawn into the bit buffer come first. The buffer is byte-aligned here,
            // so when this loop stops with data still due it is empty, and reading on from br.in
            // keeps the order.
            while (stored_left && br.nbits >= 8) {
                if (!room(1))
                    return InflateResult::too_large;
                put(uint8_t(br.peek(8)));
                br.drop(8);
                --stored_left;
            }
            // The rest straight from the input.
            size_t n = size_t(br.end - br.in);
            if (n > stored_left)
                n = stored_left;
            if (n && !room(n))
                return InflateResult::too_large;
            for (size_t k = 0; k < n; ++k)
                put(br.in[k]);
            br.in += n;
            stored_left -= n;
            if (stored_left)
                return InflateResult::ok;
            step = block_header;
            break;
        }
        }
    }
}

ZlibDecoder::ZlibDecoder() : s_(std::make_unique<State>()) {}
ZlibDecoder::~ZlibDecoder() = default;

// Takes one packet's bytes and replaces out with what they decode to. Any result but ok leaves out
// empty and ends the stream for good: later packets refer back to this one's output, so every
// later call returns invalid.
InflateResult ZlibDecoder::decompress(const uint8_t* data, size_t len, size_t max_output, SecretBytes* out)
{
    State& s = *s_;
    out->clear();
    if (s.failed)
        return InflateResult::invalid;
    s.br.in = data;
    s.br.end = data + len;
    s.out = out;
    s.out_len = 0;
    s.limit = max_output;
    InflateResult r = s.run();
    // Only a good call enters the window; after an error it is never read again.
    if (r == InflateResult::ok)
        s.end_call();
    s.out = nullptr;
    if (r != InflateResult::ok) {
        s.failed = true;
        out->clear();
        return r;
    }
    // room grows the buffer ahead of need, so the spare bytes are cut off here.
    out->resize(s.out_len);
    return r;
}
