// Port forwarding: the PortForwardings list read into forwardings, the
// reconciliation run at set-up and on every reconfiguration, local and
// dynamic listeners, remote forwardings asked of the server, and the
// channels the server opens for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "ssh/channel.h"

class SshConnection;

// One entry of PortForwardings as read.
struct ForwardingSpec {
    char type = 'L';  // 'L' local, 'R' remote, 'D' dynamic
    int family = 0;   // 0 any, 1 IPv4, 2 IPv6
    std::string source_address;
    int source_port = 0;
    std::string source_service;  // the name the port was given by, if any
    std::string dest_host;
    int dest_port = -1;
    std::string dest_service;

    // "8080", "127.0.0.1:8080", "www(80)".
    std::string source_text() const;
    // "host:80", "host:www(80)".
    std::string dest_text() const;
    // "local port forwarding from 8080 to host:80".
    std::string description() const;
};
bool same_forwarding(const ForwardingSpec& a, const ForwardingSpec& b);

// The entries of the list, duplicates once; entries that cannot be used
// are skipped with a line in *log.
std::vector<ForwardingSpec> parse_port_forwardings(const ConfigList<1024>& list, std::vector<std::string>* log);

// Starts the configured forwardings and stops those no longer there;
// config is the configuration about to become the connection's.
void forwarding_setup(SshConnection* ssh, const SessionConfig& config);
// Closes every listener (the connection has ended).
void forwarding_close_all(SshConnection* ssh);

// The "forwarded-tcpip" channel type.
std::unique_ptr<ChannelEnd> forwarded_tcpip_open(SshConnection* ssh, SshChannel* c, WireReader& r,
                                                 std::string* refusal);

// SSH-1's SSH1_MSG_PORT_OPEN names the destination: the remote
// forwarding to it (host cut to 255 characters) connects there.
std::unique_ptr<ChannelEnd> ssh1_forwarded_port_open(SshConnection* ssh, SshChannel* c, const std::string& host,
                                                     int port, std::string* refusal);

// The state kept in the connection.
struct Forwardings;
struct ForwardingsDeleter {
    void operator()(Forwardings* f) const;
};
using ForwardingsPtr = std::unique_ptr<Forwardings, ForwardingsDeleter>;
