// The socket layer's logic against the scripted system layer.
#include <gtest/gtest.h>

#include "tests/net/fake_socket_os.h"
#include "tests/support/fake_frontend.h"

namespace {

// Runs name lookup, connecting, sending, receiving, listening and adopting against a fake system
// whose results, capacities and errors each test scripts. A FakeNet has to exist before the first
// lookup or connection. Tests call the layer and then raise events through net_event(), since most
// progress happens only when an event arrives. Errors during creation are read from the returned
// socket; later ones reach the recording owner as a closing, and the fake's record of each handle
// shows what the layer did to it.
NetAddressPtr lookup(const char* host, int family = 0)
{
    std::string canonical;
    return net_lookup(host, &canonical, family);
}

TEST(NetLookup, DottedLiteralIsUsedWhateverTheFamily)
{
    FakeNet net;
    std::string canonical;
    // The family argument is 2 here, yet the literal still yields an IPv4 address: the family only
    // matters for names.
    NetAddressPtr a = net_lookup("192.0.2.7", &canonical, 2);
    EXPECT_EQ(net_address_error(a.get()), nullptr);
    EXPECT_EQ(canonical, "192.0.2.7");
    EXPECT_EQ(net_address_kind(a.get()), ADDRESS_IPV4);
    EXPECT_EQ(net_address_text(a.get()), "192.0.2.7");
    uint8_t b[16];
    // The return value is the number of bytes written, in the order in which they are read. The
    // buffer has 16 so that an IPv6 address would fit as well.
    ASSERT_EQ(net_address_bytes(a.get(), b), 4u);
    EXPECT_EQ(b[0], 192);
    EXPECT_EQ(b[3], 7);
}

TEST(NetLookup, NamesAndFailures)
{
    FakeNet net;
    // Only the first entry carries a canonical name, and that is the one reported.
    net.os->hosts["two"] = {FakeSocketOs::v4(10, 0, 0, 1, "two.example"), FakeSocketOs::v4(10, 0, 0, 2)};
    net.os->host_errors["down"] = NET_ENETDOWN;
    net.os->host_errors["later"] = NET_TRY_AGAIN;
    net.os->host_errors["odd"] = -3;

    std::string canonical;
    NetAddressPtr a = net_lookup("two", &canonical, 0);
    EXPECT_EQ(canonical, "two.example");
    EXPECT_EQ(net_address_text(a.get()), "10.0.0.1");
    // Steps the same address object to its next entry. False means that there is none left.
    EXPECT_TRUE(net_address_next(a.get()));
    EXPECT_EQ(net_address_text(a.get()), "10.0.0.2");
    EXPECT_FALSE(net_address_next(a.get()));

    // Lookup texts have no "Network error" prefix. An error outside the known ones, -3 here, gets
    // the resolver's own text.
    struct Case {
        const char* host;
        const char* text;
    } cases[] = {
        {"nowhere", "Host does not exist"},
        {"down", "Network is down"},
        {"later", "Host not found"},
        {"odd", "fake resolver failure"},
    };
    for (const Case& c : cases) {
        NetAddressPtr f = net_lookup(c.host, &canonical, 0);
        ASSERT_NE(net_address_error(f.get()), nullptr) << c.host;
        EXPECT_STREQ(net_address_error(f.get()), c.text) << c.host;
        // After a failure the canonical name is the one that was asked for, not the result left by
        // the previous lookup.
        EXPECT_EQ(canonical, c.host);
    }

    // Without the address-info routines the older lookup fills the array.
    net.os->addrinfo_available = false;
    a = net_lookup("two", &canonical, 0);
    EXPECT_EQ(canonical, "two.official");
    EXPECT_EQ(net_address_text(a.get()), "10.0.0.1");
    EXPECT_TRUE(net_address_next(a.get()));
    EXPECT_FALSE(net_address_next(a.get()));
    // The same scripted error as before, but by this route the resolver's own text does not
    // appear.
    a = net_lookup("odd", &canonical, 0);
    EXPECT_STREQ(net_address_error(a.get()), "Host does not exist");
}

TEST(NetLookup, UnresolvedAndUnixAddresses)
{
    FakeNet net;
    NetAddressPtr a = net_unresolved_address(std::string(600, 'h').c_str());
    EXPECT_EQ(net_address_kind(a.get()), ADDRESS_NAME);
    // Names are cut to 511 characters.
    EXPECT_EQ(net_address_text(a.get()).size(), 511u);
    uint8_t b[16];
    // A name that was never resolved has no address bytes, so callers must check for zero.
    EXPECT_EQ(net_address_bytes(a.get(), b), 0u);
    char small[8];
    net_address_text(a.get(), small, sizeof small);
    // Seven characters and the terminating zero fill the buffer of 8; the text is cut, never
    // overrun.
    EXPECT_STREQ(small, "hhhhhhh");
    // The failure comes back as an address object carrying an error, not as null.
    EXPECT_STREQ(net_address_error(net_unix_address("/tmp/.X11-unix/X0").get()),
                 "unix sockets not supported on this platform");
}

TEST(NetLookup, LocalAddresses)
{
    FakeNet net;
    FakeFrontEnd fe;
    net.os->interfaces = {0xC0A80105};  // 192.168.1.5
    // The whole 127 block counts as local, with no need to be in the interface list.
    EXPECT_TRUE(net_address_is_local(lookup("127.5.6.7").get()));
    EXPECT_TRUE(net_address_is_local(lookup("192.168.1.5").get()));
    EXPECT_FALSE(net_address_is_local(lookup("192.168.1.6").get()));
    // Without address bytes there is nothing to compare, so an unresolved name is not local, not
    // even "localhost".
    EXPECT_FALSE(net_address_is_local(net_unresolved_address("localhost").get()));
    EXPECT_EQ(net.os->interface_queries, 1);  // fetched once

    OsAddressEntry v6;
    v6.family = NET_FAMILY_IPV6;
    // With only the last byte set this is ::1, the IPv6 loopback. Setting byte 14 below makes it
    // ::101, which must not pass.
    v6.bytes[15] = 1;
    net.os->hosts["six"] = {v6};
    EXPECT_TRUE(net_address_is_local(lookup("six").get()));
    net.os->hosts["six"][0].bytes[14] = 1;
    EXPECT_FALSE(net_address_is_local(lookup("six").get()));

    EXPECT_TRUE(net_host_is_localhost("localhost"));
    // The comparison is case sensitive.
    EXPECT_FALSE(net_host_is_localhost("LocalHost"));
}

TEST(NetLookup, InterfaceListFailureIsLoggedAndRetried)
{
    FakeNet net;
    FakeFrontEnd fe;
    net.os->interfaces_fail = true;
    // While the list cannot be fetched, only the loopback check could succeed, so this address
    // counts as remote.
    EXPECT_FALSE(net_address_is_local(lookup("10.1.1.1").get()));
    ASSERT_EQ(fe.events.size(), 1u);
    EXPECT_EQ(fe.events[0], "Unable to get list of local IP addresses");
    net.os->interfaces_fail = false;
    net.os->interfaces = {0x0A010101};
    // A failed fetch must not be remembered as an empty list. The second query asks again and
    // finds 0x0A010101, which is 10.1.1.1.
    EXPECT_TRUE(net_address_is_local(lookup("10.1.1.1").get()));
}

TEST(NetErrors, TableTexts)
{
    EXPECT_STREQ(net_error_text(10061), "Network error: Connection refused");
    EXPECT_STREQ(net_error_text(10054), "Network error: Connection reset by peer");
    EXPECT_STREQ(net_error_text(10101), "Network error: Graceful shutdown in progress");
    EXPECT_STREQ(net_error_text(10004), "Network error: Interrupted function call");
    // Codes missing from the table, zero among them, share one text without the usual prefix.
    EXPECT_STREQ(net_error_text(10059), "Unknown network error");
    EXPECT_STREQ(net_error_text(0), "Unknown network error");
}

// s is declared last and so destroyed first, while the owner and the fake system are still there.
struct Connected {
    FakeNet net;
    FakeFrontEnd fe;
    RecordingOwner owner;
    NetSocketPtr s;
    SocketHandle h = 0;
    // A connection to 10.0.0.9:22 that has completed.
    void open(int urgent_inline = 1)
    {
        // The arguments after the port are the privileged port flag, urgent data inline, no delay
        // and keep alive.
        s = net_connect(lookup("10.0.0.9"), 22, 0, urgent_inline, 1, 1, &owner);
        ASSERT_EQ(s->error_text(), nullptr);
        h = net.os->last();
        // The connect event completes the attempt, but output stays queued until the write event
        // too has arrived. Tests that use open() can therefore expect writes to go straight out.
        net_event(h, NET_EVENT_CONNECT);
        net_event(h, NET_EVENT_WRITE);
    }
};

TEST(NetConnect, OptionsAndAddress)
{
    Connected c;
    c.open();
    FakeSocketOs::Sock& k = c.net.os->sock(c.h);
    EXPECT_EQ(FakeSocketOs::key(k.connected), "10.0.0.9:22");
    // Port 0 leaves the choice to the system, as no privileged port was asked for.
    EXPECT_EQ(k.bound.port, 0);
    EXPECT_EQ(k.options[SocketOption::OobInline], 1);
    EXPECT_EQ(k.options[SocketOption::NoDelay], 1);
    EXPECT_EQ(k.options[SocketOption::KeepAlive], 1);
    ASSERT_FALSE(k.registrations.empty());
    EXPECT_TRUE(k.registrations[0]);
    EXPECT_EQ(c.owner.log, std::vector<std::string>{"attempt 10.0.0.9:22"});
    // The fake keeps its record after the handle is closed, so k can still be examined. Dropping
    // the socket must both end its event registration and close the handle.
    c.s.reset();
    EXPECT_TRUE(k.closed);
    EXPECT_FALSE(k.registrations.back());
}

TEST(NetConnect, FirstAddressRefusedAtOnceSecondWorks)
{
    FakeNet net;
    RecordingOwner owner;
    net.os->hosts["two"] = {FakeSocketOs::v4(10, 0, 0, 1), FakeSocketOs::v4(10, 0, 0, 2)};
    net.os->connect_results["10.0.0.1:80"] = NET_ECONNREFUSED;
    NetSocketPtr s = net_connect(lookup("two"), 80, 0, 0, 0, 0, &owner);
    EXPECT_EQ(s->error_text(), nullptr);
    EXPECT_EQ(owner.log,
              (std::vector<std::string>{"attempt 10.0.0.1:80", "failed 10.0.0.1:80 Network error: Connection refused",
                                        "attempt 10.0.0.2:80"}));
    // The first handle was closed before the second was made.
    EXPECT_TRUE(net.os->sock(net.os->order_opened[0]).closed);
    net_event(net.os->last(), NET_EVENT_CONNECT);
    EXPECT_TRUE(owner.closings.empty());
}

TEST(NetConnect, FailureArrivingAsEventMovesToNextAddress)
{
    FakeNet net;
    RecordingOwner owner;
    net.os->hosts["two"] = {FakeSocketOs::v4(10, 0, 0, 1), FakeSocketOs::v4(10, 0, 0, 2)};
    NetSocketPtr s = net_connect(lookup("two"), 80, 0, 0, 0, 0, &owner);
    SocketHandle first = net.os->last();
    // The event word holds the error code in its upper 16 bits and the event in the lower ones;
    // the shift binds tighter than the or.
    net_event(first, uint32_t(NET_ECONNREFUSED) << 16 | NET_EVENT_CONNECT);
    // An error is not final while addresses remain, so the owner must not be told of a closing
    // yet.
    EXPECT_TRUE(owner.closings.empty());
    SocketHandle second = net.os->last();
    EXPECT_NE(first, second);
    // A late event for the old handle is ignored: it left the registry.
    net_event(first, uint32_t(NET_ECONNREFUSED) << 16 | NET_EVENT_CONNECT);
    EXPECT_TRUE(owner.closings.empty());
    // No address is left this time, so the error becomes the closing.
    net_event(second, uint32_t(NET_ETIMEDOUT) << 16 | NET_EVENT_CONNECT);
    ASSERT_EQ(owner.closings.size(), 1u);
    EXPECT_EQ(owner.closings[0], "Network error: Connection timed out");
    // An attempt and a failure for each of the two addresses. The late event added nothing.
    EXPECT_EQ(owner.log.size(), 4u);
}

TEST(NetConnect, EveryAddressFailingAtOnce)
{
    FakeNet net;
    RecordingOwner owner;
    net.os->hosts["two"] = {FakeSocketOs::v4(10, 0, 0, 1), FakeSocketOs::v4(10, 0, 0, 2)};
    net.os->connect_results["10.0.0.1:80"] = NET_ENETUNREACH;
    net.os->connect_results["10.0.0.2:80"] = NET_ECONNREFUSED;
    NetSocketPtr s = net_connect(lookup("two"), 80, 0, 0, 0, 0, &owner);
    ASSERT_NE(s->error_text(), nullptr);
    // When all addresses fail, the error of the last one tried is kept and the first one's is
    // dropped.
    EXPECT_STREQ(s->error_text(), "Network error: Connection refused");
}

TEST(NetConnect, PrivilegedPortSearch)
{
    FakeNet net;
    RecordingOwner owner;
    net.os->ports_in_use = {1023, 1022};
    NetSocketPtr s = net_connect(lookup("10.0.0.9"), 513, 1, 0, 0, 0, &owner);
    EXPECT_EQ(s->error_text(), nullptr);
    // The search goes down from 1023: that port and 1022 are taken, so 1021 is bound.
    EXPECT_EQ(net.os->sock(net.os->last()).bound.port, 1021);

    // With all of 1 to 1023 taken, the search has to end in an error and not wander into ports
    // that are not privileged.
    for (int p = 1; p <= 1023; ++p)
        net.os->ports_in_use.insert(p);
    NetSocketPtr t = net_connect(lookup("10.0.0.9"), 513, 1, 0, 0, 0, &owner);
    ASSERT_NE(t->error_text(), nullptr);
    EXPECT_STREQ(t->error_text(), "Network error: Address already in use");
}

TEST(NetConnect, RegistrationFailureIsTheError)
{
    FakeNet net;
    RecordingOwner owner;
    net.os->register_error = "do_select(): internal error (hwnd==NULL)";
    NetSocketPtr s = net_connect(lookup("10.0.0.9"), 22, 0, 0, 0, 0, &owner);
    ASSERT_NE(s->error_text(), nullptr);
    // The text from the registration is passed on as it is, without a "Network error" prefix.
    EXPECT_STREQ(s->error_text(), "do_select(): internal error (hwnd==NULL)");
}

TEST(NetSend, QueuedUntilWritableThenDrainedWithProgress)
{
    Connected c;
    // Connects without open(), which would raise the events at once and leave no time in which the
    // socket is not writable.
    c.s = net_connect(lookup("10.0.0.9"), 22, 0, 1, 0, 0, &c.owner);
    c.h = c.net.os->last();
    EXPECT_EQ(c.s->write("hello", 5), 5u);  // not writable yet
    EXPECT_EQ(c.net.os->sock(c.h).sent, "");
    c.net.os->sock(c.h).capacity = 3;
    net_event(c.h, NET_EVENT_CONNECT);
    net_event(c.h, NET_EVENT_WRITE);
    // Three of the five bytes fit. The owner is told how many are still queued, 2, so that it can
    // pace its own output.
    EXPECT_EQ(c.net.os->sock(c.h).sent, "hel");
    EXPECT_EQ(c.owner.sent, std::vector<size_t>{2});
    // The result is the whole backlog, "lo!", and not just this write. A partial send makes the
    // socket unwritable until the next write event, so the new byte cannot overtake the old ones.
    EXPECT_EQ(c.s->write("!", 1), 3u);  // not writable: queued behind
    c.net.os->sock(c.h).capacity = 100;
    net_event(c.h, NET_EVENT_WRITE);
    EXPECT_EQ(c.net.os->sock(c.h).sent, "hello!");
    EXPECT_EQ(c.owner.sent, (std::vector<size_t>{2, 0}));
    // Writable now: data goes straight out.
    EXPECT_EQ(c.s->write("more", 4), 0u);
    EXPECT_EQ(c.net.os->sock(c.h).sent, "hello!more");
}

TEST(NetSend, LargeWritesSurvivePartialSends)
{
    Connected c;
    c.open();
    std::string big;
    // The repeating alphabet has a different letter at neighbouring positions, so lost, repeated
    // or swapped pieces show up in the comparison.
    for (int i = 0; i < 100000; ++i)
        big += char('a' + i % 26);
    auto& k = c.net.os->sock(c.h);
    k.capacity = 7000;
    size_t left = c.s->write(big.data(), big.size());
    // The first 7000 bytes go out inside write() and 93000 stay queued.
    EXPECT_EQ(left, big.size() - 7000);
    // Each round sends up to 12345 bytes, so 8 events drain the queue. The loop ends only if every
    // event makes progress.
    while (k.sent.size() < big.size()) {
        k.capacity = 12345;
        net_event(c.h, NET_EVENT_WRITE);
    }
    EXPECT_EQ(k.sent, big);
    EXPECT_EQ(c.owner.sent.back(), 0u);
}

TEST(NetSend, UrgentByteDiscardsQueueAndGoesFirst)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    k.capacity = 0;
    c.s->write("queued", 6);
    // The backlog is 1 and not 7: the six queued bytes were thrown away when the urgent one was
    // written.
    EXPECT_EQ(c.s->write_urgent("\xf2", 1), 1u);  // still unsent
    k.capacity = 100;
    net_event(c.h, NET_EVENT_WRITE);
    EXPECT_EQ(k.sent_urgent, "\xf2");
    EXPECT_EQ(k.sent, "");
    c.s->write("after", 5);
    EXPECT_EQ(k.sent, "after");
    // The fake notes each send in order, u for urgent and n for normal.
    EXPECT_EQ(k.order, "un");
}

