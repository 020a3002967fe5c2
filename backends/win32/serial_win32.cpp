// Serial lines on Windows: the COM device opened for overlapped I/O, set
// up through its device-control block, and read and written by the handle
// threads, so every callback arrives on the main thread.
#include <string>

#include "backends/win32/serial_dcb.h"
#include "net/win32/handle_io.h"

namespace {

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(HANDLE port, SerialPortOwner* o) : port_(port), owner_(o) {}
    ~Win32SerialPort() override
    {
        handle_release(writer_);
        handle_release(reader_);
        if (breaking_)
            ClearCommBreak(port_);
        // The reader's worker waits in a read that may never end by itself.
        PurgeComm(port_, PURGE_RXABORT | PURGE_TXABORT);
        CancelIoEx(port_, nullptr);
        CloseHandle(port_);
    }

    const char* configure(const SerialFrame& frame) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port_, &dcb))
            return nullptr;  // left as it is
        if (const char* err = serial_dcb_set(frame, &dcb))
            return err;
        if (!SetCommState(port_, &dcb))
            return "Unable to configure serial port";
        // Reads return as soon as something has arrived.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 1;
        if (!SetCommTimeouts(port_, &timeouts))
            return "Unable to configure serial timeouts";
        return nullptr;
    }
    void start() override
    {
        if (writer_)
            return;
        writer_ = handle_writer_create(port_, on_sent_cb, this, HANDLE_OVERLAPPED);
        reader_ = handle_reader_create(port_, on_data_cb, this, HANDLE_OVERLAPPED | HANDLE_IGNORE_EOF | HANDLE_UNBUFFERED);
    }
    size_t write(const char* data, size_t len) override { return writer_ ? handle_writer_send(writer_, data, len) : 0; }
    void resume(size_t held) override
    {
        if (reader_)
            handle_reader_resume(reader_, held);
    }
    void set_break(bool on) override
    {
        if (on)
            SetCommBreak(port_);
        else
            ClearCommBreak(port_);
        breaking_ = on;
    }

private:
    // The owner may free this port inside either call; the handle layer
    // holds its objects until the call has returned.
    static size_t on_data_cb(void* self, const char* data, long len)
    {
        return static_cast<Win32SerialPort*>(self)->owner_->on_serial_data(data, len);
    }
    static void on_sent_cb(void* self, long backlog) { static_cast<Win32SerialPort*>(self)->owner_->on_serial_sent(backlog); }

    HANDLE port_;
    SerialPortOwner* owner_;
    HandleIo* writer_ = nullptr;
    HandleIo* reader_ = nullptr;
    bool breaking_ = false;
};

}  // namespace

const char* serial_dcb_set(const SerialFrame& f, DCB* out)
{
    DCB d = *out;
    d.fBinary = TRUE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fDsrSensitivity = FALSE;
    d.fTXContinueOnXoff = FALSE;
    d.fOutX = FALSE;
    d.fInX = FALSE;
    d.fErrorChar = FALSE;
    d.fNull = FALSE;
    d.fAbortOnError = FALSE;
    d.fOutxCtsFlow = FALSE;
    d.fOutxDsrFlow = FALSE;

    d.BaudRate = DWORD(f.speed);
    d.ByteSize = BYTE(f.data_bits);
    switch (f.stop_halfbits) {
    case 2: d.StopBits = ONESTOPBIT; break;
    case 3: d.StopBits = ONE5STOPBITS; break;
    case 4: d.StopBits = TWOSTOPBITS; break;
    default: return "Invalid number of stop bits (need 1, 1.5 or 2)";
    }
    switch (f.parity) {
    case SERIAL_PARITY_NONE: d.Parity = NOPARITY; break;
    case SERIAL_PARITY_ODD: d.Parity = ODDPARITY; break;
    case SERIAL_PARITY_EVEN: d.Parity = EVENPARITY; break;
    case SERIAL_PARITY_MARK: d.Parity = MARKPARITY; break;
    case SERIAL_PARITY_SPACE: d.Parity = SPACEPARITY; break;
    default: return "Unable to configure serial port";
    }
    switch (f.flow) {
    case SERIAL_FLOW_NONE: break;
    case SERIAL_FLOW_XONXOFF: d.fOutX = d.fInX = TRUE; break;
    case SERIAL_FLOW_RTSCTS:
        d.fOutxCtsFlow = TRUE;
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case SERIAL_FLOW_DSRDTR:
        d.fOutxDsrFlow = TRUE;
        d.fDtrControl = DTR_CONTROL_HANDSHAKE;
        break;
    default: return "Unable to configure serial port";
    }
    *out = d;
    return nullptr;
}

std::unique_ptr<SerialPort> serial_port_open(const char* line, SerialPortOwner* owner)
{
    HANDLE h = CreateFileA(line, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE && line[0] != '\\') {
        // COM10 and above are reached only through the device namespace.
        std::string device = std::string("\\\\.\\") + line;
        h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    }
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<Win32SerialPort>(h, owner);
}
