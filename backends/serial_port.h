// The platform seam of the serial backend: a local serial line opened,
// set to a speed and framing, read and written without blocking the main
// thread, and put into and out of the break state. One implementation per
// platform (backends/win32: a COM port on the handle threads; backends/
// posix: a terminal device through termios and the event loop).
#pragma once

#include <cstddef>
#include <memory>

// How the line is set, from the SessionConfig fields of the same names.
struct SerialFrame {
    int speed = 9600;
    int data_bits = 8;
    int stop_halfbits = 2;  // 2 one stop bit, 3 one and a half, 4 two
    int parity = 0;         // SerialParity below
    int flow = 1;           // SerialFlow below
};

enum SerialParity : int {
    SERIAL_PARITY_NONE = 0,
    SERIAL_PARITY_ODD = 1,
    SERIAL_PARITY_EVEN = 2,
    SERIAL_PARITY_MARK = 3,
    SERIAL_PARITY_SPACE = 4,
};
enum SerialFlow : int { SERIAL_FLOW_NONE = 0, SERIAL_FLOW_XONXOFF = 1, SERIAL_FLOW_RTSCTS = 2, SERIAL_FLOW_DSRDTR = 3 };

// What the line reports to its user; always on the main thread.
class SerialPortOwner {
public:
    // Bytes arrived (len > 0), the line ended (len 0) or failed (len -1).
    // Returns the bytes the user still holds, which pace further reads.
    virtual size_t on_serial_data(const char* data, long len) = 0;
    // The bytes still queued after a write, or -1 when a write failed.
    virtual void on_serial_sent(long backlog) = 0;

protected:
    ~SerialPortOwner() = default;
};

// An open line. Destroying it stops reading and writing, ends a break
// and closes the device.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Sets speed, framing and flow control: none or the error text.
    virtual const char* configure(const SerialFrame& frame) = 0;
    // Starts reading and writing, once the line is set.
    virtual void start() = 0;
    // Queues bytes; returns the bytes still queued.
    virtual size_t write(const char* data, size_t len) = 0;
    // The user now holds this many received bytes.
    virtual void resume(size_t held) = 0;
    virtual void set_break(bool on) = 0;
};

// Opens the named line for reading and writing; none when it cannot be
// opened.
std::unique_ptr<SerialPort> serial_port_open(const char* line, SerialPortOwner* owner);
