// What the TCP stream protocols (Raw, Telnet, Rlogin) do alike: opening
// the connection through the proxy layer, the Event Log lines of its
// progress, the end of the connection, the freeze decision for received
// data, and the backend operations that only look at the socket.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "net/net.h"

class FrontEndServices;
struct SessionConfig;

// Backlog above which a stream backend stops reading.
constexpr size_t STREAM_BACKLOG_LIMIT = 4096;

// Looks the host up (or leaves it to the proxy) and connects with owner.
// Returns none and the socket, or the error text (valid until the next
// call of this function).
const char* stream_backend_connect(FrontEndServices* fe, const SessionConfig& config, const char* host, int port,
                                   std::string* canonical_host, int privileged_port, int urgent_inline, int no_delay,
                                   int keepalive, SocketOwner* owner, NetSocketPtr* socket);
// The Event Log line of a connection attempt or failure.
void stream_backend_log(FrontEndServices* fe, int type, const NetAddress* address, int port, const char* error);

// The instance a stream backend derives from: the front end, the socket
// and the size of its send buffer. Received data is the protocol's own
// business (on_receive); the rest of the socket's reports are handled here.
class StreamBackend : public BackendInstance, public SocketOwner {
public:
    explicit StreamBackend(FrontEndServices* f) : fe(f) {}

    void on_log(int type, const NetAddress* address, int port, const char* error, int) override;
    // Closes the socket, tells the front end and reports any error.
    int on_closing(const char* error, int, int) override;
    void on_sent(size_t buffered) override { bufsize = buffered; }

    // Opens the connection; on failure the socket is none and the error
    // text is returned. *canonical_host (if given) is set either way.
    const char* connect(const SessionConfig& config, const char* host, int port, std::string* canonical_host,
                        int privileged_port, int urgent_inline, int no_delay, int keepalive);
    // Hands received bytes to the front end and stops reading while it
    // holds too many.
    void deliver(const char* data, size_t len);
    void write(const char* data, size_t len)
    {
        if (socket)
            bufsize = socket->write(data, len);
    }
    // What on_receive returns: 1 while the socket is still open.
    int still_open() const { return socket ? 1 : 0; }

    FrontEndServices* fe;
    NetSocketPtr socket;
    size_t bufsize = 0;
    // The connection ended with an error (exit code BACKEND_EXIT_ERROR).
    bool lost_with_error = false;
};

// Backend operations that are the same for every StreamBackend.
void stream_backend_close(std::unique_ptr<BackendInstance>& instance);
// Sends the bytes unchanged.
size_t stream_backend_send(BackendInstance* b, const char* data, size_t len);
size_t stream_backend_send_buffer_size(BackendInstance* b);
int stream_backend_is_connected(BackendInstance* b);
int stream_backend_exit_code(BackendInstance* b);
void stream_backend_output_drained(BackendInstance* b, size_t backlog);
