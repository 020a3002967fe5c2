// SSH-2 user authentication (ssh/userauth.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ssh/agent.h"
#include "utils/byte_queue.h"
#include "utils/coroutine.h"

class SshConnection;
struct SshPacket;

// Banners stop growing beyond this.
constexpr size_t SSH_BANNER_LIMIT = 131072;

// User authentication, then the connection set-up: the login routine.
CoTask ssh2_login_and_session(SshConnection* ssh);
CoTask ssh2_userauth(SshConnection* ssh);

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
