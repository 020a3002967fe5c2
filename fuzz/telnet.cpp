// The Telnet and Rlogin backends reading a server: each piece of the input
// is one read from the network; resizes and specials come between them.
#include <memory>

#include "backends/rlogin.h"
#include "backends/telnet.h"
#include "config/session_config.h"
#include "fuzz/fuzz_input.h"
#include "tests/net/fake_socket_os.h"
#include "tests/support/fake_frontend.h"

// Opens one of the two backends on a fake network and steps it by operation bytes: a resize, a
// special or data to read. The connection is checked before each step, so the loop ends once the
// backend reports it closed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    FakeNet net;
    FakeFrontEnd fe;
    SessionConfig cfg = config_defaults();
    uint8_t choice = in.byte();
    const ProtocolBackend* b = choice & 1 ? &rlogin_backend : &telnet_backend;
    cfg.TelnetKey = (choice >> 1) & 1;
    cfg.PassiveTelnet = (choice >> 2) & 1;
    net.os->connect_results["10.1.1.1:23"] = 0;
    std::unique_ptr<BackendInstance> inst;
    std::string canonical;
    // A result that tests true means the open failed, leaving no connection to drive.
    if (b->open(&fe, &inst, cfg, "10.1.1.1", 23, &canonical, 0, 0))
        return 0;
    SocketHandle h = net.os->last();
    while (!in.empty() && b->is_connected(inst.get())) {
        uint8_t op = in.byte();
        // Of the 256 values 16 resize, 16 send a special and 224 deliver data.
        if (op < 16) {
            b->resize(inst.get(), 1 + in.byte(), 1 + in.byte());
        } else if (op < 32) {
            b->special(inst.get(), in.byte() % 32);
        } else {
            net.os->sock(h).inbound += std::string(in.piece(8192));
            net_event(h, NET_EVENT_READ);
        }
    }
    b->close(inst);
    return 0;
}
