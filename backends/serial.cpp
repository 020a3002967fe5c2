// The serial backend over the SerialPort seam: opening and setting up the
// line with its Event Log lines, the data in both directions, the timed
// break, and the end of the session when the line fails.
#include "backends/serial.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "config/session_config.h"
#include "utils/frontend_services.h"
#include "utils/timers.h"

namespace {

// Indexed by the SerialParity values, so the order must match that enum.
const char* const parity_names[] = {"no", "odd", "even", "mark", "space"};
// Indexed by the SerialFlow values in the same way.
const char* const flow_names[] = {"no", "XON/XOFF", "RTS/CTS", "DSR/DTR"};

// Runs a session over one serial line. The port pointer is the main state: serial_open sets it,
// stop() clears it, and the operations that touch the line test it first. The port reports back
// through on_serial_data and on_serial_sent, and a failure in either ends in lost(), after which
// the object lives on without a line until serial_close.
class SerialBackend final : public BackendInstance, public SerialPortOwner {
public:
    explicit SerialBackend(FrontEndServices* f) : fe(f) {}
    // The port holds this object as its owner and the break timer holds it as context, so both
    // ties are cut before the members go.
    ~SerialBackend() override
    {
        stop();
        forget_timer_context(this);
    }

    void log(const char* fmt, long value)
    {
        char line[300];
        std::snprintf(line, sizeof line, fmt, value);
        fe->log_event(line);
    }
    void log(const char* fmt, const char* text)
    {
        // A longer line is cut to 399 characters, since snprintf keeps room for the terminator.
        char line[400];
        std::snprintf(line, sizeof line, fmt, text);
        fe->log_event(line);
    }

    // The Event Log lines of the set-up, then the platform's own part.
    const char* configure(const SessionConfig& config)
    {
        SerialFrame f = serial_frame(config);
        log("Configuring baud rate %d", long(f.speed));
        log("Configuring %d data bits", long(f.data_bits));
        // Counted in half bits, so 2, 3 and 4 are the valid values. The check comes first because
        // the choice below takes whatever is neither 2 nor 3 as two stop bits.
        if (f.stop_halfbits < 2 || f.stop_halfbits > 4)
            return "Invalid number of stop bits (need 1, 1.5 or 2)";
        const char* stop = f.stop_halfbits == 2 ? "1" : f.stop_halfbits == 3 ? "1.5" : "2";
        log("Configuring %s stop bits", stop);
        // A parity out of range has no name and gets no log line, but its value still reaches the
        // port.
        if (const char* p = serial_parity_name(f.parity))
            log("Configuring %s parity", p);
        if (const char* fl = serial_flow_name(f.flow))
            log("Configuring %s flow control", fl);
        return port->configure(f);
    }

    // The line goes (ending a break with it); the session stays.
    void stop()
    {
        port.reset();
        break_running = false;
    }

    // The line failed or ended: the session ends with the text.
    void lost(const char* text)
    {
        // Goes first, so that serial_exit_code already gives the error code when the front end
        // hears of the end. It destroys the port inside the port's own callback, so an
        // implementation must not use its members once that callback returns.
        stop();
        fe->remote_exit_notice();
        fe->log_event(text);
        fatal_connection_error("%s", text);
    }

    size_t on_serial_data(const char* data, long len) override
    {
        // The front end's answer is the number of bytes it still holds, which the port uses to
        // pace its reading.
        if (len > 0)
            return fe->backend_output(0, data, size_t(len));
        lost(len == 0 ? "End of file reading from serial device" : "Error reading from serial device");
        return 0;
    }
    void on_serial_sent(long backlog) override
    {
        if (backlog < 0) {
            lost("Error writing to serial device");
            return;
        }
        bufsize = size_t(backlog);
    }

    static void break_done(void* context, int32_t due)
    {
        auto* s = static_cast<SerialBackend*>(context);
        // The due time tells this break's timer from an older one. With breaks started at 0 and
        // 300 ms, the call due at 400 no longer matches break_end and is ignored; the one due at
        // 700 ends the break.
        if (!s->port || !s->break_running || due != s->break_end)
            return;
        s->port->set_break(false);
        s->break_running = false;
        s->fe->log_event("Finished serial break");
    }

