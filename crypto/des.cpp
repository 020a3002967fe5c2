// DES (FIPS 46-3) with combined substitution-permutation tables, and the
// single-DES, triple-DES and SSH-1 descriptors built on it.
#include <cstring>

#include "crypto/block_modes.h"
#include "crypto/cipher.h"
#include "utils/secret.h"

namespace {

// The standard's tables, bit positions counted from 1 at the most
// significant end.
// clang-format off
constexpr uint8_t sboxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
     9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7,
     5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
     6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2,
     11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
     12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7,
     4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
     1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8,
     9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
     3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13,
     6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
     0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
     11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
     2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7,
     9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
     0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
     15, 12, 9, 0, 3, 5, 6, 11},
};
// clang-format on
constexpr uint8_t perm_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Entry i names the input bit that becomes output bit i + 1. The first entry, 58, is bit 6 of the
// last byte, so ip[7][0x40] has just its top bit set.
constexpr uint8_t perm_ip[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                                 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                                 27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t perm_pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                  35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                  46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t perm_pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                  26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                  51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after the sixteenth round both key halves are back where they
// started.
constexpr uint8_t key_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// sp[j][x]: S-box j applied to the six bits x (in the standard's bit
// order), followed by P. ip/fp[k][b]: the initial and final permutations'
// contribution of byte k of the block having value b.
struct DesTables {
    uint32_t sp[8][64] = {};
    uint64_t ip[8][256] = {};
    uint64_t fp[8][256] = {};

    constexpr DesTables()
    {
        for (int j = 0; j < 8; ++j)
            for (int x = 0; x < 64; ++x) {
                // The outer two of the six bits choose the row and the inner four the column. For
                // j = 0 and x = 45 (101101) that is row 3, column 6, which holds 1. It lands on
                // bit 4 of the word, P moves bit 4 to bit 31, and sp[0][45] is 2.
                int row = ((x >> 4) & 2) | (x & 1);
                int col = (x >> 1) & 15;
                uint32_t s = uint32_t(sboxes[j][row * 16 + col]) << (28 - 4 * j);
                uint32_t out = 0;
                for (int i = 0; i < 32; ++i)
                    if (s & (0x80000000u >> (perm_p[i] - 1)))
                        out |= 0x80000000u >> i;
                sp[j][x] = out;
            }
        uint8_t inverse_ip[64] = {};
        // Inverts the permutation: if output i + 1 comes from input p, then the inverse's output p
        // comes from input i + 1. Deriving it keeps the two tables from drifting apart.
        for (int i = 0; i < 64; ++i)
            inverse_ip[perm_ip[i] - 1] = uint8_t(i + 1);
        for (int k = 0; k < 8; ++k)
            for (int b = 0; b < 256; ++b) {
                // A permutation moves each bit independently, so the result for a whole block is
                // the combination of the results for its eight bytes, each placed here at its own
                // position with the rest zero.
                uint64_t in = uint64_t(b) << (56 - 8 * k);
                uint64_t o1 = 0, o2 = 0;
                for (int i = 0; i < 64; ++i) {
                    if (in & (uint64_t(1) << (64 - perm_ip[i])))
                        o1 |= uint64_t(1) << (63 - i);
                    if (in & (uint64_t(1) << (64 - inverse_ip[i])))
                        o2 |= uint64_t(1) << (63 - i);
                }
                ip[k][b] = o1;
                fp[k][b] = o2;
            }
    }
};

// Being constexpr, the tables are built at compile time, so they are ready before any other static
// initialiser runs and need no locking.
constexpr DesTables T;

// The eight contributions occupy different output bits, so OR joins them without loss. Byte 0 is
// the most significant byte of x, matching how the tables were built.
inline uint64_t permute(const uint64_t (&t)[8][256], uint64_t x)
{
    return t[0][x >> 56] | t[1][(x >> 48) & 255] | t[2][(x >> 40) & 255] | t[3][(x >> 32) & 255] |
           t[4][(x >> 24) & 255] | t[5][(x >> 16) & 255] | t[6][(x >> 8) & 255] | t[7][x & 255];
}

// Holds one DES key schedule together with a chaining value. Which chaining values are in use
// depends on the mode: outer chaining uses just the first key's, while the SSH-1 inner chaining
// uses one for each key.
struct DesKey {
    // Per round: the even-numbered and odd-numbered S-box inputs' key bits,
    // each 6-bit group at bits 26, 18, 10 and 2 of its word.
    uint32_t k[16][2];
    uint32_t iv[2];
    bool keyed;
};

// Expands eight key bytes into sixteen round keys. It does not touch iv, so a context may get its
// key and IV in either order, but a DesKey on the stack must have its iv set by the caller.
void des_key_setup(DesKey& d, const uint8_t* key)
{
    uint64_t kv = load_be64(key);
    uint64_t cd = 0;  // 56 bits, C in the top 28
    // The selection table lists no position divisible by 8, so the low bit of each key byte is
    // ignored and parity is not checked.
    for (int i = 0; i < 56; ++i)
        if (kv & (uint64_t(1) << (64 - perm_pc1[i])))
            cd |= uint64_t(1) << (55 - i);
    uint32_t c = uint32_t(cd >> 28) & 0x0fffffff, dd = uint32_t(cd) & 0x0fffffff;
    for (int r = 0; r < 16; ++r) {
        // The halves rotate separately within 28 bits. They carry over from round to round, so the
        // rounds must be computed in order.
        for (int s = 0; s < key_shifts[r]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0fffffff;
            dd = ((dd << 1) | (dd >> 27)) & 0x0fffffff;
        }
        uint64_t joined = (uint64_t(c) << 28) | dd;
        uint64_t sub = 0;  // 48 bits
        for (int i = 0; i < 48; ++i)
            if (joined & (uint64_t(1) << (56 - perm_pc2[i])))
                sub |= uint64_t(1) << (47 - i);
        uint32_t even = 0, odd = 0;
        for (int j = 0; j < 8; ++j) {
            // Group j is the j-th six bits from the top. Group 3, for example, is shifted down by
            // 24 and then placed at bit 18 of the odd word, where des_f looks for it.
            uint32_t g = uint32_t(sub >> (42 - 6 * j)) & 63;
            if (j % 2 == 0)
                even |= g << (26 - 8 * (j / 2));
            else
                odd |= g << (26 - 8 * (j / 2));
        }
        d.k[r][0] = even;
        d.k[r][1] = odd;
        joined = sub = 0;
    }
    // Set only once the whole schedule is in place; the check functions rely on it.
    d.keyed = true;
    secure_wipe(&kv, sizeof kv);
    secure_wipe(&cd, sizeof cd);
}

// The expansion places S-box input j at positions 4j-1 .. 4j+4 of R
// (cyclic); rotating R right by one lines up boxes 0, 2, 4, 6 and rotating
// left by three lines up boxes 1, 3, 5, 7 at bits 26, 18, 10 and 2.
inline uint32_t des_f(uint32_t r, const uint32_t* k)
{
    // The rotations replace the standard's expansion step. After the right rotation the top six
    // bits are R's bits 32, 1, 2, 3, 4 and 5, the input of box 0; after the left rotation they are
    // bits 4 to 9, the input of box 1.
    uint32_t x = ((r >> 1) | (r << 31)) ^ k[0];
    uint32_t y = ((r << 3) | (r >> 29)) ^ k[1];
    // The two lowest bits of each byte-wide group belong to no box here and are dropped by the
    // shifts and masks. P is already folded into the tables, so combining the eight lookups
    // finishes the round function.
    return T.sp[0][x >> 26] ^ T.sp[2][(x >> 18) & 63] ^ T.sp[4][(x >> 10) & 63] ^ T.sp[6][(x >> 2) & 63] ^
           T.sp[1][y >> 26] ^ T.sp[3][(y >> 18) & 63] ^ T.sp[5][(y >> 10) & 63] ^ T.sp[7][(y >> 2) & 63];
}

// Works on one block held as two words, b[0] being the more significant half. The words are
// expected in big-endian order, as load_be32 delivers them.
inline void des_block(const DesKey& d, uint32_t* b, bool decrypt)
{
    uint64_t v = permute(T.ip, (uint64_t(b[0]) << 32) | b[1]);
    uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
    for (int i = 0; i < 16; ++i) {
        // Decryption is the same network with the round keys taken from last to first. Because r
        // goes unchanged into l, each round can be undone without inverting des_f.
        uint32_t t = l ^ des_f(r, d.k[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    // The halves go in as r, l: the last round's exchange is undone before the final permutation.
    // Without that, running the rounds in reverse would not restore the block.
    v = permute(T.fp, (uint64_t(r) << 32) | l);
    b[0] = uint32_t(v >> 32);
    b[1] = uint32_t(v);
}

inline void des_encrypt(const DesKey& d, uint32_t* b) { des_block(d, b, false); }
inline void des_decrypt(const DesKey& d, uint32_t* b) { des_block(d, b, true); }

// Triple DES with outer chaining: E(K3) D(K2) E(K1), chaining value in the
// first key.
inline void des3_encrypt(const DesKey* k, uint32_t* b)
{
    // The middle step runs backwards, so with K1 equal to K2 the first two steps cancel and the
    // result is single DES under K3.
    des_encrypt(k[0], b);
    des_decrypt(k[1], b);
    des_encrypt(k[2], b);
}
inline void des3_decrypt(const DesKey* k, uint32_t* b)
{
    // The exact reverse of des3_encrypt: keys in opposite order and each direction flipped.
    des_decrypt(k[2], b);
    des_encrypt(k[1], b);
    des_decrypt(k[0], b);
}

// One inner-CBC pass over a buffer with one key and its own chaining value.
void des_cbc_pass(DesKey& d, uint8_t* data, size_t len, bool encrypt)
{
    // The mode helpers work on blocks of two 32-bit words. They take d.iv itself, not a copy, so
    // that the chaining value can carry into the next call.
    if (encrypt)
        cbc_encrypt_blocks<2>(d.iv, data, len, [&d](uint32_t* b) { des_encrypt(d, b); });
    else
        cbc_decrypt_blocks<2>(d.iv, data, len, [&d](uint32_t* b) { des_decrypt(d, b); });
}

// SSH-1 inner-CBC triple DES over a set of three keys, each with its own
// chaining value.
void des3_inner_encrypt(DesKey* k, uint8_t* data, size_t len)
{
    // Each pass covers the whole buffer before the next begins, and chains on its own. This
    // differs from des3_encrypt inside CBC, where a single chain surrounds all three steps, so the
    // two forms do not interoperate.
    des_cbc_pass(k[0], data, len, true);
    des_cbc_pass(k[1], data, len, false);
    des_cbc_pass(k[2], data, len, true);
}
void des3_inner_decrypt(DesKey* k, uint8_t* data, size_t len)
{
    // The passes are undone last to first. Each key's chaining value follows the output of its own
    // encryption step, so sending and receiving cannot share a key set.
    des_cbc_pass(k[2], data, len, false);
    des_cbc_pass(k[1], data, len, true);
    des_cbc_pass(k[0], data, len, false);
}

// N DES keys: 1 for single DES, 3 for triple DES; SSH-1 contexts hold
// separate sending and receiving sets.
template <size_t N>
class DesContext final : public CipherContext {
public:
    // DesKey has no initialisers, so this wipe is what makes keyed false and the chaining value
    // zero in a new context. The check functions depend on it.
    DesContext() { secure_wipe(k, sizeof k); }
    ~DesContext() override { secure_wipe(k, sizeof k); }
    DesKey k[N];
};

template <size_t N>
class Ssh1DesContext final : public Ssh1CipherContext {
public:
    Ssh1DesContext() { secure_wipe(keys, sizeof keys); }
    ~Ssh1DesContext() override { secure_wipe(keys, sizeof keys); }
    // The schedules of both sets are equal; what must be separate is the chaining values, which
    // advance with the traffic in each direction.
    DesKey keys[2][N];  // sending, receiving
};

template <size_t N>
DesContext<N>* ctx(CipherContext* c)
{
    // The cast is unchecked: N must match the des_new<N> that made the context, which holds as
    // long as a context is used only through the descriptor that created it.
    return static_cast<DesContext<N>*>(c);
}

template <size_t N>
std::unique_ptr<CipherContext> des_new()
{
    return std::make_unique<DesContext<N>>();
}
void des_release(std::unique_ptr<CipherContext> c) { c.reset(); }

template <size_t N>
const char* des_set_iv(CipherContext* c, const uint8_t* iv, size_t len)
{
    if (len != 8)
        return cipher_error_iv_length;
    // Only the first key's chaining value is set, even for triple DES, because outer chaining
    // reads no other.
    ctx<N>(c)->k[0].iv[0] = load_be32(iv);
    ctx<N>(c)->k[0].iv[1] = load_be32(iv + 4);
    return nullptr;
}

template <size_t N>
const char* des_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != 8 * N)
        return cipher_error_key_length;
    // The keys are taken in order, eight bytes each with parity bits included. The chaining value
    // stays as it was, so a new key alone does not restart the stream.
    for (size_t i = 0; i < N; ++i)
        des_key_setup(ctx<N>(c)->k[i], key + 8 * i);
    return nullptr;
}

template <size_t N>
const char* des_check(CipherContext* c, size_t len)
{
    if (len % 8)
        return cipher_error_data_length;
    // Looking at the first key is enough, since des_set_key always fills all N. A length of zero
    // passes the check above, but still needs a key.
    if (!ctx<N>(c)->k[0].keyed)
        return cipher_error_no_key;
    return nullptr;
}

template <size_t N>
void des_n_encrypt(const DesKey* k, uint32_t* b)
{
    // N is 1 or 3. Any other value would compile into the triple-DES branch, which reads k[0] to
    // k[2].
    if constexpr (N == 1)
        des_encrypt(k[0], b);
    else
        des3_encrypt(k, b);
}
template <size_t N>
void des_n_decrypt(const DesKey* k, uint32_t* b)
{
    if constexpr (N == 1)
        des_decrypt(k[0], b);
    else
        des3_decrypt(k, b);
}

template <size_t N>
const char* des_cbc_encrypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = des_check<N>(c, len))
        return err;
    DesKey* k = ctx<N>(c)->k;
    // For triple DES the three steps together act as one block cipher within a single CBC chain,
    // whose value lives in k[0].iv.
    cbc_encrypt_blocks<2>(k[0].iv, data, len, [k](uint32_t* b) { des_n_encrypt<N>(k, b); });
    return nullptr;
}

