// HTTP CONNECT proxies, with Basic authorisation when a user name or
// password is set.
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/proxy_internal.h"
#include "utils/secret.h"
#include "utils/strings.h"

namespace {

// A reply line longer than this is not a proxy talking HTTP.
constexpr size_t max_line = 16384;

// Length of the first complete line of buf (through its line feed), 0
// while it is incomplete. A line feed followed by a space or tab continues
// a line longer than two characters (header folding); a line feed at the
// very end waits for the next character to decide, except after an empty
// line, which cannot continue.
size_t complete_line(const std::vector<char>& buf)
{
    for (size_t i = 0; i < buf.size(); ++i) {
        if (buf[i] != '\n')
            continue;
        if (i + 1 <= 2)
            return i + 1;  // an empty line cannot be folded: no need to wait
        if (i + 1 >= buf.size())
            return 0;
        char next = buf[i + 1];
        if (next == ' ' || next == '\t')
            continue;
        return i + 1;
    }
    return 0;
}

std::vector<char> peek_all(const ByteQueue* q)
{
    std::vector<char> v(byte_queue_size(q));
    byte_queue_fetch(q, v.data(), v.size());
    return v;
}

std::string base64(const std::string& s)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    char group[4];
    for (size_t i = 0; i < n; i += 3) {
        int k = n - i >= 3 ? 3 : int(n - i);
        base64_encode_group(p + i, k, group);
        out.append(group, 4);
    }
    return out;
}

}  // namespace

void proxy_http_negotiate(ProxySocket* p, int event)
{
    if (p->common_event(event, "Proxy error: unexpected proxy error"))
        return;
    if (event == PROXY_EVENT_START && p->state == -1) {
        std::string h = p->destination_text(511);
        char line[1200];
        std::snprintf(line, sizeof line, "CONNECT %s:%i HTTP/1.1\r\nHost: %s:%i\r\n", h.c_str(), p->remote_port,
                      h.c_str(), p->remote_port);
        std::string req = line;
        if (!p->config.ProxyUsername.empty() || !p->config.ProxyPassword.empty()) {
            std::string cred = p->config.ProxyUsername.str() + ":" + p->config.ProxyPassword.str();
            std::string enc = base64(cred);
            req += "Proxy-Authorization: Basic " + enc + "\r\n";
            secure_wipe(cred);
            secure_wipe(enc);
        }
        req += "\r\n";
        p->send(req);
        secure_wipe(req);
        p->state = 1;
        return;
    }
    if (event != PROXY_EVENT_DATA || (p->state != 1 && p->state != 2)) {
        p->fail("Proxy error: unexpected proxy error", PROXY_INTERNAL_CODE);
        return;
    }

    for (;;) {
        std::vector<char> buf = peek_all(&p->pending_input);
        size_t len = complete_line(buf);
        if (len == 0) {
            if (buf.size() > max_line)
                p->fail("Proxy error: HTTP response line too long");
            return;
        }
        if (p->state == 1) {
            std::string status(buf.data(), len);
            byte_queue_consume(&p->pending_input, len);
            int major = 0, minor = 0, pos = -1;
            if (std::sscanf(status.c_str(), "HTTP/%i.%i %n", &major, &minor, &pos) < 2 || pos < 0) {
                p->fail("Proxy error: HTTP response was absent");
                return;
            }
            std::string rest = status.substr(size_t(pos));
            if (rest.empty() || rest[0] != '2') {
                while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
                    rest.pop_back();
                std::string msg = "Proxy error: " + rest;
                p->fail(msg.c_str());
                return;
            }
            p->state = 2;
            continue;
        }
        // State 2: headers until the empty line.
        byte_queue_consume(&p->pending_input, len);
        if (len <= 2) {
            p->finish_negotiation();
            return;
        }
    }
}
