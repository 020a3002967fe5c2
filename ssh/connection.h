// The SSH-2 connection layer: channels (ssh/channel.h), the main
// session's set-up, and the terminal modes of its pty request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "ssh/channel.h"
#include "ssh/forwarding.h"
#include "ssh/x11.h"
#include "utils/coroutine.h"

class FrontEndServices;
class SshConnection;
struct SshPacket;
class WireReader;

// Channel window and packet size we offer. A window of one packet leaves
// the server idle while each adjustment travels, so we offer several
// megabytes; servers old enough to carry SSH-2 quirks get the small fixed
// window and packet they were known to work with.
constexpr uint32_t SSH_CHANNEL_WINDOW = 16384;
constexpr uint32_t SSH_CHANNEL_MAX_PACKET = 16384;
constexpr uint32_t SSH_CHANNEL_BIG_WINDOW = 4u << 20;
constexpr uint32_t SSH_CHANNEL_BIG_MAX_PACKET = 32768;

// The connection layer's state: the open channels and flow control.
struct ConnectionLayer {
    std::vector<std::unique_ptr<SshChannel>> channels;  // sorted by local id
    SshChannel* main_channel = nullptr;
    bool nc_mode = false;  // the main channel is a direct connection
    bool all_throttled = false;
    size_t overall_buffer_size = 0;
    bool x11_enabled = false, agent_forwarding_enabled = false;
    // Ends with no channel: local connections still negotiating one, and
    // sockets still sending what a closed channel left them.
    std::vector<std::unique_ptr<ChannelEnd>> unattached;
    // Our global requests waiting for their answers, in order.
    std::deque<std::function<void(SshConnection*, bool success)>> global_replies;
    ForwardingsPtr forwardings;  // from the first set-up on
    // With X11 forwarding on: the fake and real authentication, and the
    // display each X11 channel reaches.
    std::unique_ptr<X11Auth> x11_auth;
    X11Display x11_display;
};

// The connection layer (ssh/channels.cpp): the session channel's set-up
// routine, the handlers of channel messages, and input and window control.
CoTask ssh2_connection_setup(SshConnection* ssh);
void ssh2_install_channel_handlers(SshConnection* ssh);
// User input while the session runs.
void ssh2_session_input(SshConnection* ssh, const char* data, size_t len);
size_t ssh2_main_channel_buffered(SshConnection* ssh);
void ssh2_channel_request_simple(SshConnection* ssh, const char* request, const uint32_t* values, size_t count,
                                 const char* string_arg);
void ssh2_send_channel_eof(SshConnection* ssh);
void ssh2_main_channel_set_window(SshConnection* ssh, size_t backlog);
// Every channel's end is told the connection is gone (the channels stay
// until freed).
void ssh2_close_channel_ends(SshConnection* ssh);
void ssh2_free_channels(SshConnection* ssh);
// Waits for the reply to one of our channel requests: 1 success, 0
// failure, -1 when the connection has ended (any other message ends it
// with "Unexpected response to REQUEST", as does a malformed reply).
CoTask ssh2_await_channel_reply(SshConnection* ssh, const char* request);

// Agent forwarding (ssh/agent_forward.cpp): asks for it on the main
// channel when configured and the agent runs. 0 when the connection ended.
CoTask ssh2_request_agent_forwarding(SshConnection* ssh);
// The server opens an agent channel: refused unless forwarding was granted.
std::unique_ptr<ChannelEnd> agent_channel_open(SshConnection* ssh, SshChannel* c, WireReader& r, std::string* refusal);

// X11 forwarding (ssh/x11_forward.cpp): asks for it on the main channel;
// 0 when the connection has ended.
CoTask ssh2_request_x11(SshConnection* ssh);
// The server's "x11" channel: a connection to the local display, or none
// with *refusal set.
std::unique_ptr<ChannelEnd> ssh2_open_x11(SshConnection* ssh, SshChannel* c, WireReader& r, std::string* refusal);
// The parts both versions share: the display and the fake cookie (none,
// logged, without a usable display); the cookie's name and hex data as
// two strings of a request; the granted request kept; an X11 channel to
// the display for a client at peer (port -1 when unknown).
struct X11Request {
    X11Display display;
    std::unique_ptr<X11Auth> auth;
};
std::optional<X11Request> x11_prepare_request(SshConnection* ssh);
void x11_put_fake_auth(SshPacket* pkt, const X11Auth& auth);
void x11_enable(SshConnection* ssh, X11Request req);
std::unique_ptr<ChannelEnd> x11_open_channel(SshConnection* ssh, SshChannel* c, X11Peer peer, std::string* refusal);

// Terminal modes (ssh/ttymodes.cpp): the encoded modes of a pty request.
// SSH-2 gives every value 32 bits; SSH-1 one byte, and its speeds have
// their own opcodes.
enum class TtyModeForm { ssh2, ssh1 };
std::string ssh_encode_terminal_modes(const SessionConfig& config, FrontEndServices* fe, uint32_t ispeed,
                                      uint32_t ospeed, TtyModeForm form = TtyModeForm::ssh2);
// TerminalSpeed ("output,input"); a missing number keeps its default.
void ssh_parse_speeds(const char* text, uint32_t* ospeed, uint32_t* ispeed);
