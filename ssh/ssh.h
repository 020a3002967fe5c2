// The SSH backend: one SshConnection per session, carrying the state of
// the transport (ssh/transport.h), the key exchange (ssh/kex.h), user
// authentication (ssh/userauth.h) and the connection layer
// (ssh/connection.h); the operations of each layer are declared in its
// header.
//
// All protocol logic that waits for the network or the user is written as
// coroutines (utils/coroutine.h): each waiting point is a co_await on one
// of the routine's inputs (a packet, keystrokes, an answer), and the
// transport gives the input to the routine waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/backend.h"
#include "backends/keepalive.h"
#include "config/session_config.h"
#include "crypto/bignum.h"
#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "crypto/mac.h"
#include "net/net.h"
#include "ssh/agent.h"
#include "ssh/connection.h"
#include "ssh/hostkey.h"
#include "ssh/kex.h"
#include "ssh/messages.h"
#include "ssh/names.h"
#include "ssh/packet.h"
#include "ssh/ssh1.h"
#include "ssh/transport.h"
#include "ssh/userauth.h"
#include "utils/byte_queue.h"
#include "utils/coroutine.h"
#include "utils/secret.h"
#include "utils/timers.h"
#include "utils/wire_reader.h"

class FrontEndServices;
struct DhContext;
struct PromptSet;
struct SshChannel;

enum class ConnState : int { connecting = 0, setting_up = 1, awaiting_pty = 2, session = 3, closed = 4 };

class SshConnection final : public BackendInstance, public SocketOwner {
public:
    SshConnection(FrontEndServices* fe, const SessionConfig& config);
    ~SshConnection() override;

    // SocketOwner.
    void on_log(int type, const NetAddress* address, int port, const char* error, int code) override;
    int on_closing(const char* error, int code, int flag) override;
    int on_receive(int urgency, const char* data, size_t len) override;
    bool reads_urgency() const override { return false; }  // urgent bytes are stream bytes
    void on_sent(size_t buffered) override;

    // Connection and identity.
    NetSocketPtr socket;
    FrontEndServices* fe;
    SessionConfig config;
    std::string host_name;
    int port = 22;
    int version = 0;
    std::string client_version_text, server_version_text;
    ConnState state = ConnState::connecting;
    RemoteBugs server_quirks = 0;
    int exit_code = -1;
    bool closing_expected = false, exit_was_clean = false;
    bool send_ok_flag = false, echoing = false, editing = false;
    int terminal_columns = 80, terminal_rows = 24;
    bool resize_pending = false, eof_pending = false;
    LineDiscipline* line_discipline = nullptr;
    SessionLog* session_log = nullptr;
    std::unique_ptr<KeepaliveTimer> keepalive;
    bool random_opened = false;  // this connection holds a use of the random pool
    std::unique_ptr<AgentClient> agent;  // the local key agent, for logins and forwarding

    // The layers.
    TransportLayer transport;
    KexLayer kex;
    UserAuthLayer auth;
    ConnectionLayer connection;
    Ssh1Layer ssh1{auth.routine.slot};  // SSH-1 runs in the login routine

    // Helpers.
    void event(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void terminal_note(std::string_view text);
};

extern const ProtocolBackend ssh_backend;
// The text after "SSH-2.0-" in our version line.
extern const char ssh_software_version[];
