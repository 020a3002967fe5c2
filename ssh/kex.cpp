// The SSH-2 key exchange: KEXINIT negotiation with the warning threshold,
// the agreed method's exchange (its descriptor's), the exchange hash,
// host-key checking, key derivation and NEWKEYS, and re-exchange on time,
// data, settings and request.
#include <cstring>

#include "config/settings_store.h"
#include "config/storage.h"
#include "crypto/bignum_blob.h"
#include "crypto/random.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/strings.h"
#include "utils/ticks.h"

namespace {

// One entry of a preference list: a family, or the warning marker (none).
struct KexPref {
    const KexFamily* family;
};
struct CipherPref {
    const CipherFamily* family;
};

// Translates the user's ordered settings into families. Position is preference, and whatever
// follows the marker needs consent before use. Values not known here are dropped.
std::vector<KexPref> kex_preferences(const SessionConfig& c)
{
    std::vector<KexPref> out;
    for (int i = 0; i < KEX_MAX; ++i) {
        switch (c.KEX[i]) {
        case KEX_MLKEM_HYBRID:
            out.push_back({&mlkem_hybrid_family});
            break;
        case KEX_NTRU_HYBRID:
            out.push_back({&ntru_hybrid_family});
            break;
        case KEX_CURVE25519:
            out.push_back({&curve25519_family});
            break;
        case KEX_ECDH:
            out.push_back({&ecdh_family});
            break;
        case KEX_DHGEX:
            out.push_back({&group_exchange_family});
            break;
        case KEX_DHGROUP14:
            out.push_back({&group14_family});
            break;
        case KEX_DHGROUP1:
            out.push_back({&group1_family});
            break;
        case KEX_WARN:
            // A marker in the last place has nothing below it, so it is left out.
            if (i < KEX_MAX - 1)
                out.push_back({nullptr});
            break;
        default:
            break;
        }
    }
    return out;
}

// The cipher counterpart of kex_preferences, with the same treatment of the marker and of unknown
// values.
std::vector<CipherPref> cipher_preferences(const SessionConfig& c)
{
    std::vector<CipherPref> out;
    for (int i = 0; i < CIPHER_MAX; ++i) {
        switch (c.Cipher[i]) {
        case CIPHER_CHACHA20:
            out.push_back({&chacha20_family});
            break;
        case CIPHER_AES:
            out.push_back({&aes_family});
            break;
        case CIPHER_AESGCM:
            out.push_back({&aes_gcm_family});
            break;
        case CIPHER_BLOWFISH:
            out.push_back({&blowfish_family});
            break;
        case CIPHER_3DES:
            out.push_back({&triple_des_family});
            break;
        case CIPHER_DES:
            // Single DES needs its own switch besides its place in the order, which is why
            // ssh2_kex_reconfigure also compares SSH2DES.
            if (c.SSH2DES)
                out.push_back({&single_des_family});
            break;
        case CIPHER_ARCFOUR:
            out.push_back({&arcfour_family});
            break;
        case CIPHER_WARN:
            if (i < CIPHER_MAX - 1)
                out.push_back({nullptr});
            break;
        default:
            break;
        }
    }
    return out;
}

// The wire names of every family in prefs, in order, comma-separated.
template <class Pref>
std::string join_names(const std::vector<Pref>& prefs)
{
    std::string s;
    for (const Pref& p : prefs)
        if (p.family)
            for (size_t i = 0; i < p.family->count; ++i)
                s += (s.empty() ? "" : ",") + std::string(p.family->list[i]->name);
    return s;
}

// Our order decides, not the server's. *warn is set on passing the marker: with AES, marker, 3DES
// and a server that has just 3DES, the result is a 3DES cipher with *warn true. If nothing
// matches, the result is null and *warn has no use.
const CipherAlg* choose_cipher(const std::vector<CipherPref>& prefs, std::string_view server, bool* warn)
{
    for (const CipherPref& p : prefs) {
        if (!p.family) {
            *warn = true;
            continue;
        }
        for (size_t i = 0; i < p.family->count; ++i)
            if (ssh_name_in_list(p.family->list[i]->name, server))
                return p.family->list[i];
    }
    return nullptr;
}

// Hashes data as an SSH string, a four-byte big-endian length and then the bytes; a length of 258
// goes in as 00 00 01 02.
void hash_string(const HashAlg* h, HashContext* s, const void* data, size_t len)
{
    uint8_t b[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
    h->update(s, b, 4);
    h->update(s, data, len);
}

// Gives the exchange a packet of its own, because the KEXINIT is still read and hashed after the
// routine has waited for other events.
SshPacketPtr copy_packet(const SshPacket* p)
{
    auto c = std::make_unique<SshPacket>();
    c->data = p->data;
    c->length = p->length;
    c->type = p->type;
    c->body = p->body;
    c->sequence = p->sequence;
    return c;
}

// HASH(K || H || letter || session id), then HASH(K || H || all so far)
// while more is needed: at least two blocks, and at least need bytes (the
// two-key ChaCha20 cipher takes 64). K is the encoded shared secret.
SecretBytes derive_key(SshConnection* ssh, const HashAlg* h, const SecretBytes& K, const uint8_t* H, char letter,
                       size_t need)
{
    // Some servers leave the shared secret out of the derivation, and the keys match theirs only
    // if it is left out here too.
    bool skip_k = ssh->server_quirks & bug_ssh2_derive_key;
    size_t n = h->hash_length;
    // With a 32-byte hash, 64 bytes need 2 blocks and 65 need (65 + 31) / 32 = 3; with a 20-byte
    // hash, 64 bytes need (64 + 19) / 20 = 4.
    size_t blocks = need > 2 * n ? (need + n - 1) / n : 2;
    SecretBytes out(blocks * n);
    auto s = h->init();
    if (!skip_k)
        h->update(s.get(), K.data(), K.size());
    h->update(s.get(), H, n);
    h->update(s.get(), &letter, 1);
    // This is the first exchange's hash, not the current H, so the session id must be stored
    // before the first call.
    h->update(s.get(), ssh->kex.session_id, ssh->kex.session_id_len);
    h->final(std::move(s), out.data());
    for (size_t b = 1; b < blocks; ++b) {
        s = h->init();
        if (!skip_k)
            h->update(s.get(), K.data(), K.size());
        h->update(s.get(), H, n);
        // Covers everything produced so far, not just the last block: the third block hashes the
        // first 2n bytes.
        h->update(s.get(), out.data(), b * n);
        h->final(std::move(s), out.data() + b * n);
    }
    return out;
}

// Keys one direction with the derived IV, cipher key and MAC key (letters
// A C E outgoing, B D F incoming).
template <class Coder>
bool key_direction(SshConnection* ssh, const HashAlg* h, const SecretBytes& K, const uint8_t* H,
                   const char (&letters)[4], const CipherAlg* cipher, const MacAlg* mac,
                   std::unique_ptr<CipherContext>& cipher_ctx, std::unique_ptr<MacContext>& mac_ctx, Coder& coder)
{
    // The letters arrive as a string literal, so the array of 4 is three letters and the
    // terminator.
    SecretBytes iv = derive_key(ssh, h, K, H, letters[0], cipher->block_size);
    SecretBytes k = derive_key(ssh, h, K, H, letters[1], cipher->key_length);
    // An authenticated cipher has no MAC. derive_key still returns two blocks for a need of 0, so
    // the null mac, not an empty key, marks the case.
    SecretBytes mk = derive_key(ssh, h, K, H, letters[2], mac ? mac->key_length : 0);
    return ssh2_key_coder(coder, cipher_ctx, mac_ctx, cipher, mac, iv, k, mk);
}

// Whether the host-key cache holds a key of this type for the host and port.
bool host_key_cached(const SshConnection* ssh, const HostKeyAlg* alg)
{
    SettingsStore* store = settings_store();
    // Tests for presence alone; whether the cached key equals the server's is not decided here.
    // Without a settings store nothing counts as cached.
    return store && store->host_key_read(host_key_value_name(ssh->host_name, ssh->port, alg->cache_key_word));
}

// Our host-key algorithms in offer order: those whose key the cache holds
// for this host first (a key we can check beats a stronger one we
// cannot), then the rest.
std::vector<const HostKeyAlg*> host_key_offer(const SshConnection* ssh)
{
    std::vector<const HostKeyAlg*> cached, rest;
    for (size_t i = 0; i < host_key_count; ++i)
        (host_key_cached(ssh, host_key_list[i]) ? cached : rest).push_back(host_key_list[i]);
    cached.insert(cached.end(), rest.begin(), rest.end());
    return cached;
}

// The cache types held for this host other than the agreed one's, when
// the agreed one's is not held; comma-separated, each once.
std::string other_cached_types(const SshConnection* ssh, const HostKeyAlg* agreed)
{
    std::string out;
    if (host_key_cached(ssh, agreed))
        return out;
    for (size_t i = 0; i < host_key_count; ++i) {
        const char* word = host_key_list[i]->cache_key_word;
        // The list test keeps "rsa2" from appearing three times, once for each RSA algorithm.
        if (host_key_cached(ssh, host_key_list[i]) && !ssh_name_in_list(word, out))
            out += (out.empty() ? "" : ",") + std::string(word);
    }
    return out;
}

// With Compression set: zlib, its delayed form, then none; otherwise none
// first and the zlib methods after it for a server that insists.
std::vector<const CompressorAlg*> compression_offer(const SessionConfig& config)
{
    std::vector<const CompressorAlg*> offer;
    // Either setting offers the same methods; what changes is where none stands, and our first
    // match wins in the negotiation.
    if (!config.Compression)
        offer.push_back(&compression_none);
    for (const CompressorAlg* c : compression_list)
        if (c != &compression_none)
            offer.push_back(c);
    if (config.Compression)
        offer.push_back(&compression_none);
    return offer;
}

// Adapts the front end's untyped context to the connection. It may run while the confirm call is
// still on the stack.
void answer_callback(void* context, int answer) { ssh_answer_arrived(static_cast<SshConnection*>(context), answer); }

void schedule_rekey(SshConnection* ssh, int32_t delay)
{
    // The due tick is remembered so that ssh2_rekey_timer can tell a timer that has since been
    // replaced by a later one.
    ssh->kex.next_rekey = timer_queue_add(delay, ssh2_rekey_timer, ssh);
}

}  // namespace

// A coroutine that lasts as long as the connection, one pass of the outer loop being one exchange.
// It suspends on kex.packets for the server's messages, on kex.answers for the user's decisions
// and on kex.trigger between exchanges; ssh2_kex_take_packet and ssh2_request_rekey feed it.
// Failures report the reason, end the connection and leave by co_return.
CoTask ssh2_kex_routine(SshConnection* ssh)
{
    FrontEndServices* fe = ssh->fe;
    SshPacketPtr server_kexinit;  // a server-initiated exchange brings it along

    for (;;) {
        // Start of every exchange.
        const std::span<const MacAlg* const> macs = (ssh->server_quirks & bug_ssh2_hmac) ? buggy_mac_list : mac_list;
        // The last exchange's method flags are dropped because this exchange may agree a different
        // method.
        ssh->transport.name_context &= ~(NAME_KEX_DH_GROUP | NAME_KEX_DH_GEX | NAME_KEX_ECDH);
        // Read from the configuration on every pass, so changed settings take effect at the next
        // exchange.
        std::vector<KexPref> kex_prefs = kex_preferences(ssh->config);
        std::vector<CipherPref> cipher_prefs = cipher_preferences(ssh->config);
        // Set before our KEXINIT goes out: from then until NEWKEYS the protocol allows no ordinary
        // traffic, so other packets wait while ssh2_send_now passes them by.
        ssh->transport.queueing = true;
        ssh->kex.in_progress = true;
        ssh->kex.stall_due = timer_queue_add(SSH_KEX_STALL_TIMEOUT_MS, ssh2_kex_stall_timer, ssh);

        SshPacketPtr ours = ssh2_new_packet(SSH2_MSG_KEXINIT);
        uint8_t cookie[16];
        random_pool_fill(cookie, sizeof cookie);
        ours->put_data(cookie, sizeof cookie);
        // Extension negotiation and strict key exchange are announced in
        // the method list only; strictness is settled by the first exchange.
        const bool first_exchange = !ssh->kex.session_id_len;
        // The added names announce abilities and cannot be agreed as methods, since the choice
        // below runs over kex_prefs, where they do not occur.
        ours->put_string(join_names(kex_prefs) + ",ext-info-c" +
                         (first_exchange ? ",kex-strict-c-v00@openssh.com" : ""));
        // Kept for the selection further down. Asking again after the wait could give another
        // order if the cache had changed, and the choice has to follow the list actually sent.
        const std::vector<const HostKeyAlg*> hostkey_offer = host_key_offer(ssh);
        std::string hostkeys;
        for (const HostKeyAlg* a : hostkey_offer)
            hostkeys += (hostkeys.empty() ? "" : ",") + std::string(a->name);
        ours->put_string(hostkeys);
        std::string ciphers = join_names(cipher_prefs);
        // Sent twice, for client to server and for server to client; the MAC and compression lists
        // below are doubled for the same reason.
        ours->put_string(ciphers);
        ours->put_string(ciphers);
        std::string mac_names;
        for (size_t i = 0; i < macs.size(); ++i)
            mac_names += (i ? "," : "") + std::string(macs[i]->name);
        ours->put_string(mac_names);
        ours->put_string(mac_names);
        const std::vector<const CompressorAlg*> comp_offer = compression_offer(ssh->config);
        std::string comp_names;
        for (const CompressorAlg* c : comp_offer)
            comp_names += (comp_names.empty() ? "" : ",") + std::string(c->name);
        ours->put_string(comp_names);
        ours->put_string(comp_names);
        // Both language lists are left empty.
        ours->put_string("");
        ours->put_string("");
        // We send no guessed packet ahead of the negotiation, so nothing of ours has to be
        // discarded by the server.
        ours->put_bool(false);
        ours->put_uint32(0);
        // The exchange hash covers the payload from the type byte on, hence the skip over the
        // 4-byte length and the padding length. The copy is taken now because the next statement
        // gives the packet away.
        std::vector<uint8_t> our_payload(ours->data.begin() + 5, ours->data.begin() + long(ours->length));
        ssh2_send_now(ssh, std::move(ours));

        // In a server-initiated exchange its KEXINIT came with the trigger, and waiting for
        // another would stall.
        if (!server_kexinit) {
            SshPacket* pkt = co_await ssh->kex.packets;
            if (pkt->type != SSH2_MSG_KEXINIT) {
                ssh_fatal(ssh, "expected key exchange packet from server");
                co_return 0;
            }
            server_kexinit = copy_packet(pkt);
        }

        // Negotiation.
        // Bytes after the reserved field are left for later versions.
        SshPacket& sk = *server_kexinit;
        WireReader kr = sk.reader();
        // Passes over the server's 16-byte cookie, which matters to the hash but not to the
        // choice.
        kr.skip(16);
        // In wire order: key exchange, host key, then ciphers, MACs, compression and languages,
        // two of each. The views point into server_kexinit, so they are valid until it is reset
        // below.
        std::string_view lists[10];
        for (auto& l : lists)
            l = kr.get_string();
        bool first_follows = kr.get_bool();
        kr.get_u32();
        if (!ssh2_message_read(ssh, sk, kr, Trailing::allowed, "Server's key exchange packet was malformed"))
            co_return 0;
        // Looked for in the first exchange alone; strict then stays on for the connection, while
        // strict_first ends with this exchange.
        if (first_exchange && ssh_name_in_list("kex-strict-s-v00@openssh.com", lists[0])) {
            ssh->kex.strict = true;
            ssh->kex.strict_first = true;
            ssh->event("Server supports strict key exchange");
            // Nothing may come before its KEXINIT, not even IGNORE.
            if (sk.sequence != 0) {
                ssh_protocol_error(ssh, "Strict key exchange: the server sent packets before its KEXINIT");
                co_return 0;
            }
        }

        bool warn_kex = false, warn_out = false, warn_in = false;
        const KexMethod* kex = nullptr;
        const KexMethod* our_first = nullptr;
        for (const KexPref& p : kex_prefs) {
            if (!p.family) {
                warn_kex = true;
                continue;
            }
            // Our preferred method, even when the server lacks it. It is what a guess by the
            // server is measured against.
            if (!our_first)
                our_first = p.family->list[0];
            for (size_t i = 0; i < p.family->count && !kex; ++i)
                if (ssh_name_in_list(p.family->list[i]->name, lists[0]))
                    kex = p.family->list[i];
            if (kex)
                break;
        }
        if (!kex) {
            ssh_fatal(ssh, "Couldn't agree a key exchange algorithm (available: %.*s)", int(lists[0].size()),
                      lists[0].data());
            co_return 0;
        }
        // A server's guessed packet counts if both sides put the same method first and, as tested
        // below, the same host-key algorithm first. Agreeing on a name further down the lists is
        // not enough.
        bool guess_ok = our_first && ssh_first_name(lists[0]) == our_first->name;
        const HostKeyAlg* hostkey = nullptr;
        for (size_t i = 0; i < hostkey_offer.size() && !hostkey; ++i)
            if (ssh_name_in_list(hostkey_offer[i]->name, lists[1]))
                hostkey = hostkey_offer[i];
        if (!hostkey) {
            ssh_fatal(ssh, "Couldn't agree a host key algorithm (available: %.*s)", int(lists[1].size()),
                      lists[1].data());
            co_return 0;
        }
        guess_ok = guess_ok && ssh_first_name(lists[1]) == hostkey_offer[0]->name;
        // The two directions are negotiated apart and may end with different ciphers, so they have
        // separate warning flags.
        const CipherAlg* cipher_out = choose_cipher(cipher_prefs, lists[2], &warn_out);
        if (!cipher_out) {
            ssh_fatal(ssh, "Couldn't agree a client-to-server cipher (available: %.*s)", int(lists[2].size()),
                      lists[2].data());
            co_return 0;
        }
        const CipherAlg* cipher_in = choose_cipher(cipher_prefs, lists[3], &warn_in);
        if (!cipher_in) {
            ssh_fatal(ssh, "Couldn't agree a server-to-client cipher (available: %.*s)", int(lists[3].size()),
                      lists[3].data());
            co_return 0;
        }
        // An authenticated cipher needs no MAC in its direction.
        const MacAlg* mac_out = nullptr;
        const MacAlg* mac_in = nullptr;
        // One pass serves both directions; the first of our MACs that the server lists is kept for
        // each.
        for (const MacAlg* m : macs) {
            if (!mac_out && !cipher_out->aead && ssh_name_in_list(m->name, lists[4]))
                mac_out = m;
            if (!mac_in && !cipher_in->aead && ssh_name_in_list(m->name, lists[5]))
                mac_in = m;
        }
        if ((!mac_out && !cipher_out->aead) || (!mac_in && !cipher_in->aead)) {
            // Picks the list to report: the client-to-server one if that direction failed, even
            // when both did, otherwise the other.
            bool out_ok = mac_out || cipher_out->aead;
            ssh_fatal(ssh, "Couldn't agree a MAC algorithm (available: %.*s)",
                      int((out_ok ? lists[5] : lists[4]).size()), (out_ok ? lists[5] : lists[4]).data());
            co_return 0;
        }
        const CompressorAlg* comp_out = nullptr;
        const CompressorAlg* comp_in = nullptr;
        for (const CompressorAlg* c : comp_offer) {
            if (!comp_out && ssh_name_in_list(c->name, lists[6]))
                comp_out = c;
            if (!comp_in && ssh_name_in_list(c->name, lists[7]))
                comp_in = c;
        }
        if (!comp_out || !comp_in) {
            std::string_view avail = comp_out ? lists[7] : lists[6];
            ssh_fatal(ssh, "Couldn't agree a compression method (available: %.*s)", int(avail.size()), avail.data());
            co_return 0;
        }
        // A wrong guess means the server's next packet belongs to a method that was not agreed.
        // With no guess announced, there is nothing to drop.
        bool ignore_next = first_follows && !guess_ok;
        ssh->kex.method = kex;
        ssh->kex.hostkey = hostkey;
        ssh->event("Agreed key exchange method %s", kex->name);
        ssh->event("Host key algorithm %s", hostkey->name);

        // Algorithms below the warning threshold need the user's consent.
        struct Warning {
            bool flag;
            const char* kind;
            const char* name;
            const char* abort_text;
        };
        // clang-format off
        const Warning warnings[] = {
            {warn_kex, "key-exchange algorithm", kex->name, "User aborted at kex warning"},
            {warn_out, "client-to-server cipher", cipher_out->name, "User aborted at cipher warning"},
            {warn_in, "server-to-client cipher", cipher_in->name, "User aborted at cipher warning"},
        };
        // clang-format on
        for (const Warning& w : warnings) {
            // The loop asks about each flagged algorithm in turn, so one exchange may put up to
            // three questions.
            if (!w.flag)
                continue;
            ssh_pause_reading(ssh, true);
            // Cleared before the call, not after it, or an answer given during the call would be
            // lost.
            ssh->kex.answers.clear();
            // Reported by ssh2_kex_take_packet if a packet turns up while the answer is awaited;
            // it has to be set before the wait starts.
            ssh->kex.unexpected_text = "Unexpected data from server while waiting for user response";
            // A negative result means the answer comes later through the callback, 0 is a refusal
            // and a positive value is consent.
            int r = fe->confirm_weak_algorithm(w.kind, w.name, answer_callback, ssh);
            // The answer may even have come during the call.
            if (r < 0)
                r = co_await ssh->kex.answers;
            ssh->kex.unexpected_text = nullptr;
            ssh_pause_reading(ssh, false);
            if (r == 0) {
                // The session never ran: not a successful exit.
                ssh->exit_code = BACKEND_EXIT_ERROR;
                ssh_end_connection(ssh, w.abort_text, nullptr, 0, true);
                co_return 0;
            }
        }

        // Exchange hash, first part.
        const HashAlg* h = kex->hash;
        std::unique_ptr<HashContext> exhash = h->init();
        // The order is fixed by the protocol and both ends must hash the same bytes: client
        // version, server version, client KEXINIT, server KEXINIT. It is the same whichever side
        // began the exchange.
        hash_string(h, exhash.get(), ssh->client_version_text.data(), ssh->client_version_text.size());
        hash_string(h, exhash.get(), ssh->server_version_text.data(), ssh->server_version_text.size());
        hash_string(h, exhash.get(), our_payload.data(), our_payload.size());
        // Leaves out the same 5 header bytes as our_payload does: a length of 505 puts 500 bytes
        // into the hash.
        size_t server_payload_len = sk.length - 5;
        hash_string(h, exhash.get(), sk.data.data() + 5, server_payload_len);
        // The name lists and sk refer to this packet and must not be used from here on. Being null
        // also makes the next pass wait for a fresh KEXINIT unless a trigger supplies one.
        server_kexinit.reset();

        // The wrongly guessed packet is received and dropped here, before the method's own
        // exchange could take it for a reply.
        if (ignore_next)
            co_await ssh->kex.packets;

        // The exchange is told the larger of the two key sizes, limited to what the hash yields:
        // 256-bit ciphers with a 160-bit hash give 160.
        unsigned nbits = unsigned(cipher_out->key_bits > cipher_in->key_bits ? cipher_out->key_bits
                                                                             : cipher_in->key_bits);
        if (nbits > 8 * h->hash_length)
            nbits = unsigned(8 * h->hash_length);

        KexResult kx;
        // The method waits for packets, so the connection may have closed in the meantime even
        // when it reports success.
        if (!co_await kex->exchange(KexInput{ssh, nbits}, &kx) || ssh_closed(ssh))
            co_return 0;
        // The host key blob is raw and gets its length prefix here; hash_fields and shared_secret
        // are already in wire encoding and go in as they are.
        hash_string(h, exhash.get(), kx.host_key_blob.data(), kx.host_key_blob.size());
        h->update(exhash.get(), kx.hash_fields.data(), kx.hash_fields.size());
        h->update(exhash.get(), kx.shared_secret.data(), kx.shared_secret.size());
        // Holds the longest hash, 64 bytes; just the first h->hash_length bytes are set and used.
        uint8_t H[64];
        h->final(std::move(exhash), H);

        SshHostKeyPtr key = hostkey->from_public_blob(*hostkey, kx.host_key_blob);
        if (!key) {
            // Malformed, or sizes refused before any arithmetic is done.
            ssh_fatal(ssh, "Server's host key is malformed or of a size not accepted");
            co_return 0;
        }
        // The signature over H shows that the server holds the private key and took part in this
        // exchange. It is checked before the user is asked about the key.
        if (!key->verify(kx.signature, std::span<const uint8_t>(H, h->hash_length))) {
            ssh_fatal(ssh, "Server's host key did not match the signature supplied");
            co_return 0;
        }
        std::string key_text = key->cache_text();
        // The MD5 form, and beside it the SHA-256 form with the same type
        // and size in front.
        std::string md5_form = key->fingerprint();
        // Keeps the text up to and including its last space: from "ssh-rsa 2048 aa:bb" the prefix
        // is "ssh-rsa 2048 ". With no space at all, npos + 1 wraps to 0 and the prefix is empty.
        std::string sha256_form = md5_form.substr(0, md5_form.rfind(' ') + 1) +
                                  key_fingerprint_sha256(kx.host_key_blob.data(), kx.host_key_blob.size());
        std::string fingerprint = md5_form + "\n" + sha256_form;

        // The same pause, clear, ask and wait sequence as for the warnings. It runs in
        // re-exchanges too, not just the first.
        ssh_pause_reading(ssh, true);
        ssh->kex.answers.clear();
        ssh->kex.unexpected_text = "Unexpected data from server while waiting for user host key response";
        std::string other_types = other_cached_types(ssh, hostkey);
        int r = fe->confirm_host_key(ssh->host_name.c_str(), ssh->port, key->cache_word(), key_text.c_str(),
                                     fingerprint.c_str(), other_types.c_str(), answer_callback, ssh);
        if (r < 0)
            r = co_await ssh->kex.answers;
        ssh->kex.unexpected_text = nullptr;
        ssh_pause_reading(ssh, false);
        if (r == 0) {
            // The session never ran: not a successful exit.
            ssh->exit_code = BACKEND_EXIT_ERROR;
            ssh_end_connection(ssh, "User aborted at host key verification", nullptr, 0, true);
            co_return 0;
        }
        // The first H becomes the session id for good; later exchanges derive keys from their own
        // H and this same id. It must be in place before key_direction below.
        if (!ssh->kex.session_id_len) {
            ssh->event("Host key fingerprint is:");
            ssh->event("%s", md5_form.c_str());
            ssh->event("%s", sha256_form.c_str());
            std::memcpy(ssh->kex.session_id, H, h->hash_length);
            ssh->kex.session_id_len = h->hash_length;
        }

        // Outgoing direction. Under strict key exchange each NEWKEYS
        // starts the sequence numbers again.
        ssh2_send_now(ssh, ssh2_new_packet(SSH2_MSG_NEWKEYS));
        // Done after the send, so that NEWKEYS itself still carries a number from the old
        // sequence.
        if (ssh->kex.strict)
            ssh->transport.writer.sequence = 0;
        ssh->kex.outgoing_data_size = 0;
        // The new keys are installed once NEWKEYS has gone out under the old ones; swapping them
        // sooner would make it unreadable to the server.
        if (!key_direction(ssh, h, kx.shared_secret, H, "ACE", cipher_out, mac_out, ssh->transport.out_cipher_ctx,
                           ssh->transport.out_mac_ctx, ssh->transport.writer)) {
            ssh_fatal(ssh, "Unable to set up client->server encryption");
            co_return 0;
        }
        ssh->event("Initialised %.200s client->server encryption", cipher_out->display_name);
        if (mac_out)
            ssh->event("Initialised %.200s client->server MAC algorithm", mac_out->display_name);
        // Each exchange starts the compression streams afresh.
        ssh2_set_compression(ssh, true, comp_out);
        // Held packets are let go after cipher, MAC and compression are all in place, so they
        // travel under the new keys. The incoming side may still be on the old ones at this point.
        ssh->transport.queueing = false;
        ssh2_release_queue(ssh);

        // Incoming direction.
        SshPacket* newkeys = co_await ssh->kex.packets;
        if (newkeys->type != SSH2_MSG_NEWKEYS) {
            ssh_fatal(ssh, "expected new-keys packet from server");
            co_return 0;
        }
        if (!ssh2_message_read(ssh, *newkeys, newkeys->reader()))
            co_return 0;
        // The server restarts its numbering after its own NEWKEYS, so the reader follows once that
        // packet has been taken.
        if (ssh->kex.strict)
            ssh->transport.reader.sequence = 0;
        ssh->kex.strict_first = false;
        ssh->kex.incoming_data_size = 0;
        if (!key_direction(ssh, h, kx.shared_secret, H, "BDF", cipher_in, mac_in, ssh->transport.in_cipher_ctx,
                           ssh->transport.in_mac_ctx, ssh->transport.reader)) {
            ssh_fatal(ssh, "Unable to set up server->client encryption");
            co_return 0;
        }
        // Both directions have been keyed, so H is no longer needed.
        secure_wipe(H, sizeof H);
        ssh->event("Initialised %.200s server->client encryption", cipher_in->display_name);
        if (mac_in)
            ssh->event("Initialised %.200s server->client MAC algorithm", mac_in->display_name);
        ssh2_set_compression(ssh, false, comp_in);

        // A setting that requires a new negotiation changed during this exchange. The next one
        // starts at once, with in_progress still true, so ssh2_request_rekey cannot add another
        // meanwhile.
        if (!ssh->kex.deferred_rekey_reason.empty()) {
            ssh->event("%s", ssh->kex.deferred_rekey_reason.c_str());
            ssh->kex.deferred_rekey_reason.clear();
            continue;
        }
        // Until this is cleared, ssh2_request_rekey and the rekey timer do nothing.
        ssh->kex.in_progress = false;
        ssh->kex.last_rekey = tick_count();
        // RekeyTime is in minutes and the timer in milliseconds: 60 gives 3600000. Zero or less
        // sets no timer.
        if (ssh->config.RekeyTime > 0)
            schedule_rekey(ssh, ssh->config.RekeyTime * 60000);

        // Resident wait for the next exchange (the transport starts the
        // login once the first exchange has come this far).
        for (;;) {
            KexTrigger t = co_await ssh->kex.trigger;
            // The server's own request is followed even with the rekey quirk, which blocks the
            // exchanges we would start.
            if (t.server_kexinit) {
                ssh->event("Server initiated key re-exchange");
                server_kexinit = std::move(t.server_kexinit);
                break;
            }
            if (!(ssh->server_quirks & bug_ssh2_rekey)) {
                ssh->event("Initiating key re-exchange (%s)", t.reason);
                break;
            }
            ssh->event("Server bug prevents key re-exchange (%s)", t.reason);
            // Since no exchange takes place, the byte counts and the timer are restarted as if one
            // had, and the wait goes on.
            ssh->kex.incoming_data_size = ssh->kex.outgoing_data_size = 0;
            if (ssh->config.RekeyTime > 0)
                schedule_rekey(ssh, ssh->config.RekeyTime * 60000);
        }
    }
}

// Shared by methods whose reply is three strings: host key, the method's public value and
// signature. A wrong type or leftover bytes end the exchange with the caller's text.
bool kex_read_reply(SshConnection* ssh, const SshPacket& pkt, int type, const char* wrong_type,
                    const char* unparsable, KexReply* reply)
{
    if (pkt.type != type) {
        ssh_fatal(ssh, "%s", wrong_type);
        return false;
    }
    WireReader r = pkt.reader();
    reply->host_key = r.get_string();
    reply->value = r.get_string();
    reply->signature = r.get_string();
    return ssh2_message_read(ssh, pkt, r, Trailing::forbidden, unparsable);
}

void kex_result_from_reply(KexResult* out, const KexReply& reply, const uint8_t* ours, size_t ours_len)
{
    out->host_key_blob.assign(reply.host_key.begin(), reply.host_key.end());
    out->signature.assign(reply.signature.begin(), reply.signature.end());
    // Our value goes before the server's, as the exchange hash requires, and both get length
    // prefixes because the routine adds none. The shared secret is left to the caller.
    blob_put_string(out->hash_fields, ours, ours_len);
    blob_put_string(out->hash_fields, reply.value.data(), reply.value.size());
}

// Routes a packet by what the routine is waiting for: its next message, a trigger between
// exchanges, or the user's answer.
void ssh2_kex_take_packet(SshConnection* ssh, SshPacket* pkt)
{
    if (ssh->kex.packets.offer(pkt))
        return;
    if (ssh->kex.trigger.waiting()) {
        // Between exchanges only a KEXINIT means anything here.
        if (pkt->type == SSH2_MSG_KEXINIT)
            ssh->kex.trigger.give(KexTrigger{copy_packet(pkt), nullptr});
        return;
    }
    // The server has nothing to send while the user decides, so any packet here ends the
    // connection with the text set before the question.
    if (ssh->kex.answers.waiting())
        ssh_fatal(ssh, "%s", ssh->kex.unexpected_text);
}

// True while the routine sits between exchanges, that is, after at least one has completed.
bool ssh2_kex_resident(const SshConnection* ssh) { return ssh->kex.trigger.waiting(); }

void ssh2_request_rekey(SshConnection* ssh, const char* reason)
{
    // A request during an exchange is dropped; changes that cannot be dropped go through
    // deferred_rekey_reason instead.
    if (ssh->version != 2 || ssh->state == ConnState::closed || ssh->kex.in_progress)
        return;
    // The null packet marks the exchange as ours. A null reason becomes empty text because it is
    // printed with %s.
    ssh->kex.trigger.offer(KexTrigger{nullptr, reason ? reason : ""});
}

void ssh2_rekey_timer(void* context, int32_t due)
{
    SshConnection* ssh = static_cast<SshConnection*>(context);
    if (ssh->state == ConnState::closed || ssh->kex.in_progress || ssh->config.RekeyTime <= 0)
        return;
    // A timer replaced by a later one has an earlier due tick, so the difference is negative and
    // it is ignored. Using a difference rather than a plain comparison allows for the tick counter
    // wrapping.
    if (tick_diff(due, ssh->kex.next_rekey) >= 0)
        ssh2_request_rekey(ssh, "timeout");
}

void ssh2_kex_stall_timer(void* context, int32_t due)
{
    SshConnection* ssh = static_cast<SshConnection*>(context);
    // The due tick identifies the timer: one left over from a finished exchange does not match the
    // current stall_due and must not end a later exchange.
    if (ssh->state == ConnState::closed || !ssh->kex.in_progress || due != ssh->kex.stall_due)
        return;
    if (ssh->kex.answers.waiting()) {
        // The user is deciding; the server is not at fault.
        ssh->kex.stall_due = timer_queue_add(SSH_KEX_STALL_TIMEOUT_MS, ssh2_kex_stall_timer, ssh);
        return;
    }
    ssh_fatal(ssh, "Server did not finish the key exchange within %d seconds", int(SSH_KEX_STALL_TIMEOUT_MS / 1000));
}

// Compares old and new settings and decides whether they call for an exchange now. If several
// apply, the last reason found is the one reported. A mandatory reason is one that the exchange
// already under way may not have taken into account.
void ssh2_kex_reconfigure(SshConnection* ssh, const SessionConfig& o, const SessionConfig& n)
{
    const char* reason = nullptr;
    bool mandatory = false;
    if (o.RekeyTime != n.RekeyTime && n.RekeyTime > 0) {
        // Counted from the last exchange, not from now. If that was 20 minutes ago and the limit
        // drops to 10, due has passed and an exchange is requested; with a limit of 30, a timer is
        // set for the remaining 10.
        int32_t due = ssh->kex.last_rekey + n.RekeyTime * 60000;
        int32_t now = tick_count();
        if (tick_diff(due, now) <= 0)
            reason = "timeout shortened";
        else
            ssh->kex.next_rekey = timer_queue_add(tick_diff(due, now), ssh2_rekey_timer, ssh);
    }
    uint64_t new_max = parse_size(n.RekeyBytes.c_str());
    // A new limit of 0 requests no exchange; otherwise either direction already being over it is
    // enough.
    if (new_max != ssh->kex.max_data_size && new_max != 0) {
        if (ssh->kex.outgoing_data_size > new_max || ssh->kex.incoming_data_size > new_max)
            reason = "data limit lowered";
    }
    ssh->kex.max_data_size = new_max;
    if (o.Compression != n.Compression) {
        reason = "compression setting changed";
        mandatory = true;
    }
    bool ciphers_changed = o.SSH2DES != n.SSH2DES;
    // The order counts as well as the contents, since moving a cipher or the warning marker can
    // change what is agreed.
    for (int i = 0; i < CIPHER_MAX; ++i)
        ciphers_changed = ciphers_changed || o.Cipher[i] != n.Cipher[i];
    if (ciphers_changed) {
        reason = "cipher settings changed";
        mandatory = true;
    }
    if (!reason)
        return;
    if (!ssh->kex.in_progress) {
        // The new settings must be in force for the exchange they start.
        ssh->config = n;
        ssh2_request_rekey(ssh, reason);
    } else if (mandatory) {
        // Picked up by the routine when the current exchange ends. Time and data reasons are not
        // kept, because the exchange under way already renews the keys.
        ssh->kex.deferred_rekey_reason = reason;
    }
}