template <size_t N>
const char* des_cbc_decrypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = des_check<N>(c, len))
        return err;
    DesKey* k = ctx<N>(c)->k;
    cbc_decrypt_blocks<2>(k[0].iv, data, len, [k](uint32_t* b) { des_n_decrypt<N>(k, b); });
    return nullptr;
}

// Serves as both encrypt and decrypt in the CTR descriptor: the cipher just turns the counter in
// k[0].iv into a keystream, so the block function is the encrypting one both ways. Both ends must
// process the same amount of data to stay in step.
template <size_t N>
const char* des_sdctr(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = des_check<N>(c, len))
        return err;
    DesKey* k = ctx<N>(c)->k;
    sdctr_blocks<2>(k[0].iv, data, len, [k](uint32_t* b) { des_n_encrypt<N>(k, b); });
    return nullptr;
}

// SSH-1 -----------------------------------------------------------------

template <size_t N>
Ssh1DesContext<N>* ctx1(Ssh1CipherContext* c)
{
    return static_cast<Ssh1DesContext<N>*>(c);
}

template <size_t N>
std::unique_ptr<Ssh1CipherContext> ssh1_des_new()
{
    return std::make_unique<Ssh1DesContext<N>>();
}
void ssh1_des_release(std::unique_ptr<Ssh1CipherContext> c) { c.reset(); }

