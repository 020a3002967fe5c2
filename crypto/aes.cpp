// AES (FIPS 197): the AES instructions where the processor has them, else
// a bitsliced form in constant time; and the CBC and SDCTR descriptors.
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/cipher.h"
#include "crypto/cpu_features.h"
#include "crypto/x86_kernels.h"
#include "utils/secret.h"

namespace {

// Without the AES instructions the cipher is bitsliced: four blocks are
// held as eight 64-bit planes, plane i carrying bit i of all 64 bytes, and
// every step is a fixed sequence of logic operations. No table is indexed
// by key or data and no branch depends on them, so the time taken says
// nothing about either (table lookups leak through the cache).
//
// Within a plane each row of the state takes 16 bits, four per block, so
// ShiftRows rotates bits within nibbles and MixColumns rotates the word.
constexpr int kLanes = 4;
using Planes = uint64_t[8];

// The S-box as a published circuit of 113 gates (a shared linear input
// layer, the inversion in GF(2^8) through its subfields, a linear output
// layer). x0 is the most significant bit.
template <class W>
inline void sbox_circuit(W* q)
{
    const W x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];
    const W y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5, t0 = x1 ^ x2;
    const W y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6;
    const W y3 = y5 ^ y8, t1 = x4 ^ y12, y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7;
    const W y10 = y15 ^ t0, y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
    const W y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

    const W t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2;
    const W t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7;
    const W t12 = y9 & y11, t13 = y14 & y17, t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12;
    const W t17 = t4 ^ t14, t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16;
    const W t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;
    const W t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27, t29 = t28 ^ t22;
    const W t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24, t34 = t23 ^ t33;
    const W t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38;
    const W t40 = t25 ^ t39, t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37;
    const W t45 = t42 ^ t41;
    const W z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1, z5 = t29 & y7;
    const W z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
    const W z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9, z16 = t45 & y14, z17 = t41 & y8;

    const W t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
    const W t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17;
    const W t56 = z12 ^ t48, t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57;
    const W t61 = z14 ^ t57, t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
    const W t66 = z1 ^ t63, t67 = t64 ^ t65;
    const W s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60, s3 = t53 ^ t66, s4 = t51 ^ t66;
    const W s5 = t47 ^ t65, s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;
    q[7] = s0;
    q[6] = s1;
    q[5] = s2;
    q[4] = s3;
    q[3] = s4;
    q[2] = s5;
    q[1] = s6;
    q[0] = s7;
}

// The linear part of the inverse affine map (rotations by 1, 3 and 6 of
// each byte, summed) and its constant 0x05, on planes.
inline void inverse_affine(uint64_t* q)
{
    const uint64_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3], q4 = q[4], q5 = q[5], q6 = q[6], q7 = q[7];
    q[0] = ~(q7 ^ q5 ^ q2);
    q[1] = q0 ^ q6 ^ q3;
    q[2] = ~(q1 ^ q7 ^ q4);
    q[3] = q2 ^ q0 ^ q5;
    q[4] = q3 ^ q1 ^ q6;
    q[5] = q4 ^ q2 ^ q7;
    q[6] = q5 ^ q3 ^ q0;
    q[7] = q6 ^ q4 ^ q1;
}

// The inverse S-box is the S-box between two inverse affine maps:
// InvS(x) = A'(S(A'(x))) with A' the map above.
inline void inv_sbox_circuit(uint64_t* q)
{
    inverse_affine(q);
    sbox_circuit(q);
    inverse_affine(q);
}

void shift_rows(uint64_t* q)
{
    for (int i = 0; i < 8; ++i) {
        uint64_t x = q[i];
        q[i] = (x & 0xffff) | ((x >> 1) & 0x77770000ULL) | ((x << 3) & 0x88880000ULL) | ((x >> 2) & 0x333300000000ULL) |
               ((x << 2) & 0xcccc00000000ULL) | ((x >> 3) & 0x1111000000000000ULL) | ((x << 1) & 0xeeee000000000000ULL);
    }
}

