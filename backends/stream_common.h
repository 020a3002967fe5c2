// What the TCP stream protocols (Raw, Telnet, Rlogin) do alike: opening
// the connection through the proxy layer, the Event Log lines of its
// progress, and the freeze decision for received data.
#pragma once

#include <string>

#include "net/net.h"

class FrontEndServices;
struct SessionConfig;

// Backlog above which a stream backend stops reading.
constexpr size_t STREAM_BACKLOG_LIMIT = 4096;

// Looks the host up (or leaves it to the proxy) and connects with owner.
// Returns none and the socket, or the error text (valid until the next
// call of this function).
const char* stream_backend_connect(FrontEndServices* fe, const SessionConfig& config, const char* host, int port,
                                   std::string* canonical_host, int privileged_port, int urgent_inline,
                                   int no_delay, int keepalive, SocketOwner* owner, NetSocketPtr* socket);
// The Event Log line of a connection attempt or failure.
void stream_backend_log(FrontEndServices* fe, int type, const NetAddress* address, int port, const char* error);