// Both directions get the same keys (the first 8 N bytes of the session
// key) and zero chaining values.
template <size_t N>
const char* ssh1_des_set_session_key(Ssh1CipherContext* c, const uint8_t* key, size_t len)
{
    // The full 32 bytes are required even though fewer are used: triple DES reads the first 24 and
    // single DES the first 8.
    if (len != SSH1_SESSION_KEY_LENGTH)
        return cipher_error_key_length;
    for (auto& set : ctx1<N>(c)->keys)
        for (size_t i = 0; i < N; ++i) {
            des_key_setup(set[i], key + 8 * i);
            // The chaining values must be cleared explicitly, as des_key_setup leaves them alone;
            // otherwise setting a new session key would continue the old chains.
            set[i].iv[0] = set[i].iv[1] = 0;
        }
    return nullptr;
}

template <size_t N>
const char* ssh1_des_check(Ssh1CipherContext* c, size_t len)
{
    if (len % 8)
        return cipher_error_data_length;
    // One flag stands for both directions, because ssh1_des_set_session_key keys the two sets
    // together.
    if (!ctx1<N>(c)->keys[0][0].keyed)
        return cipher_error_no_key;
    return nullptr;
}

template <size_t N>
const char* ssh1_des_encrypt(Ssh1CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = ssh1_des_check<N>(c, len))
        return err;
    // Set 0 is the sending set. Single DES has one key, so inner and outer chaining are the same
    // thing and one pass does it.
    if constexpr (N == 1)
        des_cbc_pass(ctx1<N>(c)->keys[0][0], data, len, true);
    else
        des3_inner_encrypt(ctx1<N>(c)->keys[0], data, len);
    return nullptr;
}

