// SOCKS requests are read a byte at a time into a fixed buffer, so a
// client can neither make us hold more than that nor make us wait for a
// length it lies about beyond it.
#include "ssh/socks_server.h"

#include <cstdio>

#include "utils/wire_reader.h"

namespace {

// Turns the bytes of a local client into a destination and the reply to send back. feed() stores
// one byte and calls check(), which parses the buffer again from its start according to the
// current state and waits for more until the message is complete, so parsing stops exactly at the
// last byte of a request. SOCKS 5 takes two messages, and the buffer restarts between them. The
// state and buffer last between calls, so a request may come in pieces. The caller stops feeding
// after done or failed.
std::string socks4_reply(int code, const unsigned char* port_and_address)
{
    std::string r(8, '\0');
    r[1] = char(code);
    if (port_and_address)
        for (int i = 0; i < 6; ++i)
            r[2 + i] = char(port_and_address[i]);
    return r;
}

// Ten bytes: version 5, the code, a zero, address type 1 (IPv4), then an all-zero address and
// port.
std::string socks5_reply(int code)
{
    std::string r(10, '\0');
    r[0] = 5;
    r[1] = char(code);
    r[3] = 1;
    return r;
}

std::string dotted(const unsigned char* a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    return text;
}

}  // namespace

SocksServer::Step SocksServer::feed(const char* data, size_t len)
{
    Step step;
    for (size_t i = 0; i < len && step.result == Result::more; ++i) {
        buffer[fill++] = static_cast<unsigned char>(data[i]);
        step.used = i + 1;
        check(&step);
        // SOCKS 5 messages stay below this limit, the longest request being 4 + 1 + 255 + 2 = 262
        // bytes; a SOCKS 4 user ID or host name that never ends is stopped here.
        if (step.result == Result::more && fill == buffer_size) {
            if (socks4)
                step.reply += socks4_reply(91, nullptr);
            step.result = Result::failed;
        }
    }
    return step;
}

void SocksServer::check(Step* step)
{
    WireReader r(buffer, fill);
    switch (state) {
    case State::version: {
        uint8_t v = r.get_byte();
        if (v == 4) {
            socks4 = true;
            state = State::socks4_request;
        } else if (v == 5) {
            state = State::socks5_methods;
        } else {
            step->result = Result::failed;
        }
        return;
    }
    case State::socks4_request: {
        if (fill == 2 && buffer[1] != 1) {
            step->reply = socks4_reply(91, nullptr);
            step->result = Result::failed;
            return;
        }
        // Version, command, port, address, then the user ID up to a zero.
        if (fill <= 8 || buffer[fill - 1] != 0)
            return;
        bool is_4a = buffer[4] == 0 && buffer[5] == 0 && buffer[6] == 0 && buffer[7] != 0;
        if (!is_4a) {
            r.skip(2);
            step->port = r.get_u16();
            step->host = dotted(buffer + 4);
            step->reply = socks4_reply(90, buffer + 2);
            step->result = Result::done;
            return;
        }
        // The user ID is dropped; the host name is collected in its place.
        state = State::socks4a_host;
        fill = 8;
        return;
    }
    case State::socks4a_host: {
        if (buffer[fill - 1] != 0)
            return;
        r.skip(2);
        step->port = r.get_u16();
        r.skip(4);
        // fill counts 8 header bytes and the ending zero: with a 4-letter name it is 13, and 13 -
        // 9 = 4.
        std::string_view name = r.get_bytes(fill - 9);
        step->host = std::string(name);
        step->reply = socks4_reply(90, buffer + 2);
        step->result = Result::done;
        return;
    }
    case State::socks5_methods: {
        r.skip(1);
        uint8_t count = r.get_byte();
        std::string_view methods = r.get_bytes(count);
        // The reader runs short until all the announced methods are in the buffer.
        if (!r.ok())
            return;
        bool none_offered = methods.find('\0') != std::string_view::npos;
        step->reply = std::string{char(5), char(none_offered ? 0 : 255)};
        if (!none_offered) {
            step->result = Result::failed;
            return;
        }
        state = State::socks5_request;
        fill = 0;
        return;
    }
    case State::socks5_request: {
        if (fill < 6)
            return;
        r.skip(1);
        uint8_t command = r.get_byte();
        uint8_t reserved = r.get_byte();
        uint8_t type = r.get_byte();
        // A name brings its own length byte: 4 letters make 1 + 4, and with 4 header and 2 port
        // bytes the request is 11 long. Unknown types count as 0 and get code 8 below.
        size_t address_length = type == 1 ? 4 : type == 4 ? 16 : type == 3 ? 1 + size_t(buffer[4]) : 0;
        if (fill < address_length + 6)
            return;
        if (command != 1 || reserved != 0) {
            // Appended, as the method reply is still in step when both messages came in one call.
            step->reply += socks5_reply(1);
            step->result = Result::failed;
            return;
        }
        std::string_view address = r.get_bytes(address_length);
        step->port = r.get_u16();
        if (type == 1) {
            step->host = dotted(reinterpret_cast<const unsigned char*>(address.data()));
        } else if (type == 3) {
            step->host = std::string(address.substr(1));
        } else {
            step->reply += socks5_reply(8);
            step->result = Result::failed;
            return;
        }
        step->reply += socks5_reply(0);
        step->result = Result::done;
        return;
    }
    }
}
