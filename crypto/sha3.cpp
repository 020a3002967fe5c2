// Keccak-f[1600] and the sponge around it. Lanes are kept as 64-bit words
// and bytes enter and leave them little-endian, whatever the host order.
#include "crypto/sha3.h"

#include "utils/secret.h"

namespace {

// clang-format off
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};
// Rotation of lane x + 5y, and where pi sends it, walked in the order of
// the rho-pi cycle starting from lane 1.
constexpr unsigned kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                               27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr unsigned kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                              15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};
// clang-format on

inline uint64_t rotl64(uint64_t x, unsigned n) { return (x << n) | (x >> ((64 - n) & 63)); }

// Permutes the 25 lanes in place, lane (x, y) being a[x + 5y]. The steps within a round do not
// commute, so their order is fixed.
void keccak_f1600(uint64_t a[25])
{
    for (int round = 0; round < 24; ++round) {
        uint64_t c[5], d;
        // All five column parities are taken before any lane changes; the next loop would
        // otherwise mix in lanes already altered.
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            // (x + 4) % 5 is the column to the left, written so that the index never goes
            // negative.
            d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5)
                a[y + x] ^= d;
        }
        // Rotates and moves lanes along one cycle with a single lane in hand: a[1] goes to a[10]
        // rotated by 1, the old a[10] to a[7] rotated by 3, and so on until a[1] is filled. Lane 0
        // neither moves nor rotates.
        uint64_t carry = a[1];
        for (int i = 0; i < 24; ++i) {
            uint64_t next = a[kPi[i]];
            a[kPi[i]] = rotl64(carry, kRho[i]);
            carry = next;
        }
        // Each lane mixes with the old values of the next two in its row, wrapping round, so the
        // row is copied first: x = 4 reads row[0] and row[1].
        for (int y = 0; y < 25; y += 5) {
            uint64_t row[5];
            for (int x = 0; x < 5; ++x)
                row[x] = a[y + x];
            for (int x = 0; x < 5; ++x)
                a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        // Without a different constant each round, all rounds would be identical.
        a[0] ^= kRoundConstants[round];
    }
}

}  // namespace

// rate must lie between 1 and 200, the size of a_ in bytes. The part of the state beyond it is
// never directly written by input or read as output.
KeccakSponge::KeccakSponge(size_t rate, uint8_t suffix) : rate_(rate), suffix_(suffix) {}

// Copies own separate state, and each wipes its own.
KeccakSponge::~KeccakSponge() { secure_wipe(a_, sizeof a_); }

void KeccakSponge::permute() { keccak_f1600(a_); }

// On return pos_ is below rate_, because a full block is permuted at once; squeeze relies on that
// room for its padding. Input split over several calls gives the same state as one call.
void KeccakSponge::absorb(const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < len; ++i) {
        // Byte 9 of a block goes into lane 1, shifted left by 8.
        a_[pos_ / 8] ^= uint64_t(p[i]) << (8 * (pos_ % 8));
        if (++pos_ == rate_) {
            permute();
            pos_ = 0;
        }
    }
}

void KeccakSponge::squeeze(uint8_t* out, size_t len)
{
    if (!squeezing_) {
        // Padding: the domain bits, pad10*1 closing with the rate's last bit.
        a_[pos_ / 8] ^= uint64_t(suffix_) << (8 * (pos_ % 8));
        // For rate 136 this is byte 135, the top byte of lane 16. If only one byte was free, both
        // marks share it: 0x06 and 0x80 combine to 0x86.
        a_[(rate_ - 1) / 8] ^= uint64_t(0x80) << (8 * ((rate_ - 1) % 8));
        permute();
        pos_ = 0;
        squeezing_ = true;
    }
    for (size_t i = 0; i < len; ++i) {
        // Permutes only when another byte is wanted, and pos_ persists between calls: 200 bytes of
        // SHAKE128 are 168 from one block and 32 from the next.
        if (pos_ == rate_) {
            permute();
            pos_ = 0;
        }
        out[i] = uint8_t(a_[pos_ / 8] >> (8 * (pos_ % 8)));
        ++pos_;
    }
}

namespace {
// The sponge is taken by value, so the call works on its own state, wiped by the destructor. All
// input is absorbed before out is written, so the two buffers may overlap.
void oneshot(KeccakSponge s, const void* data, size_t len, uint8_t* out, size_t out_len)
{
    s.absorb(data, len);
    s.squeeze(out, out_len);
}
}  // namespace

void sha3_256(const void* data, size_t len, uint8_t out[SHA3_256_LENGTH])
{
    // The 32-byte digest fits within the 136-byte rate, so one block of output is enough.
    oneshot(sha3_256_sponge(), data, len, out, SHA3_256_LENGTH);
}
void sha3_512(const void* data, size_t len, uint8_t out[SHA3_512_LENGTH])
{
    oneshot(sha3_512_sponge(), data, len, out, SHA3_512_LENGTH);
}
void shake128(const void* data, size_t len, uint8_t* out, size_t out_len)
{
    // A longer out_len extends the output without changing its earlier bytes.
    oneshot(shake128_sponge(), data, len, out, out_len);
}
void shake256(const void* data, size_t len, uint8_t* out, size_t out_len)
{
    oneshot(shake256_sponge(), data, len, out, out_len);
}
