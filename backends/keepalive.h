// The per-connection keepalive, on the process's timer queue.
#pragma once

#include <cstdint>
#include <memory>

struct SessionConfig;
struct ProtocolBackend;
class BackendInstance;

// Asks the connection's backend for a keepalive after every interval.
struct KeepaliveTimer {
    int32_t interval = 0;  // seconds; 0 disables
    int pending = 0;       // a keepalive is scheduled
    int32_t next = 0;      // due tick of the keepalive that counts
    const ProtocolBackend* backend = nullptr;
    BackendInstance* backend_handle = nullptr;

    KeepaliveTimer() = default;
    KeepaliveTimer(const KeepaliveTimer&) = delete;
    KeepaliveTimer& operator=(const KeepaliveTimer&) = delete;
    ~KeepaliveTimer();  // forgets itself as a timer context
};

// Reads the interval from the configuration and schedules at once.
std::unique_ptr<KeepaliveTimer> keepalive_new(const SessionConfig& config, const ProtocolBackend* backend,
                                              BackendInstance* backend_handle);
void keepalive_reconfigure(KeepaliveTimer* keepalive, const SessionConfig& old_config, const SessionConfig& new_config);
void keepalive_free(std::unique_ptr<KeepaliveTimer> keepalive);
