// The line settings as termios flags (POSIX): kept apart from the device
// so that the mapping is tested without one.
#pragma once

#include <termios.h>

#include "backends/serial_port.h"

// Puts t in raw mode with the frame's speed, data bits, stop bits, parity
// and flow control. Returns none, or the error text for a setting this
// system cannot give (t is then unchanged).
const char* serial_termios_set(const SerialFrame& frame, termios* t);
