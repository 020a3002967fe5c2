// RSA key texts: the host-key cache form and the two fingerprints.
#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"

std::string rsa_cache_text(const RsaKey& key)
{
    return "0x" + bigint_to_hex(key.exponent) + ",0x" + bigint_to_hex(key.modulus);
}

std::string rsa_fingerprint(const RsaKey& key)
{
    std::vector<uint8_t> blob = rsa_export_public_blob(key);
    return key_fingerprint_text("ssh-rsa", bigint_bit_length(key.modulus), blob.data(), blob.size());
}

std::string rsa_ssh1_fingerprint(const RsaKey& key)
{
    // MD5 over the modulus bytes then the exponent bytes, each as long as
    // its SSH-1 encoding, without the bit counts.
    std::vector<uint8_t> n = bigint_to_minimal_bytes(key.modulus);
    std::vector<uint8_t> e = bigint_to_minimal_bytes(key.exponent);
    Md5State s;
    md5_init(s);
    md5_update(s, n.data(), n.size());
    md5_update(s, e.data(), e.size());
    uint8_t digest[MD5_LENGTH];
    md5_final(s, digest);
    std::string out = std::to_string(bigint_bit_length(key.modulus)) + " " + md5_colon_hex(digest);
    if (!key.comment.empty())
        out += " " + key.comment;
    return out;
}
