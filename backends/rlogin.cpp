// The Rlogin backend.
#include "backends/rlogin.h"

#include <string>

#include "backends/stream_common.h"
#include "config/session_config.h"
#include "utils/frontend_services.h"

namespace {

// The server's urgent byte asking for window-size reports.
constexpr unsigned char RLOGIN_WANT_SIZE = 0x80;

// Speaks Rlogin over the shared stream socket. rlogin_open connects and then sends the login
// record; from there on, on_receive strips the server's acknowledgement and passes the other
// normal bytes to deliver. Window sizes go out only after the server has asked: on_receive sets
// can_send_size, and rlogin_resize tests it.
class RloginBackend final : public StreamBackend {
public:
    RloginBackend(FrontEndServices* f, const SessionConfig& c)
        : StreamBackend(f), columns(c.TermWidth), rows(c.TermHeight)
    {}

    int on_receive(int urgency, const char* data, size_t len) override
    {
        if (urgency == URGENT_DATA) {
            // Only the window-size request is acted on.
            if (len > 0 && (unsigned char)data[0] == RLOGIN_WANT_SIZE) {
                // Set for the rest of the session, so every later resize is reported as well as
                // the current size.
                can_send_size = true;
                send_size();
            }
            return still_open();
        }
        // An empty read leaves the flag alone, so the acknowledgement may come in a later read. A
        // first byte other than zero is kept as data.
        if (len > 0 && first_byte_pending) {
            // The server acknowledges the login record with one zero byte.
            if (data[0] == 0) {
                ++data;
                --len;
            }
            first_byte_pending = false;
        }
        // A read that held just the acknowledgement is empty by now.
        if (len > 0)
            deliver(data, len);
        return still_open();
    }

    // An empty string still sends its zero byte, so the fields after it keep their places in the
    // record.
    void write_text(const std::string& s) { write(s.c_str(), s.size() + 1); }  // with its zero byte

    // Rows come before columns, each as 16 bits with the high byte first: 24 rows and 80 columns
    // give 0 24 0 80 after the "ss".
    void send_size()
    {
        if (!socket)
            return;
        // clang-format off
        const char msg[12] = {
            char(0xff), char(0xff), 's', 's', char((rows >> 8) & 0xff), char(rows & 0xff),
            char((columns >> 8) & 0xff), char(columns & 0xff), 0, 0, 0, 0,
        };
        // clang-format on
        write(msg, sizeof msg);
    }

    void send_login_record(const SessionConfig& config)
    {
        // The record starts with an empty string, a single zero byte.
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
        // Type "xterm" and speed "38400,38400" give "xterm/38400".
        write_text(config.TerminalType.str() + "/" + speed);
    }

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
    // A negative port stands for the protocol's default.
    if (port < 0)
        port = 513;
    // The server trusts the client's user name only from a privileged
    // port; its urgent bytes are control requests, read apart from data.
    if (const char* err = r->connect(config, host, port, canonical_host, 1, 0, no_delay, keepalive))
        return err;
    // Must follow a successful connect, because write drops its bytes when there is no socket.
    r->send_login_record(config);
    return nullptr;
}

void rlogin_reconfigure(BackendInstance*, const SessionConfig&) {}

void rlogin_resize(BackendInstance* b, int columns, int rows)
{
    RloginBackend* r = rl(b);
    // Stored even before the server asks, so the first report carries the current size.
    r->columns = columns;
    r->rows = rows;
    if (r->can_send_size)
        r->send_size();
}

void rlogin_special(BackendInstance*, int) {}
const SpecialEntry* rlogin_list_specials(BackendInstance*) { return nullptr; }
int rlogin_send_ok(BackendInstance*) { return 1; }
// The server echoes and edits.
int rlogin_line_option(BackendInstance*, int) { return 0; }
void rlogin_attach_line_discipline(BackendInstance*, LineDiscipline*) {}
void rlogin_attach_log(BackendInstance*, SessionLog*) {}

int rlogin_config_info(BackendInstance*) { return 0; }

}  // namespace

const ProtocolBackend rlogin_backend = {
    rlogin_open,
    stream_backend_close,
    rlogin_reconfigure,
    stream_backend_send,
    stream_backend_send_buffer_size,
    rlogin_resize,
    rlogin_special,
    rlogin_list_specials,
    stream_backend_is_connected,
    stream_backend_exit_code,
    rlogin_send_ok,
    rlogin_line_option,
    rlogin_attach_line_discipline,
    rlogin_attach_log,
    stream_backend_output_drained,
    rlogin_config_info,
    1,
};