template <size_t N>
const char* ssh1_des_decrypt(Ssh1CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = ssh1_des_check<N>(c, len))
        return err;
    // Uses set 1, so decrypting incoming data leaves the sending chain untouched.
    if constexpr (N == 1)
        des_cbc_pass(ctx1<N>(c)->keys[1][0], data, len, false);
    else
        des3_inner_decrypt(ctx1<N>(c)->keys[1], data, len);
    return nullptr;
}

const char* des3_keyfile(const uint8_t* key, uint8_t* data, size_t len, bool encrypt)
{
    // Checked before any key is expanded, so this early return leaves no key material on the stack
    // and the data as it was.
    if (len % 8)
        return cipher_error_data_length;
    DesKey k[3];
    des_key_setup(k[0], key);
    des_key_setup(k[1], key + 8);
    // The third key repeats the first, but needs its own DesKey: its pass keeps a separate
    // chaining value, and sharing k[0] would mix the two chains.
    des_key_setup(k[2], key);
    for (DesKey& d : k)
        d.iv[0] = d.iv[1] = 0;
    if (encrypt)
        des3_inner_encrypt(k, data, len);
    else
        des3_inner_decrypt(k, data, len);
    secure_wipe(k, sizeof k);
    return nullptr;
}

}  // namespace

