// The serial backend: the settings as termios flags (a table), and the
// backend over a real pseudo-terminal: its Event Log lines, data both
// ways through the event loop, the timed break and the end of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "backends/serial.h"
#include "config/session_config.h"
#include "tests/support/fake_frontend.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "backends/posix/serial_termios.h"
#include "net/net.h"
#include "net/posix/poll_events.h"
#include "utils/ticks.h"
#include "utils/timers.h"

namespace {

// Two groups of tests cover the serial backend. The first runs serial_termios_set over a table of
// line settings, with no device involved. The second opens a pseudo-terminal pair: the backend
// opens the slave by its path, the test plays the far end on the master, and pump() runs the event
// loop and the timers until an expected result appears. Nothing moves between the two ends'
// callbacks and the front end unless pump() runs. Teardown destroys the backend before closing the
// descriptors and shutting down the network layer.
struct TermiosCase {
    SerialFrame frame;
    speed_t speed;
    // Flags in the set masks must be on and those in the clear masks off; a flag in neither mask
    // is not checked, such as IXOFF in the 1200 baud row.
    tcflag_t cflag_set, cflag_clear, iflag_set, iflag_clear;
    // Null means the settings are accepted. In a row with an error the speed and masks are not
    // looked at.
    const char* error;
};

TEST(SerialTermios, SettingsMapToTheFlags)
{
    const tcflag_t parity = PARENB | PARODD | CMSPAR;
    // Each frame lists speed, data bits, stop bits counted in halves, parity and flow control.
    // Stop values 2, 3 and 4 are thus 1, 1.5 and 2 stop bits. Parity 0 to 4 is none, odd, even,
    // mark and space; flow 0 to 2 is none, XON/XOFF and RTS/CTS.
    const TermiosCase cases[] = {
        {{9600, 8, 2, 0, 0}, B9600, CS8, CSTOPB | parity | CRTSCTS, 0, IXON | IXOFF, nullptr},
        {{19200, 7, 4, 2, 1}, B19200, CS7 | CSTOPB | PARENB, PARODD | CMSPAR | CRTSCTS, IXON | IXOFF, 0, nullptr},
        {{115200, 8, 2, 1, 2}, B115200, CS8 | PARENB | PARODD | CRTSCTS, CSTOPB | CMSPAR, 0, IXON | IXOFF, nullptr},
        {{1200, 6, 2, 3, 0}, B1200, CS6 | PARENB | PARODD | CMSPAR, CSTOPB, 0, IXON, nullptr},
        {{300, 5, 3, 4, 0}, B300, CS5 | CSTOPB | PARENB | CMSPAR, PARODD, 0, IXON, nullptr},
        {{9600, 8, 3, 0, 0}, 0, 0, 0, 0, 0, "Unable to configure serial port"},  // 1.5 needs 5 data bits
        {{9600, 8, 5, 0, 0}, 0, 0, 0, 0, 0, "Invalid number of stop bits (need 1, 1.5 or 2)"},
        {{9600, 9, 2, 0, 0}, 0, 0, 0, 0, 0, "Unable to configure serial port"},
        {{12345, 8, 2, 0, 0}, 0, 0, 0, 0, 0, "Unable to configure serial port"},
        {{9600, 8, 2, 5, 0}, 0, 0, 0, 0, 0, "Unable to configure serial port"},
        {{9600, 8, 2, 0, 3}, 0, 0, 0, 0, 0, "Unable to configure serial port"},  // DSR/DTR
    };
    for (const TermiosCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.speed << " " << c.frame.data_bits << " " << c.frame.stop_halfbits
                                        << " " << c.frame.parity << " " << c.frame.flow);
        termios t{};
        // Start from a cooked line with every flag the mapping must clear.
        t.c_cflag = CS8 | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
        t.c_iflag = IXON | IXOFF | ICRNL;
        t.c_lflag = ICANON | ECHO | ISIG;
        termios before = t;
        const char* err = serial_termios_set(c.frame, &t);
        if (c.error) {
            ASSERT_STREQ(err, c.error);
            // A rejected frame must not leave the structure half changed, so the whole of it is
            // compared with the copy.
            EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "unchanged on error";
            continue;
        }
        ASSERT_EQ(err, nullptr);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        // The data size is a field of several bits and has to be compared whole. Testing only that
        // the wanted bits are on could accept CS8 where CS7 was asked for.
        EXPECT_EQ(t.c_cflag & CSIZE, c.cflag_set & CSIZE);
        EXPECT_EQ(t.c_cflag & (c.cflag_set & ~CSIZE), c.cflag_set & ~CSIZE);
        EXPECT_EQ(t.c_cflag & c.cflag_clear, 0u);
        EXPECT_EQ(t.c_iflag & c.iflag_set, c.iflag_set);
        EXPECT_EQ(t.c_iflag & c.iflag_clear, 0u);
        // Raw: no line editing, echo, signals or newline changes.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & ICRNL, 0u);
        // CLOCAL ignores the modem control lines and CREAD enables receiving. Neither was in the
        // starting flags, so the mapping itself has to add them.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    }
}

struct SerialPty : ::testing::Test {
    FakeFrontEnd fe;
    SessionConfig cfg = config_defaults();
    std::unique_ptr<BackendInstance> b;
    // The value -1 marks a descriptor that is not open, which TearDown relies on.
    int master = -1, slave = -1;
    std::string canonical;
    char name[64] = {};