TEST(NetSend, ErrorsEndTheConnectionLaterNotInsideWrite)
{
    // Reset, and errors nobody expects: each ends only this connection.
    for (int err : {int(NET_ECONNRESET), int(NET_ENETDOWN), int(NET_EFAULT), int(NET_EMSGSIZE)}) {
        SCOPED_TRACE(err);
        Connected c;
        c.open();
        auto& k = c.net.os->sock(c.h);
        k.capacity = 0;
        // With no capacity left, the next send fails with this error instead of taking bytes.
        k.send_error = err;
        c.owner.close_on_closing = &c.s;
        c.s->write("data", 4);
        // write() must not call the owner, which would destroy the socket while its own method is
        // still running. The error is only noted and reported in the later pass.
        EXPECT_TRUE(c.owner.closings.empty());
        net_report_pending_errors();
        ASSERT_EQ(c.owner.closings.size(), 1u);
        EXPECT_EQ(c.owner.closings[0], net_error_text(err));
        EXPECT_EQ(c.owner.closing_codes[0], err);
        EXPECT_EQ(c.s, nullptr);
        // Even an unexpected code must not bring down the whole program, only this connection.
        EXPECT_TRUE(c.fe.fatal_errors.empty());
        // The second pass must find nothing: the socket is gone, and its error was taken off the
        // list.
        net_report_pending_errors();
        EXPECT_EQ(c.owner.closings.size(), 1u);
    }
}

