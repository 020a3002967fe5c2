// The Rlogin protocol: a login record after connecting, then bytes pass
// unchanged, apart from the server's acknowledgement byte and its urgent
// request for window-size reports.
#pragma once

#include "backends/backend.h"

extern const ProtocolBackend rlogin_backend;
