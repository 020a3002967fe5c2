// HTTP CONNECT proxies, with Basic authorisation when a user name or
// password is set.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "net/proxy_internal.h"
#include "utils/peer_text.h"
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
size_t complete_line(std::string_view buf)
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

// Appends the base64 form of s to out.
void append_base64(SecretBytes& out, const SecretBytes& s)
{
    size_t n = s.size();
    char group[4];
    for (size_t i = 0; i < n; i += 3) {
        int k = n - i >= 3 ? 3 : int(n - i);
        base64_encode_group(s.data() + i, k, group);
        out.append(group, 4);
    }
    secure_wipe(group, sizeof group);
}

// The reply as it arrives: lines are taken from a view over one copy of
// the pending input and consumed in place; the copy is renewed only after
// waiting for more input. Lines already there are taken without a wait,
// so many of them cost neither a copy nor a stack frame each.
struct ReplyLines {
    ProxySocket* p;
    WireReader copy;
    std::string_view rest;
    explicit ReplyLines(ProxySocket* proxy) : p(proxy), copy(proxy->reply()), rest(copy.get_rest()) {}

    // The next complete line, if one is there.
    bool take(std::string* line)
    {
        size_t len = complete_line(rest);
        if (!len)
            return false;
        line->assign(rest.substr(0, len));
        rest.remove_prefix(len);
        p->consume(len);
        return true;
    }
    // Waits for more input (after take() found no line).
    CoTask more()
    {
        if (rest.size() > max_line)
            co_return p->refuse("Proxy error: HTTP response line too long");
        co_await p->receive(rest.size() + 1);
        copy = p->reply();
        rest = copy.get_rest();
        co_return 0;
    }
};

CoTask http_negotiate(ProxySocket* p)
{
    std::string h = p->destination_text(511);
    // An IPv6 literal is bracketed in the request target and in Host.
    if (h.find(':') != std::string::npos)
        h = "[" + h + "]";
    char line[1200];
    std::snprintf(line, sizeof line, "CONNECT %s:%i HTTP/1.1\r\nHost: %s:%i\r\n", h.c_str(), p->remote_port, h.c_str(),
                  p->remote_port);
    // The credentials go from the settings straight into buffers that
    // wipe themselves.
    SecretBytes req;
    req.append(std::string_view(line));
    if (!p->config.ProxyUsername.empty() || !p->config.ProxyPassword.empty()) {
        SecretBytes cred;
        cred.append(p->config.ProxyUsername.view());
        cred.push_back(':');
        cred.append(p->config.ProxyPassword.view());
        req.append(std::string_view("Proxy-Authorization: Basic "));
        append_base64(req, cred);
        req.append(std::string_view("\r\n"));
    }
    req.append(std::string_view("\r\n"));
    p->send(req);

    ReplyLines in(p);
    std::string status;
    while (!in.take(&status))
        if (co_await in.more() != 0)
            co_return -1;
    int major = 0, minor = 0, pos = -1;
    if (std::sscanf(status.c_str(), "HTTP/%i.%i %n", &major, &minor, &pos) < 2 || pos < 0)
        co_return p->refuse("Proxy error: HTTP response was absent");
    std::string rest = status.substr(size_t(pos));
    if (rest.empty() || rest[0] != '2') {
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
            rest.pop_back();
        co_return p->refuse("Proxy error: " + peer_text_safe(rest));
    }
    // Headers until the empty line.
    std::string header;
    do {
        while (!in.take(&header))
            if (co_await in.more() != 0)
                co_return -1;
    } while (header.size() > 2);
    co_return 0;
}

}  // namespace

const ProxyProtocol proxy_http = {http_negotiate, "Proxy error: unexpected proxy error"};
