// Channels: the record kept for each open channel, the window rules that
// move data through it, and the seam every channel other than the main
// session plugs into (ChannelEnd). SSH-1 channels (ssh/ssh1_channels.cpp)
// share the table and the seam; the operations below send their messages
// when the connection runs SSH-1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/byte_queue.h"

class SshConnection;
class WireReader;
struct SshChannel;

enum class ChannelKind : int { main_session = 0, x11 = 1, agent = 2, forwarded_port = 3, pending_port = 4 };

// The local end of a channel that is not the main session: a forwarded
// socket, an X11 connection, the agent. The channel owns it; the layer
// calls it as the server's messages arrive.
class ChannelEnd {
public:
    virtual ~ChannelEnd() = default;
    // Bytes from the server. Returns the bytes still buffered locally: the
    // channel's window is re-opened by what is left of it.
    virtual size_t data(const char* p, size_t n) = 0;
    // The server sent EOF.
    virtual void eof();
    // Our queued output to the server has drained: the local side may
    // read again.
    virtual void unthrottle() {}
    // For channels we opened: the server's answer.
    virtual void open_confirmed() {}
    virtual void open_refused(const std::string& why) { (void)why; }
    // The channel is being freed (the server's CLOSE, or the connection's
    // end): drop every link; no call follows.
    virtual void gone() {}

    SshChannel* channel = nullptr;  // set when the channel takes this end
};

struct SshChannel {
    SshConnection* ssh = nullptr;
    uint32_t local_id = 0;
    uint32_t remote_id = 0;
    ChannelKind kind = ChannelKind::main_session;
    bool half_open = true;
    bool closing = false;  // we have sent CLOSE (or owe it once confirmed)
    bool eof_received = false;
    bool eof_after_data = false;  // our EOF waits for output_queue to drain
    ByteQueue output_queue;
    uint32_t remote_window = 0;
    uint32_t remote_max_packet = 0;
    uint32_t local_window = 0;
    uint32_t window_size = 0;         // the window offered with nothing buffered locally
    std::unique_ptr<ChannelEnd> end;  // none for the main session
    // SSH-1: the close messages sent and received (SSH1_SENT_CLOSE...),
    // and whether this channel's local end holds the connection paused.
    uint8_t ssh1_closes = 0;
    bool ssh1_throttled = false;
};

// The lowest free number from 256 upwards.
uint32_t allocate_channel_number(SshConnection* ssh);
SshChannel* find_channel(SshConnection* ssh, uint32_t local_id);
void add_channel(SshConnection* ssh, std::unique_ptr<SshChannel> channel);
void remove_channel(SshConnection* ssh, SshChannel* channel);
// Sends queued data within the peer's window; returns the bytes left.
size_t channel_try_send(SshChannel* c);
// channel_try_send, and the channel's end is told when nothing is left.
void channel_try_send_and_unthrottle(SshChannel* c);
// Re-opens our window to target when more than half of it is used.
void channel_set_window(SshChannel* c, uint32_t target);
// Re-opens our window to its size less what the local consumer still
// holds (nothing while the backlog exceeds it).
void channel_window_after_backlog(SshChannel* c, size_t backlog);
void channel_close_local(SshChannel* c);
// The server refused our open: the channel goes, its end hears why.
void channel_open_refused(SshChannel* c, const std::string& why);

// What a ChannelEnd calls. Queues the bytes and sends what the window
// allows; returns the bytes still queued.
size_t channel_write(SshChannel* c, const char* p, size_t n);
// Our EOF, sent once the queued bytes have gone.
void channel_write_eof(SshChannel* c);
// Opens a channel of the given type (type-specific fields in extra, in
// wire form), half-open until the server answers end's open_confirmed or
// open_refused. None when the connection is closed.
SshChannel* channel_open_outgoing(SshConnection* ssh, const char* type, ChannelKind kind,
                                  std::unique_ptr<ChannelEnd> end, const std::string& extra);

// Ends waiting without a channel belong to the connection meanwhile.
// take_unattached hands one back (none if it is not there); an end that
// drops itself lets the returned pointer go out of scope and touches
// nothing more.
ChannelEnd* keep_unattached(SshConnection* ssh, std::unique_ptr<ChannelEnd> end);
std::unique_ptr<ChannelEnd> take_unattached(SshConnection* ssh, ChannelEnd* end);

// Channels the server opens (ssh/channel_open.cpp): one handler per type.
// r stands at the type-specific fields; c is the new channel (its numbers
// and windows set, not yet in the table). A handler returns the channel's
// end, or none with *refusal set to refuse the open.
using ChannelOpenHandler = std::unique_ptr<ChannelEnd> (*)(SshConnection* ssh, SshChannel* c, WireReader& r,
                                                           std::string* refusal);
struct ChannelOpenType {
    const char* name;
    ChannelOpenHandler handler;
};
// The handler for a type, or none for a type we do not accept.
ChannelOpenHandler channel_open_handler(std::string_view type);
