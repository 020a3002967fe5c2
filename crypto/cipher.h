// Symmetric ciphers for the SSH-2 and SSH-1 transports, as CipherAlg and
// Ssh1CipherAlg descriptors, plus the one-off routines used by private
// key files and X11 authorisation.
//
// Every operation that can be handed bad input (a key or IV of the wrong
// length, data that is not a whole number of blocks, a context that has
// no key yet) returns an error text and leaves the data untouched; none
// means success. Contexts wipe their key schedules when freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CipherContext {
public:
    virtual ~CipherContext() = default;
};

// The packet operations of an authenticated cipher, which takes the place
// of the MAC. packet[0..len) is a whole packet, its four-byte length
// field first; the tag_length bytes after it hold the tag. The sequence
// number is the packet's, for ciphers whose nonce it is.
struct AeadOps {
    size_t tag_length;
    // Bytes of derived IV set_iv takes (0 when the nonce is the sequence
    // number alone).
    size_t iv_length;
    // The packet length field from the first four bytes as received,
    // without changing any state.
    uint32_t (*peek_length)(CipherContext* context, const uint8_t head[4], uint32_t sequence);
    // Encrypts the packet in place and writes its tag after it.
    void (*seal)(CipherContext* context, uint8_t* packet, size_t len, uint32_t sequence);
    // Checks the tag first; only when it is right decrypts the packet
    // (length field included) in place and returns 1. Else 0, nothing
    // changed.
    int (*open)(CipherContext* context, uint8_t* packet, size_t len, uint32_t sequence);
};

struct CipherAlg {
    // A context with no key; its chaining value is zero until set_iv.
    std::unique_ptr<CipherContext> (*new_context)();
    void (*release_context)(std::unique_ptr<CipherContext> context);
    // len must be block_size (stream ciphers take and ignore any IV;
    // authenticated ciphers take aead->iv_length).
    const char* (*set_iv)(CipherContext* context, const uint8_t* iv, size_t len);
    // len must be key_length.
    const char* (*set_key)(CipherContext* context, const uint8_t* key, size_t len);
    // In place; len a multiple of block_size. The chaining value left by
    // one call carries into the next.
    const char* (*encrypt)(CipherContext* context, uint8_t* data, size_t len);
    const char* (*decrypt)(CipherContext* context, uint8_t* data, size_t len);
    const char* name;
    size_t block_size;
    int key_bits;
    int is_cbc;
    const char* display_name;
    // Key bytes set_key takes: key_bits / 8, except that DES and triple DES
    // keys also carry a parity bit per byte (8 and 24 bytes), and the
    // two-key ChaCha20 construction takes 64.
    size_t key_length;
    // Set for an authenticated cipher: the packet layer uses these and no
    // MAC, and encrypt and decrypt refuse to run.
    const AeadOps* aead = nullptr;
};

// Preference-ordered list of related ciphers.
struct CipherFamily {
    size_t count;
    const CipherAlg* const* list;
};

extern const CipherAlg cipher_aes128_ctr, cipher_aes192_ctr, cipher_aes256_ctr;
extern const CipherAlg cipher_aes128_cbc, cipher_aes192_cbc, cipher_aes256_cbc;
extern const CipherAlg cipher_aes256_cbc_alias;  // vendor name of AES-256 CBC
extern const CipherAlg cipher_blowfish_cbc, cipher_blowfish_ctr;
extern const CipherAlg cipher_3des_cbc, cipher_3des_ctr;
extern const CipherAlg cipher_des_cbc;
extern const CipherAlg cipher_des_cbc_alias;  // vendor name of single-DES CBC
extern const CipherAlg cipher_arcfour128, cipher_arcfour256;
extern const CipherAlg cipher_chacha20_poly1305;
extern const CipherAlg cipher_aes128_gcm, cipher_aes256_gcm;

extern const CipherFamily aes_family;
extern const CipherFamily blowfish_family;
extern const CipherFamily triple_des_family;
extern const CipherFamily single_des_family;
extern const CipherFamily arcfour_family;
extern const CipherFamily chacha20_family;
extern const CipherFamily aes_gcm_family;

// The descriptor of family named name, or none.
const CipherAlg* cipher_find(const CipherFamily& family, const char* name);

// SSH-1 session ciphers. set_session_key takes the 32-byte session key
// and derives every key and IV the cipher needs.
class Ssh1CipherContext {
public:
    virtual ~Ssh1CipherContext() = default;
};

struct Ssh1CipherAlg {
    std::unique_ptr<Ssh1CipherContext> (*new_context)();
    void (*release_context)(std::unique_ptr<Ssh1CipherContext> context);
    const char* (*set_session_key)(Ssh1CipherContext* context, const uint8_t* key, size_t len);
    const char* (*encrypt)(Ssh1CipherContext* context, uint8_t* data, size_t len);
    const char* (*decrypt)(Ssh1CipherContext* context, uint8_t* data, size_t len);
    size_t block_size;
    const char* display_name;
};

constexpr size_t SSH1_SESSION_KEY_LENGTH = 32;

extern const Ssh1CipherAlg ssh1_triple_des;
extern const Ssh1CipherAlg ssh1_blowfish;
extern const Ssh1CipherAlg ssh1_des;

// The AES instructions' encryption schedule of a context of an AES
// descriptor, with its round count and SDCTR counter, for kernels that run
// AES inside another mode; schedule is null when the context runs the
// portable code.
struct AesInstructionState {
    const uint8_t* schedule;
    int rounds;
    uint32_t* counter;
};
AesInstructionState aes_instruction_state(CipherContext* aes_context);

// AES-256 CBC with an all-zero IV; len a multiple of 16.
const char* aes256_encrypt_zero_iv(const uint8_t key[32], uint8_t* data, size_t len);
const char* aes256_decrypt_zero_iv(const uint8_t key[32], uint8_t* data, size_t len);
// SSH-1 inner-CBC triple DES with K1 = key[0..7], K2 = key[8..15], K3 = K1
// and zero chaining values; len a multiple of 8.
const char* des3_keyfile_encrypt(const uint8_t key[16], uint8_t* data, size_t len);
const char* des3_keyfile_decrypt(const uint8_t key[16], uint8_t* data, size_t len);
// Single-DES CBC decryption of 24 bytes with a zero IV, keyed from 56 bits
// spread seven to a byte.
void des_xdm_decrypt(const uint8_t key[7], uint8_t data[24]);

// Error texts shared by the cipher implementations.
extern const char cipher_error_key_length[];
extern const char cipher_error_iv_length[];
extern const char cipher_error_data_length[];
extern const char cipher_error_no_key[];
extern const char cipher_error_aead_only[];
