// Start-up's configuration steps: the stored defaults, the command line
// (with the platform's side of it: boxes, saved sessions, the "&"
// hand-over) and the host-name clean-up.
#pragma once

#include "config/command_line.h"

void frontend_load_default_settings(SessionConfig& cfg);
// Ends the process itself for the command line's errors and questions,
// and when no usable destination results.
void frontend_process_command_line(const char* line, SessionConfig& cfg);
void frontend_normalise_host_name(SessionConfig& cfg);

// The command line's state for the rest of the process (the -pw password).
CommandLineState& frontend_command_line_state();
