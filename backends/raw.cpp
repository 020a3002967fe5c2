// The Raw protocol: bytes pass unchanged in both directions.
#include <string>

#include "backends/backend.h"
#include "backends/stream_common.h"
#include "config/session_config.h"
#include "utils/frontend_services.h"

namespace {

class RawBackend final : public StreamBackend {
public:
    explicit RawBackend(FrontEndServices* f) : StreamBackend(f) {}

    int on_receive(int, const char* data, size_t len) override
    {
        // Urgent data is treated as ordinary data.
        deliver(data, len);
        // Read after deliver, so the result reflects a connection that changed state during it.
        return still_open();
    }
};

const char* raw_open(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                     const SessionConfig& config, const char* host, int port, std::string* canonical_host, int no_delay,
                     int keepalive)
{
    FrontEndServices* fe = frontend ? frontend : frontend_services();
    auto b = std::make_unique<RawBackend>(fe);
    // Taken before the move, which empties b; *instance then owns the object, even if connect
    // fails.
    RawBackend* r = b.get();
    *instance = std::move(b);
    // A negative port stands for the default, 23; 0 is passed on as it is.
    if (port < 0)
        port = 23;
    return r->connect(config, host, port, canonical_host, 0, 1, no_delay, keepalive);
}

void raw_reconfigure(BackendInstance*, const SessionConfig&) {}
void raw_resize(BackendInstance*, int, int) {}
// End of input ends our sending direction; the peer may still answer.
void raw_special(BackendInstance* b, int code)
{
    RawBackend* r = static_cast<RawBackend*>(b);
    // Every other code is dropped, SPECIAL_PING included, so a keepalive sends nothing here. An
    // EOF without a socket is dropped too.
    if (code == SPECIAL_EOF && r->socket)
        r->socket->write_eof();
}
const SpecialEntry* raw_list_specials(BackendInstance*) { return nullptr; }
int raw_send_ok(BackendInstance*) { return 1; }
// Raw asks for local echo and line editing whenever those are automatic.
int raw_line_option(BackendInstance*, int) { return 1; }
// No pointer is kept, so detaching with null has nothing to undo.
void raw_attach_line_discipline(BackendInstance*, LineDiscipline*) {}
void raw_attach_log(BackendInstance*, SessionLog*) {}

int raw_config_info(BackendInstance*) { return 0; }

}  // namespace

// Filled by position, in the slot order of ProtocolBackend. Several slots share a signature, such
// as is_connected and send_ok, so the compiler would accept them swapped.
const ProtocolBackend raw_backend = {
    raw_open,
    stream_backend_close,
    raw_reconfigure,
    stream_backend_send,
    stream_backend_send_buffer_size,
    raw_resize,
    raw_special,
    raw_list_specials,
    stream_backend_is_connected,
    stream_backend_exit_code,
    raw_send_ok,
    raw_line_option,
    raw_attach_line_discipline,
    raw_attach_log,
    stream_backend_output_drained,
    raw_config_info,
    1,
};
