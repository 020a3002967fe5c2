// Serial lines on POSIX systems: a terminal device put in raw mode with
// termios, adopted by the socket layer so that the event loop reads and
// writes it like a socket, and a break held with TIOCSBRK/TIOCCBRK for as
// long as the backend's timer says.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "backends/posix/serial_termios.h"
#include "net/net.h"

namespace {

struct SpeedEntry {
    int bps;
    speed_t code;
};
const SpeedEntry speeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},     {200, B200},
    {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

// Above this many held bytes the line is not read.
constexpr size_t held_limit = 32767;

class PosixSerialPort final : public SerialPort, public SocketOwner {
public:
    PosixSerialPort(int fd, SerialPortOwner* o) : fd_(fd), owner_(o)
    {
        saved_ok_ = tcgetattr(fd_, &saved_) == 0;
    }
    ~PosixSerialPort() override
    {
        if (gone_)
            *gone_ = true;
        if (breaking_)
            ioctl(fd_, TIOCCBRK, 0);
        if (saved_ok_)
            tcsetattr(fd_, TCSANOW, &saved_);
        ioctl(fd_, TIOCNXCL, 0);
        if (socket_)
            socket_.reset();  // closes the descriptor
        else
            ::close(fd_);
    }

    const char* configure(const SerialFrame& frame) override
    {
        termios t;
        if (tcgetattr(fd_, &t) != 0)
            return nullptr;  // not a terminal that reports its state: left as it is
        if (const char* err = serial_termios_set(frame, &t))
            return err;
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            return "Unable to configure serial port";
        return nullptr;
    }
    void start() override
    {
        if (socket_)
            return;
        socket_ = net_adopt(SocketHandle(fd_), this);
        socket_->pause_reading(0);
    }
    size_t write(const char* data, size_t len) override { return socket_ ? socket_->write(data, len) : 0; }
    void resume(size_t held) override
    {
        if (socket_)
            socket_->pause_reading(held > held_limit);
    }
    void set_break(bool on) override
    {
        ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, 0);
        breaking_ = on;
    }

    void on_log(int, const NetAddress*, int, const char*, int) override {}
    int on_closing(const char* error, int, int) override
    {
        // The user frees this port (and the socket with it) here.
        owner_->on_serial_data(nullptr, error ? -1 : 0);
        return 0;
    }
    int on_receive(int, const char* data, size_t len) override
    {
        bool gone = false;
        gone_ = &gone;
        size_t held = owner_->on_serial_data(data, long(len));
        if (gone)
            return 0;
        gone_ = nullptr;
        socket_->pause_reading(held > held_limit);
        return 1;
    }
    void on_sent(size_t buffered) override { owner_->on_serial_sent(long(buffered)); }

private:
    int fd_;
    SerialPortOwner* owner_;
    NetSocketPtr socket_;
    termios saved_{};
    bool saved_ok_ = false;
    bool breaking_ = false;
    bool* gone_ = nullptr;
};

}  // namespace

const char* serial_termios_set(const SerialFrame& f, termios* out)
{
    speed_t speed = 0;
    bool known = false;
    for (const SpeedEntry& e : speeds)
        if (e.bps == f.speed) {
            speed = e.code;
            known = true;
        }
    if (!known)
        return "Unable to configure serial port";

    termios t = *out;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    t.c_cflag &= ~tcflag_t(CSIZE);
    switch (f.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return "Unable to configure serial port";
    }

    // One and a half stop bits exist only for five data bits, where the
    // hardware gives them for CSTOPB.
    if (f.stop_halfbits == 2)
        t.c_cflag &= ~tcflag_t(CSTOPB);
    else if (f.stop_halfbits == 4 || (f.stop_halfbits == 3 && f.data_bits == 5))
        t.c_cflag |= CSTOPB;
    else
        return f.stop_halfbits == 3 ? "Unable to configure serial port"
                                    : "Invalid number of stop bits (need 1, 1.5 or 2)";

    tcflag_t parity_bits = PARENB | PARODD;
#ifdef CMSPAR
    parity_bits |= CMSPAR;
#endif
    t.c_cflag &= ~parity_bits;
    switch (f.parity) {
    case SERIAL_PARITY_NONE: break;
    case SERIAL_PARITY_ODD: t.c_cflag |= PARENB | PARODD; break;
    case SERIAL_PARITY_EVEN: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
    case SERIAL_PARITY_MARK: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SERIAL_PARITY_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: return "Unable to configure serial port";
    }

    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
#ifdef CRTSCTS
    t.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
    switch (f.flow) {
    case SERIAL_FLOW_NONE: break;
    case SERIAL_FLOW_XONXOFF: t.c_iflag |= IXON | IXOFF; break;
#ifdef CRTSCTS
    case SERIAL_FLOW_RTSCTS: t.c_cflag |= CRTSCTS; break;
#endif
    default: return "Unable to configure serial port";  // DSR/DTR has no termios form
    }
    *out = t;
    return nullptr;
}

std::unique_ptr<SerialPort> serial_port_open(const char* line, SerialPortOwner* owner)
{
    int fd = ::open(line, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A line not opened by another program stays ours alone.
    ioctl(fd, TIOCEXCL, 0);
    return std::make_unique<PosixSerialPort>(fd, owner);
}
