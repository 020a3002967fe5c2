// SSH-2 user authentication: the service request, the user name, and the
// methods in turn (keyboard-interactive, password with change requests),
// with banners shown before the answer they preceded.
#include <cstring>

#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/mem.h"
#include "utils/prompts.h"
#include "utils/strings.h"

namespace {

enum class AuthAttempt {
    none,
    publickey,
    publickey_offer_loud,
    publickey_offer_quiet,
    password,
    keyboard_interactive,
    keyboard_interactive_quiet
};

constexpr uint32_t kAnswerCapacity = 100;
constexpr unsigned kAuthNameBits = NAME_AUTH_PUBLICKEY | NAME_AUTH_PASSWORD | NAME_AUTH_KBDINT;

void collect_banner(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    std::string_view msg = r.get_string();
    r.get_string();  // language
    if (!ssh2_message_read(ssh, *pkt, r))
        return;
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
    ssh->fe->backend_output_untrusted(text.data(), text.size());
}

std::unique_ptr<PromptSet> new_prompts(SshConnection* ssh, const char* title, bool title_required)
{
    auto p = prompt_set_new(ssh->fe);
    p->answers_go_remote = 1;
    p->title = copy_string(title);
    p->title_required = title_required ? 1 : 0;
    return p;
}

void add_prompt(PromptSet* p, const std::string& text, bool echo)
{
    prompt_set_add(p, copy_string(text.c_str()), echo ? 1 : 0, kAnswerCapacity + 1);
}

std::string_view answer(const PromptSet* p, size_t i) { return p->entries[i]->answer_view(); }

// A copy of a hidden answer that outlives its prompt set.
SecretBytes secret_answer(const PromptSet* p, size_t i)
{
    std::string_view a = answer(p, i);
    return SecretBytes(a.data(), a.size());
}

void start_request(SshPacket* pkt, const std::string& user, const char* method)
{
    pkt->put_string(user);
    pkt->put_string("ssh-connection");
    pkt->put_string(method);
}

}  // namespace

