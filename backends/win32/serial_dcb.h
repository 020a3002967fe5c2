// The line settings as a device-control block (Windows): kept apart from
// the device so that the mapping is tested without one.
#pragma once

#include <windows.h>

#include "backends/serial_port.h"

// Sets dcb for a raw line with the frame's speed, data bits, stop bits,
// parity and flow control; the parity-check flag is left as it was.
// Returns none, or the error text for a frame the block cannot hold (dcb
// is then unchanged).
const char* serial_dcb_set(const SerialFrame& frame, DCB* dcb);
