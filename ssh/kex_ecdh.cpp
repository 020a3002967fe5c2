// Elliptic-curve Diffie-Hellman key exchange: our ephemeral public point
// out, the server's reply with its host key, point and signature in. The
// curve supplies key generation and agreement; K is the shared secret read
// as an unsigned big-endian number, sent as an mpint.
#include <span>

#include "crypto/bignum_blob.h"
#include "crypto/curve25519.h"
#include "crypto/ecc_nist.h"
#include "crypto/random.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"

namespace {

// An ephemeral key pair on one curve, and agreement with the peer's point.
struct EcdhCurve {
    const char* display_name;
    // Fills the private value and our public encoding.
    void (*make_key)(SecretBytes& priv, std::vector<uint8_t>& pub);
    // The shared secret's bytes, or false when the peer's point is refused.
    bool (*agree)(const SecretBytes& priv, std::span<const uint8_t> peer, SecretBytes& shared);
};

void x25519_make_key(SecretBytes& priv, std::vector<uint8_t>& pub)
{
    priv.resize(32);
    random_pool_fill(priv.data(), 32);
    pub.resize(32);
    x25519_base(pub.data(), priv.data());
}

bool x25519_agree_point(const SecretBytes& priv, std::span<const uint8_t> peer, SecretBytes& shared)
{
    if (peer.size() != 32)
        return false;
    shared.resize(32);
    return x25519_agree(shared.data(), priv.data(), peer.data());
}

const EcdhCurve curve_x25519 = {"Curve25519", x25519_make_key, x25519_agree_point};

template <const EcCurve& (*C)()>
void nist_make_key(SecretBytes& priv, std::vector<uint8_t>& pub)
{
    ec_make_key(C(), priv, pub);
}

// The curve code refuses points off the curve or at infinity.
template <const EcCurve& (*C)()>
bool nist_agree(const SecretBytes& priv, std::span<const uint8_t> peer, SecretBytes& shared)
{
    return ec_agree(C(), std::span<const uint8_t>(priv.data(), priv.size()), peer, shared);
}

const EcdhCurve curve_p256 = {"NIST P-256", nist_make_key<ec_p256>, nist_agree<ec_p256>};
const EcdhCurve curve_p384 = {"NIST P-384", nist_make_key<ec_p384>, nist_agree<ec_p384>};
const EcdhCurve curve_p521 = {"NIST P-521", nist_make_key<ec_p521>, nist_agree<ec_p521>};

class EcdhKex final : public KexMethod {
public:
    constexpr EcdhKex(const char* name, const HashAlg* hash, const EcdhCurve* curve)
        : KexMethod(name, hash), curve_(curve)
    {}
    CoTask exchange(KexInput in, KexResult* out) const override
    {
        SshConnection* ssh = in.ssh;
        FrontEndServices* fe = ssh->fe;
        ssh->transport.name_context |= NAME_KEX_ECDH;
        ssh->event("Doing ECDH key exchange with curve %s and hash %s", curve_->display_name, method_hash_name());
        SecretBytes priv;
        std::vector<uint8_t> ours;
        curve_->make_key(priv, ours);
        SshPacketPtr init = ssh2_new_packet(SSH2_MSG_KEX_ECDH_INIT);
        init->put_string(ours.data(), ours.size());
        ssh2_send_now(ssh, std::move(init));

        SshPacket* pkt = co_await ssh->kex.packets;
        KexReply reply;
        if (!kex_read_reply(ssh, *pkt, SSH2_MSG_KEX_ECDH_REPLY, "expected ECDH reply packet from server",
                            "unable to parse ECDH reply packet", &reply))
            co_return 0;
        fe->show_busy_state(2);
        SecretBytes shared;
        bool agreed = curve_->agree(
            priv,
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.value.data()), reply.value.size()),
            shared);
        fe->show_busy_state(0);
        if (!agreed) {
            ssh_fatal(ssh, "Server's ECDH public point is invalid");
            co_return 0;
        }
        kex_result_from_reply(out, reply, ours.data(), ours.size());
        BigInt K = bigint_from_bytes(shared.data(), shared.size());
        blob_put_mpint(out->shared_secret, K);
        co_return 1;
    }

private:
    const char* method_hash_name() const { return hash->display_name; }
    const EcdhCurve* curve_;
};

const EcdhKex kex_curve25519("curve25519-sha256", &hash_sha256, &curve_x25519);
const EcdhKex kex_curve25519_old("curve25519-sha256@libssh.org", &hash_sha256, &curve_x25519);
const KexMethod* const curve25519_members[] = {&kex_curve25519, &kex_curve25519_old};
const EcdhKex kex_nistp256("ecdh-sha2-nistp256", &hash_sha256, &curve_p256);
const EcdhKex kex_nistp384("ecdh-sha2-nistp384", &hash_sha384, &curve_p384);
const EcdhKex kex_nistp521("ecdh-sha2-nistp521", &hash_sha512, &curve_p521);
const KexMethod* const ecdh_members[] = {&kex_nistp256, &kex_nistp384, &kex_nistp521};

}  // namespace

const KexFamily curve25519_family = {2, curve25519_members};
const KexFamily ecdh_family = {3, ecdh_members};
