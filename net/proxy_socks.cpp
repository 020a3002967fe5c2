// SOCKS 4 and 4A, and SOCKS 5 with no authentication, user name and
// password, or CHAP with HMAC-MD5.
#include <cstring>
#include <string>

#include "crypto/hmac.h"
#include "net/proxy_internal.h"
#include "utils/secret.h"

namespace {

// Writes the port high byte first, the order both SOCKS versions use: 443 becomes 1, 187. Masking
// with 255 keeps exactly two bytes whatever the int holds.
void put_port(std::string& s, int port)
{
    s += char((port >> 8) & 255);
    s += char(port & 255);
}

// A length-prefixed field of 1 to 255 bytes; an empty value is one zero
// byte. Buffer is a std::string, or SecretBytes for a password.
template <class Buffer>
void put_field(Buffer& s, std::string_view value)
{
    // The length written is never zero: an empty value goes out as the two bytes 1, 0.
    if (value.empty()) {
        s.push_back(1);
        s.push_back(0);
        return;
    }
    // A longer value is cut, so the count fits its single byte: of 300 bytes the first 255 are
    // sent, with 255 in front.
    size_t n = value.size() > 255 ? 255 : value.size();
    s.push_back(char(n));
    s.append(value.data(), n);
}

// One of the two is enough; a password alone goes out with an empty user name field. The same test
// decides what is offered to the server and whether its choice of password or CHAP is accepted, so
// the two must stay in step.
bool offers_credentials(const ProxySocket* p)
{
    return !p->config.ProxyUsername.empty() || !p->config.ProxyPassword.empty();
}

// Every SOCKS reply starts with a version byte and a status or choice.
struct ReplyHead {
    uint8_t version, code;
};
// Needs two bytes already received. It only looks at them: they stay in the socket's pending input
// until the caller consumes them.
ReplyHead read_head(WireReader r)
{
    uint8_t version = r.get_byte();
    return {version, r.get_byte()};
}

CoTask socks4_negotiate(ProxySocket* p)
{
    int kind = net_address_kind(p->remote.get());
    // Version 4 has room for four address bytes only, so this ends before anything is sent.
    if (kind == ADDRESS_IPV6)
        co_return p->refuse("Proxy error: SOCKS version 4 does not support IPv6");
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
    // The user name has no length, only a closing zero byte, which is sent even when the name is
    // empty; the host name of 4A comes after it.
    req += p->config.ProxyUsername.str();
    req += char(0);
    if (kind == ADDRESS_NAME) {
        req += p->remote->hostname;
        req += char(0);
    }
    p->send(req);

    // Version, status, then a port and an address nobody needs.
    co_await p->receive(8);
    ReplyHead head = read_head(p->reply());
    // The version byte of a reply is 0, not the 4 of the request.
    if (head.version != 0)
        co_return p->refuse("Proxy error: SOCKS proxy responded with unexpected reply code version");
    switch (head.code) {
    case 90:
        p->consume(8);
        co_return 0;
    case 92:
        co_return p->refuse("Proxy error: SOCKS server wanted IDENTD on client");
    case 93:
        co_return p->refuse("Proxy error: Username and IDENTD on client don't agree");
    default:
        co_return p->refuse("Proxy error: Error while communicating with proxy");
    }
}

CoTask socks5_password(ProxySocket* p)
{
    if (!offers_credentials(p))
        co_return p->refuse("Proxy error: Server chose username/password authentication but we didn't offer it!");
    // The password goes from the settings straight into a buffer that
    // wipes itself.
    SecretBytes msg;
    // This is the version of the password exchange, not the 5 of SOCKS itself; the answer repeats
    // it.
    msg.push_back(1);
    put_field(msg, p->config.ProxyUsername.view());
    put_field(msg, p->config.ProxyPassword.view());
    p->send(msg);

    co_await p->receive(2);
    ReplyHead s = read_head(p->reply());
    if (s.version != 1)
        co_return p->refuse("Proxy error: SOCKS password subnegotiation contained wrong version number");
    if (s.code != 0)
        co_return p->refuse("Proxy error: SOCKS proxy refused password authentication");
    p->consume(2);
    co_return 0;
}

// Answers the server's challenge with HMAC-MD5 keyed by the password.
void send_chap_response(ProxySocket* p, std::string_view challenge)
{
    std::string_view password = p->config.ProxyPassword.view();
    uint8_t response[16];
    // The key set-up replaces a password longer than 64 bytes by its MD5,
    // as HMAC does.
    HmacMd5Context hmac;
    hmac_md5_load_key(hmac, password.data(), password.size());
    hmac_md5_compute(hmac, challenge.data(), challenge.size(), response);
    std::string msg;
    // Version 1, one attribute, type 4 with 16 bytes of digest: 20 bytes in all.
    msg += char(1);
    msg += char(1);
    msg += char(0x04);
    msg += char(16);
    msg.append(reinterpret_cast<char*>(response), 16);
    p->send(msg);
}

// The server's messages are a version, a count and that many attributes
// (type, length, value); they are taken one attribute at a time.
CoTask socks5_chap(ProxySocket* p)
{
    if (!offers_credentials(p))
        co_return p->refuse("Proxy error: Server chose CHAP authentication but we didn't offer it!");
    // Version 1 and two attributes: type 0x11 offers the single algorithm 0x85, HMAC-MD5, and type
    // 0x02 carries the user name. For "bob" the bytes are 1, 2, 0x11, 1, 0x85, 2, 3 and the name.
    std::string msg;
    msg += char(1);
    msg += char(2);
    msg += char(0x11);
    msg += char(1);
    msg += char(0x85);
    msg += char(0x02);
    put_field(msg, p->config.ProxyUsername.view());
    p->send(msg);

    // The server may spread its attributes over several messages, so each pass reads one message;
    // a verdict or a refusal ends the loop.
    for (;;) {
        co_await p->receive(2);
        ReplyHead head = read_head(p->reply());
        if (head.version != 1)
            co_return p->refuse("Proxy error: SOCKS proxy wants a different CHAP version");
        if (head.code == 0)
            co_return p->refuse("Proxy error: SOCKS proxy won't negotiate CHAP with us");
        p->consume(2);
        for (int i = 0; i < head.code; ++i) {
            co_await p->receive(2);
            WireReader r = p->reply();
            uint8_t type = r.get_byte();
            size_t length = r.get_byte();
            // The type and length are still unconsumed, so the wait counts them too: an attribute
            // of 16 bytes needs 18. The reader has to be taken again afterwards, since the earlier
            // one covers only what was buffered then.
            co_await p->receive(2 + length);
            r = p->reply();
            r.skip(2);
            std::string_view value = r.get_bytes(length);
            // An empty value also gives 0, which would read as success in a verdict, so the cases
            // test for emptiness as well.
            uint8_t first = value.empty() ? 0 : uint8_t(value[0]);
            switch (type) {
            case 0x00:  // the verdict
                if (value.empty() || first != 0)
                    co_return p->refuse("Proxy error: SOCKS proxy refused CHAP authentication");
                p->consume(2 + length);
                co_return 0;
            case 0x03:  // the challenge
                // The value points into the reader's bytes, so it must be used before the next
                // call of reply().
                send_chap_response(p, value);
                break;
            case 0x11:  // the algorithm chosen
                if (value.empty() || first != 0x85)
                    co_return p->refuse(
                        "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!");
                break;
            default:  // skipped
                break;
            }
            p->consume(2 + length);
        }
    }
}

// Version 5, command 1 (connect), a reserved zero, then address type, address and port. An IPv4
// request takes 4 + 4 + 2 = 10 bytes.
std::string socks5_request(const ProxySocket* p)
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
        // The name's length has one byte, so the name is cut before the length is written.
        if (name.size() > 255)
            name.resize(255);
        req += char(3);
        req += char(name.size());
        req += name;
    }
    put_port(req, p->remote_port);
    return req;
}