// The 168 key bits are three times 56, while set_key takes 24 bytes because each key byte also
// carries a parity bit.
const CipherAlg cipher_3des_cbc = {des_new<3>,
                                   des_release,
                                   des_set_iv<3>,
                                   des_set_key<3>,
                                   des_cbc_encrypt<3>,
                                   des_cbc_decrypt<3>,
                                   "3des-cbc",
                                   8,
                                   168,
                                   1,
                                   "triple-DES CBC",
                                   24};
// The same function fills the encrypt and decrypt slots, and is_cbc is 0. Whole blocks are still
// required, as des_check applies here too.
const CipherAlg cipher_3des_ctr = {
    des_new<3>,         des_release, des_set_iv<3>, des_set_key<3>, des_sdctr<3>, des_sdctr<3>, "3des-ctr", 8, 168, 0,
    "triple-DES SDCTR", 24};
const CipherAlg cipher_des_cbc = {des_new<1>,
                                  des_release,
                                  des_set_iv<1>,
                                  des_set_key<1>,
                                  des_cbc_encrypt<1>,
                                  des_cbc_decrypt<1>,
                                  "des-cbc",
                                  8,
                                  56,
                                  1,
                                  "single-DES CBC",
                                  8};
// Differs from cipher_des_cbc in its name alone, so both must be changed together.
const CipherAlg cipher_des_cbc_alias = {des_new<1>,
                                        des_release,
                                        des_set_iv<1>,
                                        des_set_key<1>,
                                        des_cbc_encrypt<1>,
                                        des_cbc_decrypt<1>,
                                        "des-cbc@ssh.com",
                                        8,
                                        56,
                                        1,
                                        "single-DES CBC",
                                        8};

