// The SSH transport (ssh/transport.cpp): the version exchange, received
// bytes to packets to their handlers or the routine waiting for them,
// sending with deferral and queueing, flow control, and the ways a
// connection ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "ssh/packet.h"
#include "utils/coroutine.h"

class SshConnection;
using SshHandler = void (*)(SshConnection* ssh, SshPacket* pkt);

// Where the version exchange stands: looking for "SSH-" at a line start
// (so many of its first letters matched), inside the version line, skipping
// a line that is not it, or done.
enum class VersionScan : int { line_start, matched_s, matched_ss, matched_ssh, in_line, skipping, done };

// The transport's state: the version exchange, both packet coders and
// their keys, the handlers by message type, and the flow of packets.
struct TransportLayer {
    std::string version_line;
    VersionScan version_state = VersionScan::line_start;
    std::unique_ptr<CipherContext> out_cipher_ctx, in_cipher_ctx;
    std::unique_ptr<MacContext> out_mac_ctx, in_mac_ctx;
    std::unique_ptr<CompressorContext> out_comp_ctx, in_comp_ctx;
    // A delayed method agreed for a direction, until authentication ends.
    const CompressorAlg* out_comp_waiting = nullptr;
    const CompressorAlg* in_comp_waiting = nullptr;
    bool authenticated = false;
    // A login request is out while delayed compression waits; what else
    // we send meanwhile is held until its answer.
    bool login_answer_pending = false;
    std::vector<SshPacketPtr> held;
    Ssh2PacketReader reader;
    Ssh2PacketWriter writer;
    SshHandler dispatch[256] = {};
    bool initial_phase_done = false;  // the first exchange is over; login runs
    std::vector<uint8_t> deferred;    // encoded packets to write as one batch
    size_t deferred_bytes = 0;
    std::vector<SshPacketPtr> queue;  // held while an exchange runs
    size_t queue_bytes = 0;
    bool queueing = false;
    bool frozen = false;
    std::vector<uint8_t> queued_input;  // received bytes not yet processed
    size_t queued_pos = 0;
    bool receiving = false;  // inside the receive loop
    unsigned name_context = 0;
};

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

// One server quirk row.
RemoteBugs ssh_detect_quirks(const SessionConfig& config, const char* software_version,
                             std::vector<std::string>* log_lines);

// A version line longer than this (CR LF included) is refused.
constexpr size_t SSH_MAX_VERSION_LINE = 255;
// Socket back-pressure threshold.
constexpr size_t SSH_MAX_BACKLOG = 32768;
// What may wait for a key exchange to end. Our traffic meanwhile is a few
// control messages, keystrokes and channel data within the server's
// window (2 MB at the most common servers); beyond these a server is
// stalling the exchange or making us answer request after request, and
// the connection ends rather than the queue growing without bound.
constexpr size_t SSH_KEX_QUEUE_MAX_PACKETS = 4096;
constexpr size_t SSH_KEX_QUEUE_MAX_BYTES = 32u << 20;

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
void ssh_end_connection(SshConnection* ssh, const char* local_text, const char* wire_text, int reason, bool clean);
void ssh_close_connection(SshConnection* ssh, bool notify);
bool ssh_closed(const SshConnection* ssh);
void ssh_pause_reading(SshConnection* ssh, bool on);
// Writes encoded packets to the socket (raw-logged), throttling when the
// socket holds too much.
void ssh_write_raw(SshConnection* ssh, const uint8_t* data, size_t len);
void ssh_throttle_everything(SshConnection* ssh, bool on, size_t size);
void ssh2_send_packet(SshConnection* ssh, SshPacketPtr pkt);
void ssh2_send_now(SshConnection* ssh, SshPacketPtr pkt);
void ssh2_defer_packet(SshConnection* ssh, SshPacketPtr pkt, bool no_ignore);
void ssh2_flush_deferred(SshConnection* ssh);
void ssh2_send_with_padding(SshConnection* ssh, SshPacketPtr pkt);
void ssh2_release_queue(SshConnection* ssh);
// Puts alg in force for one direction (outgoing or not) with a fresh
// stream, or, for a delayed method before authentication has succeeded,
// holds it until then.
void ssh2_set_compression(SshConnection* ssh, bool outgoing, const CompressorAlg* alg);
// Feeds received bytes (or queued ones when bytes is none) to the protocol.
void ssh_receive_data(SshConnection* ssh, const char* data, size_t len);
void ssh_process_queued_input(SshConnection* ssh);
// Continues the key exchange after the user answered its question.
void ssh_answer_arrived(SshConnection* ssh, int answer);
void ssh_enter_session(SshConnection* ssh);

// The version line we send for a server's line (without line end), or an
// error text. Exposed for tests.
struct VersionChoice {
    int version = 0;
    std::string our_line;  // with its line end
    const char* error = nullptr;
};
VersionChoice ssh_choose_version(const std::string& server_line, int ssh_prot);