// Asks the prompts; keystrokes arrive through send(). 1 answered, 0 cancelled.
static CoTask get_answers(SshConnection* ssh, PromptSet* prompts)
{
    int r = ssh->fe->prompt_user_input(prompts, nullptr, 0);
    while (r < 0) {
        // Packets that come meanwhile are dropped.
        ssh->send_ok_flag = true;
        std::string_view keys = co_await ssh->auth.keys;
        ssh->send_ok_flag = false;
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
static CoTask ask_or_give_up(SshConnection* ssh, PromptSet* prompts)
{
    int ok = co_await get_answers(ssh, prompts);
    if (ssh_closed(ssh))
        co_return 0;
    if (!ok) {
        ssh->exit_code = BACKEND_EXIT_ERROR;
        ssh_end_connection(ssh, nullptr, "Unable to authenticate", SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER, true);
        co_return 0;
    }
    co_return 1;
}

CoTask ssh2_userauth(SshConnection* ssh)
{
    const SessionConfig& cfg = ssh->config;
    bool service_done = false;

    if (!cfg.SshNoAuth) {
        SshPacketPtr req = ssh2_new_packet(SSH2_MSG_SERVICE_REQUEST);
        req->put_string("ssh-userauth");
        ssh2_send_packet(ssh, std::move(req));
        SshPacket* pkt = co_await ssh->auth.packets;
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
    ssh->transport.dispatch[SSH2_MSG_USERAUTH_BANNER] = collect_banner;

    // Public-key authentication (key file and agent) joins here when key
    // files and the agent client are built; a configured key file is
    // reported and skipped.
    if (!filename_is_empty(cfg.PublicKeyFile)) {
        const char* file = filename_text(cfg.PublicKeyFile);
        ssh->event("Reading private key file \"%.150s\"", file);
        const char* why = "key files are not supported by this build";
        ssh->event("Unable to use this key file (%s)", why);
        char* note = format_string("Unable to use key file \"%.150s\" (%s)\r\n", file, why);
        ssh->terminal_note(note);
        mem_free(note);
    }

    std::string user;
    bool got_name = false;
    for (;;) {  // outer loop: once per user name
        if (!got_name || cfg.ChangeUsername) {
            if (!cfg.UserName.empty()) {
                user = cfg.UserName.str().substr(0, 99);
                char* note = format_string("Using username \"%s\".\r\n", user.c_str());
                ssh->terminal_note(note);
                mem_free(note);
            } else {
                auto p = new_prompts(ssh, "SSH login name", false);
                add_prompt(p.get(), "login as: ", true);
                int ok = co_await get_answers(ssh, p.get());
                if (ssh_closed(ssh))
                    co_return 0;
                if (!ok) {
                    // The session never ran: not a successful exit.
                    ssh->exit_code = BACKEND_EXIT_ERROR;
                    ssh_end_connection(ssh, "No username provided", nullptr, 0, true);
                    co_return 0;
                }
                user = std::string(answer(p.get(), 0).substr(0, 99));
            }
            got_name = true;
        }
        ssh->transport.name_context &= ~kAuthNameBits;
        {
            SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
            start_request(req.get(), user, "none");
            ssh2_send_packet(ssh, std::move(req));
        }
        AuthAttempt last = AuthAttempt::none;
        bool got_reply = false, ki_refused = false, restart = false;
        // The server's answer of the moment: valid until the next wait.
        SshPacket* pkt = nullptr;

        for (;;) {  // inner loop: once per server answer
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
            bool can_password = ssh_name_in_list("password", methods);
            bool can_ki = cfg.AuthKI && ssh_name_in_list("keyboard-interactive", methods);
            ssh->transport.name_context &= ~kAuthNameBits;

            if (can_ki && !ki_refused) {
                last = AuthAttempt::keyboard_interactive;
                ssh->transport.name_context |= NAME_AUTH_KBDINT;
                SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
                start_request(req.get(), user, "keyboard-interactive");
                req->put_string("");
                req->put_string("");
                ssh2_send_packet(ssh, std::move(req));
                pkt = co_await ssh->auth.packets;
                if (pkt->type != SSH2_MSG_USERAUTH_INFO_REQUEST) {
                    got_reply = true;
                    if (pkt->type == SSH2_MSG_USERAUTH_FAILURE)
                        ssh->event("Keyboard-interactive authentication refused");
                    last = AuthAttempt::keyboard_interactive_quiet;
                    ki_refused = true;
                    continue;
                }
                while (pkt->type == SSH2_MSG_USERAUTH_INFO_REQUEST) {
                    SshPacket* ir = pkt;
                    WireReader r = ir->reader();
                    std::string_view name = r.get_string();
                    std::string_view instruction = r.get_string();
                    r.get_string();  // language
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
                    auto p = name.empty() ? new_prompts(ssh, "SSH server authentication", false)
                                          : new_prompts(ssh, ("SSH server: " + std::string(name)).c_str(), true);
                    std::string expl = "Using keyboard-interactive authentication.";
                    if (!instruction.empty())
                        expl += "\n" + std::string(instruction);
                    p->explanation = copy_string(expl.c_str());
                    p->explanation_required = 1;
                    for (const auto& [text, echo] : asked)
                        add_prompt(p.get(), text.empty() ? "<server failed to send prompt>: " : std::string(text),
                                   echo);
                    if (count) {
                        if (!co_await ask_or_give_up(ssh, p.get()))
                            co_return 0;
                    }
                    SshPacketPtr resp = ssh2_new_packet(SSH2_MSG_USERAUTH_INFO_RESPONSE);
                    resp->put_uint32(count);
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
                auto p = new_prompts(ssh, "SSH password", false);
                add_prompt(p.get(), prompt_text, false);
                mem_free(prompt_text);
                if (!co_await ask_or_give_up(ssh, p.get()))
                    co_return 0;
                SecretBytes password = secret_answer(p.get(), 0);
                p.reset();

                SshPacketPtr req = ssh2_new_packet(SSH2_MSG_USERAUTH_REQUEST);
                start_request(req.get(), user, "password");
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
                while (pkt->type == SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ) {
                    WireReader cr = pkt->reader();
                    std::string sp(cr.get_string());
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
                        auto cp = new_prompts(ssh, "New SSH password", false);
                        cp->explanation = copy_string(sp.c_str());
                        cp->explanation_required = 1;
                        add_prompt(cp.get(), "Current password (blank for previously entered password): ", false);
                        add_prompt(cp.get(), "Enter new password: ", false);
                        add_prompt(cp.get(), "Confirm new password: ", false);
                        if (!co_await ask_or_give_up(ssh, cp.get()))
                            co_return 0;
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
    if (!ok || ssh_closed(ssh))
        co_return 0;
    co_await ssh2_connection_setup(ssh);
    co_return 0;
}
