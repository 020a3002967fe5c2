// SOCKS 4 and 4A, and SOCKS 5 with no authentication, user name and
// password, or CHAP with HMAC-MD5.
#include <cstring>
#include <string>

#include "crypto/hmac.h"
#include "net/proxy_internal.h"
#include "utils/secret.h"

namespace {

// SOCKS 5 states.
enum : int {
    S5_METHOD = 1,
    S5_REQUEST = 2,
    S5_REPLY = 3,
    S5_GSSAPI = 4,
    S5_PASSWORD = 5,
    S5_CHAP_START = 6,
    S5_PASSWORD_REPLY = 7,
    S5_CHAP = 8,
};

void put_port(std::string& s, int port)
{
    s += char((port >> 8) & 255);
    s += char(port & 255);
}

// A length-prefixed field of 1 to 255 bytes; an empty value is one zero byte.
void put_field(std::string& s, const std::string& value)
{
    if (value.empty()) {
        s += char(1);
        s += char(0);
        return;
    }
    size_t n = value.size() > 255 ? 255 : value.size();
    s += char(n);
    s.append(value, 0, n);
}

bool have(ProxySocket* p, size_t n) { return byte_queue_size(&p->pending_input) >= n; }

void peek(ProxySocket* p, void* out, size_t n) { byte_queue_fetch(&p->pending_input, out, n); }

}  // namespace

void proxy_socks4_negotiate(ProxySocket* p, int event)
{
    if (p->common_event(event, "Proxy error: unexpected proxy error"))
        return;
    if (event == PROXY_EVENT_START && p->state == -1) {
        int kind = net_address_kind(p->remote.get());
        if (kind == ADDRESS_IPV6) {
            p->fail("Proxy error: SOCKS version 4 does not support IPv6");
            return;
        }
        std::string req;
        req += char(4);
        req += char(1);
        put_port(req, p->remote_port);
        if (kind == ADDRESS_IPV4) {
            uint8_t b[16];
            net_address_bytes(p->remote.get(), b);
            req.append(reinterpret_cast<char*>(b), 4);
        } else {
            req.append("\0\0\0\1", 4);  // SOCKS 4A: the proxy resolves the name
        }
        req += p->config.ProxyUsername.str();
        req += char(0);
        if (kind == ADDRESS_NAME) {
            req += p->remote->hostname;
            req += char(0);
        }
        p->send(req);
        p->state = 1;
        return;
    }
    if (event != PROXY_EVENT_DATA || p->state != 1) {
        p->fail("Proxy error: unexpected proxy error", PROXY_INTERNAL_CODE);
        return;
    }
    if (!have(p, 8))
        return;
    uint8_t reply[8];
    peek(p, reply, 8);
    if (reply[0] != 0) {
        p->fail("Proxy error: SOCKS proxy responded with unexpected reply code version");
        return;
    }
    if (reply[1] == 90) {
        byte_queue_consume(&p->pending_input, 8);
        p->finish_negotiation();
        return;
    }
    if (reply[1] == 92)
        p->fail("Proxy error: SOCKS server wanted IDENTD on client");
    else if (reply[1] == 93)
        p->fail("Proxy error: Username and IDENTD on client don't agree");
    else
        p->fail("Proxy error: Error while communicating with proxy");
}

void proxy_socks5_send_request(ProxySocket* p)
{
    std::string req;
    req += char(5);
    req += char(1);
    req += char(0);
    int kind = net_address_kind(p->remote.get());
    uint8_t b[16];
    if (kind == ADDRESS_IPV4) {
        net_address_bytes(p->remote.get(), b);
        req += char(1);
        req.append(reinterpret_cast<char*>(b), 4);
    } else if (kind == ADDRESS_IPV6) {
        net_address_bytes(p->remote.get(), b);
        req += char(4);
        req.append(reinterpret_cast<char*>(b), 16);
    } else {
        std::string name = p->remote->hostname;
        if (name.size() > 255)
            name.resize(255);
        req += char(3);
        req += char(name.size());
        req += name;
    }
    put_port(req, p->remote_port);
    p->send(req);
    p->state = S5_REPLY;
}

