// The Telnet protocol: option negotiation, terminal type, speed, window
// size and environment answers, escaping of outgoing data and the Telnet
// commands behind the special-command codes.
#pragma once

#include <cstddef>

#include "backends/backend.h"

extern const ProtocolBackend telnet_backend;

// The longest subnegotiation body kept. Longer ones are swallowed up to
// their IAC SE and ignored, so a server cannot make us hold unbounded data.
constexpr size_t TELNET_SUBNEG_LIMIT = 16384;
