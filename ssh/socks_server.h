// The server side of SOCKS 4, 4A and 5 (connect only, no authentication)
// for dynamic forwardings: bytes from the local client go in, the reply
// to send and, once the request is complete, the destination come out.
#pragma once

#include <cstddef>
#include <string>

class SocksServer {
public:
    enum class Result { more, done, failed };
    struct Step {
        Result result = Result::more;
        std::string reply;   // to send to the client (also before a close)
        std::string host;    // done: the destination
        int port = 0;
        size_t used = 0;     // bytes of the input taken; the rest is data for the channel
    };
    // The request buffer's size: longer requests are refused.
    static constexpr size_t buffer_size = 264;

    Step feed(const char* data, size_t len);

private:
    enum class State { version, socks4_request, socks4a_host, socks5_methods, socks5_request };
    // Looks at the buffer after a byte was added.
    void check(Step* step);

    State state = State::version;
    unsigned char buffer[buffer_size] = {};
    size_t fill = 0;
    bool socks4 = false;
};
