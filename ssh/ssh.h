// The SSH backend: one SshConnection per session, carrying the transport
// (version exchange, binary packets, dispatch, sending and flow control),
// the key exchange, user authentication and the connection layer.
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

// RemoteBugs bits.
enum : unsigned {
    bug_ssh1_ignore = 1,
    bug_ssh2_hmac = 2,
    bug_ssh1_plain_password = 4,
    bug_ssh1_rsa = 8,
    bug_ssh2_rsa_padding = 16,
    bug_ssh2_derive_key = 32,
    bug_ssh2_rekey = 64,
    bug_ssh2_pk_session_id = 128,
};
using RemoteBugs = unsigned;

// A version line longer than this (CR LF included) is refused.
constexpr size_t SSH_MAX_VERSION_LINE = 255;
// Socket back-pressure threshold.
constexpr size_t SSH_MAX_BACKLOG = 32768;
// Channel window and packet size we offer.
constexpr uint32_t SSH_CHANNEL_WINDOW = 16384;
constexpr uint32_t SSH_CHANNEL_MAX_PACKET = 16384;
// Banners stop growing beyond this.
constexpr size_t SSH_BANNER_LIMIT = 131072;

// One server quirk row.
RemoteBugs ssh_detect_quirks(const SessionConfig& config, const char* software_version,
                             std::vector<std::string>* log_lines);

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

// Transport operations (ssh/transport.cpp).
void ssh_fatal(SshConnection* ssh, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the connection for a peer that broke the protocol: a DISCONNECT
// with reason SSH2_DISCONNECT_PROTOCOL_ERROR carrying text, then the error.
void ssh_protocol_error(SshConnection* ssh, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Whether trailing bytes after a message's fields are tolerated: where
// the protocol leaves room for them (extension fields, request-specific
// data) or servers are known to send them.
enum class Trailing { forbidden, allowed };
// True when r, the reader over pkt's body, took every field of the message
// (and left nothing over where trailing bytes are forbidden). Otherwise the
// message was malformed: the connection ends with a protocol error, text
// or "Malformed <message name> from server", and the handler must stop.
bool ssh2_message_read(SshConnection* ssh, const SshPacket& pkt, const WireReader& r,
                       Trailing trailing = Trailing::forbidden, const char* text = nullptr);
void ssh_end_connection(SshConnection* ssh, const char* local_text, const char* wire_text, int reason,
                        bool clean);
void ssh_close_connection(SshConnection* ssh, bool notify);
bool ssh_closed(const SshConnection* ssh);
void ssh_pause_reading(SshConnection* ssh, bool on);
void ssh_throttle_everything(SshConnection* ssh, bool on, size_t size);
void ssh2_send_packet(SshConnection* ssh, SshPacketPtr pkt);
void ssh2_send_now(SshConnection* ssh, SshPacketPtr pkt);
void ssh2_defer_packet(SshConnection* ssh, SshPacketPtr pkt, bool no_ignore);
void ssh2_flush_deferred(SshConnection* ssh);
void ssh2_send_with_padding(SshConnection* ssh, SshPacketPtr pkt);
void ssh2_release_queue(SshConnection* ssh);
// Feeds received bytes (or queued ones when bytes is none) to the protocol.
void ssh_receive_data(SshConnection* ssh, const char* data, size_t len);
void ssh_process_queued_input(SshConnection* ssh);
// Continues the key exchange after the user answered its question.
void ssh_answer_arrived(SshConnection* ssh, int answer);
void ssh_enter_session(SshConnection* ssh);

// Key exchange (ssh/kex.cpp).
CoTask ssh2_kex_routine(SshConnection* ssh);
// A packet of the transport layer's range (or any before the first
// exchange ends): to the running exchange, or a server's KEXINIT starting
// the next.
void ssh2_kex_take_packet(SshConnection* ssh, SshPacket* pkt);
// The first exchange is over: the routine waits for the next.
bool ssh2_kex_resident(const SshConnection* ssh);
// Starts a re-exchange for reason when none runs (and the server can).
void ssh2_request_rekey(SshConnection* ssh, const char* reason);
void ssh2_kex_reconfigure(SshConnection* ssh, const SessionConfig& old_config, const SessionConfig& new_config);
void ssh2_rekey_timer(void* context, int32_t due);

// Login and session (ssh/userauth.cpp, ssh/channels.cpp).
CoTask ssh2_login_and_session(SshConnection* ssh);
CoTask ssh2_userauth(SshConnection* ssh);
CoTask ssh2_connection_setup(SshConnection* ssh);
void ssh2_install_channel_handlers(SshConnection* ssh);
// User input while the session runs.
void ssh2_session_input(SshConnection* ssh, const char* data, size_t len);
size_t ssh2_main_channel_buffered(SshConnection* ssh);
void ssh2_channel_request_simple(SshConnection* ssh, const char* request, const uint32_t* values, size_t count,
                                 const char* string_arg);
void ssh2_send_channel_eof(SshConnection* ssh);
void ssh2_main_channel_set_window(SshConnection* ssh, size_t backlog);
void ssh2_free_channels(SshConnection* ssh);

// Terminal modes (ssh/ttymodes.cpp): the encoded mode string of pty-req.
std::string ssh_encode_terminal_modes(const SessionConfig& config, FrontEndServices* fe, uint32_t ispeed,
                                      uint32_t ospeed);

// The version line we send for a server's line (without line end), or an
// error text. Exposed for tests.
struct VersionChoice {
    int version = 0;
    std::string our_line;  // with its line end
    const char* error = nullptr;
};
VersionChoice ssh_choose_version(const std::string& server_line, int ssh_prot);

extern const ProtocolBackend ssh_backend;
// The text after "SSH-2.0-" in our version line.
extern const char ssh_software_version[];
