// SSH-2 user authentication (ssh/userauth.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ssh/agent.h"
#include "utils/byte_queue.h"
#include "utils/coroutine.h"

class SshConnection;
struct SshPacket;
struct PromptSet;

// Banners stop growing beyond this.
constexpr size_t SSH_BANNER_LIMIT = 131072;

// User authentication, then the connection set-up: the login routine.
CoTask ssh2_login_and_session(SshConnection* ssh);
CoTask ssh2_userauth(SshConnection* ssh);

// Prompts shared by both protocol versions. A new set's answers go to
// the server; each prompt takes up to 100 bytes.
std::unique_ptr<PromptSet> ssh_new_prompts(SshConnection* ssh, const char* title, bool title_required);
void ssh_add_prompt(PromptSet* p, const std::string& text, bool echo);
// Asks the prompts; keystrokes arrive through send() (auth.keys), so the
// caller runs in auth.routine. 1 answered, 0 cancelled.
CoTask ssh_get_answers(SshConnection* ssh, PromptSet* prompts);
// The "login as: " prompt: 1 with *user set (99 bytes at most), 0 the
// connection is over ("No username provided").
CoTask ssh_ask_username(SshConnection* ssh, std::string* user);
// The same as ssh_get_answers where giving up ends the connection ("Unable to
// authenticate"): 1 answered, 0 the login is over.
CoTask ssh_ask_or_give_up(SshConnection* ssh, PromptSet* prompts);

// One agent request from the login routine: *out is the reply (none
// without one). A packet from the server meanwhile ends the connection.
CoTask ssh_agent_ask(SshConnection* ssh, AgentMessage request, AgentReply* out);

// Authentication's state and the login routine (authentication, then the
// connection set-up), which waits for packets and prompt keystrokes.
struct UserAuthLayer {
    ByteQueue banner;             // shown before the answer it preceded
    std::string server_sig_algs;  // from the server's ext-info
    CoRoutine routine;
    CoInput<SshPacket*> packets{routine.slot};
    CoInput<std::string_view> keys{routine.slot};
    CoInput<AgentReply> agent_replies{routine.slot};
};
