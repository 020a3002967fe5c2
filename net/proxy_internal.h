// The proxied connection and what its negotiation routines share.
#pragma once

#include <memory>
#include <string>

#include "config/session_config.h"
#include "net/proxy.h"
#include "utils/byte_queue.h"

// Events given to a negotiation routine.
enum : int {
    PROXY_EVENT_START = -1,
    PROXY_EVENT_CLOSED = 0,
    PROXY_EVENT_SENT = 1,
    PROXY_EVENT_DATA = 2,
    PROXY_EVENT_ACCEPT = 3,
};

class ProxySocket;
using ProxyNegotiator = void (*)(ProxySocket* p, int event);

class ProxySocket final : public NetSocket, private SocketOwner {
public:
    ProxySocket(SocketOwner* owner, const SessionConfig& config);
    ~ProxySocket() override;

    // NetSocket
    SocketOwner* swap_owner(SocketOwner* o) override;
    size_t write(const char* data, size_t len) override;
    size_t write_urgent(const char* data, size_t len) override;
    void flush() override;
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
    // Reports a failure once through the owner's on_closing. The owner
    // normally destroys this socket during the call: touch nothing after.
    void fail(const char* text, int code = PROXY_FAILURE_CODE);
    // The events every protocol treats alike (closed, sent, accept);
    // unexpected events of the protocol report the internal error.
    // Returns true when the event was dealt with.
    bool common_event(int event, const char* unexpected_text);
    // The proxy has granted the connection and its reply is consumed.
    void finish_negotiation();
    std::string destination_text(size_t max_len) const;

    std::string own_error;
    bool has_own_error = false;
    NetSocketPtr sub;
    SocketOwner* owner;
    void* owner_data = nullptr;
    NetAddressPtr remote;
    int remote_port = 0;
    ByteQueue pending_output;
    ByteQueue pending_urgent;
    bool pending_flush = false;
    ByteQueue pending_input;
    int state = -1;
    bool freeze = false;
    bool failed = false;
    ProxyNegotiator negotiate = nullptr;
    std::string closing_text;
    bool closing_has_text = false;
    int closing_code = 0, closing_flag = 0;
    size_t sent_amount = 0;
    SocketHandle accepted = INVALID_SOCKET_HANDLE;
    SessionConfig config;
    // SOCKS 5 CHAP progress.
    int chap_attributes = 0, chap_done = 0, chap_type = -1, chap_length = 0;
    // Lives as long as the object: callers hold a weak copy to learn
    // whether a callback destroyed it.
    std::shared_ptr<int> life = std::make_shared<int>(0);

private:
    // SocketOwner of the connection to the proxy.
    void on_log(int type, const NetAddress* address, int port, const char* error, int code) override;
    int on_closing(const char* error, int code, int flag) override;
    int on_receive(int urgency, const char* data, size_t len) override;
    void on_sent(size_t buffered) override;
    int on_accepting(SocketHandle handle) override;
};

void proxy_socks4_negotiate(ProxySocket* p, int event);
void proxy_socks5_negotiate(ProxySocket* p, int event);
void proxy_http_negotiate(ProxySocket* p, int event);
void proxy_telnet_negotiate(ProxySocket* p, int event);
// The SOCKS 5 request for the destination (sent once authentication ends).
void proxy_socks5_send_request(ProxySocket* p);
// One step of the CHAP sub-negotiation (state 6 starts it, state 8 reads).
void proxy_chap_step(ProxySocket* p);
