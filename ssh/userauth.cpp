// SSH-2 user authentication: the service request, the user name, and the
// methods in turn (the agent's keys, the key file, keyboard-interactive,
// password with change requests), with banners shown before the answer
// they preceded.
#include <cstdarg>
#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/keyfile.h"
#include "ssh/hostkey.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/mem.h"
#include "utils/peer_text.h"
#include "utils/prompts.h"
#include "utils/strings.h"

namespace {

// Logs the user in over SSH-2 with coroutines that wait on the connection's auth state for server
// packets, keystrokes or agent replies. ssh2_login_and_session runs ssh2_userauth and, if that
// succeeds, the connection setup. ssh2_userauth requests the service, reads the key file and the
// agent's keys, sends a "none" request, and answers each failure with the next method the server
// lists. Its outer loop runs once per user name and its inner loop once per server answer. The
// attempt recorded here tells the inner loop how to report the failure that follows.
enum class AuthAttempt {
    none,
    publickey,
    // A refusal of this offer is shown in the terminal and the event log; the quiet form goes to
    // the event log alone, so that a row of agent keys does not fill the screen.
    publickey_offer_loud,
    publickey_offer_quiet,
    password,
    keyboard_interactive,
    // The refusal was already logged where it was received, so the inner loop adds nothing.
    keyboard_interactive_quiet
};

constexpr uint32_t kAnswerCapacity = 100;
// The login methods share message numbers in the protocol, so these bits tell which method's names
// apply. They are cleared before each choice of methods.
constexpr unsigned kAuthNameBits = NAME_AUTH_PUBLICKEY | NAME_AUTH_PASSWORD | NAME_AUTH_KBDINT;

// Installed in the dispatch table while login runs, so a banner is stored here instead of reaching
// the coroutine that waits for the server's answer. show_banner prints it later.
void collect_banner(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    std::string_view msg = r.get_string();
    r.get_string();  // language
    if (!ssh2_message_read(ssh, *pkt, r))
        return;
    // The size is tested before the new text is added. A message that arrives at or below the
    // limit is kept whole, and once the total is above it further banners are dropped until
    // show_banner empties the queue.
    if (byte_queue_size(&ssh->auth.banner) <= SSH_BANNER_LIMIT)
        byte_queue_add(&ssh->auth.banner, msg.data(), msg.size());
}

// Some servers leave out the service name; one that is there must be whole.
bool service_accept_read(SshConnection* ssh, const SshPacket* pkt)
{
    WireReader r = pkt->reader();
    if (r.remaining())
        r.get_string();
    return ssh2_message_read(ssh, *pkt, r);
}

void show_banner(SshConnection* ssh)
{
    size_t n = byte_queue_size(&ssh->auth.banner);
    if (!n)
        return;
    std::string text(n, '\0');
    byte_queue_fetch(&ssh->auth.banner, text.data(), n);
    byte_queue_clear(&ssh->auth.banner);
    // The text is the server's own, so it takes the output path for untrusted data, unlike the
    // client's notes, which use terminal_note.
    ssh->fe->backend_output_untrusted(text.data(), text.size());
}

// The view points into the prompt set and must not outlive it; use secret_answer for a value
// needed after the set is gone.
std::string_view answer(const PromptSet* p, size_t i) { return p->entries[i]->answer_view(); }

// A copy of a hidden answer that outlives its prompt set.
SecretBytes secret_answer(const PromptSet* p, size_t i)
{
    std::string_view a = answer(p, i);
    return SecretBytes(a.data(), a.size());
}

// Writes the fields that open every login request. The method's own fields must follow in protocol
// order. "ssh-connection" is the service that is to start once login succeeds.
void start_request(SshPacket* pkt, const std::string& user, const char* method)
{
    pkt->put_string(user);
    pkt->put_string("ssh-connection");
    pkt->put_string(method);
}

__attribute__((format(gnu_printf, 1, 2))) std::string format_text(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

// The configured key file as read without its passphrase.
struct UserKeyFile {
    std::string path;
    // Stays false on each early return of read_key_file, and the login then skips the key file
    // method.
    bool usable = false;
    KeyFileKey pub;  // type, comment, encrypted; public_blob empty until decrypted for some formats
};

void log_fingerprints(SshConnection* ssh, const SshHostKey& key)
{
    ssh->event("Key fingerprint: %s", key.fingerprint().c_str());
    std::vector<uint8_t> blob = key.public_blob();
    ssh->event("Key fingerprint: %s", key_fingerprint_sha256(blob.data(), blob.size()).c_str());
}

// Reads the public half of the configured key file, reporting a file that
// cannot be used. A format that hides its public half until decrypted
// takes it from the ".pub" file beside it when there is one.
UserKeyFile read_key_file(SshConnection* ssh, const char* file)
{
    UserKeyFile kf;
    kf.path = file;
    ssh->event("Reading private key file \"%.150s\"", file);
    // The type is checked before the contents are parsed. Anything but the two SSH-2 kinds is
    // reported in the log and the terminal, and login goes on without the file.
    int type = keyfile_detect_type(kf.path);
    if (type != KEYFILE_OWN_SSH2 && type != KEYFILE_FOREIGN_SSH2) {
        const char* why = keyfile_type_text(type);
        ssh->event("Unable to use this key file (%s)", why);
        ssh->terminal_note(format_text("Unable to use key file \"%.150s\" (%s)\r\n", file, why));
        return kf;
    }
    std::string error;
    KeyFileResult r;
    if (auto contents = keyfile_read_file(kf.path, &error)) {
        r = keyfile_read_public(*contents);
        // The buffer holds the whole file, private half included, even though just the public half
        // was wanted, so it is wiped once parsed.
        secure_wipe(*contents);
    } else {
        r.error = error;
    }
    if (r.status == KeyLoadStatus::ok && r.key.public_blob.empty()) {
        std::string pub_error;
        if (auto line = keyfile_read_file(kf.path + ".pub", &pub_error)) {
            auto pub = keyfile_parse_public_line(*line);
            // A type named by the key file must match that of the ".pub" line. If they differ the
            // blob stays empty, and the login has to decrypt the key before it can offer it.
            if (pub && (r.key.type.empty() || pub->type == r.key.type)) {
                r.key.type = pub->type;
                r.key.public_blob = pub->public_blob;
                r.key.comment = pub->comment;
            }
        }
    }
    // Catches a key type without an algorithm here, before a passphrase is asked or an offer made,
    // and sends it through the same failure report as an unreadable file.
    if (r.status == KeyLoadStatus::ok && !r.key.type.empty() && !user_key_alg(r.key.type, "")) {
        r.status = KeyLoadStatus::failed;
        r.error = "this build cannot use " + r.key.type + " keys yet";
    }
    if (r.status != KeyLoadStatus::ok) {
        ssh->event("Unable to load private key (%s)", r.error.c_str());
        ssh->terminal_note(format_text("Unable to load private key file \"%.150s\" (%s)\r\n", file, r.error.c_str()));
        return kf;
    }
    kf.pub = std::move(r.key);
    kf.usable = true;
    // With the public half still hidden there is nothing to log yet; load_user_key logs the
    // fingerprints after decryption.
    if (!kf.pub.public_blob.empty()) {
        if (const HostKeyAlg* alg = user_key_alg(kf.pub.type, "")) {
            if (SshHostKeyPtr key = alg->from_public_blob(*alg, kf.pub.public_blob))
                log_fingerprints(ssh, *key);
        }
    }
    return kf;
}

// The signature string of a publickey request. A server with the RSA
// padding quirk wants the signature padded to the modulus length.
void add_signature(SshConnection* ssh, SshPacket* pkt, const std::vector<uint8_t>& pub, const std::vector<uint8_t>& sig)
{
    if (ssh->server_quirks & bug_ssh2_rsa_padding) {
        WireReader pr(pub.data(), pub.size());
        bool rsa = pr.get_string() == "ssh-rsa";
        pr.get_string();  // exponent
        std::string_view mod = pr.get_string();
        // A modulus with its top bit set is stored with a zero byte in front, which would make the
        // target length one too long: 257 stored bytes stand for a 256-byte modulus.
        while (!mod.empty() && mod[0] == 0)
            mod.remove_prefix(1);
        WireReader sr(sig.data(), sig.size());
        std::string_view sig_type = sr.get_string();
        std::string_view bytes = sr.get_string();
        // Just an RSA signature shorter than the modulus is rebuilt. With a 256-byte modulus and
        // 255 signature bytes, one zero byte goes in front and the length field says 256.
        // Everything else, including blobs that do not parse, is sent unchanged below.
        if (rsa && pr.ok() && sr.ok() && bytes.size() < mod.size()) {
            // Opens the outer string of the request; the pieces added after it become its
            // contents, namely the type with its length and the padded bytes with theirs.
            pkt->put_string_start();
            std::string head(4, '\0');
            // Writes the length high byte first with shifts of 24, 16, 8 and 0: a type of 7
            // characters gives 00 00 00 07.
            for (int i = 0; i < 4; ++i)
                head[size_t(i)] = char(sig_type.size() >> (24 - 8 * i));
            pkt->put_string_add(head);
            pkt->put_string_add(sig_type);
            std::string len(4, '\0');
            for (int i = 0; i < 4; ++i)
                len[size_t(i)] = char(mod.size() >> (24 - 8 * i));
            pkt->put_string_add(len);
            pkt->put_string_add(std::string(mod.size() - bytes.size(), '\0'));
            pkt->put_string_add(bytes);
            return;
        }
    }
    pkt->put_string(sig.data(), sig.size());
}

// A publickey request up to the key blob; a signed one has its signature
// added once the data it covers is known.
SshPacketPtr publickey_request(const std::string& user, bool with_signature, std::string_view alg,
                               std::span<const uint8_t> blob)
{
    SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
    start_request(req.get(), user, "publickey");
    // This flag is part of the signed data, so a request that will carry a signature must be built
    // with true from the start and cannot reuse the earlier offer.
    req->put_bool(with_signature);
    req->put_string(alg);
    req->put_string(blob.data(), blob.size());
    return req;
}

// What a publickey signature covers: the session identifier as a string
// (bare for servers with that quirk), then the request from its type byte.
std::vector<uint8_t> data_to_sign(const SshConnection* ssh, const SshPacket& req)
{
    std::vector<uint8_t> out;
    const KexLayer& kex = ssh->kex;
    // The length prefix is the sole difference the quirk makes; the identifier bytes follow in
    // both cases.
    if (!(ssh->server_quirks & bug_ssh2_pk_session_id))
        blob_put_u32(out, uint32_t(kex.session_id_len));
    out.insert(out.end(), kex.session_id, kex.session_id + kex.session_id_len);
    // Skips the four length bytes and the padding length byte that head an SSH-2 packet. A request
    // with length 100 thus contributes 95 bytes. This must run before add_signature, or the
    // signature would have to cover itself.
    out.insert(out.end(), req.data.data() + 5, req.data.data() + req.length);
    return out;
}

// The algorithm an agent key is offered under: RSA keys sign with what
// server-sig-algs names; other types' algorithm is the type itself (the
// agent signs them, so this build need not know them).
std::string agent_key_alg(SshConnection* ssh, const std::string& type)
{
    // An RSA key for which no algorithm is found also falls through to its type name.
    if (const HostKeyAlg* alg = type == "ssh-rsa" ? user_key_alg(type, ssh->auth.server_sig_algs) : nullptr)
        return alg->name;
    return type;
}

}  // namespace

// Offers a key without a signature. 1 the server would take one (its
// PK_OK read), 0 refused (*answer is the server's reply), -1 the login is
// over.
static CoTask offer_key(SshConnection* ssh, const std::string& user, std::string_view alg,
                        std::span<const uint8_t> blob, SshPacket** answer)
{
    ssh2_send_packet(ssh, publickey_request(user, false, alg, blob));
    SshPacket* pkt = co_await ssh->auth.packets;
    *answer = pkt;
    // Any other type counts as not accepted here. The caller passes the packet to the top of the
    // inner loop, which tells success, failure and unexpected types apart.
    if (pkt->type != SSH2_MSG_USERAUTH_PK_OK)
        co_return 0;
    WireReader ok = pkt->reader();
    ok.get_string();  // algorithm
    ok.get_string();  // blob
    co_return ssh2_message_read(ssh, *pkt, ok) ? 1 : -1;
}

// One agent request; the reply comes now or later through the agent's
// callback. A packet from the server meanwhile ends the connection (the
// transport checks agent_replies).
CoTask ssh_agent_ask(SshConnection* ssh, AgentMessage request, AgentReply* out)
{
    // A reply left from an earlier request would be taken for this one's. The clearing has to come
    // before the query, since the callback may run before query returns.
    ssh->auth.agent_replies.clear();
    ssh->agent->query(request, [ssh](AgentReply reply) { ssh->auth.agent_replies.give(std::move(reply)); });
    *out = co_await ssh->auth.agent_replies;
    co_return 1;
}

std::unique_ptr<PromptSet> ssh_new_prompts(SshConnection* ssh, const char* title, bool title_required)
{
    auto p = prompt_set_new(ssh->fe);
    // Answers are marked as meant for the server by default; load_user_key turns this off because
    // a passphrase stays on this side.
    p->answers_go_remote = 1;
    p->title = copy_string(title);
    p->title_required = title_required ? 1 : 0;
    return p;
}

void ssh_add_prompt(PromptSet* p, const std::string& text, bool echo)
{
    prompt_set_add(p, copy_string(text.c_str()), echo ? 1 : 0, kAnswerCapacity + 1);
}

// Asks the prompts; keystrokes arrive through send(). 1 answered, 0 cancelled.
CoTask ssh_get_answers(SshConnection* ssh, PromptSet* prompts)
{
    // The first call passes no keystrokes and lets the front end start, or finish, by itself. A
    // negative result means more input is needed, zero cancelled, positive answered.
    int r = ssh->fe->prompt_user_input(prompts, nullptr, 0);
    while (r < 0) {
        // Packets that come meanwhile are dropped.
        ssh->send_ok_flag = true;
        std::string_view keys = co_await ssh->auth.keys;
        // Input is accepted just while a prompt waits for it, so the flag drops as soon as the
        // wait is over.
        ssh->send_ok_flag = false;
        // The connection may have ended during the wait. This test comes before the front end is
        // called again.
        if (ssh_closed(ssh))
            co_return 0;
        if (!keys.empty())
            r = ssh->fe->prompt_user_input(prompts, reinterpret_cast<const unsigned char*>(keys.data()), keys.size());
    }
    co_return r > 0 ? 1 : 0;
}

// get_answers at a password or keyboard-interactive prompt, where giving
// up ends the connection; the session never ran, so that is not a
// successful exit. 1 answered, 0 the login is over.
CoTask ssh_ask_or_give_up(SshConnection* ssh, PromptSet* prompts)
{
    int ok = co_await ssh_get_answers(ssh, prompts);
    // A closed connection has already been dealt with, so it must not be ended a second time with
    // a cancel message.
    if (ssh_closed(ssh))
        co_return 0;
    if (!ok) {
        // Set before the connection ends, because ending it as clean would otherwise leave no sign
        // that login failed.
        ssh->exit_code = BACKEND_EXIT_ERROR;
        ssh_end_connection(ssh, nullptr, "Unable to authenticate", SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER, true);
        co_return 0;
    }
    co_return 1;
}

// Returns 1 with the name stored, cut to 99 bytes just like a configured name, or 0 when the login
// is over.
CoTask ssh_ask_username(SshConnection* ssh, std::string* user)
{
    auto p = ssh_new_prompts(ssh, "SSH login name", false);
    ssh_add_prompt(p.get(), "login as: ", true);
    int ok = co_await ssh_get_answers(ssh, p.get());
    if (ssh_closed(ssh))
        co_return 0;
    if (!ok) {
        // The session never ran: not a successful exit.
        ssh->exit_code = BACKEND_EXIT_ERROR;
        ssh_end_connection(ssh, "No username provided", nullptr, 0, true);
        co_return 0;
    }
    *user = std::string(answer(p.get(), 0).substr(0, 99));
    co_return 1;
}

// Loads the key file's private half, asking for the passphrase when the
// file is encrypted and again after a wrong one. 1 loaded into *out, 0 the
// key cannot be used (reported), -1 the login is over.
static CoTask load_user_key(SshConnection* ssh, UserKeyFile& kf, SshHostKeyPtr* out)
{
    // Only a wrong passphrase starts another turn, which reads the file again and asks afresh;
    // every other outcome returns.
    for (;;) {
        SecretBytes passphrase;
        if (kf.pub.encrypted) {
            auto p = ssh_new_prompts(ssh, "SSH key passphrase", false);
            p->answers_go_remote = 0;
            // The prompt names the key by its comment, or by its path when it has none.
            const std::string& label = kf.pub.comment.empty() ? kf.path : kf.pub.comment;
            ssh_add_prompt(p.get(), format_text("Passphrase for key \"%.100s\": ", label.c_str()), false);
            if (!co_await ssh_ask_or_give_up(ssh, p.get()))
                co_return -1;
            // Copied because the prompt set is destroyed at the end of this block, before the key
            // is loaded.
            passphrase = secret_answer(p.get(), 0);
        }
        std::string error;
        KeyFileResult r;
        if (auto contents = keyfile_read_file(kf.path, &error)) {
            r = keyfile_load(*contents,
                             std::string_view(reinterpret_cast<const char*>(passphrase.data()), passphrase.size()));
            secure_wipe(*contents);
        } else {
            r.error = error;
        }
        // The passphrase has served its purpose once the load returns, so it is cleared before any
        // outcome is handled.
        passphrase.clear();
        if (r.status == KeyLoadStatus::wrong_passphrase) {
            ssh->terminal_note("Wrong passphrase\r\n");
            ssh->event("Passphrase refused by the key file");
            continue;
        }
        SshHostKeyPtr key;
        if (r.status == KeyLoadStatus::ok) {
            if (r.key.old_format)
                ssh->fe->old_key_file_warning();
            if (const HostKeyAlg* alg = user_key_alg(r.key.type, ssh->auth.server_sig_algs))
                key = alg->from_key_file(*alg, r.key);
            // The blob comparison matters after an offer: the server agreed to one public key, and
            // a signature by another would not verify. This can happen when a ".pub" file beside
            // the key belongs to a different one.
            if (!key)
                r.error = "createkey failed";
            else if (!kf.pub.public_blob.empty() && key->public_blob() != kf.pub.public_blob)
                r.error = "the public half offered does not belong to this private key";
        }
        // The key object built above does the signing, so the parsed private bytes are dropped on
        // success and failure alike.
        r.key.private_part.clear();
        if (!key || !r.error.empty()) {
            ssh->event("Unable to load private key (%s)", r.error.c_str());
            ssh->terminal_note(
                format_text("Unable to load private key file \"%.150s\" (%s)\r\n", kf.path.c_str(), r.error.c_str()));
            co_return 0;
        }
        // Storing the public half lets the caller offer the key, which it could not do before
        // decryption.
        if (kf.pub.public_blob.empty()) {
            // A file that hid its public half until now.
            kf.pub.type = r.key.type;
            kf.pub.public_blob = key->public_blob();
            log_fingerprints(ssh, *key);
        }
        *out = std::move(key);
        co_return 1;
    }
}

// Returns 1 when the session may start, either after a login or because the server took the
// connection service without one, and 0 when the login is over.
CoTask ssh2_userauth(SshConnection* ssh)
{
    const SessionConfig& cfg = ssh->config;
    bool service_done = false;

    if (!cfg.SshNoAuth) {
        SshPacketPtr req = ssh2_new_packet(SSH2_MSG_SERVICE_REQUEST);
        req->put_string("ssh-userauth");
        ssh2_send_packet(ssh, std::move(req));
        SshPacket* pkt = co_await ssh->auth.packets;
        // A reply other than an accept is not fatal yet: the block below then asks for the
        // connection service directly, as it also does when SshNoAuth is set.
        service_done = pkt->type == SSH2_MSG_SERVICE_ACCEPT;
        if (service_done && !service_accept_read(ssh, pkt))
            co_return 0;
    }
    if (!service_done) {
        SshPacketPtr req = ssh2_new_packet(SSH2_MSG_SERVICE_REQUEST);
        req->put_string("ssh-connection");
        ssh2_send_packet(ssh, std::move(req));
        SshPacket* pkt = co_await ssh->auth.packets;
        if (pkt->type != SSH2_MSG_SERVICE_ACCEPT) {
            ssh_fatal(ssh, "Server refused service request");
            co_return 0;
        }
        if (!service_accept_read(ssh, pkt))
            co_return 0;
        co_return 1;  // no login takes place
    }
    // Removed again on success, so banners are collected during login alone.
    ssh->transport.dispatch[SSH2_MSG_USERAUTH_BANNER] = collect_banner;

    UserKeyFile key_file;
    if (!filename_is_empty(cfg.PublicKeyFile))
        key_file = read_key_file(ssh, filename_text(cfg.PublicKeyFile));

    // The agent's keys. When the key file is among them only that one is
    // used, through the agent; when it is not, the agent's keys are not.
    const char* agent_name = ssh->agent->name();
    std::vector<AgentIdentity> agent_keys;
    std::optional<size_t> agent_match;
    if (cfg.TryAgent && ssh->agent->available()) {
        ssh->event("%s is running. Requesting keys.", agent_name);
        AgentReply reply;
        co_await ssh_agent_ask(ssh, agent_identities_request(), &reply);
        if (ssh_closed(ssh))
            co_return 0;
        // No reply, or one that does not parse, leaves the list empty, and the agent step is then
        // skipped.
        if (auto keys = reply ? agent_parse_identities(*reply) : std::nullopt) {
            agent_keys = std::move(*keys);
            ssh->event("%s has %d SSH-2 keys", agent_name, int(agent_keys.size()));
            // The match needs a known public half. If the key file hides its own, all the agent's
            // keys stay in use and the file is tried after them.
            if (key_file.usable && !key_file.pub.public_blob.empty()) {
                // Stops at the first match. With three keys of which the second equals the file's,
                // agent_match is 1 and the other two are not offered.
                for (size_t i = 0; i < agent_keys.size() && !agent_match; ++i)
                    if (agent_keys[i].blob == key_file.pub.public_blob)
                        agent_match = i;
                if (agent_match) {
                    ssh->event("%s key #%d matches configured key file", agent_name, int(*agent_match));
                } else {
                    ssh->event("Configured key file not in %s", agent_name);
                    agent_keys.clear();
                }
            }
        }
    }

    std::string user;
    bool got_name = false;
    for (;;) {  // outer loop: once per user name
        // True on the first pass, and on each restart, since a restart happens just with
        // ChangeUsername set. A configured name is used again without asking.
        if (!got_name || cfg.ChangeUsername) {
            if (!cfg.UserName.empty()) {
                user = cfg.UserName.str().substr(0, 99);
                char* note = format_string("Using username \"%s\".\r\n", user.c_str());
                ssh->terminal_note(note);
                mem_free(note);
            } else if (!co_await ssh_ask_username(ssh, &user)) {
                co_return 0;
            }
            got_name = true;
        }
        ssh->transport.name_context &= ~kAuthNameBits;
        {
            // A "none" request normally fails, and its failure lists the methods the server
            // accepts. A server that needs no login answers with success instead.
            SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
            start_request(req.get(), user, "none");
            ssh2_send_packet(ssh, std::move(req));
        }
        AuthAttempt last = AuthAttempt::none;
        // These track one user name and start afresh after a restart, so a new name gets its keys
        // offered again.
        bool got_reply = false, ki_refused = false, restart = false, tried_key_file = false, tried_agent = false;
        size_t next_agent_key = agent_match.value_or(0);
        // The server's answer of the moment: valid until the next wait.
        SshPacket* pkt = nullptr;

        for (;;) {  // inner loop: once per server answer
            // A branch that has already waited for the answer to its request leaves it in pkt and
            // sets got_reply. Waiting here as well would skip that answer and stall the login.
            if (!got_reply)
                pkt = co_await ssh->auth.packets;
            got_reply = false;
            show_banner(ssh);
            if (pkt->type == SSH2_MSG_USERAUTH_SUCCESS) {
                if (!ssh2_message_read(ssh, *pkt, pkt->reader()))
                    co_return 0;
                ssh->event("Access granted");
                ssh->transport.dispatch[SSH2_MSG_USERAUTH_BANNER] = nullptr;
                co_return 1;
            }
            if (pkt->type != SSH2_MSG_USERAUTH_FAILURE) {
                ssh_fatal(ssh, "Strange packet received during authentication: type %d", pkt->type);
                co_return 0;
            }
            WireReader fr = pkt->reader();
            std::string methods(fr.get_string());
            bool partial = fr.get_bool();
            if (!ssh2_message_read(ssh, *pkt, fr))
                co_return 0;
            // The last method succeeded but the server wants another one, so no refusal is
            // reported, whatever last says.
            if (partial) {
                ssh->terminal_note("Further authentication required\r\n");
                ssh->event("Further authentication required");
            } else {
                switch (last) {
                case AuthAttempt::none:
                case AuthAttempt::keyboard_interactive_quiet:
                    break;
                case AuthAttempt::publickey_offer_loud:
                    ssh->terminal_note("Server refused our key\r\n");
                    ssh->event("Server refused public key");
                    break;
                case AuthAttempt::publickey_offer_quiet:
                    ssh->event("Server refused public key");
                    break;
                // Reached after a signed key, a password or answered prompts: the server judged
                // real credentials and turned them down.
                default:
                    ssh->terminal_note("Access denied\r\n");
                    ssh->event("Access denied");
                    if (last == AuthAttempt::password && cfg.ChangeUsername)
                        restart = true;
                    break;
                }
            }
            if (restart)
                break;
            // Read anew from each failure, because the server may offer other methods after a
            // partial success.
            bool can_publickey = ssh_name_in_list("publickey", methods);
            bool can_password = ssh_name_in_list("password", methods);
            bool can_ki = cfg.AuthKI && ssh_name_in_list("keyboard-interactive", methods);
            ssh->transport.name_context &= ~kAuthNameBits;

            if (can_publickey && !tried_agent && !agent_keys.empty()) {
                ssh->transport.name_context |= NAME_AUTH_PUBLICKEY;
                size_t index = next_agent_key;
                // agent_keys is not changed once the loops begin, so this reference holds across
                // the waits below.
                const AgentIdentity& k = agent_keys[index];
                ssh->event("Trying %s key #%d", agent_name, int(index));
                // One key is offered per pass. Without a match, three keys go out as 0, 1 and 2,
                // and the step to 3 sets tried_agent. The matching key also sets tried_key_file,
                // as offering the file would repeat the same key.
                if (agent_match && index == *agent_match)
                    tried_agent = tried_key_file = true;
                else if (++next_agent_key >= agent_keys.size())
                    tried_agent = true;
                std::string alg = agent_key_alg(ssh, k.key_type());
                int offered = co_await offer_key(ssh, user, alg, k.blob, &pkt);
                if (offered < 0)
                    co_return 0;
                if (!offered) {
                    got_reply = true;
                    last = AuthAttempt::publickey_offer_quiet;
                    continue;
                }
                ssh->terminal_note(format_text("Authenticating with public key \"%s\" from agent\r\n",
                                               peer_text_safe(k.comment).c_str()));
                // Built before the agent is asked, since the signature covers these very bytes;
                // add_signature then completes the same packet.
                SshPacketPtr req = publickey_request(user, true, alg, k.blob);
                AgentReply reply;
                co_await ssh_agent_ask(ssh, agent_sign_request(k.blob, data_to_sign(ssh, *req), agent_sign_flags(alg)),
                                       &reply);
                if (ssh_closed(ssh))
                    co_return 0;
                if (reply) {
                    auto sig = agent_parse_sign_response(*reply);
                    // A reply that holds no signature ends the login, whereas no reply at all lets
                    // the later methods have their turn.
                    if (!sig) {
                        ssh_fatal(ssh, "%s failed to answer challenge", agent_name);
                        co_return 0;
                    }
                    ssh->event("Sending %s's response", agent_name);
                    add_signature(ssh, req.get(), k.blob, *sig);
                    ssh2_send_packet(ssh, std::move(req));
                    last = AuthAttempt::publickey;
                    pkt = co_await ssh->auth.packets;
                    got_reply = true;
                    continue;
                }
                // Accepted but not signed: the server waits for our next
                // request, which the methods below make.
                ssh->event("No reply received from %s", agent_name);
                last = AuthAttempt::publickey_offer_quiet;
            }

            if (can_publickey && key_file.usable && !tried_key_file) {
                // Offer the key, and sign only once the server would accept
                // it; a key whose public half is hidden until decrypted is
                // loaded first. Anything that stops short of a signature
                // goes on to the next method in this same pass.
                tried_key_file = true;
                ssh->transport.name_context |= NAME_AUTH_PUBLICKEY;
                SshHostKeyPtr key;
                bool accepted = false;
                // A result of 0 leaves the public blob empty, so the offer below is skipped and
                // the next method follows.
                if (key_file.pub.public_blob.empty() && co_await load_user_key(ssh, key_file, &key) < 0)
                    co_return 0;
                const HostKeyAlg* alg = user_key_alg(key_file.pub.type, ssh->auth.server_sig_algs);
                if (!key_file.pub.public_blob.empty() && alg) {
                    ssh->event("Offered public key");
                    int offered = co_await offer_key(ssh, user, alg->name, key_file.pub.public_blob, &pkt);
                    if (offered < 0)
                        co_return 0;
                    if (!offered) {
                        got_reply = true;
                        last = AuthAttempt::publickey_offer_loud;
                        continue;
                    }
                    accepted = true;
                    ssh->event("Offer of public key accepted");
                    std::string label = key_file.pub.comment.empty() ? key_file.path : key_file.pub.comment;
                    ssh->terminal_note(format_text("Authenticating with public key \"%s\"\r\n", label.c_str()));
                }
                // The passphrase is asked at this point unless decryption was needed for the
                // offer. The user is thus not bothered for a key the server refuses.
                if (accepted && !key) {
                    int loaded = co_await load_user_key(ssh, key_file, &key);
                    if (loaded < 0)
                        co_return 0;
                }
                if (accepted && key) {
                    SshPacketPtr req = publickey_request(user, true, alg->name, key_file.pub.public_blob);
                    // The signature is computed before add_signature touches the packet, so it
                    // covers the request without its signature field.
                    add_signature(ssh, req.get(), key_file.pub.public_blob, key->sign(data_to_sign(ssh, *req)));
                    key.reset();
                    ssh2_send_packet(ssh, std::move(req));
                    ssh->event("Sent public key signature (%s)", alg->name);
                    last = AuthAttempt::publickey;
                    pkt = co_await ssh->auth.packets;
                    got_reply = true;
                    continue;
                }
                // Not offered, or accepted but unusable: the server waits
                // for our next request.
                last = AuthAttempt::publickey_offer_quiet;
            }

            if (can_ki && !ki_refused) {
                last = AuthAttempt::keyboard_interactive;
                ssh->transport.name_context |= NAME_AUTH_KBDINT;
                SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
                start_request(req.get(), user, "keyboard-interactive");
                // The two empty strings are the language tag and the list of submethods; both
                // leave the choice to the server.
                req->put_string("");
                req->put_string("");
                ssh2_send_packet(ssh, std::move(req));
                pkt = co_await ssh->auth.packets;
                // Refused before a single prompt, so the method is not tried again for this user
                // name. A failure after answered prompts leaves ki_refused unset, and the user can
                // try once more.
                if (pkt->type != SSH2_MSG_USERAUTH_INFO_REQUEST) {
                    got_reply = true;
                    if (pkt->type == SSH2_MSG_USERAUTH_FAILURE)
                        ssh->event("Keyboard-interactive authentication refused");
                    last = AuthAttempt::keyboard_interactive_quiet;
                    ki_refused = true;
                    continue;
                }
                // A server may ask in several rounds; each response is followed by either more
                // prompts or the final answer.
                while (pkt->type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
                    SshPacket* ir = pkt;
                    WireReader r = ir->reader();
                    std::string_view name = r.get_string();
                    std::string_view instruction = r.get_string();
                    r.get_string();  // language
                    // With 23 bytes left, 23 / 5 allows at most 4 prompts. A count of 5 fails the
                    // reader, the loop below does not run, and the message check ends the
                    // connection.
                    uint32_t count = r.get_u32();
                    // Each prompt takes at least five bytes: refuse a count
                    // the packet cannot hold before it sizes anything.
                    if (count > r.remaining() / 5)
                        r.fail();
                    std::vector<std::pair<std::string_view, bool>> asked;
                    for (uint32_t i = 0; i < count && r.ok(); ++i) {
                        std::string_view text = r.get_string();
                        bool echo = r.get_bool();
                        asked.emplace_back(text, echo);
                    }
                    if (!ssh2_message_read(ssh, *ir, r, Trailing::forbidden,
                                           "Malformed keyboard-interactive request from server"))
                        co_return 0;
                    // The prefix marks the title as the server's words. This copy, like those of
                    // the instruction and the prompts, is made before the wait for answers, as the
                    // views point into the packet.
                    auto p = name.empty() ? ssh_new_prompts(ssh, "SSH server authentication", false)
                                          : ssh_new_prompts(ssh, ("SSH server: " + peer_text_safe(name)).c_str(), true);
                    std::string expl = "Using keyboard-interactive authentication.";
                    if (!instruction.empty())
                        expl += "\n" + peer_text_safe(instruction, PeerTextLines::keep);
                    p->explanation = copy_string(expl.c_str());
                    p->explanation_required = 1;
                    for (const auto& [text, echo] : asked)
                        ssh_add_prompt(p.get(),
                                       text.empty() ? "<server failed to send prompt>: " : peer_text_safe(text), echo);
                    // A request without prompts is valid and still needs a response, which is sent
                    // with a count of 0 and without involving the user.
                    if (count) {
                        if (!co_await ssh_ask_or_give_up(ssh, p.get()))
                            co_return 0;
                    }
                    SshPacketPtr resp = ssh2_new_packet(SSH2_MSG_USERAUTH_INFO_RESPONSE);
                    resp->put_uint32(count);
                    // Blanking applies to the fields added while the mode is set, so the count
                    // stays readable in the log and just the answers are hidden.
                    if (cfg.SSHLogOmitPasswords)
                        resp->log_mode = LOG_BLANK_SECRET;
                    for (uint32_t i = 0; i < count; ++i) {
                        std::string_view a = answer(p.get(), i);
                        resp->put_secret_string(a.data(), a.size());
                    }
                    resp->log_mode = LOG_BLANK_NONE;
                    ssh2_send_with_padding(ssh, std::move(resp));
                    pkt = co_await ssh->auth.packets;
                }
                got_reply = true;
                continue;
            }

            if (can_password) {
                ssh->transport.name_context |= NAME_AUTH_PASSWORD;
                char* prompt_text = format_string("%.90s@%.90s's password: ", user.c_str(), ssh->host_name.c_str());
                auto p = ssh_new_prompts(ssh, "SSH password", false);
                ssh_add_prompt(p.get(), prompt_text, false);
                mem_free(prompt_text);
                if (!co_await ssh_ask_or_give_up(ssh, p.get()))
                    co_return 0;
                // The copy is taken before the prompt set is released on the next line, and it is
                // kept because a password change request needs the old password again.
                SecretBytes password = secret_answer(p.get(), 0);
                p.reset();

                SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
                start_request(req.get(), user, "password");
                // False marks an ordinary login; the change request further down sends true and
                // adds the new password.
                req->put_bool(false);
                if (cfg.SSHLogOmitPasswords)
                    req->log_mode = LOG_BLANK_SECRET;
                req->put_secret_string(password);
                req->log_mode = LOG_BLANK_NONE;
                ssh2_send_with_padding(ssh, std::move(req));
                ssh->event("Sent password");
                last = AuthAttempt::password;
                pkt = co_await ssh->auth.packets;

                bool first_change = true;
                // A further change request after our answer means the new password was rejected.
                // Any other packet goes to the top of the inner loop, where last still says
                // password.
                while (pkt->type == SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ) {
                    WireReader cr = pkt->reader();
                    // Converted to a string of our own, since the packet is valid just until the
                    // next wait and the text is shown again on each retry.
                    std::string sp = peer_text_safe(cr.get_string(), PeerTextLines::keep);
                    cr.get_string();  // language
                    if (!ssh2_message_read(ssh, *pkt, cr))
                        co_return 0;
                    const char* notice = first_change ? "Server requested password change"
                                                      : "Server rejected new password";
                    first_change = false;
                    ssh->event("%s", notice);
                    ssh->terminal_note(std::string(notice) + "\r\n");
                    SecretBytes new_password;
                    for (;;) {
                        auto cp = ssh_new_prompts(ssh, "New SSH password", false);
                        cp->explanation = copy_string(sp.c_str());
                        cp->explanation_required = 1;
                        ssh_add_prompt(cp.get(), "Current password (blank for previously entered password): ", false);
                        ssh_add_prompt(cp.get(), "Enter new password: ", false);
                        ssh_add_prompt(cp.get(), "Confirm new password: ", false);
                        if (!co_await ssh_ask_or_give_up(ssh, cp.get()))
                            co_return 0;
                        // Blank keeps the password already held. One typed here replaces it even
                        // if the new passwords then differ, so a blank on the retry means the one
                        // just typed.
                        if (!answer(cp.get(), 0).empty())
                            password = secret_answer(cp.get(), 0);
                        if (answer(cp.get(), 1) != answer(cp.get(), 2)) {
                            ssh->terminal_note("Passwords do not match\r\n");
                            continue;
                        }
                        new_password = secret_answer(cp.get(), 1);
                        break;
                    }
                    SshPacketPtr ch = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
                    start_request(ch.get(), user, "password");
                    ch->put_bool(true);
                    if (cfg.SSHLogOmitPasswords)
                        ch->log_mode = LOG_BLANK_SECRET;
                    // The old password goes first, then the new one, as the protocol orders them.
                    ch->put_secret_string(password);
                    ch->put_secret_string(new_password);
                    ch->log_mode = LOG_BLANK_NONE;
                    ssh2_send_with_padding(ssh, std::move(ch));
                    ssh->event("Sent new password");
                    pkt = co_await ssh->auth.packets;
                }
                got_reply = true;
                continue;
            }

            // Reached when no listed method can still be tried, for example when the server wants
            // a public key and each key has been used up.
            ssh_end_connection(ssh, nullptr, "No supported authentication methods available",
                               SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, false);
            co_return 0;
        }
        // A refused password with ChangeUsername: ask for a name again.
    }
}

CoTask ssh2_login_and_session(SshConnection* ssh)
{
    int ok = co_await ssh2_userauth(ssh);
    // Success alone is not enough, as the connection may have closed by the time the login
    // returns.
    if (!ok || ssh_closed(ssh))
        co_return 0;
    co_await ssh2_connection_setup(ssh);
    co_return 0;
}
