// Helpers shared by the socket layer's own files.
#pragma once

#include <cstdint>

// The random pool's light noise input for event words and I/O results.
void net_noise_sample(uint32_t value);
// IPv4 loopback or one of the machine's interface addresses (host order).
bool net_ipv4_is_local(uint32_t host_order);
// Drops the cached interface list (a new system layer was installed).
void net_forget_interface_addresses();
