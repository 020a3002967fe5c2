// SSH-1 (ssh/ssh1.cpp, ssh/ssh1_packet.cpp, ssh/ssh1_channels.cpp): the
// packet layer with its CRC-32, the compensation attack detector and
// compression, the handshake (server and host keys, session key, cipher),
// authentication (RSA through the agent and from the SSH-1 key file, TIS
// and CryptoCard challenges, password with camouflage) and the session
// (forwardings, X11, the agent, pty, shell or command, exit status). The
// routine runs in auth.routine, so it shares the prompt machinery with
// SSH-2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/crc32.h"
#include "crypto/zlib.h"
#include "utils/coroutine.h"

class SshConnection;
struct SshPacket;
using SshPacketPtr = std::unique_ptr<SshPacket>;

// SSH-1 message numbers.
enum : int {
    SSH1_MSG_DISCONNECT = 1,
    SSH1_SMSG_PUBLIC_KEY = 2,
    SSH1_CMSG_SESSION_KEY = 3,
    SSH1_CMSG_USER = 4,
    SSH1_CMSG_AUTH_RSA = 6,
    SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
    SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
    SSH1_CMSG_AUTH_PASSWORD = 9,
    SSH1_CMSG_REQUEST_PTY = 10,
    SSH1_CMSG_WINDOW_SIZE = 11,
    SSH1_CMSG_EXEC_SHELL = 12,
    SSH1_CMSG_EXEC_CMD = 13,
    SSH1_SMSG_SUCCESS = 14,
    SSH1_SMSG_FAILURE = 15,
    SSH1_CMSG_STDIN_DATA = 16,
    SSH1_SMSG_STDOUT_DATA = 17,
    SSH1_SMSG_STDERR_DATA = 18,
    SSH1_CMSG_EOF = 19,
    SSH1_SMSG_EXIT_STATUS = 20,
    SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
    SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
    SSH1_MSG_CHANNEL_DATA = 23,
    SSH1_MSG_CHANNEL_CLOSE = 24,
    SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
    SSH1_SMSG_X11_OPEN = 27,
    SSH1_CMSG_PORT_FORWARD_REQUEST = 28,
    SSH1_MSG_PORT_OPEN = 29,
    SSH1_CMSG_AGENT_REQUEST_FORWARDING = 30,
    SSH1_SMSG_AGENT_OPEN = 31,
    SSH1_MSG_IGNORE = 32,
    SSH1_CMSG_EXIT_CONFIRMATION = 33,
    SSH1_CMSG_X11_REQUEST_FORWARDING = 34,
    SSH1_MSG_DEBUG = 36,
    SSH1_CMSG_REQUEST_COMPRESSION = 37,
    SSH1_CMSG_AUTH_TIS = 39,
    SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
    SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
    SSH1_CMSG_AUTH_CCARD = 70,
    SSH1_SMSG_AUTH_CCARD_CHALLENGE = 71,
    SSH1_CMSG_AUTH_CCARD_RESPONSE = 72,
};

// The largest length field accepted (type, payload and CRC): the limit
// SSH-1 implementations have always kept to. It is checked before the
// packet's buffer is sized.
constexpr uint32_t SSH1_MAX_PACKET_LENGTH = 256 * 1024;
// Terminal output pieces of user input are sent in.
constexpr size_t SSH1_STDIN_PIECE = 512;

// Received bytes to packets: length, padding, attack detection,
// decryption and CRC.
class Ssh1PacketReader {
public:
    // Consumes bytes from data; returns the bytes used. A finished packet
    // (type, then the payload from body) is left in *out; on a fatal
    // error *error is set.
    size_t feed(const uint8_t* data, size_t len, SshPacketPtr* out, const char** error);