TEST(NetSend, NothingTakenWaitsForWritable)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    // Makes one send succeed while taking no bytes. Trying again at once could loop forever, so
    // the layer waits for a write event as if the send would block.
    k.zero_sends = 1;
    c.s->write("abc", 3);
    int calls = k.send_calls;
    c.s->write("def", 3);  // not writable until told so
    // The second write adds to the queue without calling the system.
    EXPECT_EQ(k.send_calls, calls);
    EXPECT_EQ(k.sent, "");
    net_event(c.h, NET_EVENT_WRITE);
    EXPECT_EQ(k.sent, "abcdef");
}

TEST(NetSend, EndOfOutputFollowsTheQueuedData)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    k.capacity = 2;
    c.s->write("abcd", 4);
    c.s->write_eof();
    // "cd" is still queued. Ending the output now would lose it, so the request is remembered and
    // carried out once the queue is empty, within the same write event.
    EXPECT_FALSE(k.send_ended);
    k.capacity = 100;
    net_event(c.h, NET_EVENT_WRITE);
    EXPECT_EQ(k.sent, "abcd");
    EXPECT_TRUE(k.send_ended);
}

TEST(NetSend, LowErrorCodesStopLikeWouldBlock)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    k.capacity = 0;
    k.send_error = 42;
    // Unlike the codes in the test of send errors, 42 does not end the connection. The three bytes
    // stay queued for the next write event.
    EXPECT_EQ(c.s->write("abc", 3), 3u);
    EXPECT_TRUE(c.fe.fatal_errors.empty());
    k.capacity = 10;
    net_event(c.h, NET_EVENT_WRITE);
    EXPECT_EQ(k.sent, "abc");
}

