// Hybrid key exchanges: a post-quantum KEM and X25519 side by side, so
// the session stays secret while either holds. The client sends its KEM
// public key followed by its X25519 value; the server answers with a
// ciphertext for that key followed by its own X25519 value. K is the
// method's hash of the two shared secrets and, unlike Diffie-Hellman's,
// enters the exchange hash and the key derivation as a string.
#include "ssh/ssh.h"

#include "crypto/bignum_blob.h"
#include "crypto/curve25519.h"
#include "crypto/mlkem.h"
#include "crypto/random.h"
#include "crypto/sntrup761.h"
#include "utils/frontend_services.h"

namespace {

constexpr size_t kX25519Bytes = 32;

// The KEM half of a method.
struct Kem {
    const char* display_name;
    size_t public_bytes, secret_bytes, ciphertext_bytes, shared_bytes;
    void (*keypair)(uint8_t* pk, uint8_t* sk);
    // False when the secret key cannot be used (never for a good one).
    bool (*decapsulate)(uint8_t* key, const uint8_t* ct, const uint8_t* sk);
};

void pool_random(void*, uint8_t* buf, size_t len) { random_pool_fill(buf, len); }

const Kem kem_sntrup761 = {
    "sntrup761",
    SNTRUP761_PUBLIC_BYTES,
    SNTRUP761_SECRET_BYTES,
    SNTRUP761_CIPHERTEXT_BYTES,
    SNTRUP761_SHARED_BYTES,
    [](uint8_t* pk, uint8_t* sk) { sntrup761_keypair(pk, sk, pool_random, nullptr); },
    [](uint8_t* key, const uint8_t* ct, const uint8_t* sk) {
        sntrup761_decapsulate(key, ct, sk);
        return true;
    },
};

const Kem kem_mlkem768 = {
    "ML-KEM-768",
    MLKEM768_PUBLIC_BYTES,
    MLKEM768_SECRET_BYTES,
    MLKEM768_CIPHERTEXT_BYTES,
    MLKEM768_SHARED_BYTES,
    [](uint8_t* pk, uint8_t* sk) {
        SecretBytes dz(2 * MLKEM768_SEED_BYTES);
        random_pool_fill(dz.data(), dz.size());
        mlkem768_keypair(pk, sk, dz.data(), dz.data() + MLKEM768_SEED_BYTES);
    },
    mlkem768_decapsulate,
};

class HybridKex final : public KexMethod {
public:
    constexpr HybridKex(const char* name, const HashAlg* hash, const Kem& kem) : KexMethod(name, hash), kem_(kem) {}
    CoTask exchange(KexInput in, KexResult* out) const override
    {
        SshConnection* ssh = in.ssh;
        FrontEndServices* fe = ssh->fe;
        ssh->event("Doing %s / Curve25519 hybrid key exchange with hash %s", kem_.display_name, hash->display_name);
        ssh->transport.name_context |= NAME_KEX_DH_GROUP;
        fe->show_busy_state(2);
        SecretBytes kem_secret(kem_.secret_bytes), x_secret(kX25519Bytes);
        std::vector<uint8_t> q_c(kem_.public_bytes + kX25519Bytes);
        kem_.keypair(q_c.data(), kem_secret.data());
        random_pool_fill(x_secret.data(), x_secret.size());
        x25519_base(q_c.data() + kem_.public_bytes, x_secret.data());
        SshPacketPtr init = ssh2_new_packet(SSH2_MSG_KEXDH_INIT);
        init->put_string(q_c.data(), q_c.size());
        ssh2_send_now(ssh, std::move(init));
        fe->show_busy_state(1);

        SshPacket* pkt = co_await ssh->kex.packets;
        fe->show_busy_state(0);
        KexReply reply;
        if (!kex_read_reply(ssh, *pkt, SSH2_MSG_KEXDH_REPLY, "expected key exchange reply packet from server",
                            "unable to parse key exchange reply packet", &reply))
            co_return 0;
        std::string_view q_s = reply.value;
        if (q_s.size() != kem_.ciphertext_bytes + kX25519Bytes) {
            ssh_fatal(ssh, "Server's %s key exchange reply has the wrong length (%u bytes)", kem_.display_name,
                      unsigned(q_s.size()));
            co_return 0;
        }
        const uint8_t* server = reinterpret_cast<const uint8_t*>(q_s.data());
        // Both shared secrets, then K = HASH(kem secret || X25519 secret).
        SecretBytes shared(kem_.shared_bytes + kX25519Bytes);
        if (!kem_.decapsulate(shared.data(), server, kem_secret.data())) {
            ssh_fatal(ssh, "Unable to decapsulate the server's %s ciphertext", kem_.display_name);
            co_return 0;
        }
        if (!x25519_agree(shared.data() + kem_.shared_bytes, x_secret.data(), server + kem_.ciphertext_bytes)) {
            ssh_fatal(ssh, "Server's Curve25519 value gives an all-zero shared secret");
            co_return 0;
        }
        SecretBytes k(hash->hash_length);
        auto h = hash->init();
        hash->update(h.get(), shared.data(), shared.size());
        hash->final(std::move(h), k.data());

        kex_result_from_reply(out, reply, q_c.data(), q_c.size());
        blob_put_string(out->shared_secret, k.data(), k.size());
        co_return 1;
    }

private:
    const Kem& kem_;
};

// Newer servers know the sntrup761 method by its standard name as well.
const HybridKex kex_sntrup761("sntrup761x25519-sha512", &hash_sha512, kem_sntrup761);
const HybridKex kex_sntrup761_openssh("sntrup761x25519-sha512@openssh.com", &hash_sha512, kem_sntrup761);
const HybridKex kex_mlkem768("mlkem768x25519-sha256", &hash_sha256, kem_mlkem768);
const KexMethod* const ntru_members[] = {&kex_sntrup761, &kex_sntrup761_openssh};
const KexMethod* const mlkem_members[] = {&kex_mlkem768};

}  // namespace

const KexFamily ntru_hybrid_family = {2, ntru_members};
const KexFamily mlkem_hybrid_family = {1, mlkem_members};