    void SetUp() override
    {
        net_init();
        // The timer queue is reached through a global function and outlives the fixture, so it is
        // emptied both before and after each test.
        timer_queue().reset(nullptr);
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        cfg.Protocol = PROT_SERIAL;
        cfg.SerialLine = name;
        cfg.SerialFlowControl = 0;
    }
    void TearDown() override
    {
        // The backend goes first, while the terminal and the network layer it was opened on still
        // exist.
        b.reset();
        // A test that closes the master itself sets it to -1, so it is not closed a second time
        // here.
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        net_cleanup();
        timer_queue().reset(nullptr);
    }
    // Host and port are filler: the device comes from the SerialLine setting, and the canonical
    // name returned is that path.
    const char* open() { return serial_backend.open(&fe, &b, cfg, "ignored", 22, &canonical, 0, 0); }
    // Runs the event loop until the condition holds, at most about 3 s.
    template <class F>
    bool pump(F done)
    {
        // At most 300 rounds of 10 ms each. The condition is tested before each round and once
        // more on return, so a result from the last round still counts.
        for (int i = 0; i < 300 && !done(); ++i) {
            net_poll(10, nullptr, 0);
            net_report_pending_errors();
            int32_t next;
            // Timers fire only from this call, and the end of a serial break depends on one. The
            // time of the next timer is not needed, as the wait above is short anyway.
            timer_queue_run(tick_count(), &next);
        }
        return done();
    }
    bool logged(const std::string& line) const
    {
        return std::find(fe.events.begin(), fe.events.end(), line) != fe.events.end();
    }
};

TEST_F(SerialPty, OpensSetsTheLineAndLogsEachStep)
{
    cfg.SerialSpeed = 19200;
    cfg.SerialDataBits = 7;
    cfg.SerialParity = 2;
    cfg.SerialStopHalfbits = 4;
    ASSERT_EQ(open(), nullptr);
    EXPECT_EQ(canonical, name);
    const std::vector<std::string> expected = {
        std::string("Opening serial device ") + name, "Configuring baud rate 19200", "Configuring 7 data bits",
        "Configuring 2 stop bits", "Configuring even parity", "Configuring no flow control"};
    // The whole log is compared, so an extra line or a different order fails too.
    EXPECT_EQ(fe.events, expected);
    EXPECT_EQ(fe.special_menu_rebuilds, 1);
    termios t;
    // The settings belong to the terminal, not to a descriptor, so the fixture's own slave
    // descriptor sees what the backend set.
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    // A pseudo-terminal keeps neither data bits nor the parity enable.
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CRTSCTS), tcflag_t(CSTOPB));
    EXPECT_EQ(serial_backend.exit_code(b.get()), -1);
    const SpecialEntry* sp = serial_backend.list_specials(b.get());
    ASSERT_NE(sp, nullptr);
    EXPECT_STREQ(sp[0].name, "Break");
    EXPECT_EQ(sp[0].code, SPECIAL_BREAK);
    // This entry ends the list, which therefore offers the break alone.
    EXPECT_EQ(sp[1].code, SPECIAL_SUBMENU_END);

    // Change Settings sets the line again.
    cfg.SerialSpeed = 38400;
    cfg.SerialParity = 1;
    cfg.SerialFlowControl = 2;
    serial_backend.reconfigure(b.get(), cfg);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
    // Parity 1 is odd, so PARODD is now on, and flow control 2 turns on CRTSCTS.
    EXPECT_EQ(t.c_cflag & (PARODD | CRTSCTS), tcflag_t(PARODD | CRTSCTS));
}

