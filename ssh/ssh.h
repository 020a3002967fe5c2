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
#include "ssh/messages.h"
#include "ssh/names.h"
#include "ssh/packet.h"
#include "ssh/hostkey.h"
#include "ssh/kex.h"
#include "ssh/transport.h"
#include "ssh/userauth.h"
#include "ssh/connection.h"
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

class SshConnection;
using SshHandler = void (*)(SshConnection* ssh, SshPacket* pkt);

class SshConnection final : public BackendInstance, public SocketOwner {
public:
    SshConnection(FrontEndServices* fe, const SessionConfig& config);
    ~SshConnection() override;

    // SocketOwner.
    void on_log(int type, const NetAddress* address, int port, const char* error, int code) override;
    int on_closing(const char* error, int code, int flag) override;
    int on_receive(int urgency, const char* data, size_t len) override;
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

    // Version exchange.
    std::string version_line;
    VersionScan version_state = VersionScan::line_start;

    // SSH-2 transport state.
    std::unique_ptr<CipherContext> out_cipher_ctx, in_cipher_ctx;
    std::unique_ptr<MacContext> out_mac_ctx, in_mac_ctx;
    Ssh2PacketReader reader;
    Ssh2PacketWriter writer;
    const KexMethod* kex_alg = nullptr;
    const HostKeyAlg* hostkey_alg = nullptr;
    uint8_t session_id[64] = {};
    size_t session_id_len = 0;
    std::string server_sig_algs;  // from the server's ext-info

    // Packet flow.
    SshHandler dispatch[256] = {};
    bool initial_phase_done = false;
    std::vector<uint8_t> deferred;
    size_t deferred_bytes = 0;
    std::vector<SshPacketPtr> queue;
    bool queueing = false;
    bool frozen = false;
    std::vector<uint8_t> queued_input;  // received bytes not yet processed
    size_t queued_pos = 0;
    bool receiving = false;             // inside the receive loop
    unsigned name_context = 0;
    ByteQueue banner;

    // Channels.
    std::vector<std::unique_ptr<SshChannel>> channels;  // sorted by local id
    SshChannel* main_channel = nullptr;
    bool nc_mode = false;
    bool all_throttled = false;
    size_t overall_buffer_size = 0;
    bool x11_enabled = false, agent_forwarding_enabled = false;

    // Rekeying.
    uint64_t incoming_data_size = 0, outgoing_data_size = 0, max_data_size = 0;
    bool kex_in_progress = false;
    int32_t next_rekey = 0, last_rekey = 0;
    std::string deferred_rekey_reason;

    // The key exchange routine: the packets of an exchange, what starts
    // the next one, and the user's answers to its questions (while one is
    // open, a packet is an error with the text given).
    CoRoutine kex_routine;
    CoInput<SshPacket*> kex_packets{kex_routine.slot};
    CoInput<KexTrigger> kex_trigger{kex_routine.slot};
    CoInput<int> kex_answers{kex_routine.slot};
    const char* kex_unexpected_text = nullptr;
    // Login, then the session set-up: packets, and keystrokes for prompts.
    CoRoutine login_routine;
    CoInput<SshPacket*> login_packets{login_routine.slot};
    CoInput<std::string_view> login_keys{login_routine.slot};

    // Helpers.
    void event(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void terminal_note(std::string_view text);
};

extern const ProtocolBackend ssh_backend;
// The text after "SSH-2.0-" in our version line.
extern const char ssh_software_version[];
