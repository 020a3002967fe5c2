// The serial protocol: the terminal talks to a local serial line instead
// of a network host. The line is set up from the settings, every step
// going to the Event Log; the one special command is a break.
#pragma once

#include "backends/backend.h"
#include "backends/serial_port.h"

struct SessionConfig;

extern const ProtocolBackend serial_backend;

// The line settings of a configuration.
SerialFrame serial_frame(const SessionConfig& config);

// The words the Event Log uses for a parity and a flow control setting;
// none for a value out of range.
const char* serial_parity_name(int parity);
const char* serial_flow_name(int flow);

// How long a break lasts, in milliseconds.
constexpr int SERIAL_BREAK_MS = 400;
