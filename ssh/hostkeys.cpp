// Host-key and key-exchange method descriptors offered by the SSH-2 key
// exchange. RSA host keys may sign with SHA-512, SHA-256 or SHA-1; the
// key blob and the cache entry are the same for all three.
#include "crypto/dh_groups.h"
#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "ssh/ssh.h"

namespace {
void* rsa_from_blob(const uint8_t* blob, size_t len) { return rsa_new_from_public_blob(blob, len).release(); }
void rsa_free(void* key) { std::unique_ptr<RsaKey> k(static_cast<RsaKey*>(key)); }
std::string rsa_format(const void* key) { return rsa_cache_text(*static_cast<const RsaKey*>(key)); }
std::string rsa_fp(const void* key) { return rsa_fingerprint(*static_cast<const RsaKey*>(key)); }
template <RsaSignatureHash H>
bool rsa_check(const void* key, const uint8_t* sig, size_t sig_len, const uint8_t* data, size_t len)
{
    return rsa_verify(*static_cast<const RsaKey*>(key), H, sig, sig_len, data, len);
}

void* dss_from_blob(const uint8_t* blob, size_t len) { return dsa_new_from_public_blob(blob, len).release(); }
void dss_free(void* key) { std::unique_ptr<DsaKey> k(static_cast<DsaKey*>(key)); }
std::string dss_format(const void* key) { return dsa_cache_text(*static_cast<const DsaKey*>(key)); }
std::string dss_fp(const void* key) { return dsa_fingerprint(*static_cast<const DsaKey*>(key)); }
bool dss_check(const void* key, const uint8_t* sig, size_t sig_len, const uint8_t* data, size_t len)
{
    return dsa_verify(*static_cast<const DsaKey*>(key), sig, sig_len, data, len);
}
}  // namespace

const HostKeyAlg hostkey_rsa_sha512 = {"rsa-sha2-512", "rsa2", rsa_from_blob, rsa_free, rsa_format, rsa_fp,
                                       rsa_check<RsaSignatureHash::Sha512>};
const HostKeyAlg hostkey_rsa_sha256 = {"rsa-sha2-256", "rsa2", rsa_from_blob, rsa_free, rsa_format, rsa_fp,
                                       rsa_check<RsaSignatureHash::Sha256>};
const HostKeyAlg hostkey_rsa = {"ssh-rsa", "rsa2", rsa_from_blob, rsa_free, rsa_format, rsa_fp,
                                rsa_check<RsaSignatureHash::Sha1>};
const HostKeyAlg hostkey_dss = {"ssh-dss", "dss", dss_from_blob, dss_free, dss_format, dss_fp, dss_check};

const HostKeyAlg* const host_key_list[] = {&hostkey_rsa_sha512, &hostkey_rsa_sha256, &hostkey_rsa, &hostkey_dss};
const size_t host_key_count = sizeof host_key_list / sizeof host_key_list[0];

namespace {
const KexAlg kex_gex_sha256 = {"diffie-hellman-group-exchange-sha256", nullptr, nullptr, nullptr, 0, 0,
                               &hash_sha256};
const KexAlg kex_gex_sha1 = {"diffie-hellman-group-exchange-sha1", nullptr, nullptr, nullptr, 0, 0, &hash_sha1};
const KexAlg kex_group14_sha256 = {"diffie-hellman-group14-sha256", "group14", dh_group14_prime,
                                   dh_group_generator, sizeof dh_group14_prime, 1, &hash_sha256};
const KexAlg kex_group14_sha1 = {"diffie-hellman-group14-sha1", "group14", dh_group14_prime, dh_group_generator,
                                 sizeof dh_group14_prime, 1, &hash_sha1};
const KexAlg kex_group1_sha1 = {"diffie-hellman-group1-sha1", "group1", dh_group1_prime, dh_group_generator,
                                sizeof dh_group1_prime, 1, &hash_sha1};
const KexAlg* const gex_members[] = {&kex_gex_sha256, &kex_gex_sha1};
const KexAlg* const group14_members[] = {&kex_group14_sha256, &kex_group14_sha1};
const KexAlg* const group1_members[] = {&kex_group1_sha1};
}  // namespace

const KexFamily group_exchange_family = {2, gex_members};
const KexFamily group14_family = {2, group14_members};
const KexFamily group1_family = {1, group1_members};