TEST(NetReceive, ReadsAndEndOfStream)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    k.inbound = "hello";
    net_event(c.h, NET_EVENT_READ);
    EXPECT_EQ(c.owner.received, "hello");
    EXPECT_EQ(c.owner.urgencies, std::vector<int>{URGENT_NONE});
    net_event(c.h, NET_EVENT_READ);  // would block: nothing happens
    EXPECT_TRUE(c.owner.closings.empty());
    k.eof = true;
    net_event(c.h, NET_EVENT_READ);
    ASSERT_EQ(c.owner.closings.size(), 1u);
    // The owner records "(none)" for a closing without an error text, which is how an orderly end
    // differs from a failure.
    EXPECT_EQ(c.owner.closings[0], "(none)");
}

TEST(NetReceive, ReadErrorAndCloseEvent)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    k.recv_error = NET_ECONNABORTED;
    net_event(c.h, NET_EVENT_READ);
    ASSERT_EQ(c.owner.closings.size(), 1u);
    EXPECT_EQ(c.owner.closings[0], "Network error: Software caused connection abort");

    // A close notification drains what remains, then reports the end.
    Connected d;
    d.open();
    auto& m = d.net.os->sock(d.h);
    m.inbound = std::string(50000, 'x');
    m.eof = true;
    // A single close event must read until the end of the stream, since no further event is raised
    // for the remaining data: 50000 bytes take reads of 20480, 20480 and 9040.
    net_event(d.h, NET_EVENT_CLOSE);
    EXPECT_EQ(d.owner.received.size(), 50000u);
    EXPECT_EQ(d.owner.urgencies.size(), 3u);  // reads of at most 20480 bytes
    ASSERT_EQ(d.owner.closings.size(), 1u);
    EXPECT_EQ(d.owner.closings[0], "(none)");
}

