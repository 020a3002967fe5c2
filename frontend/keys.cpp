// Key, character and input-method messages of the terminal window: the
// portable translation decides, this file gathers its inputs and applies
// what it asks for.
#include "frontend/keys.h"
#include "charset/codepage_names.h"
#include "crypto/random.h"
#include "frontend/core_calls.h"
#include "frontend/draw.h"
#include "frontend/frontend.h"
#include "frontend/logic/keyboard.h"
#include "frontend/logic/menu_ids.h"

#include <imm.h>

namespace {

// Turns the terminal window's key, character and input-method messages into text for the line
// discipline or actions on the window. A key press passes from frontend_key_message to
// translate_key, which gathers the key state, terminal modes and settings, has keyboard_translate
// decide, and carries out the result. Character messages and finished input-method text skip that
// step and yield only a list of effects. The keyboard state below lasts from one message to the
// next. Typing hides the mouse pointer and a mouse move brings it back.
KeyboardState keyboard;
// ShowCursor keeps a count, not a switch, so each hide needs exactly one show. This flag stops a
// second key press from lowering the count again, which one mouse move could not undo.
bool pointer_hidden = false;

// Read anew for each key, so a mode the host has just changed applies to the next one. Without a
// terminal the first six fields keep their defaults.
KeyboardTerminalModes terminal_modes()
{
    FrontEndState& fe = frontend_state();
    KeyboardTerminalModes m;
    if (const TerminalEmulator* t = fe.terminal.get()) {
        m.app_cursor_keys = t->modes.app_cursor_keys;
        m.app_keypad = t->modes.app_keypad_keys;
        m.vt52 = t->modes.vt52_mode;
        m.no_auto_repeat = t->modes.repeat_off;
        m.cr_lf_return = t->modes.cr_lf_return;
        m.utf8 = t->cursor.utf8;
    }
    m.line_codepage_utf8 = fe.charset_tables.line_cp == CODEPAGE_UTF8;
    m.dbcs_font = frontend_drawer().dbcs_screen_font();
    return m;
}

void hide_pointer()
{
    if (frontend_state().config.HideMousePtr && !pointer_hidden) {
        ShowCursor(FALSE);
        pointer_hidden = true;
    }
}

void key_notice()
{
    if (TerminalEmulator* t = frontend_state().terminal.get())
        terminal_bell_key_notice(t);
}

// Carries out the effects in list order. Without a line discipline the send effects are dropped,
// while notices, beeps and pointer hiding still happen.
void apply_effects(const std::vector<KeyEffect>& effects)
{
    LineDiscipline* ld = frontend_state().line_discipline.get();
    for (const KeyEffect& e : effects) {
        switch (e.kind) {
        case KeyEffect::key_notice:
            key_notice();
            break;
        case KeyEffect::send_codepage:
            if (ld)
                line_discipline_send_codepage(ld, e.codepage, e.bytes.data(), int(e.bytes.size()), 1);
            break;
        case KeyEffect::send_unicode:
            if (ld)
                line_discipline_send_unicode(ld, e.text.data(), int(e.text.size()), 1);
            break;
        case KeyEffect::send_bytes:
            if (ld)
                line_discipline_send(ld, e.bytes.data(), int(e.bytes.size()), 1);
            break;
        case KeyEffect::hide_pointer:
            hide_pointer();
            break;
        case KeyEffect::beep:
            MessageBeep(MB_ICONHAND);
            break;
        }
    }
}

// The scroll actions use SendMessageW, which returns only after the window procedure has handled
// the message, so the view has moved before translate_key goes on to the effects.
void perform_action(HWND hwnd, KeyboardAction action)
{
    FrontEndState& fe = frontend_state();
    switch (action) {
    case KeyboardAction::none:
        break;
    case KeyboardAction::scroll_page_up:
        SendMessageW(hwnd, WM_VSCROLL, SB_PAGEUP, 0);
        break;
    case KeyboardAction::scroll_line_up:
        SendMessageW(hwnd, WM_VSCROLL, SB_LINEUP, 0);
        break;
    case KeyboardAction::scroll_page_down:
        SendMessageW(hwnd, WM_VSCROLL, SB_PAGEDOWN, 0);
        break;
    case KeyboardAction::scroll_line_down:
        SendMessageW(hwnd, WM_VSCROLL, SB_LINEDOWN, 0);
        break;
    case KeyboardAction::paste:
        // Goes where the Paste menu item goes.
        frontend_menu_command(MENU_PASTE, 0);
        break;
    case KeyboardAction::system_menu:
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
        break;
    case KeyboardAction::toggle_full_screen:
        frontend_menu_command(MENU_FULL_SCREEN, 0);
        break;
    case KeyboardAction::toggle_app_keypad:
        if (TerminalEmulator* t = fe.terminal.get())
            t->modes.app_keypad_keys = !t->modes.app_keypad_keys;
        break;
    }
}

// Returns the translation's result: -1 asks for default handling.
int translate_key(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    FrontEndState& fe = frontend_state();
    KeyboardInput in;
    in.message = message;
    in.vkey = int(wparam);
    in.param = uint32_t(lparam);
    // A failed call leaves no usable key state, so the translation is told whether it may rely on
    // the array.
    in.keystate_valid = GetKeyboardState(in.keystate.data()) != 0;
    keyboard.keyboard_code_page = int(fe.keyboard_code_page);
    KeyboardLayoutTranslate layout = [](int vk, unsigned scan, const std::array<uint8_t, 256>& ks,
                                        unsigned char out[2]) {
        WORD w = 0;
        // ToAsciiEx packs up to two characters into one word, low byte first: 0x4241 comes out as
        // 0x41, then 0x42. Its return value is passed on as it is: negative for a dead key, 0 for
        // no translation.
        int n = ToAsciiEx(UINT(vk), scan, ks.data(), &w, 0, GetKeyboardLayout(0));
        out[0] = static_cast<unsigned char>(w & 0xFF);
        out[1] = static_cast<unsigned char>((w >> 8) & 0xFF);
        return n;
    };
    KeyboardOutput out = keyboard_translate(keyboard, in, terminal_modes(), fe.config, layout);
    if (out.write_keystate)
        SetKeyboardState(out.write_keystate->data());
    perform_action(hwnd, out.action);
    apply_effects(out.effects);
    // A positive result is the number of bytes in the buffer, and -2 also sends, being handed on
    // unchanged as the length. With 0 or -1 nothing is sent from the buffer, though the action and
    // effects above have already been carried out.
    if (out.result > 0 || out.result == -2) {
        key_notice();
        if (LineDiscipline* ld = fe.line_discipline.get())
            line_discipline_send(ld, out.buffer.data(), out.result, 1);
        hide_pointer();
    }
    return out.result;
}

void ime_result(HWND hwnd)
{
    HIMC ctx = ImmGetContext(hwnd);
    if (!ctx)
        return;
    // The first call, without a buffer, asks for the size in bytes: 6 bytes make 3 UTF-16 units.
    // Zero means no text and a negative value an error, and both are skipped.
    LONG bytes = ImmGetCompositionStringW(ctx, GCS_RESULTSTR, nullptr, 0);
    if (bytes > 0) {
        std::u16string text(size_t(bytes) / sizeof(char16_t), u'\0');
        ImmGetCompositionStringW(ctx, GCS_RESULTSTR, text.data(), DWORD(bytes));
        apply_effects(keyboard_ime_result(text.data(), text.size()));
    }
    ImmReleaseContext(hwnd, ctx);
}

}  // namespace