void inv_shift_rows(uint64_t* q)
{
    for (int i = 0; i < 8; ++i) {
        uint64_t x = q[i];
        q[i] = (x & 0xffff) | ((x << 1) & 0xeeee0000ULL) | ((x >> 3) & 0x11110000ULL) | ((x >> 2) & 0x333300000000ULL) |
               ((x << 2) & 0xcccc00000000ULL) | ((x >> 1) & 0x7777000000000000ULL) | ((x << 3) & 0x8888000000000000ULL);
    }
}

// Row r + 1 (or r + 2) of each column moved to row r.
inline uint64_t rows_up1(uint64_t x) { return (x >> 16) | (x << 48); }
inline uint64_t rows_up2(uint64_t x) { return (x >> 32) | (x << 32); }

// Multiplication by x in GF(2^8), modulo x^8 + x^4 + x^3 + x + 1.
inline void xtime_planes(const uint64_t* a, uint64_t* b)
{
    b[0] = a[7];
    b[1] = a[0] ^ a[7];
    b[2] = a[1];
    b[3] = a[2] ^ a[7];
    b[4] = a[3] ^ a[7];
    b[5] = a[4];
    b[6] = a[5];
    b[7] = a[6];
}

// Each output byte is 2 a_r + 3 a_(r+1) + a_(r+2) + a_(r+3), which is
// 2 t_r + a_(r+1) + t_(r+2) with t_r = a_r + a_(r+1).
inline void mix_columns(uint64_t* q)
{
    uint64_t up[8], t[8], t2[8];
    for (int i = 0; i < 8; ++i) {
        up[i] = rows_up1(q[i]);
        t[i] = q[i] ^ up[i];
    }
    xtime_planes(t, t2);
    for (int i = 0; i < 8; ++i)
        q[i] = t2[i] ^ up[i] ^ rows_up2(t[i]);
}

// The inverse mix is the forward one after a_r += 4 (a_r + a_(r+2)).
inline void inv_mix_columns(uint64_t* q)
{
    uint64_t d[8], d2[8], d4[8];
    for (int i = 0; i < 8; ++i)
        d[i] = q[i] ^ rows_up2(q[i]);
    xtime_planes(d, d2);
    xtime_planes(d2, d4);
    for (int i = 0; i < 8; ++i)
        q[i] ^= d4[i];
    mix_columns(q);
}

// Transposes the 8x8 bit matrix of x (bit 8 r + c <-> bit 8 c + r).
inline uint64_t transpose_bits(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aaULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000cccc0000ccccULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0ULL;
    return x ^ t ^ (t << 28);
}

// Transposes the 8x8 byte matrix of q (byte i of word g <-> byte g of
// word i).
inline void transpose_bytes(uint64_t* q)
{
    for (int g = 0; g < 8; g += 2) {
        uint64_t t = ((q[g] >> 8) ^ q[g + 1]) & 0x00ff00ff00ff00ffULL;
        q[g + 1] ^= t;
        q[g] ^= t << 8;
    }
    for (int g : {0, 1, 4, 5}) {
        uint64_t t = ((q[g] >> 16) ^ q[g + 2]) & 0x0000ffff0000ffffULL;
        q[g + 2] ^= t;
        q[g] ^= t << 16;
    }
    for (int g = 0; g < 4; ++g) {
        uint64_t t = ((q[g] >> 32) ^ q[g + 4]) & 0x00000000ffffffffULL;
        q[g + 4] ^= t;
        q[g] ^= t << 32;
    }
}

// Transposes the 4x4 byte matrix of w (byte c of w[r] <-> byte r of w[c]).
inline void transpose_words(uint32_t* w)
{
    for (int i : {0, 2}) {
        uint32_t t = ((w[i] >> 8) ^ w[i + 1]) & 0x00ff00ffu;
        w[i + 1] ^= t;
        w[i] ^= t << 8;
    }
    for (int i : {0, 1}) {
        uint32_t t = ((w[i] >> 16) ^ w[i + 2]) & 0x0000ffffu;
        w[i + 2] ^= t;
        w[i] ^= t << 16;
    }
}

