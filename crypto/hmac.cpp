// The HMAC descriptors and the one-buffer helpers.
#include "crypto/hmac.h"

#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/mac.h"

namespace {

// Turns the HMAC contexts into packet MAC descriptors, and offers direct helpers for a single
// buffer. A PacketMac carries the keyed HMAC from set_key to generate and verify, which share one
// computation over sequence number and packet. The descriptors sit in two lists, and mac_find
// picks from whichever list it is given.
template <class Hmac>
class PacketMac final : public MacContext {
public:
    Hmac hmac;
    bool keyed = false;
};

// KeyUsed bytes of the supplied key go into the HMAC; OutLen bytes of the
// digest go on the wire.
template <class Hmac, size_t KeyLen, size_t KeyUsed, size_t OutLen>
struct PacketMacOps {
    using Context = PacketMac<Hmac>;
    static std::unique_ptr<MacContext> new_context() { return std::make_unique<Context>(); }
    static void release_context(std::unique_ptr<MacContext> context) { context.reset(); }
    static const char* set_key(MacContext* c, const uint8_t* key, size_t len)
    {
        auto* ctx = static_cast<Context*>(c);
        if (len != KeyLen) {
            // A rejected key also disables an earlier one: verify returns 0 until a set_key
            // succeeds.
            ctx->keyed = false;
            return "MAC key has the wrong length";
        }
        // For the Sha1Buggy variants the caller still supplies 20 bytes, but only the first 16
        // enter the HMAC.
        ctx->hmac.load_key(key, KeyUsed);
        ctx->keyed = true;
        return nullptr;
    }
    static void compute(MacContext* c, const uint8_t* packet, size_t len, uint32_t sequence, uint8_t* out)
    {
        uint8_t seq[4];
        // The sequence number is hashed ahead of the packet as four big-endian bytes, so 1 becomes
        // 00 00 00 01. Both ends must agree on it, though it is not written into the packet here.
        store_be32(seq, sequence);
        static_cast<Context*>(c)->hmac.compute(seq, 4, packet, len, out);
    }
    static void generate(MacContext* c, uint8_t* packet, size_t len, uint32_t sequence)
    {
        // Sized for the whole digest, because compute knows nothing of the shorter OutLen:
        // Sha1Short makes 20 bytes and sends 12.
        uint8_t digest[Hmac::length];
        compute(c, packet, len, sequence, digest);
        // The MAC goes directly after the packet, so the buffer needs OutLen writable bytes beyond
        // len.
        std::memcpy(packet + len, digest, OutLen);
        secure_wipe(digest, sizeof digest);
    }
    static int verify(MacContext* c, const uint8_t* packet, size_t len, uint32_t sequence)
    {
        // A context that was never keyed accepts nothing.
        if (!static_cast<Context*>(c)->keyed)
            return 0;
        uint8_t digest[Hmac::length];
        compute(c, packet, len, sequence, digest);
        // Here len excludes the MAC, which is read from the OutLen bytes that follow the packet.
        bool ok = secure_equal(digest, packet + len, OutLen);
        secure_wipe(digest, sizeof digest);
        return ok ? 1 : 0;
    }
};

template <class Ops>
constexpr MacAlg make_mac(const char* name, size_t mac_length, const char* display_name, size_t key_length,
                          bool etm = false)
{
    // The two lengths are passed by hand and must equal the OutLen and KeyLen of Ops; otherwise
    // callers would reserve or supply a different number of bytes than the functions use.
    return MacAlg{Ops::new_context, Ops::release_context, Ops::set_key, Ops::generate, Ops::verify, name, mac_length,
                  display_name,     key_length,           etm};
}

using Sha1Full = PacketMacOps<HmacSha1Context, 20, 20, 20>;
using Sha1Short = PacketMacOps<HmacSha1Context, 20, 20, 12>;
using Sha1BuggyFull = PacketMacOps<HmacSha1Context, 20, 16, 20>;
using Sha1BuggyShort = PacketMacOps<HmacSha1Context, 20, 16, 12>;
using Md5Full = PacketMacOps<HmacMd5Context, 16, 16, 16>;
using Sha256Full = PacketMacOps<HmacSha256Context, 32, 32, 32>;
using Sha512Full = PacketMacOps<HmacSha512Context, 64, 64, 64>;

}  // namespace

