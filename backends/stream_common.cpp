// Connection set-up, progress lines and the socket-only operations shared
// by the TCP stream backends.
#include "backends/stream_common.h"

#include <cstdio>

#include "config/session_config.h"
#include "net/proxy.h"
#include "utils/frontend_services.h"

namespace {
// Shared by all connections and overwritten by the next failure. It holds a copy because the
// original text belongs to the address or socket, and both may be gone when the caller reads it.
std::string open_error;
}

const char* stream_backend_connect(FrontEndServices* fe, const SessionConfig& config, const char* host, int port,
                                   std::string* canonical_host, int privileged_port, int urgent_inline, int no_delay,
                                   int keepalive, SocketOwner* owner, NetSocketPtr* socket)
{
    const char* family = config.AddressFamily == ADDRTYPE_IPV4   ? " (IPv4)"
                         : config.AddressFamily == ADDRTYPE_IPV6 ? " (IPv6)"
                                                                 : "";
    std::string line = std::string("Looking up host \"") + host + "\"" + family;
    // The front end may be null here, in which case the lookup goes unlogged.
    if (fe)
        fe->log_event(line.c_str());

    // canonical_host must not be null: it is read again for the connection below.
    NetAddressPtr address = proxy_lookup(host, port, canonical_host, config, config.AddressFamily);
    if (const char* err = net_address_error(address.get())) {
        open_error = err;
        return open_error.c_str();
    }
    *socket = proxy_connect(std::move(address), canonical_host->c_str(), port, privileged_port, urgent_inline, no_delay,
                            keepalive, owner, config);
    // The socket object exists even after a failure and carries the error; the caller has to drop
    // it, as StreamBackend::connect does.
    if (const char* err = (*socket)->error_text()) {
        open_error = err;
        return open_error.c_str();
    }
    return nullptr;
}

void stream_backend_log(FrontEndServices* fe, int type, const NetAddress* address, int port, const char* error)
{
    if (!fe)
        return;
    // A note has no use for the address, so it is handled before the address is turned into text.
    if (type == LOG_NOTE) {
        fe->log_event(error ? error : "");
        return;
    }
    std::string text = net_address_text(address, 255);
    char line[600];
    // Every type other than an attempt is logged as a failure.
    if (type == LOG_CONNECT_ATTEMPT)
        std::snprintf(line, sizeof line, "Connecting to %s port %d", text.c_str(), port);
    else
        std::snprintf(line, sizeof line, "Failed to connect to %s: %s", text.c_str(), error ? error : "");
    fe->log_event(line);
}

void StreamBackend::on_log(int type, const NetAddress* address, int port, const char* error, int)
{
    stream_backend_log(fe, type, address, port, error);
}

int StreamBackend::on_closing(const char* error, int, int)
{
    // The text may live in the socket about to be closed.
    bool has_error = error != nullptr;
    std::string text = error ? error : "";
    // Remembered before the reset, so a second call on an already closed connection gives no
    // second exit notice.
    bool was_open = socket != nullptr;
    socket.reset();
    // A connection lost through an error must not read as a clean exit:
    // with exit code 0 the default close-on-exit setting would close the
    // window (exit status 0) before the error could be seen. Report the
    // error first, then the end of the connection.
    if (has_error) {
        // Set before the front end is called, so an exit code asked for during those calls is the
        // error code and not 0.
        lost_with_error = true;
        fe->log_event(text.c_str());
        fatal_connection_error("%s", text.c_str());
    }
    if (was_open)
        fe->remote_exit_notice();
    return 0;
}

const char* StreamBackend::connect(const SessionConfig& config, const char* host, int port, std::string* canonical_host,
                                   int privileged_port, int urgent_inline, int no_delay, int keepalive)
{
    // A local string lets callers pass no canonical_host, while the function below always needs
    // one.
    std::string canonical;
    const char* err = stream_backend_connect(fe, config, host, port, &canonical, privileged_port, urgent_inline,
                                             no_delay, keepalive, this, &socket);
    if (canonical_host)
        *canonical_host = canonical;
    // Later operations test the socket to see whether there is a connection, so a failed one must
    // not stay. The error text survives in open_error.
    if (err)
        socket.reset();
    return err;
}

void StreamBackend::deliver(const char* data, size_t len)
{
    // The return value is the front end's whole backlog: 4096 bytes keep the reading going, 4097
    // pause it. The socket is tested afterwards in case the connection was closed during the call.
    size_t backlog = fe->backend_output(0, data, len);
    if (socket)
        socket->pause_reading(backlog > STREAM_BACKLOG_LIMIT);
}

namespace {
// The cast is valid only for instances of classes derived from StreamBackend.
StreamBackend* stream(BackendInstance* b) { return static_cast<StreamBackend*>(b); }
}  // namespace

void stream_backend_close(std::unique_ptr<BackendInstance>& instance) { instance.reset(); }

size_t stream_backend_send(BackendInstance* b, const char* data, size_t len)
{
    StreamBackend* s = stream(b);
    // Without a socket the bytes are dropped and bufsize keeps its last value.
    if (!s->socket)
        return 0;
    s->bufsize = s->socket->write(data, len);
    return s->bufsize;
}

size_t stream_backend_send_buffer_size(BackendInstance* b) { return stream(b)->bufsize; }
int stream_backend_is_connected(BackendInstance* b) { return stream(b)->socket ? 1 : 0; }
int stream_backend_exit_code(BackendInstance* b)
{
    StreamBackend* s = stream(b);
    // -1 means the session is still running; a code exists only once the socket is gone.
    if (s->socket)
        return -1;
    return s->lost_with_error ? BACKEND_EXIT_ERROR : 0;
}

void stream_backend_output_drained(BackendInstance* b, size_t backlog)
{
    StreamBackend* s = stream(b);
    // The counterpart of deliver: once the front end has worked its backlog down to the limit,
    // reading starts again.
    if (s->socket)
        s->socket->pause_reading(backlog > STREAM_BACKLOG_LIMIT);
}