// Four blocks (byte 4 * column + row) to planes, and back. A block's byte
// lands on bit 16 * row + 4 * lane + column of its planes, so that
// MixColumns moves rows by rotating whole words.
void to_planes(const uint8_t* in, uint64_t* q)
{
    uint32_t rows[4][kLanes];
    for (int b = 0; b < kLanes; ++b) {
        uint32_t w[4];
        for (int c = 0; c < 4; ++c)
            w[c] = load_le32(in + 16 * b + 4 * c);
        transpose_words(w);
        for (int r = 0; r < 4; ++r)
            rows[r][b] = w[r];
    }
    for (int g = 0; g < 8; ++g)
        q[g] = transpose_bits(uint64_t(rows[g / 2][2 * (g % 2)]) | uint64_t(rows[g / 2][2 * (g % 2) + 1]) << 32);
    transpose_bytes(q);
    secure_wipe(rows, sizeof rows);
}

void from_planes(const uint64_t* planes, uint8_t* out)
{
    uint64_t q[8];
    for (int i = 0; i < 8; ++i)
        q[i] = planes[i];
    transpose_bytes(q);
    uint32_t rows[4][kLanes];
    for (int g = 0; g < 8; ++g) {
        uint64_t x = transpose_bits(q[g]);
        rows[g / 2][2 * (g % 2)] = uint32_t(x);
        rows[g / 2][2 * (g % 2) + 1] = uint32_t(x >> 32);
    }
    for (int b = 0; b < kLanes; ++b) {
        uint32_t w[4];
        for (int r = 0; r < 4; ++r)
            w[r] = rows[r][b];
        transpose_words(w);
        for (int c = 0; c < 4; ++c)
            store_le32(out + 16 * b + 4 * c, w[c]);
    }
    secure_wipe(rows, sizeof rows);
    secure_wipe(q, sizeof q);
}

class AesContext final : public CipherContext {
public:
    ~AesContext() override
    {
        secure_wipe(rk, sizeof rk);
        secure_wipe(planes, sizeof planes);
        secure_wipe(iv, sizeof iv);
        secure_wipe(hw_enc, sizeof hw_enc);
        secure_wipe(hw_dec, sizeof hw_dec);
    }
    uint32_t rk[60] = {};         // encryption round keys, as words
    uint64_t planes[15][8] = {};  // the same in planes, repeated for each lane
    int rounds = 0;               // 0 until a key is set
    uint32_t iv[4] = {};          // CBC chaining value or SDCTR counter
    // The AES instructions' schedules, when the processor has them.
    bool hw = false;
    uint8_t hw_enc[240] = {};
    uint8_t hw_dec[240] = {};
};

// SubWord of the key schedule on the same circuit: bit j of plane i is
// bit i of byte j.
uint32_t sub_word(uint32_t w)
{
    uint32_t q[8];
    for (int i = 0; i < 8; ++i) {
        q[i] = 0;
        for (int j = 0; j < 4; ++j)
            q[i] |= ((w >> (8 * j + i)) & 1) << j;
    }
    sbox_circuit(q);
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            r |= ((q[i] >> j) & 1) << (8 * j + i);
    secure_wipe(q, sizeof q);
    return r;
}

void aes_setup(AesContext& c, const uint8_t* key, size_t len)
{
    const int nk = int(len / 4);
    c.rounds = nk + 6;
    const int total = 4 * (c.rounds + 1);
    for (int i = 0; i < nk; ++i)
        c.rk[i] = load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = c.rk[i - 1];
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = uint8_t((rcon << 1) ^ ((rcon >> 7) * 0x1b));
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        c.rk[i] = c.rk[i - nk] ^ t;
    }
    uint8_t lanes[16 * kLanes];
    for (int r = 0; r <= c.rounds; ++r) {
        for (int b = 0; b < kLanes; ++b)
            for (int k = 0; k < 4; ++k)
                store_be32(lanes + 16 * b + 4 * k, c.rk[4 * r + k]);
        to_planes(lanes, c.planes[r]);
    }
    secure_wipe(lanes, sizeof lanes);
    c.hw = cpu_has(cpu_aesni | cpu_sse41);
    if (c.hw)
        aes_x86_schedule(c.rk, c.rounds, c.hw_enc, c.hw_dec);
}

