// Outgoing connections through a proxy: SOCKS 4/4A, SOCKS 5 (with user
// name and password or CHAP), HTTP CONNECT and Telnet-style proxies. A
// proxied connection is a NetSocket like any other: its owner may write at
// once (the data waits until the proxy has granted the connection), and
// learns of a proxy failure through on_closing with a "Proxy error: " text.
#pragma once

#include <string>

#include "net/net.h"
#include "utils/secret.h"

struct SessionConfig;

// on_closing codes of proxy failures.
constexpr int PROXY_FAILURE_CODE = 8000;   // the proxy refused or misbehaved
constexpr int PROXY_INTERNAL_CODE = 8001;  // an event the protocol does not expect

// Looks the destination up, or leaves the name for the proxy to resolve
// when the proxy settings say so. canonical_name receives the name.
NetAddressPtr proxy_lookup(const char* host, int port, std::string* canonical_name, const SessionConfig& config,
                           int family);
// False when the destination is excluded from proxying (localhost, local
// addresses, ProxyExcludeList). address may be none.
bool proxy_applies_to(const NetAddress* address, const char* host, int port, const SessionConfig& config);
// A connection to address:port, through the configured proxy when it
// applies. The caller checks error_text() at once.
NetSocketPtr proxy_connect(NetAddressPtr address, const char* host, int port, int privileged_port, int urgent_inline,
                           int no_delay, int keepalive, SocketOwner* owner, const SessionConfig& config);
// Listeners are never proxied.
NetSocketPtr proxy_listen(const char* source_address, int port, SocketOwner* owner, int local_only, int family);

// How substituted values enter an expanded command: as they are (a line
// sent to a Telnet-style proxy), or quoted for what runs a local command
// (the POSIX shell, or the program's own argument parsing on Windows)
// where they hold more than plain name characters, so that a host or user
// name cannot change what runs; and with %pass left as written (the copy
// for the Event Log).
struct ExpandOptions {
    enum class Quote { none, posix_shell, windows_argument };
    Quote quote = Quote::none;
    bool keep_password_keyword = false;
};
// The template with its escapes and %keywords replaced (ProxyTelnetCommand,
// and the local proxy command); it may hold the proxy password.
SecretBytes proxy_expand_command(const NetAddress* destination, int port, const SessionConfig& config,
                                 const char* template_text, ExpandOptions options = {});
// The local proxy command line with values quoted for what runs it; the
// owner's Event Log gets the line with %pass left as written.
SecretBytes proxy_command_line(const NetAddress* destination, int port, const SessionConfig& config,
                               ExpandOptions::Quote quote, SocketOwner* owner);
// A socket that only reports text as its error.
NetSocketPtr proxy_error_socket(SocketOwner* owner, const SessionConfig& config, const char* text);
// Starts the local proxy command with its standard input and output as the
// connection (ProxyMethod 5).
NetSocketPtr command_connect(const NetAddress* destination, int port, SocketOwner* owner, const SessionConfig& config);
SecretBytes proxy_expand_command(const NetAddress* destination, int port, const SessionConfig& config);
