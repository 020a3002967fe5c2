// A scripted peer for the stream backends: the backend connects through
// the real socket layer over a fake system layer, the test plays the
// server by queueing received bytes and reads what the client wrote.
#pragma once

#include <memory>
#include <string>

#include "backends/backend.h"
#include "config/session_config.h"
#include "tests/net/fake_socket_os.h"
#include "tests/support/fake_frontend.h"

// Byte strings written as hex-free literals read badly; this builds them
// from a list of numbers.
inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

struct ScriptedPeer {
    FakeNet net;
    FakeFrontEnd fe;
    SessionConfig cfg = config_defaults();
    const ProtocolBackend* backend;
    std::unique_ptr<BackendInstance> b;  // destroyed first: it closes its socket
    SocketHandle h = INVALID_SOCKET_HANDLE;
    std::string canonical;

    explicit ScriptedPeer(const ProtocolBackend* be) : backend(be) {}
    ~ScriptedPeer()
    {
        if (b)
            backend->close(b);
    }

    // Opens to 127.0.0.1 and completes the connection, so whatever the
    // backend queued at once has been written.
    const char* open(int port = -1)
    {
        const char* err = backend->open(&fe, &b, cfg, "127.0.0.1", port, &canonical, 1, 0);
        if (err)
            return err;
        h = net.os->last();
        net_event(h, NET_EVENT_CONNECT);
        net_event(h, NET_EVENT_WRITE);
        return nullptr;
    }
    FakeSocketOs::Sock& sock() { return net.os->sock(h); }
    BackendInstance* inst() { return b.get(); }

    // What the client wrote since the last call.
    std::string sent()
    {
        std::string s = sock().sent;
        sock().sent.clear();
        return s;
    }
    // The server sends bytes (one read).
    void server(const std::string& data)
    {
        sock().inbound += data;
        net_event(h, NET_EVENT_READ);
    }
    // Takes the terminal output so far.
    std::string output()
    {
        std::string s = fe.output;
        fe.output.clear();
        return s;
    }
    // Takes the Event Log lines so far.
    std::vector<std::string> events()
    {
        std::vector<std::string> e = std::move(fe.events);
        fe.events.clear();
        return e;
    }
};