    FrontEndServices* fe;
    std::unique_ptr<SerialPort> port;
    size_t bufsize = 0;
    int32_t break_end = 0;
    bool break_running = false;
};

SerialBackend* serial(BackendInstance* b) { return static_cast<SerialBackend*>(b); }

const char* serial_open(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                        const SessionConfig& config, const char*, int, std::string* canonical_host, int, int)
{
    FrontEndServices* fe = frontend ? frontend : frontend_services();
    auto b = std::make_unique<SerialBackend>(fe);
    SerialBackend* s = b.get();
    *instance = std::move(b);
    s->log("Opening serial device %s", config.SerialLine.c_str());
    // The instance already belongs to the caller here, so on failure it remains, without a port.
    s->port = serial_port_open(config.SerialLine.c_str(), s);
    if (!s->port)
        return "Unable to open serial port";
    if (const char* err = s->configure(config)) {
        // Closes the device again when it refuses the settings.
        s->port.reset();
        return err;
    }
    // Comes after configure, so no bytes are read or written with the wrong speed or framing.
    s->port->start();
    if (canonical_host)
        *canonical_host = config.SerialLine.c_str();
    fe->rebuild_special_menu();
    return nullptr;
}

void serial_close(std::unique_ptr<BackendInstance>& instance) { instance.reset(); }

void serial_reconfigure(BackendInstance* b, const SessionConfig& config)
{
    SerialBackend* s = serial(b);
    if (s->port)
        s->configure(config);  // a line that will not take it keeps what it had
}

size_t serial_send(BackendInstance* b, const char* data, size_t len)
{
    SerialBackend* s = serial(b);
    if (!s->port)
        return 0;
    s->bufsize = s->port->write(data, len);
    return s->bufsize;
}

size_t serial_send_buffer_size(BackendInstance* b) { return serial(b)->bufsize; }
void serial_resize(BackendInstance*, int, int) {}

void serial_special(BackendInstance* b, int code)
{
    SerialBackend* s = serial(b);
    if (code != SPECIAL_BREAK || !s->port)
        return;
    s->fe->log_event("Starting serial break at user request");
    s->port->set_break(true);
    // Remembers the due time of the newest break; break_done acts for that one alone.
    s->break_end = timer_queue_add(SERIAL_BREAK_MS, SerialBackend::break_done, s);
    s->break_running = true;
}

// The entry without a name ends the list.
const SpecialEntry serial_specials[] = {{"Break", SPECIAL_BREAK}, {nullptr, SPECIAL_SUBMENU_END}};
const SpecialEntry* serial_list_specials(BackendInstance*) { return serial_specials; }

int serial_is_connected(BackendInstance*) { return 1; }
// Closing never counts as a clean exit.
int serial_exit_code(BackendInstance* b) { return serial(b)->port ? -1 : BACKEND_EXIT_ERROR; }
int serial_send_ok(BackendInstance*) { return 1; }
int serial_line_option(BackendInstance*, int) { return 0; }
void serial_attach_line_discipline(BackendInstance*, LineDiscipline*) {}
void serial_attach_log(BackendInstance*, SessionLog*) {}

void serial_output_drained(BackendInstance* b, size_t backlog)
{
    SerialBackend* s = serial(b);
    if (s->port)
        s->port->resume(backlog);
}

int serial_config_info(BackendInstance*) { return 0; }

}  // namespace

SerialFrame serial_frame(const SessionConfig& config)
{
    // Copies the values unchecked; the stop bits are tested in configure, and the name functions
    // test the range of parity and flow.
    SerialFrame f;
    f.speed = config.SerialSpeed;
    f.data_bits = config.SerialDataBits;
    f.stop_halfbits = config.SerialStopHalfbits;
    f.parity = config.SerialParity;
    f.flow = config.SerialFlowControl;
    return f;
}

const char* serial_parity_name(int parity)
{
    // With five names, 0 to 4 give a word; -1 or 5 gives none.
    return parity >= 0 && parity < int(std::size(parity_names)) ? parity_names[parity] : nullptr;
}

const char* serial_flow_name(int flow)
{
    return flow >= 0 && flow < int(std::size(flow_names)) ? flow_names[flow] : nullptr;
}

const ProtocolBackend serial_backend = {
    serial_open,
    serial_close,
    serial_reconfigure,
    serial_send,
    serial_send_buffer_size,
    serial_resize,
    serial_special,
    serial_list_specials,
    serial_is_connected,
    serial_exit_code,
    serial_send_ok,
    serial_line_option,
    serial_attach_line_discipline,
    serial_attach_log,
    serial_output_drained,
    serial_config_info,
    1,
};
