// The terminal window's keyboard and scroll-bar messages.
#pragma once

#include <windows.h>

// True when the message was handled, with *result its answer; false asks
// for default handling.
bool frontend_key_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// WM_VSCROLL: moves the terminal's view of the scrollback.
void frontend_scroll_message(WPARAM wparam);