inline void add_round_key(uint64_t* q, const uint64_t* k)
{
    for (int i = 0; i < 8; ++i)
        q[i] ^= k[i];
}

// Up to four blocks in place.
void encrypt_lanes(const AesContext& c, uint8_t* blocks)
{
    Planes q;
    to_planes(blocks, q);
    add_round_key(q, c.planes[0]);
    for (int r = 1; r < c.rounds; ++r) {
        sbox_circuit(q);
        shift_rows(q);
        mix_columns(q);
        add_round_key(q, c.planes[r]);
    }
    sbox_circuit(q);
    shift_rows(q);
    add_round_key(q, c.planes[c.rounds]);
    from_planes(q, blocks);
    secure_wipe(q, sizeof q);
}

void decrypt_lanes(const AesContext& c, uint8_t* blocks)
{
    Planes q;
    to_planes(blocks, q);
    add_round_key(q, c.planes[c.rounds]);
    for (int r = c.rounds - 1; r > 0; --r) {
        inv_shift_rows(q);
        inv_sbox_circuit(q);
        add_round_key(q, c.planes[r]);
        inv_mix_columns(q);
    }
    inv_shift_rows(q);
    inv_sbox_circuit(q);
    add_round_key(q, c.planes[0]);
    from_planes(q, blocks);
    secure_wipe(q, sizeof q);
}

void portable_sdctr(AesContext& a, uint8_t* data, size_t len)
{
    uint8_t ks[16 * kLanes];
    while (len) {
        size_t n = len < sizeof ks ? len : sizeof ks;
        for (size_t off = 0; off < n; off += 16) {
            for (int i = 0; i < 4; ++i)
                store_be32(ks + off + 4 * i, a.iv[i]);
            for (int i = 4; i-- > 0;)
                if (++a.iv[i] != 0)
                    break;
        }
        encrypt_lanes(a, ks);
        for (size_t i = 0; i < n; ++i)
            data[i] ^= ks[i];
        data += n;
        len -= n;
    }
    secure_wipe(ks, sizeof ks);
}

// Chaining makes CBC encryption one block at a time: three lanes idle.
void portable_cbc_encrypt(AesContext& a, uint8_t* data, size_t len)
{
    uint8_t b[16 * kLanes] = {};
    for (; len; len -= 16, data += 16) {
        for (int i = 0; i < 4; ++i)
            store_be32(b + 4 * i, load_be32(data + 4 * i) ^ a.iv[i]);
        encrypt_lanes(a, b);
        std::memcpy(data, b, 16);
        for (int i = 0; i < 4; ++i)
            a.iv[i] = load_be32(b + 4 * i);
    }
    secure_wipe(b, sizeof b);
}

void portable_cbc_decrypt(AesContext& a, uint8_t* data, size_t len)
{
    uint8_t b[16 * kLanes];
    while (len) {
        size_t n = len < sizeof b ? len : sizeof b;
        std::memcpy(b, data, n);
        decrypt_lanes(a, b);
        for (size_t off = 0; off < n; off += 16)
            for (int i = 0; i < 4; ++i) {
                uint32_t ct = load_be32(data + off + 4 * i);
                store_be32(data + off + 4 * i, load_be32(b + off + 4 * i) ^ a.iv[i]);
                a.iv[i] = ct;
            }
        data += n;
        len -= n;
    }
    secure_wipe(b, sizeof b);
}

AesContext* aes(CipherContext* c) { return static_cast<AesContext*>(c); }

std::unique_ptr<CipherContext> aes_new() { return std::make_unique<AesContext>(); }
void aes_release(std::unique_ptr<CipherContext> c) { c.reset(); }

const char* aes_set_iv(CipherContext* c, const uint8_t* iv, size_t len)
{
    if (len != 16)
        return cipher_error_iv_length;
    for (int i = 0; i < 4; ++i)
        aes(c)->iv[i] = load_be32(iv + 4 * i);
    return nullptr;
}

