// The POSIX event source of the socket layer: waits with poll() on every
// registered socket plus the caller's own descriptors and hands each
// socket's readiness to net_event as the event word WinSock would post.
#pragma once

#include <cstddef>
#include <poll.h>

// Waits at most timeout_ms (-1: no limit). The revents of the extra
// descriptors are filled in. Returns poll()'s result.
int net_poll(int timeout_ms, pollfd* extra, size_t extra_count);