void proxy_chap_step(ProxySocket* p)
{
    const std::string user = p->config.ProxyUsername.str();
    if (p->state == S5_CHAP_START) {
        if (p->config.ProxyUsername.empty() && p->config.ProxyPassword.empty()) {
            p->fail("Proxy error: Server chose CHAP authentication but we didn't offer it!");
            return;
        }
        std::string msg;
        msg += char(1);
        msg += char(2);
        msg += char(0x11);
        msg += char(1);
        msg += char(0x85);
        msg += char(0x02);
        put_field(msg, user);
        p->send(msg);
        p->chap_attributes = 0;
        p->chap_done = 0;
        p->chap_type = -1;
        p->chap_length = 0;
        p->state = S5_CHAP;
        return;
    }

    // State 8: read server messages piece by piece as they arrive.
    while (p->state == S5_CHAP) {
        if (p->chap_attributes == 0) {
            if (!have(p, 2))
                return;
            uint8_t h[2];
            peek(p, h, 2);
            if (h[0] != 1) {
                p->fail("Proxy error: SOCKS proxy wants a different CHAP version");
                return;
            }
            if (h[1] == 0) {
                p->fail("Proxy error: SOCKS proxy won't negotiate CHAP with us");
                return;
            }
            byte_queue_consume(&p->pending_input, 2);
            p->chap_attributes = h[1];
            p->chap_done = 0;
            p->chap_type = -1;
        }
        if (p->chap_type == -1) {
            if (!have(p, 2))
                return;
            uint8_t h[2];
            peek(p, h, 2);
            byte_queue_consume(&p->pending_input, 2);
            p->chap_type = h[0];
            p->chap_length = h[1];
        }
        if (!have(p, size_t(p->chap_length)))
            return;
        uint8_t data[255];
        peek(p, data, size_t(p->chap_length));
        byte_queue_consume(&p->pending_input, size_t(p->chap_length));
        int type = p->chap_type;
        int length = p->chap_length;
        p->chap_type = -1;
        if (++p->chap_done >= p->chap_attributes)
            p->chap_attributes = 0;  // the next message header is awaited

        if (type == 0x00) {
            if (length < 1 || data[0] != 0) {
                p->fail("Proxy error: SOCKS proxy refused CHAP authentication");
                return;
            }
            p->state = S5_REQUEST;
            proxy_socks5_send_request(p);
            return;
        }
        if (type == 0x03) {
            std::string password = p->config.ProxyPassword.str();
            uint8_t response[16];
            // The key set-up replaces a password longer than 64 bytes by
            // its MD5, as HMAC does.
            HmacMd5Context hmac;
            hmac_md5_load_key(hmac, password.data(), password.size());
            hmac_md5_compute(hmac, data, size_t(length), response);
            secure_wipe(password);
            std::string msg;
            msg += char(1);
            msg += char(1);
            msg += char(0x04);
            msg += char(16);
            msg.append(reinterpret_cast<char*>(response), 16);
            p->send(msg);
            continue;
        }
        if (type == 0x11) {
            if (length < 1 || data[0] != 0x85) {
                p->fail("Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!");
                return;
            }
        }
        // Other attributes are skipped.
    }
}

