// Proxy replies: an HTTP, SOCKS 4, SOCKS 5 or Telnet-style proxy answers
// the request with the input's pieces, read one network event each.
#include <memory>

#include "config/session_config.h"
#include "fuzz/fuzz_input.h"
#include "net/proxy.h"
#include "tests/net/fake_socket_os.h"
#include "tests/support/fake_frontend.h"

// Opens a proxied connection on a fake network and hands it inbound bytes, one read event per
// piece, until the input ends or the socket is gone. The proxy's connect result must be in place
// before proxy_connect, and the handle is fetched right after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    static const int methods[] = {PROXY_HTTP, PROXY_SOCKS4, PROXY_SOCKS5, PROXY_TELNET};
    FakeNet net;
    FakeFrontEnd fe;
    RecordingOwner owner;
    SessionConfig cfg = config_defaults();
    cfg.ProxyHost = "10.9.9.9";
    cfg.ProxyPort = 1080;
    // The low two bits pick the method, the next the credentials, the two above the destination:
    // 13 means SOCKS 4 with a user name and the IPv6 host.
    uint8_t choice = in.byte();
    cfg.ProxyMethod = methods[choice % 4];
    if (choice & 4) {
        cfg.ProxyUsername = "user";
        cfg.ProxyPassword = "pass";
    }
    const char* host = choice & 8 ? "fd00::5" : choice & 16 ? "10.2.3.4" : "far.example";
    net.os->connect_results["10.9.9.9:1080"] = 0;
    NetSocketPtr s;
    owner.close_on_closing = &s;
    std::string canonical;
    NetAddressPtr a = proxy_lookup(host, 22, &canonical, cfg, 0);
    s = proxy_connect(std::move(a), canonical.c_str(), 22, 0, 1, 0, 0, &owner, cfg);
    SocketHandle h = net.os->last();
    while (s && !in.empty()) {
        net.os->sock(h).inbound += std::string(in.piece(20000));
        net_event(h, NET_EVENT_READ);
    }
    s.reset();
    return 0;
}
