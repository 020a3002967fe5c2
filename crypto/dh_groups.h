// Primes and generator of the fixed key-exchange groups, as big-endian
// bytes for the key-exchange descriptors.
#pragma once

#include <cstdint>

extern const uint8_t dh_group1_prime[128];
extern const uint8_t dh_group14_prime[256];
extern const uint8_t dh_group_generator[1];
