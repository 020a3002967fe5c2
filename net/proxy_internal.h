// The proxied connection and what its negotiation routines share.
#pragma once

#include <memory>
#include <string>

#include "config/session_config.h"
#include "net/proxy.h"
#include "utils/byte_queue.h"
#include "utils/coroutine.h"
#include "utils/secret.h"
#include "utils/wire_reader.h"

class ProxySocket;

// One proxy protocol. Its routine sends the request, waits for the reply
// bytes it needs and ends with 0 once the proxy has granted the
// connection and the reply is consumed, or with the value of refuse().
struct ProxyProtocol {
    CoTask (*negotiate)(ProxySocket* p);
    // For reply bytes that arrive when the routine is not waiting for any.
    const char* unexpected_text;
};
extern const ProxyProtocol proxy_socks4, proxy_socks5, proxy_http, proxy_telnet;

class ProxySocket final : public NetSocket, private SocketOwner {
public:
    ProxySocket(SocketOwner* owner, const SessionConfig& config);
    ~ProxySocket() override;

    // NetSocket
    SocketOwner* swap_owner(SocketOwner* o) override;
    size_t write(const char* data, size_t len) override;
    size_t write_urgent(const char* data, size_t len) override;
    void flush() override;
    void write_eof() override;
    void set_owner_data(void* d) override { owner_data = d; }
    void* get_owner_data() override { return owner_data; }
    void pause_reading(int frozen) override;
    const char* error_text() override;

    SocketOwner* as_owner() { return this; }
    // Starts the negotiation once the connection to the proxy is begun.
    void start(NetSocketPtr socket);

    // Used by the negotiation routines.
    void send(const void* data, size_t len) { sub->write(static_cast<const char*>(data), len); }
    void send(const std::string& s) { send(s.data(), s.size()); }
    void send(const SecretBytes& s) { send(s.data(), s.size()); }
    // The waiting point: returns once n bytes of the reply are buffered.
    CoTask receive(size_t n);
    // A reader over every reply byte buffered so far; it stays valid until
    // the next call.
    WireReader reply();
    void consume(size_t n) { byte_queue_consume(&pending_input, n); }
    // Keeps the failure a routine ends with; co_return its value.
    int refuse(std::string text, int code = PROXY_FAILURE_CODE);
    std::string destination_text(size_t max_len) const;

    SessionConfig config;
    NetAddressPtr remote;
    int remote_port = 0;
    const ProxyProtocol* protocol = nullptr;
    std::string own_error;
    bool has_own_error = false;

private:
    enum class Phase { starting, negotiating, open };

    // Reports a failure once through the owner's on_closing. The owner
    // normally destroys this socket during the call: touch nothing after.
    void fail(const char* text, int code = PROXY_FAILURE_CODE);
    // Acts on the routine's end, once it has ended: the stream opens or
    // the failure is reported.
    void conclude();
    // The proxy has granted the connection and its reply is consumed.
    void finish_negotiation();

    // SocketOwner of the connection to the proxy.
    void on_log(int type, const NetAddress* address, int port, const char* error, int code) override;
    int on_closing(const char* error, int code, int flag) override;
    int on_receive(int urgency, const char* data, size_t len) override;
    void on_sent(size_t buffered) override;
    int on_accepting(SocketHandle handle) override;

    NetSocketPtr sub;
    SocketOwner* owner;
    void* owner_data = nullptr;
    Phase phase = Phase::starting;
    CoRoutine routine;
    std::string refusal;
    int refusal_code = PROXY_FAILURE_CODE;
    std::string reply_bytes;
    ByteQueue pending_output;
    ByteQueue pending_urgent;
    bool pending_flush = false;
    ByteQueue pending_input;
    bool freeze = false;
    bool failed = false;
    // Lives as long as the object: callers hold a weak copy to learn
    // whether a callback destroyed it.
    std::shared_ptr<int> life = std::make_shared<int>(0);
};
