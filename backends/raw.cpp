// The Raw protocol: bytes pass unchanged in both directions.
#include <string>

#include "backends/backend.h"
#include "backends/stream_common.h"
#include "config/session_config.h"
#include "utils/frontend_services.h"

namespace {

class RawBackend final : public BackendInstance, public SocketOwner {
public:
    explicit RawBackend(FrontEndServices* f) : fe(f) {}

    void on_log(int type, const NetAddress* address, int port, const char* error, int) override
    {
        stream_backend_log(fe, type, address, port, error);
    }
    int on_closing(const char* error, int, int) override
    {
        // The text may live in the socket about to be closed.
        bool has_error = error != nullptr;
        std::string text = error ? error : "";
        if (socket) {
            socket.reset();
            fe->remote_exit_notice();
        }
        if (has_error) {
            fe->log_event(text.c_str());
            fatal_connection_error("%s", text.c_str());
        }
        return 0;
    }
    int on_receive(int, const char* data, size_t len) override
    {
        // Urgent data is treated as ordinary data.
        size_t backlog = fe->backend_output(0, data, len);
        if (socket)
            socket->pause_reading(backlog > STREAM_BACKLOG_LIMIT);
        return socket ? 1 : 0;
    }
    void on_sent(size_t buffered) override { bufsize = buffered; }

    FrontEndServices* fe;
    NetSocketPtr socket;
    size_t bufsize = 0;
};

RawBackend* raw(BackendInstance* b) { return static_cast<RawBackend*>(b); }

const char* raw_open(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                     const SessionConfig& config, const char* host, int port, std::string* canonical_host,
                     int no_delay, int keepalive)
{
    FrontEndServices* fe = frontend ? frontend : frontend_services();
    auto b = std::make_unique<RawBackend>(fe);
    RawBackend* r = b.get();
    *instance = std::move(b);
    if (port < 0)
        port = 23;
    std::string canonical;
    const char* err = stream_backend_connect(fe, config, host, port, &canonical, 0, 1, no_delay, keepalive, r,
                                             &r->socket);
    if (canonical_host)
        *canonical_host = canonical;
    if (err)
        r->socket.reset();
    return err;
}

void raw_close(std::unique_ptr<BackendInstance>& instance)
{
    instance.reset();
}

void raw_reconfigure(BackendInstance*, const SessionConfig&) {}

size_t raw_send(BackendInstance* b, const char* data, size_t len)
{
    RawBackend* r = raw(b);
    if (!r->socket)
        return 0;
    r->bufsize = r->socket->write(data, len);
    return r->bufsize;
}

size_t raw_send_buffer_size(BackendInstance* b) { return raw(b)->bufsize; }
void raw_resize(BackendInstance*, int, int) {}
void raw_special(BackendInstance*, int) {}
const SpecialEntry* raw_list_specials(BackendInstance*) { return nullptr; }
int raw_is_connected(BackendInstance* b) { return raw(b)->socket ? 1 : 0; }
int raw_exit_code(BackendInstance* b) { return raw(b)->socket ? -1 : 0; }
int raw_send_ok(BackendInstance*) { return 1; }
// Raw asks for local echo and line editing whenever those are automatic.
int raw_line_option(BackendInstance*, int) { return 1; }
void raw_attach_line_discipline(BackendInstance*, LineDiscipline*) {}
void raw_attach_log(BackendInstance*, SessionLog*) {}

void raw_output_drained(BackendInstance* b, size_t backlog)
{
    RawBackend* r = raw(b);
    if (r->socket)
        r->socket->pause_reading(backlog > STREAM_BACKLOG_LIMIT);
}

int raw_config_info(BackendInstance*) { return 0; }

}  // namespace

const ProtocolBackend raw_backend = {
    raw_open,
    raw_close,
    raw_reconfigure,
    raw_send,
    raw_send_buffer_size,
    raw_resize,
    raw_special,
    raw_list_specials,
    raw_is_connected,
    raw_exit_code,
    raw_send_ok,
    raw_line_option,
    raw_attach_line_discipline,
    raw_attach_log,
    raw_output_drained,
    raw_config_info,
    1,
};
