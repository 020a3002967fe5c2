// The two authenticated packet ciphers of the SSH transport.
//
// chacha20-poly1305: 64 bytes of key make two ChaCha20 keys, the first for
// the packet and the one-time Poly1305 key, the second for the four-byte
// length alone (so a reader can learn the length before the whole packet
// is in). The nonce is the sequence number; the tag covers the whole
// encrypted packet, length included.
//
// AES-GCM: the length stays in clear as the additional data; the IV is a
// 4-byte fixed field and an 8-byte counter that advances once per packet.
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/chacha20.h"
#include "crypto/cipher.h"
#include "crypto/gcm.h"
#include "utils/secret.h"

namespace {

// Fills the two bulk slots after set_key in the tables below. These ciphers work on whole packets
// through AeadOps, so a caller of the plain entries gets an error string, where nullptr would mean
// success.
const char* refuse_bulk(CipherContext*, uint8_t*, size_t) { return cipher_error_aead_only; }

class ChaChaPolyContext final : public CipherContext {
public:
    ~ChaChaPolyContext() override
    {
        secure_wipe_object(main);
        secure_wipe_object(header);
    }
    ChaCha20Key main{}, header{};
    // Set only after both halves of the key are loaded; until then chacha_open refuses every
    // packet.
    bool keyed = false;
};

// The cast is unchecked, so the context must have come from chacha_new. Listing both in one
// CipherAlg is what pairs them.
ChaChaPolyContext* chacha(CipherContext* c) { return static_cast<ChaChaPolyContext*>(c); }

void sequence_nonce(uint8_t nonce[CHACHA20_NONCE_LENGTH], uint32_t sequence)
{
    // The 64-bit sequence number in the last eight bytes, big-endian.
    std::memset(nonce, 0, CHACHA20_NONCE_LENGTH);
    // The sequence number has 32 bits, so the upper half of that field stays zero: sequence 5 puts
    // 05 at offset 11 and zeros before it.
    store_be32(nonce + 8, sequence);
}

std::unique_ptr<CipherContext> chacha_new() { return std::make_unique<ChaChaPolyContext>(); }
void aead_release(std::unique_ptr<CipherContext> c) { c.reset(); }

const char* chacha_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != 64)
        return cipher_error_key_length;
    chacha20_load_key(chacha(c)->main, key);
    chacha20_load_key(chacha(c)->header, key + 32);
    chacha(c)->keyed = true;
    return nullptr;
}

// The nonce comes from the sequence number, so there is no IV to load: length zero succeeds
// without effect and any other length is an error.
const char* chacha_set_iv(CipherContext*, const uint8_t*, size_t len) { return len ? cipher_error_iv_length : nullptr; }

// The length returned is not yet authenticated; only chacha_open, once the whole packet and its
// tag are in, checks it.
uint32_t chacha_peek_length(CipherContext* c, const uint8_t head[4], uint32_t sequence)
{
    uint8_t nonce[CHACHA20_NONCE_LENGTH], b[4];
    sequence_nonce(nonce, sequence);
    // Decrypt a copy: the tag covers the encrypted length, and chacha_open decrypts these four
    // bytes itself, so the packet must stay as received.
    std::memcpy(b, head, 4);
    chacha20_xor(chacha(c)->header, nonce, 0, b, 4);
    return load_be32(b);
}

// XORing the keystream into zeros leaves the bare keystream, so the one-time key is the start of
// block 0 under the main key and differs for each sequence number.
void chacha_poly_key(ChaChaPolyContext* c, const uint8_t nonce[CHACHA20_NONCE_LENGTH], uint8_t key[POLY1305_KEY_LENGTH])
{
    std::memset(key, 0, POLY1305_KEY_LENGTH);
    chacha20_xor(c->main, nonce, 0, key, POLY1305_KEY_LENGTH);
}

// Runs both ways, since XOR undoes itself. The payload starts at block 1 because block 0 of the
// main key has gone to the Poly1305 key. len must be at least 4, or len - 4 wraps round.
void chacha_crypt(ChaChaPolyContext* c, const uint8_t nonce[CHACHA20_NONCE_LENGTH], uint8_t* packet, size_t len)
{
    chacha20_xor(c->header, nonce, 0, packet, 4);
    chacha20_xor(c->main, nonce, 1, packet + 4, len - 4);
}

void chacha_seal(CipherContext* ctx, uint8_t* packet, size_t len, uint32_t sequence)
{
    ChaChaPolyContext* c = chacha(ctx);
    uint8_t nonce[CHACHA20_NONCE_LENGTH], key[POLY1305_KEY_LENGTH];
    sequence_nonce(nonce, sequence);
    chacha_poly_key(c, nonce, key);
    chacha_crypt(c, nonce, packet, len);
    // The tag is taken over the bytes as sent, so it must follow the encryption. It lands just
    // past the packet, where the caller needs POLY1305_TAG_LENGTH bytes of room.
    poly1305_oneshot(key, packet, len, packet + len);
    secure_wipe(key, sizeof key);
}

