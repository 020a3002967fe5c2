// Internal: writing to the log file, opening it first or queueing while
// the existing-file question is open.
#pragma once

#include <cstddef>

class SessionLog;

void session_log_write(SessionLog* log, const void* data, size_t len);