namespace {
// CTR stands before CBC because the order of the list is the order of preference.
const CipherAlg* const triple_des_members[] = {&cipher_3des_ctr, &cipher_3des_cbc};
const CipherAlg* const single_des_members[] = {&cipher_des_cbc, &cipher_des_cbc_alias};
}  // namespace
const CipherFamily triple_des_family = {2, triple_des_members};
const CipherFamily single_des_family = {2, single_des_members};

const Ssh1CipherAlg ssh1_triple_des = {ssh1_des_new<3>,       ssh1_des_release,    ssh1_des_set_session_key<3>,
                                       ssh1_des_encrypt<3>,   ssh1_des_decrypt<3>, 8,
                                       "triple-DES inner-CBC"};
const Ssh1CipherAlg ssh1_des = {ssh1_des_new<1>,     ssh1_des_release,    ssh1_des_set_session_key<1>,
                                ssh1_des_encrypt<1>, ssh1_des_decrypt<1>, 8,
                                "single-DES CBC"};

const char* des3_keyfile_encrypt(const uint8_t key[16], uint8_t* data, size_t len)
{
    return des3_keyfile(key, data, len, true);
}

const char* des3_keyfile_decrypt(const uint8_t key[16], uint8_t* data, size_t len)
{
    return des3_keyfile(key, data, len, false);
}

void des_xdm_decrypt(const uint8_t key[7], uint8_t data[24])
{
    // Spread the 56 key bits seven to a byte, the low (parity) bit clear.
    uint8_t full[8];
    // The seven bytes form one 56-bit number, first byte on top. The first group is taken at shift
    // 49 and the last at shift 0; a key of seven 0xFF bytes becomes eight bytes of 0xFE.
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | key[i];
    for (int i = 0; i < 8; ++i)
        full[i] = uint8_t(((bits >> (49 - 7 * i)) & 0x7f) << 1);
    DesKey k;
    des_key_setup(k, full);
    // This local DesKey starts uninitialised and des_key_setup does not set iv, so the zero IV has
    // to be written here before the pass.
    k.iv[0] = k.iv[1] = 0;
    des_cbc_pass(k, data, 24, false);
    // DesKey has no destructor to wipe it, so the schedule, the spread key and the packed bits are
    // each cleared by hand.
    secure_wipe(&k, sizeof k);
    secure_wipe(full, sizeof full);
    secure_wipe(&bits, sizeof bits);
}