TEST(NetReceive, OwnerClosingDuringReceiveStopsTheCloseLoop)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    k.inbound = std::string(30000, 'x');
    k.eof = true;
    // The owner destroys the socket from inside the receive call. The loop handling the close
    // event has to notice this before it touches the socket again.
    c.owner.close_on_receive = &c.s;
    net_event(c.h, NET_EVENT_CLOSE);
    EXPECT_EQ(c.s, nullptr);
    // One full read was delivered. The other 9520 bytes are not read, and no closing follows for a
    // socket its owner dropped.
    EXPECT_EQ(c.owner.received.size(), 20480u);
    EXPECT_TRUE(c.owner.closings.empty());
    // Events for the closed handle are ignored.
    net_event(c.h, NET_EVENT_READ);
}

TEST(NetReceive, FreezingHoldsDataUntilThawed)
{
    Connected c;
    c.open();
    auto& k = c.net.os->sock(c.h);
    c.s->pause_reading(1);
    k.inbound = "held";
    net_event(c.h, NET_EVENT_READ);
    EXPECT_EQ(c.owner.received, "");
    // Nothing is read while frozen; the data stays with the system and is not buffered in the
    // layer.
    EXPECT_EQ(k.reads, 0);
    // Taken before thawing, so that the check below counts only the registration which thawing
    // adds.
    size_t regs = k.registrations.size();
    c.s->pause_reading(0);
    EXPECT_EQ(k.peeks, 1);  // provokes a fresh read notification
    EXPECT_EQ(k.registrations.size(), regs + 1);
    net_event(c.h, NET_EVENT_READ);
    EXPECT_EQ(c.owner.received, "held");
    // Thawing an unfrozen socket does nothing.
    c.s->pause_reading(0);
    EXPECT_EQ(k.peeks, 1);
    EXPECT_EQ(k.registrations.size(), regs + 1);
}