int chacha_open(CipherContext* ctx, uint8_t* packet, size_t len, uint32_t sequence)
{
    ChaChaPolyContext* c = chacha(ctx);
    if (!c->keyed || len < 4)
        return 0;
    uint8_t nonce[CHACHA20_NONCE_LENGTH], key[POLY1305_KEY_LENGTH], tag[POLY1305_TAG_LENGTH];
    sequence_nonce(nonce, sequence);
    chacha_poly_key(c, nonce, key);
    poly1305_oneshot(key, packet, len, tag);
    // The comparison comes before any decryption, so a packet with a bad tag is returned still
    // encrypted.
    bool ok = secure_equal(tag, packet + len, sizeof tag);
    secure_wipe(key, sizeof key);
    if (!ok)
        return 0;
    chacha_crypt(c, nonce, packet, len);
    return 1;
}

const AeadOps chacha_ops = {POLY1305_TAG_LENGTH, 0, chacha_peek_length, chacha_seal, chacha_open};

class SshGcmContext final : public CipherContext {
public:
    ~SshGcmContext() override { secure_wipe(iv, sizeof iv); }
    GcmContext gcm;
    uint8_t iv[GCM_IV_LENGTH] = {};
};

SshGcmContext* gcm(CipherContext* c) { return static_cast<SshGcmContext*>(c); }

std::unique_ptr<CipherContext> gcm_new() { return std::make_unique<SshGcmContext>(); }

// The set_key slot carries no cipher argument, so the counter-mode cipher is fixed at compile time
// and each key size gets its own function.
template <const CipherAlg* Ctr>
const char* gcm_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    return gcm(c)->gcm.set_key(*Ctr, key, len);
}

// Loads only the starting IV; gcm_next_iv moves it on from there. Setting a key leaves the IV
// alone, so a new key needs its own call here.
const char* gcm_set_iv(CipherContext* c, const uint8_t* iv, size_t len)
{
    if (len != GCM_IV_LENGTH)
        return cipher_error_iv_length;
    std::memcpy(gcm(c)->iv, iv, GCM_IV_LENGTH);
    return nullptr;
}

uint32_t gcm_peek_length(CipherContext*, const uint8_t head[4], uint32_t) { return load_be32(head); }

// The invocation counter: the IV's last eight bytes as one big-endian
// number.
void gcm_next_iv(SshGcmContext* c) { store_be64(c->iv + 4, load_be64(c->iv + 4) + 1); }

void gcm_seal(CipherContext* ctx, uint8_t* packet, size_t len, uint32_t)
{
    SshGcmContext* c = gcm(ctx);
    c->gcm.seal(c->iv, packet, 4, packet + 4, len - 4, packet + len);
    // Never reuse an IV under one key: the counter moves after each sealed packet. A last byte of
    // FF carries into the byte before it, but a wrap of all eight bytes leaves the fixed field
    // unchanged.
    gcm_next_iv(c);
}

int gcm_open(CipherContext* ctx, uint8_t* packet, size_t len, uint32_t)
{
    SshGcmContext* c = gcm(ctx);
    if (!c->gcm.keyed() || len < 4 || !c->gcm.open(c->iv, packet, 4, packet + 4, len - 4, packet + len))
        return 0;
    // Reached only when the tag matched, so a refused packet does not move the counter away from
    // the sender's.
    gcm_next_iv(c);
    return 1;
}

const AeadOps gcm_ops = {GCM_TAG_LENGTH, GCM_IV_LENGTH, gcm_peek_length, gcm_seal, gcm_open};

template <const CipherAlg* Ctr>
constexpr CipherAlg aes_gcm(const char* name, const char* display, size_t key_length)
{
    return {gcm_new, aead_release,        gcm_set_iv, gcm_set_key<Ctr>, refuse_bulk, refuse_bulk, name,
            16,      int(key_length * 8), 0,          display,          key_length,  &gcm_ops};
}

}  // namespace

// The key material is 64 bytes, yet the size given is 256 bits, because each of the two ChaCha20
// keys has 32 bytes.
const CipherAlg cipher_chacha20_poly1305 = {chacha_new,
                                            aead_release,
                                            chacha_set_iv,
                                            chacha_set_key,
                                            refuse_bulk,
                                            refuse_bulk,
                                            "chacha20-poly1305@openssh.com",
                                            8,
                                            256,
                                            0,
                                            "ChaCha20-Poly1305",
                                            64,
                                            &chacha_ops};
const CipherAlg cipher_aes128_gcm = aes_gcm<&cipher_aes128_ctr>("aes128-gcm@openssh.com", "AES-128 GCM", 16);
const CipherAlg cipher_aes256_gcm = aes_gcm<&cipher_aes256_ctr>("aes256-gcm@openssh.com", "AES-256 GCM", 32);

namespace {
const CipherAlg* const chacha20_members[] = {&cipher_chacha20_poly1305};
const CipherAlg* const aes_gcm_members[] = {&cipher_aes128_gcm, &cipher_aes256_gcm};
}  // namespace
const CipherFamily chacha20_family = {1, chacha20_members};
const CipherFamily aes_gcm_family = {2, aes_gcm_members};