const MacAlg mac_hmac_sha1 = make_mac<Sha1Full>("hmac-sha1", 20, "HMAC-SHA1", 20);
const MacAlg mac_hmac_sha1_96 = make_mac<Sha1Short>("hmac-sha1-96", 12, "HMAC-SHA1-96", 20);
// Shares its wire name with mac_hmac_sha1, so the name alone doesn't tell them apart; the list
// searched does.
const MacAlg mac_hmac_sha1_buggy = make_mac<Sha1BuggyFull>("hmac-sha1", 20, "bug-compatible HMAC-SHA1", 20);
const MacAlg mac_hmac_sha1_96_buggy = make_mac<Sha1BuggyShort>("hmac-sha1-96", 12, "bug-compatible HMAC-SHA1-96", 20);
const MacAlg mac_hmac_md5 = make_mac<Md5Full>("hmac-md5", 16, "HMAC-MD5", 16);
const MacAlg mac_hmac_sha2_256 = make_mac<Sha256Full>("hmac-sha2-256", 32, "HMAC-SHA-256", 32);
const MacAlg mac_hmac_sha2_512 = make_mac<Sha512Full>("hmac-sha2-512", 64, "HMAC-SHA-512", 64);
// Uses the same functions as the plain variant. Only the names and the etm flag differ, so it is
// up to the caller to pass the right bytes as the packet.
const MacAlg mac_hmac_sha2_256_etm = make_mac<Sha256Full>("hmac-sha2-256-etm@openssh.com", 32,
                                                          "HMAC-SHA-256 (encrypt-then-MAC)", 32, true);
const MacAlg mac_hmac_sha2_512_etm = make_mac<Sha512Full>("hmac-sha2-512-etm@openssh.com", 64,
                                                          "HMAC-SHA-512 (encrypt-then-MAC)", 64, true);
const MacAlg mac_hmac_sha1_etm = make_mac<Sha1Full>("hmac-sha1-etm@openssh.com", 20, "HMAC-SHA1 (encrypt-then-MAC)", 20,
                                                    true);

namespace {
// clang-format off
const MacAlg* const mac_array[] = {
    &mac_hmac_sha2_256_etm, &mac_hmac_sha2_512_etm, &mac_hmac_sha1_etm,
    &mac_hmac_sha2_256,     &mac_hmac_sha2_512,     &mac_hmac_sha1,     &mac_hmac_sha1_96, &mac_hmac_md5};
// The buggy servers predate the newer MACs.
const MacAlg* const buggy_mac_array[] = {
    &mac_hmac_sha2_256_etm, &mac_hmac_sha2_512_etm, &mac_hmac_sha2_256, &mac_hmac_sha2_512,
    &mac_hmac_sha1_buggy,   &mac_hmac_sha1_96_buggy, &mac_hmac_md5};
// clang-format on
}  // namespace

const std::span<const MacAlg* const> mac_list(mac_array);
const std::span<const MacAlg* const> buggy_mac_list(buggy_mac_array);

const MacAlg* mac_find(std::span<const MacAlg* const> list, const char* name)
{
    if (!name)
        return nullptr;
    // The first match wins, so names must stay unique within a list. "hmac-sha1" yields
    // mac_hmac_sha1 from mac_list but mac_hmac_sha1_buggy from buggy_mac_list.
    for (const MacAlg* m : list)
        if (std::strcmp(m->name, name) == 0)
            return m;
    return nullptr;
}

void hmac_md5_load_key(HmacMd5Context& ctx, const void* key, size_t len) { ctx.load_key(key, len); }

void hmac_md5_compute(const HmacMd5Context& ctx, const void* data, size_t len, uint8_t out[MD5_LENGTH])
{
    // The empty first part leaves the MAC covering data alone, with no sequence number. As ctx is
    // const, one loaded key can serve several messages.
    ctx.compute(nullptr, 0, data, len, out);
}

void hmac_sha1_oneshot(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[SHA1_LENGTH])
{
    HmacSha1Context ctx;
    ctx.load_key(key, key_len);
    ctx.compute(nullptr, 0, data, len, out);
}

void hmac_sha256_oneshot(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[SHA256_LENGTH])
{
    HmacSha256Context ctx;
    ctx.load_key(key, key_len);
    ctx.compute(nullptr, 0, data, len, out);
}
