// SSH-2 channels: the record kept for each open channel and the window
// rules that move data through it.
#pragma once

#include <cstdint>
#include <memory>

#include "utils/byte_queue.h"

class SshConnection;

enum class ChannelKind : int { main_session = 0, x11 = 1, agent = 2, forwarded_port = 3, pending_port = 4 };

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
    uint32_t window_size = 0;  // the window offered with nothing buffered locally
};

// The lowest free number from 256 upwards.
uint32_t allocate_channel_number(SshConnection* ssh);
SshChannel* find_channel(SshConnection* ssh, uint32_t local_id);
void add_channel(SshConnection* ssh, std::unique_ptr<SshChannel> channel);
void remove_channel(SshConnection* ssh, SshChannel* channel);
// Sends queued data within the peer's window; returns the bytes left.
size_t channel_try_send(SshChannel* c);
void channel_try_send_and_unthrottle(SshChannel* c);
// Re-opens our window to target when more than half of it is used.
void channel_set_window(SshChannel* c, uint32_t target);
// Re-opens our window to its size less what the local consumer still
// holds (nothing while the backlog exceeds it).
void channel_window_after_backlog(SshChannel* c, size_t backlog);
void channel_close_local(SshChannel* c);
