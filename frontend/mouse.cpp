// Mouse buttons, drags and the wheel in the terminal window: to the
// terminal as cell positions (for selection or for reports to the host),
// the pop-up menu on Ctrl+right-click.
#include <windowsx.h>

#include "frontend/frontend.h"
#include "frontend/logic/mouse.h"

namespace {

// Turns mouse messages into cell positions, buttons and actions for the terminal.
// frontend_mouse_message sorts the messages: presses take the capture and go through the click
// counter or straight to the host, drags and releases follow through report, and the wheel either
// scrolls the view or is reported as button events. The front end state holds what lasts between
// messages, namely the click history, the wheel's running total and whether the host wants the
// mouse.
bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// The mouse goes to the host unless Shift overrides it.
bool reporting(const FrontEndState& fe, bool shift) { return fe.raw_mouse && !(fe.config.MouseOverride && shift); }

void report(int button, int action, LPARAM lparam, WPARAM wparam)
{
    FrontEndState& fe = frontend_state();
    TerminalEmulator* t = fe.terminal.get();
    if (!t)
        return;
    // lparam must hold client coordinates here; wheel messages carry screen ones and are converted
    // before they come this far.
    int x = mouse_cell(GET_X_LPARAM(lparam), fe.offset_width, fe.font_width);
    int y = mouse_cell(GET_Y_LPARAM(lparam), fe.offset_height, fe.font_height);
    // The button is passed twice, as pressed and as what MouseIsXterm makes of it. Alt is not
    // among the message's key flags, so it is read from the keyboard.
    terminal_mouse(t, MouseButton(button), MouseButton(mouse_button_meaning(button, fe.config.MouseIsXterm)),
                   MouseAction(action), x, y, (wparam & MK_SHIFT) != 0, (wparam & MK_CONTROL) != 0, key_down(VK_MENU));
}

void press(HWND hwnd, int button, LPARAM lparam, WPARAM wparam)
{
    FrontEndState& fe = frontend_state();
    int action;
    if (reporting(fe, (wparam & MK_SHIFT) != 0)) {
        action = 1;
        // A press meant for the host must not count as the first half of a later double click in a
        // selection.
        fe.clicks.forget();
    } else {
        action = fe.clicks.press(button, GetMessageTime(), GetDoubleClickTime());
    }
    report(button, action, lparam, wparam);
    // With the capture, a drag that leaves the window still sends its moves and its release here.
    SetCapture(hwnd);
}

void popup_menu(HWND hwnd, LPARAM lparam)
{
    FrontEndState& fe = frontend_state();
    POINT p = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ClientToScreen(hwnd, &p);
    TrackPopupMenu(fe.menus[MENU_CONTEXT], TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd, nullptr);
}

void wheel(HWND hwnd, int delta, WPARAM keys, LPARAM screen_point)
{
    FrontEndState& fe = frontend_state();
    TerminalEmulator* t = fe.terminal.get();
    int notches = fe.wheel.add(delta);
    if (!t || notches == 0)
        return;
    POINT p = {GET_X_LPARAM(screen_point), GET_Y_LPARAM(screen_point)};
    ScreenToClient(hwnd, &p);
    // Packed again as client coordinates, the form report unpacks.
    LPARAM client = MAKELPARAM(p.x, p.y);
    for (int n = notches < 0 ? -notches : notches; n > 0; n--) {
        if (!reporting(fe, (keys & MK_SHIFT) != 0)) {
            // Half a screen for each notch: with 24 rows, two notches up scroll by -12 twice.
            terminal_scroll_view(t, 0, notches > 0 ? -t->rows / 2 : t->rows / 2);
        } else {
            int b = notches > 0 ? int(MouseButton::WheelUp) : int(MouseButton::WheelDown);
            report(b, 1, client, keys);
            // The wheel sends no release of its own, so each notch is reported as a press followed
            // at once by action 5, the one a button release uses.
            report(b, 5, client, keys);
        }
    }
}

}  // namespace

bool frontend_mouse_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    FrontEndState& fe = frontend_state();
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        int button = message == WM_LBUTTONDOWN ? MOUSE_LEFT : message == WM_MBUTTONDOWN ? MOUSE_MIDDLE : MOUSE_RIGHT;
        if (button == MOUSE_RIGHT && ((wparam & MK_CONTROL) || fe.config.MouseIsXterm == 2)) {
            popup_menu(hwnd, lparam);
            return true;
        }
        press(hwnd, button, lparam, wparam);
        return true;
    }
    case WM_LBUTTONUP:
    case WM_MBUTTONUP:
    case WM_RBUTTONUP: {
        int button = message == WM_LBUTTONUP ? MOUSE_LEFT : message == WM_MBUTTONUP ? MOUSE_MIDDLE : MOUSE_RIGHT;
        if (button == MOUSE_RIGHT && ((wparam & MK_CONTROL) || fe.config.MouseIsXterm == 2))
            return true;
        report(button, 5, lparam, wparam);
        // wparam tells which buttons are still down; the capture is held until the last one is up.
        if (!(wparam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)))
            ReleaseCapture();
        return true;
    }
    case WM_MOUSEMOVE:
        // Requiring the capture leaves out drags that began outside this window.
        if (GetCapture() == hwnd && (wparam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON))) {
            // With several buttons held, left wins over middle and middle over right.
            int button = (wparam & MK_LBUTTON) ? MOUSE_LEFT : (wparam & MK_MBUTTON) ? MOUSE_MIDDLE : MOUSE_RIGHT;
            report(button, int(MouseAction::Drag), lparam, wparam);
        } else if (reporting(fe, (wparam & MK_SHIFT) != 0)) {
            report(int(MouseButton::None), int(MouseAction::Move), lparam, wparam);
        }
        return true;
    case WM_MOUSEWHEEL:
        wheel(hwnd, GET_WHEEL_DELTA_WPARAM(wparam), GET_KEYSTATE_WPARAM(wparam), lparam);
        return true;
    default:
        // The test against 0 keeps WM_NULL from matching while wheel_message is 0.
        if (message == fe.wheel_message && message != 0) {
            // The old wheel message carries no key state.
            WPARAM keys = (key_down(VK_SHIFT) ? MK_SHIFT : 0) | (key_down(VK_CONTROL) ? MK_CONTROL : 0);
            // The cast to short restores the sign: a low word of 0xFF88 becomes -120.
            wheel(hwnd, int(short(wparam)), keys, lparam);
            return true;
        }
        return false;
    }
}

void frontend_mouse_reporting_changed(int on)
{
    FrontEndState& fe = frontend_state();
    // NoMouseReporting overrules the host's request.
    fe.raw_mouse = on && !fe.config.NoMouseReporting;
    HCURSOR cur = LoadCursor(nullptr, fe.raw_mouse ? IDC_ARROW : IDC_IBEAM);
    // In any other busy state the class cursor is left as it is.
    if (fe.window && fe.busy_state == 0)
        SetClassLongPtrW(fe.window, GCLP_HCURSOR, LONG_PTR(cur));
}
