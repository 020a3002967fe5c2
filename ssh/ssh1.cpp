// SSH-1: the handshake (server and host keys, the session key under both,
// the cipher), authentication in rounds (RSA through the agent and from
// the key file, TIS, CryptoCard, password with camouflage) and the session
// (agent and X11 forwarding, port forwardings, pty, compression, shell or
// command, terminal data, exit status). The channels are
// ssh/ssh1_channels.cpp.
#include <cstdarg>
#include <cstring>
#include <functional>

#include "backends/line_discipline.h"
#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/peer_text.h"
#include "utils/prompts.h"
#include "utils/strings.h"

namespace {

// Runs the client side of SSH-1 as one coroutine. ssh1_start fills the dispatch table and starts
// ssh1_main, which awaits ssh1_login and then ssh1_session. ssh1_protocol gives an incoming packet
// to the handler for its type, or, when there is none, to the coroutine waiting on auth.packets;
// installing a handler therefore takes that type away from the coroutine. Outgoing packets pass
// through encode, which logs them and then applies the writer's current cipher and compressor, so
// the point at which these are installed is part of the protocol. Session id, cipher context,
// deferred bytes and throttle count are shared through ssh->ssh1.
constexpr int cipher_des = 2, cipher_3des = 3, cipher_blowfish = 6;
// Bit numbers in the server's authentication mask: TIS is offered when bit 5 (0x20) is set,
// CryptoCard when bit 16 (0x10000) is.
constexpr int auth_tis = 5, auth_ccard = 16;
// Above this many bytes waiting in the front end reading is throttled, and below it the throttle
// is released; at exactly this value nothing changes.
constexpr size_t stdout_backlog_limit = 32768;

__attribute__((format(gnu_printf, 1, 2))) std::string text_of(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

void put_ssh1_int(SshPacket* pkt, const BigInt& v)
{
    // The length is computed first, so that the write fills a buffer of exactly that size.
    std::vector<uint8_t> out(bigint_ssh1_length(v));
    bigint_ssh1_write(out.data(), v);
    pkt->put_data(out.data(), out.size());
}

// Reads an SSH-1 integer from the reader's position.
bool get_ssh1_int(WireReader& r, BigInt* v)
{
    int n = bigint_ssh1_read(r.position(), r.remaining(), v);
    if (n < 0) {
        // Marks the reader as failed too, so that a later r.ok() reports the bad integer.
        r.fail();
        return false;
    }
    r.skip(size_t(n));
    return true;
}

// Receives an answer the front end could not give at once; context is the connection passed along
// with the question.
void answer_callback(void* context, int answer) { ssh_answer_arrived(static_cast<SshConnection*>(context), answer); }

// Asks a confirmation question with reading paused (a packet meanwhile
// is fatal with unexpected); ask puts it to the front end and gives its
// answer, or -1 when the answer comes later. 1 go on; 0 the connection is
// over (refused: it ends with abort_text).
CoTask confirm(SshConnection* ssh, const char* unexpected, const char* abort_text, std::function<int()> ask)
{
    ssh_pause_reading(ssh, true);
    // An answer left over from an earlier question must not be taken for the answer to this one.
    ssh->ssh1.answers.clear();
    // ssh1_protocol ends the connection with this text if a packet arrives while the answer is
    // awaited.
    ssh->kex.unexpected_text = unexpected;
    int r = ask();
    if (r < 0)
        r = co_await ssh->ssh1.answers;
    // Both settings are undone before any return, so that refusal, acceptance and a closed
    // connection leave the same state behind.
    ssh->kex.unexpected_text = nullptr;
    ssh_pause_reading(ssh, false);
    // The connection can end during the wait; the answer then no longer matters.
    if (ssh_closed(ssh))
        co_return 0;
    if (!r) {
        // The session never ran: not a successful exit.
        ssh->exit_code = BACKEND_EXIT_ERROR;
        ssh_end_connection(ssh, abort_text, nullptr, 0, true);
        co_return 0;
    }
    co_return 1;
}

// Handlers ------------------------------------------------------------------

void handle_disconnect(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    std::string_view text = r.get_string();
    // The server's text goes through peer_text_safe before it is shown, here and in the debug
    // message.
    ssh_fatal(ssh, "Server sent disconnect message:\n\"%s\"", peer_text_safe(text).c_str());
}

// The empty handler is needed: with a null entry in the table an IGNORE packet would reach the
// login routine and be taken for the reply it waits for.
void handle_ignore(SshConnection*, SshPacket*) {}

// Having a handler keeps debug messages, which may come between a request and its reply, away from
// the waiting routine.
void handle_debug(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    std::string_view text = r.get_string();
    ssh->event("Remote debug message: %s", peer_text_safe(text).c_str());
}

void handle_terminal_data(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    std::string_view data = r.get_string();
    if (!r.ok()) {
        ssh_fatal(ssh, "Incoming terminal data packet was badly formed");
        return;
    }
    // The first argument is 1 for stderr and 0 for stdout; the result is the number of bytes the
    // front end has yet to write out.
    size_t backlog = ssh->fe->backend_output(pkt->type == SSH1_SMSG_STDERR_DATA ? 1 : 0, data.data(), data.size());
    // Handing over the output may have closed the connection.
    if (ssh_closed(ssh))
        return;
    // The flag lets the terminal hold one throttle count at most, however many packets arrive
    // before ssh1_output_drained gives it back.
    if (backlog > stdout_backlog_limit && !ssh->ssh1.stdout_throttling) {
        ssh->ssh1.stdout_throttling = true;
        ssh1_throttle(ssh, true);
    }
}

void handle_exit_status(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    ssh->exit_code = int(r.get_u32());
    ssh->event("Server sent command exit status %d", ssh->exit_code);
    // Sent before the connection is ended, because ssh1_send_packet drops packets once there is no
    // socket.
    ssh1_send_packet(ssh, ssh1_new_packet(SSH1_CMSG_EXIT_CONFIRMATION));
    ssh_end_connection(ssh, nullptr, nullptr, 0, true);
}

// The SSH-1 key file as read without its passphrase.
struct Ssh1KeyFile {
    std::string path;
    // Set at the very end of read_key_file; while it is false the login skips the key file.
    bool usable = false;
    // Decides whether load_private_key asks for a passphrase.
    bool encrypted = false;
    // Public half and comment, used to match the agent's keys and to label the passphrase prompt.
    RsaKey pub;
};

// Reads what can be known without asking the user. A failure is told in the event log and on the
// terminal, and the result comes back with usable still false, so that login goes on with the
// other methods.
Ssh1KeyFile read_key_file(SshConnection* ssh, const char* file)
{
    Ssh1KeyFile kf;
    kf.path = file;
    ssh->event("Reading private key file \"%.150s\"", file);
    int type = keyfile_detect_type(kf.path);
    if (type != KEYFILE_SSH1) {
        const char* why = keyfile_type_text(type);
        ssh->event("Unable to use this key file (%s)", why);
        ssh->terminal_note(text_of("Unable to use key file \"%.150s\" (%s)\r\n", file, why));
        return kf;
    }
    std::string error;
    auto contents = keyfile_read_file(kf.path, &error);
    int loaded = 0;
    if (contents) {
        kf.encrypted = ssh1_keyfile_is_encrypted(*contents);
        // Without a passphrase only the public half comes back.
        loaded = ssh1_keyfile_load(*contents, "", &kf.pub, &error);
        // A key without a passphrase loads whole, and this structure lives as long as the login.
        // The private numbers are dropped here, and load_private_key reads the file again when
        // they are needed.
        kf.pub.private_exponent = BigInt();
        kf.pub.p = BigInt();
        kf.pub.q = BigInt();
        kf.pub.iqmp = BigInt();
        secure_wipe(*contents);
    }
    // Zero covers an unreadable file as well as a bad one. A negative result, the wrong
    // passphrase, is expected for an encrypted key and passes.
    if (loaded == 0) {
        ssh->event("Unable to load private key (%s)", error.c_str());
        ssh->terminal_note(text_of("Unable to load private key file \"%.150s\" (%s)\r\n", file, error.c_str()));
        return kf;
    }
    kf.usable = true;
    ssh->event("Key fingerprint: %s", rsa_ssh1_fingerprint(kf.pub).c_str());
    return kf;
}

// The configured key with its private half, asking for the passphrase as
// often as it is wrong. 1 loaded, 0 unusable (reported), -1 login over.
CoTask load_private_key(SshConnection* ssh, const Ssh1KeyFile& kf, RsaKey* key)
{
    // A wrong passphrase starts another turn; the other outcomes return. An unencrypted key is
    // loaded with an empty passphrase and no question.
    for (;;) {
        SecretBytes passphrase;
        if (kf.encrypted) {
            auto p = ssh_new_prompts(ssh, "SSH key passphrase", false);
            p->answers_go_remote = 0;
            // The key's own comment names it to the user; without one the path does.
            const std::string& label = kf.pub.comment.empty() ? kf.path : kf.pub.comment;
            ssh_add_prompt(p.get(), text_of("Passphrase for key \"%.100s\": ", label.c_str()), false);
            if (!co_await ssh_ask_or_give_up(ssh, p.get()))
                co_return -1;
            // The view points into the prompt set, which is destroyed at the end of this block, so
            // the answer is copied out.
            std::string_view a = p->entries[0]->answer_view();
            passphrase = SecretBytes(a.data(), a.size());
        }
        std::string error;
        int loaded = 0;
        // The file is read anew for each attempt, since its contents are wiped right after
        // loading.
        if (auto contents = keyfile_read_file(kf.path, &error)) {
            loaded = ssh1_keyfile_load(
                *contents, std::string_view(reinterpret_cast<const char*>(passphrase.data()), passphrase.size()), key,
                &error);
            secure_wipe(*contents);
        }
        if (loaded < 0) {
            ssh->terminal_note("Wrong passphrase.\r\n");
            continue;
        }
        // A file that is missing or damaged would fail again with another passphrase, so there is
        // no new question.
        if (loaded == 0) {
            ssh->terminal_note(text_of("Couldn't load private key from %s (%s).\r\n", kf.path.c_str(), error.c_str()));
            co_return 0;
        }
        co_return 1;
    }
}

// RSA login with the agent's SSH-1 keys (only the key file's, when the
// agent holds it: the key file is then tried). 1 authenticated; 0 not,
// with *last the server's latest FAILURE; -1 the connection is over.
CoTask try_agent_keys(SshConnection* ssh, const Ssh1KeyFile& key_file, bool* tried_key_file, SshPacket** last)
{
    const char* name = ssh->agent->name();
    ssh->event("%s is running. Requesting keys.", name);
    AgentReply reply;
    co_await ssh_agent_ask(ssh, agent_rsa1_identities_request(), &reply);
    if (ssh_closed(ssh))
        co_return -1;
    if (!reply) {
        ssh->event("No reply received from %s", name);
        co_return 0;
    }
    if (agent_message_type(*reply) != SSH1_AGENT_RSA_IDENTITIES_ANSWER) {
        ssh->event("%s gave no SSH-1 key list", name);
        co_return 0;
    }
    auto keys = agent_parse_rsa1_identities(*reply);
    if (!keys) {
        ssh->event("%s key list packet was truncated", name);
        co_return 0;
    }
    ssh->event("%s has %d SSH-1 keys", name, int(keys->size()));
    // Stays empty without a usable key file, and then all the agent's keys are offered; otherwise
    // the loop passes over keys whose blob differs from it.
    std::vector<uint8_t> file_blob;
    if (key_file.usable)
        file_blob = rsa_ssh1_key_blob(key_file.pub);
    bool matched = false;
    for (size_t i = 0; i < keys->size(); ++i) {
        const AgentIdentity& k = (*keys)[i];
        if (!file_blob.empty()) {
            if (k.blob != file_blob)
                continue;
            ssh->event("%s key #%d matches configured key file", name, int(i));
            // Tells ssh1_login that the key file has had its turn, so the same key is not offered
            // twice.
            matched = *tried_key_file = true;
        }
        ssh->event("Trying %s key #%d", name, int(i));
        RsaKey pub;
        rsa_read_ssh1_public(k.blob.data(), k.blob.size(), &pub, nullptr, 0);
        SshPacketPtr offer = ssh1_new_packet(SSH1_CMSG_AUTH_RSA);
        // The offer carries the modulus alone; the server looks up the key by it.
        put_ssh1_int(offer.get(), pub.modulus);
        ssh1_send_packet(ssh, std::move(offer));
        // Each reply is also stored for the caller, whose loop goes on from the latest one.
        SshPacket* pkt = *last = co_await ssh->auth.packets;
        if (pkt->type == SSH1_SMSG_FAILURE) {
            ssh->event("Key refused");
            // After a FAILURE the server takes a new request, so the next key can be offered at
            // once.
            continue;
        }
        if (pkt->type != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
            ssh_fatal(ssh, "Bizarre response to offer of public key");
            co_return -1;
        }
        ssh->event("Received RSA challenge");
        WireReader cr = pkt->reader();
        // Remembers where the encoded integer begins. get_ssh1_int then moves the reader past it,
        // and the span between the two positions gives the agent the integer in its wire form; the
        // parsed value serves as a check of the format.
        const uint8_t* challenge = cr.position();
        BigInt unused;
        if (!get_ssh1_int(cr, &unused)) {
            ssh_fatal(ssh, "Server's RSA challenge was badly formatted");
            co_return -1;
        }
        AgentMessage request = agent_rsa1_challenge_request(k.blob, std::span<const uint8_t>(challenge, cr.position()),
                                                            std::span<const uint8_t, 16>(ssh->ssh1.session_id));
        AgentReply answer;
        co_await ssh_agent_ask(ssh, std::move(request), &answer);
        if (ssh_closed(ssh))
            co_return -1;
        // Without the agent's answer the server still gets one, which
        // fails: the exchange stays in step.
        std::array<uint8_t, 16> response{};
        // Both a missing reply and one that cannot be parsed end up in the else branch, with the
        // response left all zero.
        if (auto r = answer ? agent_parse_rsa1_response(*answer) : std::nullopt) {
            ssh->event("Sending %s's response", name);
            response = *r;
        } else {
            ssh->event(answer ? "%s failed to answer challenge" : "No reply received from %s", name);
        }
        SshPacketPtr resp = ssh1_new_packet(SSH1_CMSG_AUTH_RSA_RESPONSE);
        resp->put_data(response.data(), response.size());
        ssh1_send_packet(ssh, std::move(resp));
        pkt = *last = co_await ssh->auth.packets;
        // SUCCESS finishes the login; a FAILURE here moves on to the next key, just as a refused
        // offer does.
        if (pkt->type == SSH1_SMSG_SUCCESS) {
            ssh->event("%s's response accepted", name);
            ssh->terminal_note(text_of("Authenticated using RSA key \"%s\" from agent\r\n", k.comment.c_str()));
            co_return 1;
        }
        if (pkt->type != SSH1_SMSG_FAILURE) {
            ssh_fatal(ssh, "Bizarre response to RSA authentication response");
            co_return -1;
        }
        ssh->event("%s's response not accepted", name);
    }
    if (!file_blob.empty() && !matched)
        ssh->event("Configured key file not in %s", name);
    // If no key was offered, *last is untouched and still holds the FAILURE that started this
    // round.
    co_return 0;
}

// Sends the password as the server's quirks allow: plain, padded to 64
// bytes, or among IGNORE packets of every length around its own so that
// an observer cannot tell its length.
void send_password(SshConnection* ssh, const SecretBytes& password)
{
    // Affects the packet log alone; the bytes sent are the same either way.
    const bool omit = ssh->config.SSHLogOmitPasswords;
    auto password_packet = [&](const uint8_t* p, size_t n) {
        SshPacketPtr pkt = ssh1_new_packet(SSH1_CMSG_AUTH_PASSWORD);
        // The mode covers what is put while it is set, so it is switched on just for the password
        // and off again below.
        if (omit)
            pkt->log_mode = LOG_BLANK_SECRET;
        pkt->put_secret_string(p, n);
        pkt->log_mode = LOG_BLANK_NONE;
        return pkt;
    };
    if (ssh->server_quirks & bug_ssh1_plain_password) {
        ssh->event("Sending unpadded password");
        ssh1_send_packet(ssh, password_packet(password.data(), password.size()));
    } else if (ssh->server_quirks & bug_ssh1_ignore) {
        // These servers mishandle IGNORE: the padding is inside the string.
        SecretBytes padded(password.data(), password.size());
        // A password of 8 characters gets a zero at index 8 and 55 random bytes at 9 to 63. The
        // zero marks its end for a server that reads the string up to it. Passwords of 64 bytes or
        // more go as they are.
        if (padded.size() < 64) {
            size_t n = padded.size();
            padded.resize(64);
            padded[n] = 0;
            random_pool_fill(padded.data() + n + 1, 64 - n - 1);
        }
        ssh->event("Sending length-padded password");
        ssh1_send_packet(ssh, password_packet(padded.data(), padded.size()));
    } else {
        size_t n = password.size();
        // The range of lengths always contains n. Up to 15 it is 0 to 15, so 16 packets go out;
        // above that it is the group of eight around n, for example 16 to 23 for n = 20.
        size_t bottom = n > 15 ? n & ~size_t(7) : 0;
        size_t top = n > 15 ? n | 7 : 15;
        for (size_t len = bottom; len <= top; ++len) {
            // The real password takes its place in the rising order of lengths, where an IGNORE
            // packet would otherwise stand.
            if (len == n) {
                ssh1_defer_packet(ssh, password_packet(password.data(), n));
                continue;
            }
            // The filling is random and has no zero bytes: a zero is drawn again.
            std::vector<uint8_t> junk(len);
            for (uint8_t& b : junk)
                do
                    random_pool_fill(&b, 1);
                while (!b);
            SshPacketPtr ign = ssh1_new_packet(SSH1_MSG_IGNORE);
            ign->put_string(junk.data(), junk.size());
            ssh1_defer_packet(ssh, std::move(ign));
        }
        ssh->event("Sending password with camouflage packets");
        // Written in one go, so that gaps between writes do not single out the password packet.
        ssh1_flush_deferred(ssh);
    }
    ssh->event("Sent password");
}

CoTask ssh1_login(SshConnection* ssh);
CoTask ssh1_session(SshConnection* ssh);

// The whole life of an SSH-1 connection after the version exchange: login first, then the session,
// which runs until the connection ends.
CoTask ssh1_main(SshConnection* ssh)
{
    int ok = co_await ssh1_login(ssh);
    // A login that fails has already reported why or closed the connection, so nothing more is
    // said here.
    if (!ok || ssh_closed(ssh))
        co_return 0;
    ssh->event("Authentication successful");
    ssh->transport.initial_phase_done = true;
    co_await ssh1_session(ssh);
    co_return 0;
}

// Which SSH-1 cipher the Cipher list picks among those the server has;
// warn is set when the warning marker came first.
struct CipherChoice {
    // Serves both as the bit number in the server's mask and as the byte sent in the session key
    // packet.
    int type = 0;
    // Null means that no cipher on the list is available at the server.
    const Ssh1CipherAlg* alg = nullptr;
    const char* short_name = nullptr;
    bool warn = false;
};

// Takes the first cipher in the user's order that the server has. With the list Blowfish, warning
// marker, DES, a mask of 0x44 (bits 2 and 6) gives Blowfish without a warning; a mask of 0x04
// passes Blowfish and the marker and gives DES with warn set.
CipherChoice choose_cipher(SshConnection* ssh, uint32_t supported)
{
    CipherChoice c;
    bool warn = false;
    for (int i = 0; i < CIPHER_MAX && !c.alg; ++i) {
        switch (ssh->config.Cipher[i]) {
        case CIPHER_WARN:
            warn = true;
            break;
        case CIPHER_AES:
            ssh->event("AES not supported in SSH-1, skipping");
            break;
        case CIPHER_3DES:
            if (supported & (1u << cipher_3des))
                c = {cipher_3des, &ssh1_triple_des, "3DES", warn};
            break;
        case CIPHER_BLOWFISH:
            if (supported & (1u << cipher_blowfish))
                c = {cipher_blowfish, &ssh1_blowfish, "Blowfish", warn};
            break;
        case CIPHER_DES:
            if (supported & (1u << cipher_des))
                c = {cipher_des, &ssh1_des, "single-DES", warn};
            break;
        default:
            break;
        }
    }
    return c;
}

// Result 1 lets the session start; 0 ends the routine. The steps keep the protocol's fixed order:
// keys, host key check, cipher choice, session key, encryption, user name, then rounds of
// authentication.
CoTask ssh1_login(SshConnection* ssh)
{
    const SessionConfig& cfg = ssh->config;
    FrontEndServices* fe = ssh->fe;
    SshPacket* pkt = co_await ssh->auth.packets;
    if (pkt->type != SSH1_SMSG_PUBLIC_KEY) {
        ssh_fatal(ssh, "Public key packet not received");
        co_return 0;
    }
    ssh->event("Received public keys");
    WireReader r = pkt->reader();
    std::string_view cookie_view = r.get_bytes(8);
    if (!r.ok()) {
        ssh_fatal(ssh, "SSH-1 public key packet stopped before random cookie");
        co_return 0;
    }
    uint8_t cookie[8];
    // Copied because the cookie is sent back after the user has been asked about the host key,
    // while the view refers to the received packet.
    std::memcpy(cookie, cookie_view.data(), 8);
    RsaKey server_key, host_key;
    // These point at the raw moduli inside the packet. They are hashed below before the routine
    // waits again.
    const uint8_t *server_mod = nullptr, *host_mod = nullptr;
    int n1 = rsa_read_ssh1_public(r.position(), r.remaining(), &server_key, &server_mod, 0);
    if (n1 >= 0)
        r.skip(size_t(n1));
    // If the first key could not be read the second is not tried, and one test below covers both.
    int n2 = n1 < 0 ? -1 : rsa_read_ssh1_public(r.position(), r.remaining(), &host_key, &host_mod, 0);
    if (n2 < 0) {
        ssh_fatal(ssh, "Failed to read SSH-1 public keys from public key packet");
        co_return 0;
    }
    r.skip(size_t(n2));
    std::string fingerprint = rsa_ssh1_fingerprint(host_key);
    ssh->event("Host key fingerprint is:");
    ssh->event("      %.80s", fingerprint.c_str());
    // Read to move on to the two masks behind it; the value is not used.
    r.get_u32();  // the server's protocol flags
    uint32_t supported_ciphers = r.get_u32();
    uint32_t supported_auths = r.get_u32();
    if (!r.ok()) {
        ssh_fatal(ssh, "Failed to read SSH-1 public keys from public key packet");
        co_return 0;
    }
    // The stated bit count must fit the bytes of the modulus: 128 bytes hold at most 1024 bits, so
    // a claim of 1025 is refused.
    if (size_t(server_key.bytes) * 8 < server_key.bits || size_t(host_key.bytes) * 8 < host_key.bits) {
        ssh_fatal(ssh, "SSH-1 public keys were badly formatted");
        co_return 0;
    }
    {
        // The session id is the MD5 of host modulus, server modulus and cookie, in that order. The
        // server computes the same value, and both the session key and the RSA responses depend on
        // it.
        Md5State md5;
        md5_init(md5);
        md5_update(md5, host_mod, host_key.bytes);
        md5_update(md5, server_mod, server_key.bytes);
        md5_update(md5, cookie, 8);
        md5_final(md5, ssh->ssh1.session_id);
    }
    SecretBytes session_key(SSH1_SESSION_KEY_LENGTH);
    random_pool_fill(session_key.data(), session_key.size());

    // The host key as the user knows it.
    std::string key_text = rsa_cache_text(host_key);
    // The host key is confirmed before the session key is sent, so a refused host never gets it.
    int known = co_await confirm(ssh, "Unexpected data from server while waiting for user host key response",
                                 "User aborted at host key verification", [&] {
                                     return fe->confirm_host_key(ssh->host_name.c_str(), ssh->port, "rsa",
                                                                 key_text.c_str(), fingerprint.c_str(), "",
                                                                 answer_callback, ssh);
                                 });
    if (!known)
        co_return 0;

    // The session key goes under the smaller key first, then the larger.
    const bool host_larger = host_key.bytes > server_key.bytes;
    const RsaKey& inner = host_larger ? server_key : host_key;
    const RsaKey& outer = host_larger ? host_key : server_key;
    // Sized for the final result, because both encryptions work in place and the data grows: 32
    // bytes become 96 under a 96-byte inner key, then 128 under a 128-byte outer key.
    SecretBytes block(outer.bytes);
    std::memcpy(block.data(), session_key.data(), SSH1_SESSION_KEY_LENGTH);
    // The first 16 bytes are mixed with the session id, which ties the encrypted key to these
    // server keys and this cookie; the server undoes this with its own copy of the id.
    for (size_t i = 0; i < 16; ++i)
        block[i] ^= ssh->ssh1.session_id[i];
    if (!rsa_ssh1_encrypt(block.data(), SSH1_SESSION_KEY_LENGTH, inner) ||
        !rsa_ssh1_encrypt(block.data(), inner.bytes, outer)) {
        ssh_fatal(ssh, "SSH-1 public key encryptions failed due to bad formatting");
        co_return 0;
    }
    ssh->event("Encrypted session key");

    CipherChoice cipher = choose_cipher(ssh, supported_ciphers);
    if (!cipher.alg) {
        // SSH-1 obliges servers to offer 3DES, so its absence gets a message of its own; otherwise
        // the user's list simply has no match.
        ssh_fatal(ssh, (supported_ciphers & (1u << cipher_3des))
                           ? "No supported ciphers found"
                           : "Server violates SSH-1 protocol by not supporting 3DES encryption");
        co_return 0;
    }
    if (cipher.warn) {
        int ok = co_await confirm(
            ssh, "Unexpected data from server while waiting for user response", "User aborted at cipher warning",
            [&] { return fe->confirm_weak_algorithm("cipher", cipher.short_name, answer_callback, ssh); });
        if (!ok)
            co_return 0;
    }
    ssh->event("Using %s encryption", cipher.short_name);

    {
        SshPacketPtr sk = ssh1_new_packet(SSH1_CMSG_SESSION_KEY);
        sk->put_byte(uint8_t(cipher.type));
        sk->put_data(cookie, 8);
        // The encrypted block is written as an SSH-1 integer by hand, always with the full width
        // of the outer key: 128 bytes give a bit count of 1024, sent as 4 and 0.
        uint16_t bits = uint16_t(outer.bytes * 8);
        sk->put_byte(uint8_t(bits >> 8));
        sk->put_byte(uint8_t(bits));
        sk->put_data(block.data(), outer.bytes);
        sk->put_uint32(1);  // our flags: X11 requests carry the screen number
        // This packet must leave before the cipher is installed below, as the server needs it in
        // the clear to learn the key.
        ssh1_send_packet(ssh, std::move(sk));
        ssh->event("Trying to enable encryption...");
    }
    // Set up before the next wait, because the server's SUCCESS already arrives encrypted.
    ssh->ssh1.cipher_ctx = cipher.alg->new_context();
    cipher.alg->set_session_key(ssh->ssh1.cipher_ctx.get(), session_key.data(), session_key.size());
    // The cipher context has the key by now, so this copy is not kept through the login.
    session_key.clear();
    ssh->ssh1.reader.cipher = ssh->ssh1.writer.cipher = cipher.alg;
    // Reader and writer use the same context, which ssh1.cipher_ctx owns; it has to live as long
    // as they use it.
    ssh->ssh1.reader.cipher_ctx = ssh->ssh1.writer.cipher_ctx = ssh->ssh1.cipher_ctx.get();
    ssh->event("Initialised %s encryption", cipher.alg->display_name);
    ssh->ssh1.reader.detector = &ssh->ssh1.detector;
    ssh->event("Installing CRC compensation attack detector");

    // This SUCCESS is the first encrypted packet from the server, so receiving it shows that both
    // sides hold the same key.
    pkt = co_await ssh->auth.packets;
    if (pkt->type != SSH1_SMSG_SUCCESS) {
        ssh_fatal(ssh, "Encryption not successfully enabled");
        co_return 0;
    }
    ssh->event("Successfully started encryption");

    std::string user;
    // A configured name is cut to 99 characters; without one the user is asked.
    if (!cfg.UserName.empty())
        user = cfg.UserName.str().substr(0, 99);
    else if (!co_await ssh_ask_username(ssh, &user))
        co_return 0;
    {
        SshPacketPtr u = ssh1_new_packet(SSH1_CMSG_USER);
        u->put_string(user);
        ssh1_send_packet(ssh, std::move(u));
        ssh->event("Sent username \"%s\"", user.c_str());
        ssh->terminal_note(text_of("Sent username \"%s\"\r\n", user.c_str()));
    }
    pkt = co_await ssh->auth.packets;
    if (pkt->type != SSH1_SMSG_FAILURE)
        co_return 1;  // no authentication needed

    const bool rsa_allowed = !(ssh->server_quirks & bug_ssh1_rsa);
    // For a server with the RSA bug both flags start as true, which skips the agent and the key
    // file in all rounds.
    bool tried_key_file = !rsa_allowed, tried_agent = !rsa_allowed, tis_refused = false, ccard_refused = false;
    Ssh1KeyFile key_file;
    if (rsa_allowed && !filename_is_empty(cfg.PublicKeyFile))
        key_file = read_key_file(ssh, filename_text(cfg.PublicKeyFile));

    // One round per FAILURE: the agent's keys and the key file once, then TIS or CryptoCard
    // while the server offers them, then the password.
    while (pkt->type == SSH1_SMSG_FAILURE) {
        if (!tried_agent && cfg.TryAgent && ssh->agent && ssh->agent->available()) {
            tried_agent = true;
            // pkt is passed by address so that it holds the server's latest FAILURE when the
            // agent's keys are used up. A result of 0 goes on to the key file within the same
            // round.
            int r = co_await try_agent_keys(ssh, key_file, &tried_key_file, &pkt);
            if (r != 0)
                co_return r > 0 ? 1 : 0;
        }
        if (key_file.usable && !tried_key_file) {
            // Set before the attempt, so that a failure of any kind does not bring the key file
            // back in the next round.
            tried_key_file = true;
            ssh->event("Trying public key \"%s\"", key_file.path.c_str());
            RsaKey key;
            int loaded = co_await load_private_key(ssh, key_file, &key);
            if (loaded < 0 || ssh_closed(ssh))
                co_return 0;
            // A key that could not be loaded sent nothing to the server, so the round goes on to
            // the next method with the same FAILURE in hand.
            if (loaded > 0) {
                SshPacketPtr offer = ssh1_new_packet(SSH1_CMSG_AUTH_RSA);
                put_ssh1_int(offer.get(), key.modulus);
                ssh1_send_packet(ssh, std::move(offer));
                pkt = co_await ssh->auth.packets;
                if (pkt->type == SSH1_SMSG_FAILURE) {
                    ssh->terminal_note("Server refused our public key.\r\n");
                    // The loop condition looks at the new FAILURE and starts another round, now
                    // without the key file.
                    continue;
                }
                if (pkt->type != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
                    ssh_fatal(ssh, "Bizarre response to offer of public key");
                    co_return 0;
                }
                ssh->event("Received RSA challenge");
                WireReader cr = pkt->reader();
                BigInt challenge;
                uint8_t response[16];
                // The response is made from the challenge, the private key and the session id, so
                // it is of no use in another session.
                if (!get_ssh1_int(cr, &challenge) ||
                    !rsa_ssh1_challenge_response(challenge, key, ssh->ssh1.session_id, response)) {
                    ssh_fatal(ssh, "Server's RSA challenge was badly formatted");
                    co_return 0;
                }
                SshPacketPtr resp = ssh1_new_packet(SSH1_CMSG_AUTH_RSA_RESPONSE);
                resp->put_data(response, sizeof response);
                ssh1_send_packet(ssh, std::move(resp));
                pkt = co_await ssh->auth.packets;
                if (pkt->type == SSH1_SMSG_FAILURE) {
                    ssh->terminal_note("Failed to authenticate with our public key.\r\n");
                    continue;
                }
                if (pkt->type != SSH1_SMSG_SUCCESS) {
                    ssh_fatal(ssh, "Bizarre response to RSA authentication response");
                    co_return 0;
                }
                ssh->terminal_note(text_of("Authenticated using RSA key \"%s\"\r\n", key.comment.c_str()));
                co_return 1;
            }
        }

        int response_type = SSH1_CMSG_AUTH_PASSWORD;
        std::unique_ptr<PromptSet> prompts;
        // TIS needs the user's setting, the server's bit and no refusal so far; CryptoCard follows
        // the same rule under the same setting.
        const bool tis_ok = cfg.AuthTIS && (supported_auths & (1u << auth_tis)) && !tis_refused;
        const bool ccard_ok = cfg.AuthTIS && (supported_auths & (1u << auth_ccard)) && !ccard_refused;
        if (tis_ok || ccard_ok) {
            // When both are possible TIS goes first, and CryptoCard gets its turn once TIS has
            // been refused.
            const bool tis = tis_ok;
            ssh->event("Requested %s authentication", tis ? "TIS" : "CryptoCard");
            ssh1_send_packet(ssh, ssh1_new_packet(tis ? SSH1_CMSG_AUTH_TIS : SSH1_CMSG_AUTH_CCARD));
            pkt = co_await ssh->auth.packets;
            if (pkt->type != (tis ? SSH1_SMSG_AUTH_TIS_CHALLENGE : SSH1_SMSG_AUTH_CCARD_CHALLENGE)) {
                ssh->event("%s authentication declined", tis ? "TIS" : "CryptoCard");
                ssh->terminal_note(tis ? "TIS authentication refused.\r\n" : "CryptoCard authentication refused.\r\n");
                (tis ? tis_refused : ccard_refused) = true;
                continue;
            }
            WireReader cr = pkt->reader();
            // Line breaks are kept, because the choice of prompt below depends on them.
            std::string challenge = peer_text_safe(cr.get_string(), PeerTextLines::keep);
            if (!cr.ok()) {
                ssh_fatal(ssh, tis ? "TIS challenge packet was badly formed"
                                   : "CryptoCard challenge packet was badly formed");
                co_return 0;
            }
            ssh->event("Received %s challenge", tis ? "TIS" : "CryptoCard");
            response_type = tis ? SSH1_CMSG_AUTH_TIS_RESPONSE : SSH1_CMSG_AUTH_CCARD_RESPONSE;
            prompts = ssh_new_prompts(ssh, tis ? "SSH TIS authentication" : "SSH CryptoCard authentication", true);
            // A challenge of several lines is the prompt itself.
            const bool multi_line = challenge.find('\n') != std::string::npos;
            std::string suffix = multi_line ? std::string() : challenge;
            // A one-line challenge such as 12345 is shown below the method's name and the prompt
            // is "Response: ". A challenge of several lines leaves this text at the method's name
            // and is used as the prompt.
            prompts->explanation = copy_string(text_of("Using %s authentication.%s%s", tis ? "TIS" : "CryptoCard",
                                                       suffix.empty() ? "" : "\n", suffix.c_str())
                                                   .c_str());
            prompts->explanation_required = 1;
            ssh_add_prompt(prompts.get(), multi_line ? challenge : "Response: ", false);
        } else {
            prompts = ssh_new_prompts(ssh, "SSH password", false);
            ssh_add_prompt(prompts.get(), text_of("%.90s@%.90s's password: ", user.c_str(), ssh->host_name.c_str()),
                           false);
        }
        if (!co_await ssh_ask_or_give_up(ssh, prompts.get()))
            co_return 0;
        std::string_view a = prompts->entries[0]->answer_view();
        // Copied before prompts.reset() below, since the view points into the prompt set.
        SecretBytes answer(a.data(), a.size());
        prompts.reset();
        if (response_type == SSH1_CMSG_AUTH_PASSWORD) {
            send_password(ssh, answer);
        } else {
            SshPacketPtr resp = ssh1_new_packet(response_type);
            // As with the password, the log blanks just the secret string, and the mode goes back
            // to normal after it.
            if (cfg.SSHLogOmitPasswords)
                resp->log_mode = LOG_BLANK_SECRET;
            resp->put_secret_string(answer);
            resp->log_mode = LOG_BLANK_NONE;
            ssh1_send_packet(ssh, std::move(resp));
        }
        pkt = co_await ssh->auth.packets;
        // The loop sets no limit on password attempts: it asks again until the server accepts or
        // disconnects, or the user gives up.
        if (pkt->type == SSH1_SMSG_FAILURE) {
            ssh->terminal_note("Access denied\r\n");
            ssh->event("Authentication refused");
        } else if (pkt->type != SSH1_SMSG_SUCCESS) {
            ssh_fatal(ssh, "Strange packet received, type %d", pkt->type);
            co_return 0;
        }
    }
    co_return 1;
}

// Waits for SUCCESS or FAILURE: 1 or 0, -1 after a fatal error.
CoTask success_or_failure(SshConnection* ssh)
{
    // SSH-1 replies carry no request number, so a caller sends one request and awaits its answer
    // before sending the next.
    SshPacket* pkt = co_await ssh->auth.packets;
    if (pkt->type == SSH1_SMSG_SUCCESS)
        co_return 1;
    if (pkt->type == SSH1_SMSG_FAILURE)
        co_return 0;
    ssh_fatal(ssh, "Protocol confusion");
    co_return -1;
}

// Replies belong to the requests in the order these were made, so the oldest entry gets this one.
// The queue must not be empty.
void answer_global_reply(SshConnection* ssh, bool success)
{
    auto handler = std::move(ssh->connection.global_replies.front());
    // Removed before the call, so that the handler meets a queue without its own entry.
    ssh->connection.global_replies.pop_front();
    handler(ssh, success);
}

// Makes the session's requests one after another, then starts the shell or command and stays to
// receive the replies that come later. A refused request is noted and the session goes on; an
// answer that is neither SUCCESS nor FAILURE ends it.
CoTask ssh1_session(SshConnection* ssh)
{
    const SessionConfig& cfg = ssh->config;
    // From here on terminal data, exit status and channel packets go to their handlers, even while
    // the routine waits for an answer below.
    SshHandler* d = ssh->transport.dispatch;
    d[SSH1_SMSG_STDOUT_DATA] = d[SSH1_SMSG_STDERR_DATA] = handle_terminal_data;
    d[SSH1_SMSG_EXIT_STATUS] = handle_exit_status;
    ssh1_install_channel_handlers(ssh);

    if (cfg.AgentFwd && ssh->agent && ssh->agent->available()) {
        ssh->event("Requesting agent forwarding");
        ssh1_send_packet(ssh, ssh1_new_packet(SSH1_CMSG_AGENT_REQUEST_FORWARDING));
        int ok = co_await success_or_failure(ssh);
        if (ok < 0)
            co_return 0;
        ssh->event(ok ? "Agent forwarding enabled" : "Agent forwarding refused");
        ssh->connection.agent_forwarding_enabled = ok;
    }
    if (cfg.X11Forward) {
        // Without a prepared request nothing is sent, so there is no answer to wait for either.
        if (std::optional<X11Request> x = x11_prepare_request(ssh)) {
            SshPacketPtr req = ssh1_new_packet(SSH1_CMSG_X11_REQUEST_FORWARDING);
            x11_put_fake_auth(req.get(), *x->auth);
            req->put_uint32(uint32_t(x->display.screen));  // our protocol flags say it is there
            ssh1_send_packet(ssh, std::move(req));
            int ok = co_await success_or_failure(ssh);
            if (ok < 0)
                co_return 0;
            if (ok)
                x11_enable(ssh, std::move(*x));
            else
                ssh->event("X11 forwarding refused");
        }
    }
    // Each remote forwarding is answered in turn.
    forwarding_setup(ssh, cfg);
    // forwarding_setup has left an entry here for each answer still due; one reply is awaited for
    // each and given to the oldest entry.
    while (!ssh->connection.global_replies.empty()) {
        int ok = co_await success_or_failure(ssh);
        if (ok < 0)
            co_return 0;
        answer_global_reply(ssh, ok);
    }

    if (!cfg.NoPTY) {
        // Both speeds stay at 38400 where the configured text gives no other value.
        uint32_t ospeed = 38400, ispeed = 38400;
        ssh_parse_speeds(cfg.TerminalSpeed.c_str(), &ospeed, &ispeed);
        SshPacketPtr pty = ssh1_new_packet(SSH1_CMSG_REQUEST_PTY);
        pty->put_string(cfg.TerminalType.c_str());
        // Rows come before columns; the two zeros after them are the window's size in pixels, left
        // unspecified.
        pty->put_uint32(uint32_t(ssh->terminal_rows));
        pty->put_uint32(uint32_t(ssh->terminal_columns));
        pty->put_uint32(0);
        pty->put_uint32(0);
        std::string modes = ssh_encode_terminal_modes(cfg, ssh->fe, ispeed, ospeed, TtyModeForm::ssh1);
        pty->put_data(modes.data(), modes.size());
        ssh1_send_packet(ssh, std::move(pty));
        ssh->state = ConnState::awaiting_pty;
        int ok = co_await success_or_failure(ssh);
        if (ok < 0)
            co_return 0;
        if (!ok) {
            ssh->terminal_note("Server refused to allocate pty\r\n");
            // Without a pty the server neither echoes nor edits lines, so both are done locally,
            // as when no pty is wanted.
            ssh->echoing = ssh->editing = true;
        }
        ssh->event("Allocated pty (ospeed %dbps, ispeed %dbps)", int(ospeed), int(ispeed));
    } else {
        ssh->echoing = ssh->editing = true;
    }
    if (cfg.Compression) {
        SshPacketPtr req = ssh1_new_packet(SSH1_CMSG_REQUEST_COMPRESSION);
        req->put_uint32(6);  // the level
        ssh1_send_packet(ssh, std::move(req));
        int ok = co_await success_or_failure(ssh);
        if (ok < 0)
            co_return 0;
        if (ok) {
            // The packets after the SUCCESS are compressed each way; the
            // routine runs on it before the next packet is read.
            ssh->event("Started compression");
            // Installed after the answer, so the request itself went out uncompressed; the next
            // packet in either direction uses the new streams.
            Ssh1Layer& l = ssh->ssh1;
            l.compressor = std::make_unique<ZlibCompressor>();
            l.writer.compressor = l.compressor.get();
            ssh->event("Initialised zlib (RFC1950) compression");
            l.decoder = std::make_unique<ZlibDecoder>();
            l.reader.decoder = l.decoder.get();
            ssh->event("Initialised zlib (RFC1950) decompression");
        } else {
            ssh->terminal_note("Server refused to compress\r\n");
        }
    }

    // A command given through the pointer wins over the configured one. If the result is empty a
    // shell is requested.
    std::string command = cfg.remote_command_pointer ? cfg.remote_command_pointer : cfg.RemoteCommand.c_str();
    SshPacketPtr exec = ssh1_new_packet(command.empty() ? SSH1_CMSG_EXEC_SHELL : SSH1_CMSG_EXEC_CMD);
    if (!command.empty())
        exec->put_string(command);
    // The server sends no SUCCESS for this request, so the routine goes straight on.
    ssh1_send_packet(ssh, std::move(exec));
    ssh->event("Started session");

    ssh_enter_session(ssh);
    // Set last, once the requests that need an answer are settled and the shell or command has
    // been asked for.
    ssh->send_ok_flag = true;
    // The handlers do the session's work; the routine stays so that a late SUCCESS or FAILURE
    // finds a receiver. One that no entry waits for is ignored, and other types are fatal.
    for (;;) {
        SshPacket* pkt = co_await ssh->auth.packets;
        if (ssh_closed(ssh))
            co_return 0;
        // Answers to remote forwardings asked for on reconfiguration.
        if (pkt->type == SSH1_SMSG_SUCCESS || pkt->type == SSH1_SMSG_FAILURE) {
            if (!ssh->connection.global_replies.empty())
                answer_global_reply(ssh, pkt->type == SSH1_SMSG_SUCCESS);
            continue;
        }
        ssh_fatal(ssh, "Strange packet received: type %d", pkt->type);
        co_return 0;
    }
}

// Encodes pkt after logging it; returns the bytes to write.
std::pair<const uint8_t*, size_t> encode(SshConnection* ssh, SshPacket& pkt)
{
    // Logged first, while the body is still readable: encoding may compress and encrypt it.
    ssh_packet_log_hook(ssh->session_log, 1, pkt.type, ssh1_message_name(pkt.type), pkt.body_ptr(), pkt.body_length(),
                        pkt.blanks);
    pkt.blanks.clear();
    // The result is an offset and a length inside the packet's own buffer. The returned pointer is
    // good as long as pkt lives, so callers write or copy the bytes before letting it go.
    auto [at, n] = ssh->ssh1.writer.encode(pkt);
    return {pkt.data.data() + at, n};
}

}  // namespace

// Clears the whole table, one entry for each value of the type byte, so no handler from before is
// left. The common handlers go in before the routine starts, and the session adds its own after
// login.
void ssh1_start(SshConnection* ssh)
{
    SshHandler* d = ssh->transport.dispatch;
    for (int i = 0; i < 256; ++i)
        d[i] = nullptr;
    d[SSH1_MSG_DISCONNECT] = handle_disconnect;
    d[SSH1_MSG_IGNORE] = handle_ignore;
    d[SSH1_MSG_DEBUG] = handle_debug;
    ssh->auth.routine.start(ssh1_main(ssh));
}

// Where the user's data begins in the packet body: 0 for terminal output, 4 for channel data,
// behind the 32-bit channel number, and -1 for other types.
int ssh1_session_data_offset(int type)
{
    return type == SSH1_SMSG_STDOUT_DATA || type == SSH1_SMSG_STDERR_DATA ? 0 : type == SSH1_MSG_CHANNEL_DATA ? 4 : -1;
}

// Entry point for received packets. The order of the tests matters: handled types such as DEBUG
// and IGNORE are harmless during a question, so the table is consulted before the checks for an
// open one.
void ssh1_protocol(SshConnection* ssh, SshPacket* pkt)
{
    if (ssh->state == ConnState::closed)
        return;
    if (SshHandler h = ssh->transport.dispatch[pkt->type]) {
        h(ssh, pkt);
        return;
    }
    // While a question is open reading is paused; a packet that still
    // comes is an error.
    if (ssh->kex.unexpected_text && ssh->ssh1.answers.waiting()) {
        ssh_fatal(ssh, "%s", ssh->kex.unexpected_text);
        return;
    }
    // While an agent request is open the routine is not waiting for a packet, and the server has
    // nothing to answer yet.
    if (ssh->auth.agent_replies.waiting()) {
        ssh_fatal(ssh, "Unexpected data from server while waiting for agent response");
        return;
    }
    ssh->auth.packets.offer(pkt);
}

void ssh1_send_packet(SshConnection* ssh, SshPacketPtr pkt)
{
    // Without a socket the packet is dropped before encoding, so the cipher and compressor do not
    // advance for it.
    if (!ssh->socket)
        return;
    auto [p, n] = encode(ssh, *pkt);
    ssh_write_raw(ssh, p, n);
}

// Encodes now and writes later. The cipher and compressor advance with each packet, so the
// deferred bytes have to be flushed before ssh1_send_packet is used again, or the server would
// receive packets in another order than they were encoded.
void ssh1_defer_packet(SshConnection* ssh, SshPacketPtr pkt)
{
    auto [p, n] = encode(ssh, *pkt);
    ssh->ssh1.deferred.insert(ssh->ssh1.deferred.end(), p, p + n);
}

void ssh1_flush_deferred(SshConnection* ssh)
{
    std::vector<uint8_t>& d = ssh->ssh1.deferred;
    if (!d.empty())
        ssh_write_raw(ssh, d.data(), d.size());
    // The deferred bytes held a packet with the password, so they are wiped before the buffer is
    // emptied for reuse.
    secure_wipe(d.data(), d.size());
    d.clear();
}

// Splits the input into packets of at most SSH1_STDIN_PIECE bytes, in order; empty input sends
// nothing.
void ssh1_session_input(SshConnection* ssh, const char* data, size_t len)
{
    while (len) {
        size_t n = std::min(len, SSH1_STDIN_PIECE);
        SshPacketPtr pkt = ssh1_new_packet(SSH1_CMSG_STDIN_DATA);
        if (ssh->config.SSHLogOmitData)
            pkt->log_mode = LOG_BLANK_OMIT;
        pkt->put_string(data, n);
        ssh1_send_packet(ssh, std::move(pkt));
        data += n;
        len -= n;
    }
}

// Same layout as in the pty request: rows, columns, then zeros for the pixel sizes.
void ssh1_send_window_size(SshConnection* ssh)
{
    SshPacketPtr pkt = ssh1_new_packet(SSH1_CMSG_WINDOW_SIZE);
    pkt->put_uint32(uint32_t(ssh->terminal_rows));
    pkt->put_uint32(uint32_t(ssh->terminal_columns));
    pkt->put_uint32(0);
    pkt->put_uint32(0);
    ssh1_send_packet(ssh, std::move(pkt));
}

void ssh1_send_eof(SshConnection* ssh) { ssh1_send_packet(ssh, ssh1_new_packet(SSH1_CMSG_EOF)); }

void ssh1_throttle(SshConnection* ssh, bool more)
{
    int& count = ssh->ssh1.throttle_count;
    // Counts the reasons to hold back. Reading pauses when the count goes from 0 to 1 and resumes
    // when it returns to 0, so with two holders the first release changes nothing. A release at 0
    // is ignored.
    if (more ? count++ == 0 : count > 0 && --count == 0)
        if (ssh->socket)
            ssh->socket->pause_reading(more ? 1 : 0);
}

void ssh1_output_drained(SshConnection* ssh, size_t backlog)
{
    // Gives back the one count taken by handle_terminal_data; the flag keeps repeated calls from
    // releasing a count that belongs to another holder.
    if (ssh->ssh1.stdout_throttling && backlog < stdout_backlog_limit) {
        ssh->ssh1.stdout_throttling = false;
        ssh1_throttle(ssh, false);
    }
}
