// The window's mouse decisions that need no platform: which meaning a
// button has, how presses count up to double and triple clicks, and which
// cell a pixel falls in.
#pragma once

#include <cstdint>

// Button numbers as the terminal takes them: physical 1 left, 2 middle,
// 3 right; meanings 4 select, 5 extend, 6 paste.
enum : int { MOUSE_LEFT = 1, MOUSE_MIDDLE = 2, MOUSE_RIGHT = 3, MOUSE_SELECT = 4, MOUSE_EXTEND = 5, MOUSE_PASTE = 6 };

// With MouseIsXterm 1 the middle button pastes and the right extends;
// otherwise the other way round.
inline int mouse_button_meaning(int button, int mouse_is_xterm)
{
    switch (button) {
    case MOUSE_LEFT:
        return MOUSE_SELECT;
    case MOUSE_MIDDLE:
        return mouse_is_xterm == 1 ? MOUSE_PASTE : MOUSE_EXTEND;
    case MOUSE_RIGHT:
        return mouse_is_xterm == 1 ? MOUSE_EXTEND : MOUSE_PASTE;
    default:
        return 0;
    }
}

// Presses of the same button within the double-click time go 1, 2, 3, 1, ...
// (click, double, triple); another button or a late press starts at 1.
struct ClickCounter {
    int last_button = 0;
    int last_action = 0;
    uint32_t last_time = 0;

    int press(int button, uint32_t now, uint32_t double_click_time)
    {
        bool in_time = now - last_time < double_click_time;
        int action = (button == last_button && in_time && last_action > 0) ? last_action % 3 + 1 : 1;
        last_button = button;
        last_action = action;
        last_time = now;
        return action;
    }
    void forget() { last_button = last_action = 0; }
};

// The cell a pixel lies in, rounding towards minus infinity (pixels left
// of or above the text area give negative cells).
inline int mouse_cell(int pixel, int offset, int cell_size)
{
    if (cell_size <= 0)
        return 0;
    int d = pixel - offset;
    return d >= 0 ? d / cell_size : -((-d + cell_size - 1) / cell_size);
}

// Wheel deltas gather until a whole notch (120) is reached; returns the
// notches to act on, up positive.
struct WheelAccumulator {
    int pending = 0;
    int add(int delta)
    {
        pending += delta;
        int notches = pending / 120;
        pending -= notches * 120;
        return notches;
    }
};
