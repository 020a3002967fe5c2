// Which frame features the window wants for a configuration.
#pragma once

#include "config/session_config.h"

// Turns a session's configuration and the full-screen state into the frame features the window
// should have, as plain flags that compare with ==.
struct WindowStyleWish {
    bool vertical_scroll_bar = true;
    bool sizing_frame = true;
    bool maximise_box = true;
    bool topmost = false;
    bool client_edge = false;
    bool operator==(const WindowStyleWish&) const = default;
};

inline WindowStyleWish window_style_wish(const SessionConfig& cfg, bool full_screen)
{
    WindowStyleWish w;
    w.vertical_scroll_bar = (full_screen ? cfg.ScrollBarFullScreen : cfg.ScrollBar) != 0;
    w.sizing_frame = cfg.LockSize != 1 && !full_screen;  // LockSize 1 forbids resizing
    // Full screen takes away the sizing frame but not this box; only LockSize 1 does that.
    w.maximise_box = cfg.LockSize != 1;
    w.topmost = cfg.AlwaysOnTop != 0;
    w.client_edge = cfg.SunkenEdge != 0;
    return w;
}
