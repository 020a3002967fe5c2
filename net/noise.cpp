// Socket events and I/O results as light noise for the random pool.
#include "crypto/random.h"
#include "net/net_internal.h"

void net_noise_sample(uint32_t value) { noise_event_sample(value); }