    const Ssh1CipherAlg* cipher = nullptr;
    Ssh1CipherContext* cipher_ctx = nullptr;
    AttackDetector* detector = nullptr;
    // Once compression started: the type and payload are inflated after
    // the CRC check, to at most SSH1_MAX_PACKET_LENGTH bytes.
    ZlibDecoder* decoder = nullptr;

private:
    SecretBytes inflated_;
    uint8_t head_[4] = {};
    size_t head_have_ = 0;
    std::vector<uint8_t> buf_;
    size_t have_ = 0;
};

// Outgoing packets: a packet from ssh1_new_packet, encoded in place;
// returns where the bytes to write start and how many there are.
struct Ssh1PacketWriter {
    const Ssh1CipherAlg* cipher = nullptr;
    Ssh1CipherContext* cipher_ctx = nullptr;
    // Once compression started: the type and payload are deflated first.
    ZlibCompressor* compressor = nullptr;
    std::pair<size_t, size_t> encode(SshPacket& pkt);

private:
    SecretBytes compressed_;
};

// A new outgoing SSH-1 packet: 12 bytes of head room for the length and
// padding, then the type; the writers append the payload.
SshPacketPtr ssh1_new_packet(int type);

struct Ssh1Layer {
    explicit Ssh1Layer(CoSlot& slot) : answers(slot) {}

    Ssh1PacketReader reader;
    Ssh1PacketWriter writer;
    std::unique_ptr<Ssh1CipherContext> cipher_ctx;
    AttackDetector detector;
    // One zlib stream each way from the compression request's SUCCESS on.
    std::unique_ptr<ZlibCompressor> compressor;
    std::unique_ptr<ZlibDecoder> decoder;
    uint8_t session_id[16] = {};
    std::vector<uint8_t> deferred;  // packets written together
    // The user's answers to host-key and cipher questions.
    CoInput<int> answers;
    bool stdout_throttling = false;
    int throttle_count = 0;
};

// Installs SSH-1 after the version exchange chose it: the dispatch table
// and the login routine (in auth.routine), which waits for the server's
// keys.
void ssh1_start(SshConnection* ssh);
// A packet read: to its handler, else to the routine.
void ssh1_protocol(SshConnection* ssh, SshPacket* pkt);
// Where a packet's session data starts in its body (what the packet log
// may leave out), or -1 for other packets.
int ssh1_session_data_offset(int type);
void ssh1_send_packet(SshConnection* ssh, SshPacketPtr pkt);
void ssh1_defer_packet(SshConnection* ssh, SshPacketPtr pkt);
void ssh1_flush_deferred(SshConnection* ssh);
// Backend operations once SSH-1 runs.
void ssh1_session_input(SshConnection* ssh, const char* data, size_t len);
void ssh1_send_window_size(SshConnection* ssh);
void ssh1_send_eof(SshConnection* ssh);
void ssh1_output_drained(SshConnection* ssh, size_t backlog);
// The socket is paused while any local consumer (the terminal, a channel's
// end) holds too much: a count of them.
void ssh1_throttle(SshConnection* ssh, bool more);

// SSH-1 channels (ssh/ssh1_channels.cpp), in the shared channel table.
struct SshChannel;
enum : uint8_t {
    SSH1_SENT_CLOSE = 1,
    SSH1_SENT_CLOSE_CONFIRMATION = 2,
    SSH1_GOT_CLOSE = 4,
    SSH1_GOT_CLOSE_CONFIRMATION = 8
};
// The channel messages' handlers and the server's opens (ports, X11 and
// the agent, each refused unless asked for).
void ssh1_install_channel_handlers(SshConnection* ssh);
// What the shared channel operations do over SSH-1: data goes out at once
// (nothing stays queued); a local end that drained below the limit lets
// the connection read again; our CLOSE, once.
size_t ssh1_channel_send(SshChannel* c);
void ssh1_channel_backlog(SshChannel* c, size_t backlog);
void ssh1_channel_send_close(SshChannel* c);
// SSH1_MSG_PORT_OPEN for our channel to the host and port at the start
// of extra (a "direct-tcpip" open's fields).
SshPacketPtr ssh1_port_open_packet(uint32_t local_id, const std::string& extra);