TEST(NetReceive, UrgentData)
{
    // Out of band on a socket that does not read urgent data inline.
    Connected c;
    // Without inline urgent data, the urgent byte is read separately and does not mix with the
    // normal stream.
    c.open(0);
    auto& k = c.net.os->sock(c.h);
    k.inbound_urgent = "!";
    net_event(c.h, NET_EVENT_OOB);
    EXPECT_EQ(c.owner.received, "!");
    EXPECT_EQ(c.owner.urgencies, std::vector<int>{URGENT_DATA});

    // Inline: an urgent notification is a read, and data before the mark
    // is flagged.
    Connected d;
    d.open(1);
    auto& m = d.net.os->sock(d.h);
    m.inbound = "before";
    // The read stops short of the urgent mark, so the owner learns that these bytes came before
    // it.
    m.at_mark = false;
    net_event(d.h, NET_EVENT_OOB);
    EXPECT_EQ(d.owner.received, "before");
    EXPECT_EQ(d.owner.urgencies, std::vector<int>{URGENT_BEFORE_MARK});
    EXPECT_TRUE(d.fe.fatal_errors.empty());

    // An owner to whom urgency means nothing gets plain reads, and the
    // mark is not looked for.
    Connected e;
    e.owner.urgency_matters = false;
    e.open(1);
    auto& u = e.net.os->sock(e.h);
    u.inbound = "plain";
    u.at_mark = false;
    net_event(e.h, NET_EVENT_READ);
    EXPECT_EQ(e.owner.received, "plain");
    EXPECT_EQ(e.owner.urgencies, std::vector<int>{URGENT_NONE});
    // Even asking for the mark is skipped, although at_mark is false as in the case before.
    EXPECT_EQ(u.mark_checks, 0);
}

