// The Win32 implementation of FrontEndServices and the window services it
// shares with the rest of the front end.
#pragma once

#include <string>
#include <vector>

class FrontEndServices;

FrontEndServices& frontend_services_win32();

// Event Log lines, each with its local time stamp and a tab.
void frontend_log_event(const char* text);

void frontend_show_busy_state(int state);
void frontend_show_window_title(const char* title);
void frontend_show_icon_title(const char* title);