void proxy_socks5_negotiate(ProxySocket* p, int event)
{
    if (p->common_event(event, "Proxy error: Unexpected proxy error"))
        return;
    if (event == PROXY_EVENT_START && p->state == -1) {
        std::string hello;
        if (!p->config.ProxyUsername.empty() || !p->config.ProxyPassword.empty())
            hello.assign("\5\3\0\3\2", 5);
        else
            hello.assign("\5\1\0", 3);
        p->send(hello);
        p->state = S5_METHOD;
        return;
    }
    if (event != PROXY_EVENT_DATA) {
        p->fail("Proxy error: Unexpected proxy error", PROXY_INTERNAL_CODE);
        return;
    }
    for (;;) {
        switch (p->state) {
        case S5_METHOD: {
            if (!have(p, 2))
                return;
            uint8_t r[2];
            peek(p, r, 2);
            if (r[0] != 5) {
                p->fail("Proxy error: SOCKS proxy returned unexpected version");
                return;
            }
            switch (r[1]) {
            case 0: p->state = S5_REQUEST; break;
            case 1: p->state = S5_GSSAPI; break;
            case 2: p->state = S5_PASSWORD; break;
            case 3: p->state = S5_CHAP_START; break;
            default:
                p->fail("Proxy error: SOCKS proxy did not accept our authentication");
                return;
            }
            byte_queue_consume(&p->pending_input, 2);
            continue;
        }
        case S5_GSSAPI:
            p->fail("Proxy error: We don't support GSSAPI authentication");
            return;
        case S5_PASSWORD: {
            if (p->config.ProxyUsername.empty() && p->config.ProxyPassword.empty()) {
                p->fail("Proxy error: Server chose username/password authentication but we didn't offer it!");
                return;
            }
            std::string msg;
            msg += char(1);
            std::string user = p->config.ProxyUsername.str();
            std::string password = p->config.ProxyPassword.str();
            put_field(msg, user);
            put_field(msg, password);
            p->send(msg);
            secure_wipe(password);
            secure_wipe(msg);
            p->state = S5_PASSWORD_REPLY;
            continue;
        }
        case S5_PASSWORD_REPLY: {
            if (!have(p, 2))
                return;
            uint8_t r[2];
            peek(p, r, 2);
            if (r[0] != 1) {
                p->fail("Proxy error: SOCKS password subnegotiation contained wrong version number");
                return;
            }
            if (r[1] != 0) {
                p->fail("Proxy error: SOCKS proxy refused password authentication");
                return;
            }
            byte_queue_consume(&p->pending_input, 2);
            p->state = S5_REQUEST;
            continue;
        }
        case S5_CHAP_START:
        case S5_CHAP: {
            int before = p->state;
            std::weak_ptr<int> alive = p->life;
            proxy_chap_step(p);
            if (alive.expired() || p->failed)
                return;
            if (p->state == S5_CHAP && before == S5_CHAP)
                return;  // waiting for more of the server's message
            continue;
        }
        case S5_REQUEST:
            proxy_socks5_send_request(p);
            continue;
        case S5_REPLY: {
            if (!have(p, 5))
                return;
            uint8_t r[5];
            peek(p, r, 5);
            if (r[0] != 5) {
                p->fail("Proxy error: SOCKS proxy returned wrong version number");
                return;
            }
            if (r[1] != 0) {
                static const char* const reasons[] = {
                    nullptr,
                    "General SOCKS server failure",
                    "Connection not allowed by ruleset",
                    "Network unreachable",
                    "Host unreachable",
                    "Connection refused",
                    "TTL expired",
                    "Command not supported",
                    "Address type not supported",
                };
                std::string msg = "Proxy error: ";
                if (r[1] <= 8)
                    msg += reasons[r[1]];
                else
                    msg += "Unrecognised SOCKS error code " + std::to_string(int(r[1]));
                p->fail(msg.c_str());
                return;
            }
            size_t len;
            if (r[3] == 1)
                len = 10;
            else if (r[3] == 4)
                len = 22;
            else if (r[3] == 3)
                len = 7 + size_t(r[4]);
            else {
                p->fail("Proxy error: SOCKS proxy returned unrecognised address format");
                return;
            }
            if (!have(p, len))
                return;
            byte_queue_consume(&p->pending_input, len);
            p->finish_negotiation();
            return;
        }
        default:
            p->fail("Proxy error: Unexpected proxy error", PROXY_INTERNAL_CODE);
            return;
        }
    }
}
