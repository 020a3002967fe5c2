// A channel whose local end is a TCP socket: forwarded ports, and X11
// once its authentication has been dealt with.
#pragma once

#include <string>

#include "net/net.h"
#include "ssh/channel.h"

class ForwardedSocket : public ChannelEnd, public SocketOwner {
public:
    explicit ForwardedSocket(SshConnection* ssh);
    ~ForwardedSocket() override;

    // An outgoing connection (through the proxy settings), ready at once.
    // Returns an error text, or empty.
    std::string connect(const char* host, int port, int family);
    // A connection a listener accepted; it stays frozen until its channel
    // is confirmed. Returns an error text, or empty.
    std::string adopt(SocketHandle handle);

    // ChannelEnd.
    size_t data(const char* p, size_t n) override;
    void eof() override;
    void unthrottle() override;
    void open_confirmed() override;
    void open_refused(const std::string& why) override;
    void gone() override;

    // SocketOwner.
    void on_log(int, const NetAddress*, int, const char*, int) override {}
    int on_closing(const char* error, int code, int flag) override;
    int on_receive(int urgency, const char* data, size_t len) override;
    bool reads_urgency() const override { return false; }  // urgent bytes are stream bytes
    void on_sent(size_t buffered) override;

    bool is_open() const { return socket != nullptr; }

protected:
    // Bytes from the local side: to the channel, or held until it is
    // confirmed. False when the socket closed meanwhile.
    bool to_channel(const char* data, size_t len);
    // Ends everything: the channel (or the waiting record) and the socket.
    void close_all();

    SshConnection* ssh;
    NetSocketPtr socket;
    bool ready = false;       // the channel is open and data may flow
    bool local_eof = false;   // the local side has stopped sending
    bool remote_eof = false;  // the server has stopped sending
    size_t buffered = 0;      // what the socket still holds for the local side
    std::string held;         // local bytes that came before the channel opened
};
