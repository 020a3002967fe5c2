// Diffie-Hellman key exchange over a fixed group (group 1, group 14) or a
// group the server proposes (group exchange). Both end the same way: our
// public value out, the server's reply with its host key, value f and
// signature in.
#include "crypto/bignum_blob.h"
#include "crypto/dh.h"
#include "crypto/dh_groups.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"

namespace {

// The smallest group we ask for and the floor for the preferred size. It is also hashed, so the
// request and the hash fields must use the same constant.
constexpr uint32_t kGexMinBits = 2048;
constexpr uint32_t kGexMaxBits = 8192;

// e out, the reply in; adds e and f to the hash fields and K as an mpint.
CoTask dh_finish(const KexMethod& method, KexInput in, DhContext* dh, int init_type, int reply_type, KexResult* out)
{
    SshConnection* ssh = in.ssh;
    FrontEndServices* fe = ssh->fe;
    ssh->event("Doing Diffie-Hellman key exchange with hash %s", method.hash->display_name);
    fe->show_busy_state(2);
    // The exponent is asked for at twice the key bits, because finding an n-bit exponent takes
    // about 2^(n/2) steps: 256 key bits give 512 here.
    const BigInt& e = dh_make_public(dh, 2 * in.key_bits);
    SshPacketPtr init = ssh2_new_packet(init_type);
    init->put_mpint(e);
    ssh2_send_now(ssh, std::move(init));
    fe->show_busy_state(1);

    SshPacket* reply = co_await ssh->kex.packets;
    if (reply->type != reply_type) {
        fe->show_busy_state(0);
        ssh_fatal(ssh, "expected key exchange reply packet from server");
        co_return 0;
    }
    fe->show_busy_state(2);
    WireReader r = reply->reader();
    // blob and sig are views rather than copies, so they are used up below without another
    // co_await in between.
    std::string_view blob = r.get_string();
    BigInt f = wire_get_mpint(r);
    std::string_view sig = r.get_string();
    // The busy state is still 2 here, so a failed parse has to reset it before the read check ends
    // the exchange, as the other failure exits do.
    if (!r.finished())
        fe->show_busy_state(0);
    if (!ssh2_message_read(ssh, *reply, r, Trailing::forbidden, "unable to parse key exchange reply packet"))
        co_return 0;
    // f is checked before it is used: a value such as 1 would make K equal 1 whatever our exponent
    // is.
    if (dh_check_peer_value(dh, f)) {
        fe->show_busy_state(0);
        ssh_fatal(ssh, "Server's Diffie-Hellman value is out of range");
        co_return 0;
    }
    std::optional<BigInt> K = dh_shared_secret(dh, f);
    fe->show_busy_state(0);
    if (!K) {
        ssh_fatal(ssh, "Server's Diffie-Hellman value is out of range");
        co_return 0;
    }
    out->host_key_blob.assign(blob.begin(), blob.end());
    out->signature.assign(sig.begin(), sig.end());
    // These append to what the caller has already put in hash_fields: nothing for a fixed group,
    // the sizes, p and g for a group exchange. The order e, f is part of the hash.
    blob_put_mpint(out->hash_fields, e);
    blob_put_mpint(out->hash_fields, f);
    blob_put_mpint(out->shared_secret, *K);
    co_return 1;
}

class DhGroupKex final : public KexMethod {
public:
    constexpr DhGroupKex(const char* name, const HashAlg* hash, const char* group, const uint8_t* prime,
                         size_t prime_len)
        : KexMethod(name, hash), group_(group), prime_(prime), prime_len_(prime_len)
    {}
    CoTask exchange(KexInput in, KexResult* out) const override
    {
        SshConnection* ssh = in.ssh;
        // Method-specific message numbers are shared between key exchanges: 31 is the reply here
        // but the group packet in a group exchange.
        ssh->transport.name_context |= NAME_KEX_DH_GROUP;
        auto dh = dh_start_fixed(prime_, prime_len_, dh_group_generator, 1);
        ssh->event("Using Diffie-Hellman with standard group \"%s\"", group_);
        // dh lives in this coroutine's frame and dh_finish only borrows it. Awaiting here keeps
        // the frame, and so dh, alive while dh_finish waits for the reply.
        co_return co_await dh_finish(*this, in, dh.get(), SSH2_MSG_KEXDH_INIT, SSH2_MSG_KEXDH_REPLY, out);
    }

private:
    const char* group_;
    const uint8_t* prime_;
    size_t prime_len_;
};

// The group's size follows the key bits, but never below what we accept.
class DhGexKex final : public KexMethod {
public:
    constexpr DhGexKex(const char* name, const HashAlg* hash) : KexMethod(name, hash) {}
    CoTask exchange(KexInput in, KexResult* out) const override
    {
        SshConnection* ssh = in.ssh;
        ssh->event("Doing Diffie-Hellman group exchange");
        ssh->transport.name_context |= NAME_KEX_DH_GEX;
        // Examples: 128 key bits give 512 << 1 = 1024, raised to 2048 below; 192 give 2048; 256
        // give 512 << 3 = 4096. The hash caps key_bits, at 256 for SHA-256, which keeps the result
        // under kGexMaxBits. key_bits must not be 0, or the subtraction wraps.
        uint32_t pbits = 512u << ((in.key_bits - 1) / 64);
        if (pbits < kGexMinBits)
            pbits = kGexMinBits;
        SshPacketPtr req = ssh2_new_packet(SSH2_MSG_KEX_DH_GEX_REQUEST);
        req->put_uint32(kGexMinBits);
        req->put_uint32(pbits);
        req->put_uint32(kGexMaxBits);
        ssh2_send_now(ssh, std::move(req));

        SshPacket* pkt = co_await ssh->kex.packets;
        if (pkt->type != SSH2_MSG_KEX_DH_GEX_GROUP) {
            ssh_fatal(ssh, "expected key exchange group packet from server");
            co_return 0;
        }
        WireReader r = pkt->reader();
        BigInt p = wire_get_mpint(r);
        BigInt g = wire_get_mpint(r);
        if (!ssh2_message_read(ssh, *pkt, r, Trailing::forbidden, "unable to read mp-ints from incoming group packet"))
            co_return 0;
        // A returned string is the reason for refusal; an empty result lets the group through.
        if (auto why = dh_check_group(p, g)) {
            ssh_fatal(ssh, "Server's Diffie-Hellman group is unacceptable: %s", why->c_str());
            co_return 0;
        }
        auto dh = dh_start_exchange(p, g);
        if (!dh) {
            ssh_fatal(ssh, "Server's Diffie-Hellman group is unacceptable");
            co_return 0;
        }
        // The three sizes go in exactly as sent, then the group received, so the server's
        // signature also covers the negotiation: a size changed on the way gives a different hash.
        blob_put_u32(out->hash_fields, kGexMinBits);
        blob_put_u32(out->hash_fields, pbits);
        blob_put_u32(out->hash_fields, kGexMaxBits);
        blob_put_mpint(out->hash_fields, p);
        blob_put_mpint(out->hash_fields, g);
        co_return co_await dh_finish(*this, in, dh.get(), SSH2_MSG_KEX_DH_GEX_INIT, SSH2_MSG_KEX_DH_GEX_REPLY, out);
    }
};

const DhGexKex kex_gex_sha256("diffie-hellman-group-exchange-sha256", &hash_sha256);
const DhGexKex kex_gex_sha1("diffie-hellman-group-exchange-sha1", &hash_sha1);
const DhGroupKex kex_group14_sha256("diffie-hellman-group14-sha256", &hash_sha256, "group14", dh_group14_prime,
                                    sizeof dh_group14_prime);
const DhGroupKex kex_group14_sha1("diffie-hellman-group14-sha1", &hash_sha1, "group14", dh_group14_prime,
                                  sizeof dh_group14_prime);
const DhGroupKex kex_group1_sha1("diffie-hellman-group1-sha1", &hash_sha1, "group1", dh_group1_prime,
                                 sizeof dh_group1_prime);
// Order is preference, so SHA-256 comes before SHA-1.
const KexMethod* const gex_members[] = {&kex_gex_sha256, &kex_gex_sha1};
const KexMethod* const group14_members[] = {&kex_group14_sha256, &kex_group14_sha1};
const KexMethod* const group1_members[] = {&kex_group1_sha1};

}  // namespace

// The counts are written by hand and must match the arrays above when a method is added or
// removed.
const KexFamily group_exchange_family = {2, gex_members};
const KexFamily group14_family = {2, group14_members};
const KexFamily group1_family = {1, group1_members};