TEST_F(SerialPty, OpenErrors)
{
    cfg.SerialStopHalfbits = 5;
    EXPECT_STREQ(open(), "Invalid number of stop bits (need 1, 1.5 or 2)");
    // Whatever the failed attempt left in the pointer is released before the next open.
    b.reset();
    cfg.SerialStopHalfbits = 2;
    cfg.SerialLine = "/nonexistent/tty";
    EXPECT_STREQ(open(), "Unable to open serial port");
    // Being the last line logged, it shows that no configuring step follows a failed open.
    EXPECT_EQ(fe.events.back(), "Opening serial device /nonexistent/tty");
}

TEST_F(SerialPty, DataBothWaysBreakAndLoss)
{
    ASSERT_EQ(open(), nullptr);
    // The far end reads raw bytes.
    termios raw;
    tcgetattr(master, &raw);
    cfmakeraw(&raw);
    tcsetattr(master, TCSANOW, &raw);

    EXPECT_EQ(serial_backend.send(b.get(), "out\r\n", 5), 0u);
    std::string got;
    ASSERT_TRUE(pump([&] {
        char buf[64];
        // Without O_NONBLOCK the read would wait for data and hold up the loop that has to deliver
        // it.
        fcntl(master, F_SETFL, O_NONBLOCK);
        ssize_t n = read(master, buf, sizeof buf);
        // A read with nothing waiting returns -1, and the next round tries again.
        if (n > 0)
            got.append(buf, size_t(n));
        return got == "out\r\n";
    })) << got;

    // The bytes 0x01 and 0xff check that control characters and high bytes arrive unchanged.
    ASSERT_EQ(write(master, "in\x01\xff", 4), 4);
    ASSERT_TRUE(pump([&] { return fe.output == "in\x01\xff"; })) << fe.output;

    int32_t started = tick_count();
    serial_backend.special(b.get(), SPECIAL_BREAK);
    EXPECT_EQ(fe.events.back(), "Starting serial break at user request");
    ASSERT_TRUE(pump([&] { return logged("Finished serial break"); }));
    // Only a lower bound is checked, since the timer is noticed between polls and may finish a
    // little late.
    EXPECT_GE(tick_diff(tick_count(), started), SERIAL_BREAK_MS);
    // Only a break is offered.
    size_t lines = fe.events.size();
    serial_backend.special(b.get(), SPECIAL_INTERRUPT);
    EXPECT_EQ(fe.events.size(), lines);

    // The far end goes away (a pseudo-terminal reads as ended): the
    // session ends with the error.
    ::close(master);
    master = -1;
    ASSERT_TRUE(pump([&] { return fe.remote_exits > 0; }));
    // Unlike a server closing a raw or Rlogin connection, which gives exit code 0, the end of a
    // serial line counts as an error.
    ASSERT_EQ(fe.connection_errors.size(), 1u);
    EXPECT_EQ(fe.connection_errors[0], "End of file reading from serial device");
    EXPECT_EQ(fe.events.back(), "End of file reading from serial device");
    EXPECT_EQ(serial_backend.exit_code(b.get()), BACKEND_EXIT_ERROR);
    EXPECT_EQ(serial_backend.send(b.get(), "x", 1), 0u);
}

}  // namespace
#endif