CoTask socks5_negotiate(ProxySocket* p)
{
    // The second byte counts the methods that follow: 0 is none, 3 CHAP, 2 password. The lengths
    // are given because the text contains a zero byte.
    if (offers_credentials(p))
        p->send(std::string("\5\3\0\3\2", 5));
    else
        p->send(std::string("\5\1\0", 3));

    co_await p->receive(2);
    auto [version, method] = read_head(p->reply());
    if (version != 5)
        co_return p->refuse("Proxy error: SOCKS proxy returned unexpected version");
    // This includes 255, the server's answer when no offered method suits it.
    if (method > 3)
        co_return p->refuse("Proxy error: SOCKS proxy did not accept our authentication");
    p->consume(2);
    if (method == 1)
        co_return p->refuse("Proxy error: We don't support GSSAPI authentication");
    // The inner routine has already stored its error text through refuse(), so only the failure
    // value is passed on.
    if (method == 2 && co_await socks5_password(p) != 0)
        co_return -1;
    if (method == 3 && co_await socks5_chap(p) != 0)
        co_return -1;

    p->send(socks5_request(p));
    // Version, status, a reserved byte, the address type and the first
    // byte of the address, which gives a name's length.
    co_await p->receive(5);
    WireReader r = p->reply();
    uint8_t reply_version = r.get_byte();
    uint8_t status = r.get_byte();
    r.skip(1);
    uint8_t address_type = r.get_byte();
    uint8_t name_length = r.get_byte();
    if (reply_version != 5)
        co_return p->refuse("Proxy error: SOCKS proxy returned wrong version number");
    if (status != 0) {
        // clang-format off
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
        // clang-format on
        if (status <= 8)
            co_return p->refuse(std::string("Proxy error: ") + reasons[status]);
        co_return p->refuse("Proxy error: Unrecognised SOCKS error code " + std::to_string(int(status)));
    }
    size_t len;
    // The whole reply is four leading bytes, the address and a two-byte port: 4 + 4 + 2 = 10 for
    // IPv4, 4 + 16 + 2 = 22 for IPv6. A name adds its length byte, so one of 11 characters gives
    // 18.
    if (address_type == 1)
        len = 10;
    else if (address_type == 4)
        len = 22;
    else if (address_type == 3)
        len = 7 + size_t(name_length);
    else
        co_return p->refuse("Proxy error: SOCKS proxy returned unrecognised address format");
    co_await p->receive(len);
    // Exactly the reply is removed, because bytes after it already belong to the proxied stream.
    p->consume(len);
    co_return 0;
}

}  // namespace

const ProxyProtocol proxy_socks4 = {socks4_negotiate, "Proxy error: unexpected proxy error"};
// The password and CHAP routines have no entry of their own: they run inside socks5_negotiate once
// the server has picked a method.
const ProxyProtocol proxy_socks5 = {socks5_negotiate, "Proxy error: Unexpected proxy error"};