TEST(NetListen, TwinListenerAndClosing)
{
    FakeNet net;
    RecordingOwner owner;
    NetSocketPtr l = net_listen(nullptr, 5000, 1, &owner, 0);
    ASSERT_EQ(l->error_text(), nullptr);
    // One call makes two sockets, IPv4 first, for the same port. The returned object owns both, so
    // dropping it closes the twin as well.
    ASSERT_EQ(net.os->order_opened.size(), 2u);
    auto& v4 = net.os->sock(net.os->order_opened[0]);
    auto& v6 = net.os->sock(net.os->order_opened[1]);
    EXPECT_EQ(FakeSocketOs::key(v4.bound), "127.0.0.1:5000");
    EXPECT_EQ(FakeSocketOs::key(v6.bound), "[v6:1]:5000");
    EXPECT_TRUE(v4.listening && v6.listening);
    EXPECT_EQ(v4.options[SocketOption::ReuseAddress], 1);
    l.reset();
    EXPECT_TRUE(v4.closed);
    EXPECT_TRUE(v6.closed);
}

TEST(NetListen, WithoutIPv6StillListensOnIPv4)
{
    FakeNet net;
    RecordingOwner owner;
    // The IPv6 twin is optional: failing to create it must not turn into an error of the listener.
    net.os->failing_families = {NET_FAMILY_IPV6};
    NetSocketPtr l = net_listen(nullptr, 5000, 0, &owner, 0);
    EXPECT_EQ(l->error_text(), nullptr);
    // Not local only, so the listener takes connections on every IPv4 address.
    EXPECT_EQ(FakeSocketOs::key(net.os->sock(net.os->last()).bound), "0.0.0.0:5000");
    // A given source address decides whether the listener is local only.
    NetSocketPtr m = net_listen("127.0.0.3", 5001, 0, &owner, 1);
    EXPECT_EQ(FakeSocketOs::key(net.os->sock(net.os->last()).bound), "127.0.0.3:5001");
    net.os->listen_error = NET_EADDRINUSE;
    NetSocketPtr n = net_listen(nullptr, 5002, 0, &owner, 1);
    ASSERT_NE(n->error_text(), nullptr);
    EXPECT_STREQ(n->error_text(), "Network error: Address already in use");
}

