// Connection set-up and progress lines shared by the TCP stream backends.
#include "backends/stream_common.h"

#include <cstdio>

#include "config/session_config.h"
#include "net/proxy.h"
#include "utils/frontend_services.h"

namespace {
std::string open_error;
}

const char* stream_backend_connect(FrontEndServices* fe, const SessionConfig& config, const char* host, int port,
                                   std::string* canonical_host, int privileged_port, int urgent_inline,
                                   int no_delay, int keepalive, SocketOwner* owner, NetSocketPtr* socket)
{
    const char* family = config.AddressFamily == ADDRTYPE_IPV4   ? " (IPv4)"
                         : config.AddressFamily == ADDRTYPE_IPV6 ? " (IPv6)"
                                                                 : "";
    std::string line = std::string("Looking up host \"") + host + "\"" + family;
    if (fe)
        fe->log_event(line.c_str());

    NetAddressPtr address = proxy_lookup(host, port, canonical_host, config, config.AddressFamily);
    if (const char* err = net_address_error(address.get())) {
        open_error = err;
        return open_error.c_str();
    }
    *socket = proxy_connect(std::move(address), canonical_host->c_str(), port, privileged_port, urgent_inline,
                            no_delay, keepalive, owner, config);
    if (const char* err = (*socket)->error_text()) {
        open_error = err;
        return open_error.c_str();
    }
    return nullptr;
}

void stream_backend_log(FrontEndServices* fe, int type, const NetAddress* address, int port, const char* error)
{
    if (!fe)
        return;
    std::string text = net_address_text(address, 255);
    char line[600];
    if (type == LOG_CONNECT_ATTEMPT)
        std::snprintf(line, sizeof line, "Connecting to %s port %d", text.c_str(), port);
    else
        std::snprintf(line, sizeof line, "Failed to connect to %s: %s", text.c_str(), error ? error : "");
    fe->log_event(line);
}