void frontend_place_ime_window()
{
    FrontEndState& fe = frontend_state();
    // caret_x starts at -1, meaning the caret has not been placed yet and there is no position to
    // give.
    if (!fe.window || fe.caret_x < 0)
        return;
    HIMC ctx = ImmGetContext(fe.window);
    if (!ctx)
        return;
    COMPOSITIONFORM form = {};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = POINT{fe.caret_x, fe.caret_y};
    ImmSetCompositionWindow(ctx, &form);
    ImmReleaseContext(fe.window, ctx);
}

// True means the message is dealt with and *result holds the answer. False leaves *result
// untouched and asks the caller for default handling, even where some work was done here, as for a
// mouse move.
bool frontend_key_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    FrontEndState& fe = frontend_state();
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
        // Comes before the routing, so releases and ignored keys feed the random pool as well.
        noise_event_sample(uint32_t(lparam));
        switch (keyboard_route_message(message, int(wparam))) {
        case KeyMessageRoute::pass_to_ime:
            // Only a plain key press is rebuilt, with an adjusted parameter, and given to
            // TranslateMessage, which posts the character messages that follow. Other messages on
            // this route are swallowed.
            if (message == WM_KEYDOWN) {
                MSG m = {};
                m.hwnd = hwnd;
                m.message = WM_KEYDOWN;
                m.wParam = wparam;
                m.lParam = LPARAM(keyboard_ime_param(uint32_t(lparam)));
                TranslateMessage(&m);
            }
            *result = 0;
            return true;
        case KeyMessageRoute::ignore:
            return false;
        case KeyMessageRoute::translate:
            break;
        }
        int r = translate_key(hwnd, message, wparam, lparam);
        // Stands before the test for -1, so that it also runs for keys left to default handling.
        frontend_net_report_pending_errors();
        if (r == -1)
            return false;
        *result = 0;
        return true;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
        apply_effects(keyboard_char_message(unsigned(wparam), CP_ACP));
        *result = 0;
        return true;
    case WM_IME_CHAR:
        keyboard.keyboard_code_page = int(fe.keyboard_code_page);
        apply_effects(keyboard_ime_char(keyboard, unsigned(wparam)));
        *result = 0;
        return true;
    case WM_IME_COMPOSITION:
        // While text is still being composed, default handling keeps showing it. Once there is a
        // result it is sent from here and the message ends, because default handling would deliver
        // the same text again as WM_IME_CHAR.
        if (!(lparam & GCS_RESULTSTR))
            return false;
        ime_result(hwnd);
        *result = 1;
        return true;
    case WM_INPUTLANGCHANGE: {
        CHARSETINFO cs = {};
        // wparam is the new layout's character set; with TCI_SRCCHARSET the value itself travels
        // in the pointer argument. If it cannot be translated, the previous code page stays.
        if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(wparam), &cs, TCI_SRCCHARSET))
            fe.keyboard_code_page = cs.ciACP;
        keyboard.keyboard_code_page = int(fe.keyboard_code_page);
        frontend_place_ime_window();
        return false;
    }
    case WM_MOUSEMOVE:
        if (pointer_hidden) {
            ShowCursor(TRUE);
            pointer_hidden = false;
        }
        return false;
    default:
        return false;
    }
}

// The third argument of terminal_scroll_view is an offset whose base the second one picks: -1 the
// bottom, 1 the top, 0 the present view. Does nothing without a terminal.
void frontend_scroll_message(WPARAM wparam)
{
    TerminalEmulator* t = frontend_state().terminal.get();
    if (!t)
        return;
    switch (LOWORD(wparam)) {
    case SB_BOTTOM:
        terminal_scroll_view(t, -1, 0);
        break;
    case SB_TOP:
        terminal_scroll_view(t, +1, 0);
        break;
    case SB_LINEDOWN:
        terminal_scroll_view(t, 0, +1);
        break;
    case SB_LINEUP:
        terminal_scroll_view(t, 0, -1);
        break;
    case SB_PAGEDOWN:
        // A page is half the screen, so with 24 rows the view moves 12 lines and half of the old
        // text stays visible.
        terminal_scroll_view(t, 0, +t->rows / 2);
        break;
    case SB_PAGEUP:
        terminal_scroll_view(t, 0, -t->rows / 2);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        // The thumb position arrives in the high word, so it has 16 bits and cannot exceed 65535.
        terminal_scroll_view(t, 1, HIWORD(wparam));
        break;
    default:
        break;
    }
}