template <size_t KeyLen>
const char* aes_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != KeyLen)
        return cipher_error_key_length;
    aes_setup(*aes(c), key, len);
    return nullptr;
}

const char* aes_check(CipherContext* c, size_t len)
{
    if (len % 16)
        return cipher_error_data_length;
    if (!aes(c)->rounds)
        return cipher_error_no_key;
    return nullptr;
}

const char* aes_cbc_encrypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = aes_check(c, len))
        return err;
    AesContext& a = *aes(c);
    if (a.hw)
        aes_x86_cbc_encrypt(a.hw_enc, a.rounds, a.iv, data, len);
    else
        portable_cbc_encrypt(a, data, len);
    return nullptr;
}

const char* aes_cbc_decrypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = aes_check(c, len))
        return err;
    AesContext& a = *aes(c);
    if (a.hw)
        aes_x86_cbc_decrypt(a.hw_dec, a.rounds, a.iv, data, len);
    else
        portable_cbc_decrypt(a, data, len);
    return nullptr;
}

const char* aes_sdctr(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = aes_check(c, len))
        return err;
    AesContext& a = *aes(c);
    if (a.hw)
        aes_x86_sdctr(a.hw_enc, a.rounds, a.iv, data, len);
    else
        portable_sdctr(a, data, len);
    return nullptr;
}

template <size_t KeyLen>
constexpr CipherAlg aes_cbc(const char* name, const char* display)
{
    return {aes_new,         aes_release, aes_set_iv, aes_set_key<KeyLen>, aes_cbc_encrypt,
            aes_cbc_decrypt, name,        16,         int(KeyLen * 8),     1,
            display,         KeyLen};
}

template <size_t KeyLen>
constexpr CipherAlg aes_ctr(const char* name, const char* display)
{
    return {aes_new, aes_release, aes_set_iv, aes_set_key<KeyLen>, aes_sdctr, aes_sdctr, name, 16, int(KeyLen * 8),
            0,       display,     KeyLen};
}

const char* aes256_zero_iv(const uint8_t* key, uint8_t* data, size_t len, bool encrypt)
{
    if (len % 16)
        return cipher_error_data_length;
    AesContext a;
    aes_setup(a, key, 32);
    return encrypt ? aes_cbc_encrypt(&a, data, len) : aes_cbc_decrypt(&a, data, len);  // a's destructor wipes it
}

}  // namespace

const CipherAlg cipher_aes128_ctr = aes_ctr<16>("aes128-ctr", "AES-128 SDCTR");
const CipherAlg cipher_aes192_ctr = aes_ctr<24>("aes192-ctr", "AES-192 SDCTR");
const CipherAlg cipher_aes256_ctr = aes_ctr<32>("aes256-ctr", "AES-256 SDCTR");
const CipherAlg cipher_aes128_cbc = aes_cbc<16>("aes128-cbc", "AES-128 CBC");
const CipherAlg cipher_aes192_cbc = aes_cbc<24>("aes192-cbc", "AES-192 CBC");
const CipherAlg cipher_aes256_cbc = aes_cbc<32>("aes256-cbc", "AES-256 CBC");
const CipherAlg cipher_aes256_cbc_alias = aes_cbc<32>("rijndael-cbc@lysator.liu.se", "AES-256 CBC");

namespace {
const CipherAlg* const aes_members[] = {&cipher_aes256_ctr, &cipher_aes256_cbc, &cipher_aes256_cbc_alias,
                                        &cipher_aes192_ctr, &cipher_aes192_cbc, &cipher_aes128_ctr,
                                        &cipher_aes128_cbc};
}
const CipherFamily aes_family = {7, aes_members};

AesInstructionState aes_instruction_state(CipherContext* c)
{
    AesContext& a = *aes(c);
    return {a.hw ? a.hw_enc : nullptr, a.rounds, a.iv};
}

const char* aes256_encrypt_zero_iv(const uint8_t key[32], uint8_t* data, size_t len)
{
    return aes256_zero_iv(key, data, len, true);
}

const char* aes256_decrypt_zero_iv(const uint8_t key[32], uint8_t* data, size_t len)
{
    return aes256_zero_iv(key, data, len, false);
}