TEST(NetListen, AcceptingAndLocalOnly)
{
    FakeNet net;
    FakeFrontEnd fe;
    RecordingOwner owner;
    NetSocketPtr l = net_listen(nullptr, 5000, 1, &owner, 1);
    SocketHandle lh = net.os->last();
    OsSocketAddress remote;
    remote.bytes[0] = 192;
    remote.bytes[1] = 0;
    remote.bytes[2] = 2;
    remote.bytes[3] = 1;
    OsSocketAddress local;
    local.bytes[0] = 127;
    local.bytes[3] = 1;
    net.os->pending_accepts.push_back({700, remote});
    net.os->pending_accepts.push_back({701, local});
    net_event(lh, NET_EVENT_ACCEPT);
    // The local-only listener takes the connection from the system and closes it without asking
    // the owner. Leaving it pending would block the queue.
    EXPECT_TRUE(owner.offered.empty());
    EXPECT_TRUE(net.os->sock(700).closed);
    owner.accept_answer = 1;  // refused: the layer closes it
    net_event(lh, NET_EVENT_ACCEPT);
    EXPECT_EQ(owner.offered, std::vector<SocketHandle>{701});
    EXPECT_TRUE(net.os->sock(701).closed);
    net_event(lh, NET_EVENT_ACCEPT);  // nothing pending: ignored
    EXPECT_EQ(owner.offered.size(), 1u);
}

TEST(NetAdopt, StartsFrozenAndWritable)
{
    FakeNet net;
    RecordingOwner owner;
    // Indexing creates the record, so that the fake knows a handle which the layer did not open
    // itself.
    net.os->socks[900];
    NetSocketPtr s = net_adopt(900, &owner);
    ASSERT_EQ(s->error_text(), nullptr);
    // An adopted handle is already connected, so output goes out without waiting for a write
    // event.
    EXPECT_EQ(s->write("x", 1), 0u);
    EXPECT_EQ(net.os->sock(900).sent, "x");
    net.os->sock(900).inbound = "in";
    net_event(900, NET_EVENT_READ);
    // Reading starts frozen, which gives the new owner time to get ready before data arrives.
    EXPECT_EQ(owner.received, "");
    s->pause_reading(0);
    net_event(900, NET_EVENT_READ);
    EXPECT_EQ(owner.received, "in");

    // An invalid handle still yields a socket object, with the error on it.
    NetSocketPtr bad = net_adopt(INVALID_SOCKET_HANDLE, &owner);
    ASSERT_NE(bad->error_text(), nullptr);
    EXPECT_STREQ(bad->error_text(), "Network error: Too many open files");
}

TEST(NetEvents, ReenableSkipsFrozenSockets)
{
    Connected c;
    c.open();
    Connected* d = &c;
    RecordingOwner other;
    NetSocketPtr t = net_connect(lookup("10.0.0.10"), 22, 0, 0, 0, 0, &other);
    SocketHandle th = c.net.os->last();
    // A frozen socket is left out of the renewed registration. It is registered again when thawed,
    // so it misses nothing.
    t->pause_reading(1);
    size_t a = d->net.os->sock(c.h).registrations.size();
    size_t b = c.net.os->sock(th).registrations.size();
    // Registers every socket that is not frozen once more, hence one extra entry for the first
    // connection and none for the second.
    net_reenable_events();
    EXPECT_EQ(c.net.os->sock(c.h).registrations.size(), a + 1);
    EXPECT_EQ(c.net.os->sock(th).registrations.size(), b);
    net_event(0, NET_EVENT_READ);      // zero handle ignored
    net_event(12345, NET_EVENT_READ);  // unknown handle ignored
}

}  // namespace
