// The Rlogin backend.
#include "backends/rlogin.h"

#include <string>

#include "backends/stream_common.h"
#include "config/session_config.h"
#include "utils/frontend_services.h"

namespace {

// The server's urgent byte asking for window-size reports.
constexpr unsigned char RLOGIN_WANT_SIZE = 0x80;

class RloginBackend final : public BackendInstance, public SocketOwner {
public:
    RloginBackend(FrontEndServices* f, const SessionConfig& c) : fe(f), columns(c.TermWidth), rows(c.TermHeight) {}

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
    int on_receive(int urgency, const char* data, size_t len) override
    {
        if (urgency == URGENT_DATA) {
            // Only the window-size request is acted on.
            if (len > 0 && (unsigned char)data[0] == RLOGIN_WANT_SIZE) {
                can_send_size = true;
                send_size();
            }
            return socket ? 1 : 0;
        }
        if (len > 0 && first_byte_pending) {
            // The server acknowledges the login record with one zero byte.
            if (data[0] == 0) {
                ++data;
                --len;
            }
            first_byte_pending = false;
        }
        if (len > 0) {
            size_t backlog = fe->backend_output(0, data, len);
            if (socket)
                socket->pause_reading(backlog > STREAM_BACKLOG_LIMIT);
        }
        return socket ? 1 : 0;
    }
    void on_sent(size_t buffered) override { bufsize = buffered; }

    void write(const char* data, size_t len)
    {
        if (socket)
            bufsize = socket->write(data, len);
    }
    void write_text(const std::string& s) { write(s.c_str(), s.size() + 1); }  // with its zero byte

    void send_size()
    {
        if (!socket)
            return;
        const char msg[12] = {
            char(0xff), char(0xff), 's', 's', char((rows >> 8) & 0xff), char(rows & 0xff),
            char((columns >> 8) & 0xff), char(columns & 0xff), 0, 0, 0, 0,
        };
        write(msg, sizeof msg);
    }

    void send_login_record(const SessionConfig& config)
    {
        write("", 1);
        write_text(config.LocalUserName.str());
        write_text(config.UserName.str());
        // Only the leading digits of the speed: "38400,38400" is 38400.
        std::string speed;
        for (char c : config.TerminalSpeed.view()) {
            if (c < '0' || c > '9')
                break;
            speed += c;
        }
        write_text(config.TerminalType.str() + "/" + speed);
    }

    FrontEndServices* fe;
    NetSocketPtr socket;
    size_t bufsize = 0;
    bool first_byte_pending = true;
    bool can_send_size = false;
    int columns, rows;
};

RloginBackend* rl(BackendInstance* b) { return static_cast<RloginBackend*>(b); }

const char* rlogin_open(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                        const SessionConfig& config, const char* host, int port, std::string* canonical_host,
                        int no_delay, int keepalive)
{
    FrontEndServices* fe = frontend ? frontend : frontend_services();
    auto b = std::make_unique<RloginBackend>(fe, config);
    RloginBackend* r = b.get();
    *instance = std::move(b);
    if (port < 0)
        port = 513;
    std::string canonical;
    // The server trusts the client's user name only from a privileged
    // port; its urgent bytes are control requests, read apart from data.
    const char* err = stream_backend_connect(fe, config, host, port, &canonical, 1, 0, no_delay, keepalive, r,
                                             &r->socket);
    if (canonical_host)
        *canonical_host = canonical;
    if (err) {
        r->socket.reset();
        return err;
    }
    r->send_login_record(config);
    return nullptr;
}

void rlogin_close(std::unique_ptr<BackendInstance>& instance)
{
    instance.reset();
}

void rlogin_reconfigure(BackendInstance*, const SessionConfig&) {}

size_t rlogin_send(BackendInstance* b, const char* data, size_t len)
{
    RloginBackend* r = rl(b);
    if (!r->socket)
        return 0;
    r->bufsize = r->socket->write(data, len);
    return r->bufsize;
}

size_t rlogin_send_buffer_size(BackendInstance* b) { return rl(b)->bufsize; }

void rlogin_resize(BackendInstance* b, int columns, int rows)
{
    RloginBackend* r = rl(b);
    r->columns = columns;
    r->rows = rows;
    if (r->can_send_size)
        r->send_size();
}

void rlogin_special(BackendInstance*, int) {}
const SpecialEntry* rlogin_list_specials(BackendInstance*) { return nullptr; }
int rlogin_is_connected(BackendInstance* b) { return rl(b)->socket ? 1 : 0; }
int rlogin_exit_code(BackendInstance* b) { return rl(b)->socket ? -1 : 0; }
int rlogin_send_ok(BackendInstance*) { return 1; }
// The server echoes and edits.
int rlogin_line_option(BackendInstance*, int) { return 0; }
void rlogin_attach_line_discipline(BackendInstance*, LineDiscipline*) {}
void rlogin_attach_log(BackendInstance*, SessionLog*) {}

void rlogin_output_drained(BackendInstance* b, size_t backlog)
{
    RloginBackend* r = rl(b);
    if (r->socket)
        r->socket->pause_reading(backlog > STREAM_BACKLOG_LIMIT);
}

int rlogin_config_info(BackendInstance*) { return 0; }

}  // namespace

const ProtocolBackend rlogin_backend = {
    rlogin_open,
    rlogin_close,
    rlogin_reconfigure,
    rlogin_send,
    rlogin_send_buffer_size,
    rlogin_resize,
    rlogin_special,
    rlogin_list_specials,
    rlogin_is_connected,
    rlogin_exit_code,
    rlogin_send_ok,
    rlogin_line_option,
    rlogin_attach_line_discipline,
    rlogin_attach_log,
    rlogin_output_drained,
    rlogin_config_info,
    1,
};
