// Key messages to terminal input. The order of the checks matters: keypad
// recognition must happen before the local actions and the function keys,
// and the character translation sees whatever the special keys let through.
#include "frontend/logic/keyboard.h"

#include <cstdio>

#include "charset/keyboard_tables.h"

namespace {

constexpr uint8_t KEY_DOWN = 0x80;
constexpr uint8_t KEY_TOGGLED = 0x01;
constexpr int NO_KEY = -1;

// vk indexes the 256-entry table without a check, so it must lie between 0 and 255.
bool is_down(const std::array<uint8_t, 256>& ks, int vk) { return (ks[size_t(vk)] & KEY_DOWN) != 0; }

// Appends a formatted sequence after whatever the buffer holds (the Alt
// prefix) and makes it the result.
void send_sequence(KeyboardOutput* out, const char* fmt, int arg)
{
    // The longest sequence sent here is ESC [ 34 ~, five bytes. snprintf returns the length it
    // wanted, not what fitted, so a longer format needs a larger array or append would read past
    // it.
    char seq[16];
    int n = std::snprintf(seq, sizeof seq, fmt, arg);
    out->buffer.append(seq, size_t(n));
    out->result = int(out->buffer.size());
}

void send_byte(KeyboardOutput* out, unsigned char b)
{
    // The length in result lets a zero byte be sent, as Ctrl+Space needs.
    out->buffer.push_back(char(b));
    out->result = int(out->buffer.size());
}

// A special-key string: the key code and its terminating zero.
void send_key_code(KeyboardOutput* out, unsigned char code)
{
    out->buffer.push_back(char(code));
    out->buffer.push_back('\0');
    // The result is -2 instead of a length. An Alt prefix already in the buffer stays in front of
    // the code.
    out->result = -2;
}

// Navigation keys of the numeric keypad (NumLock off) as keypad keys.
int keypad_key_for(int vk)
{
    // The dedicated navigation keys give the same codes, so the caller must rule out extended keys
    // before asking.
    switch (vk) {
    case vkey::clear:
        return vkey::numpad0 + 5;
    case vkey::prior:
        return vkey::numpad0 + 9;
    case vkey::next:
        return vkey::numpad0 + 3;
    case vkey::end:
        return vkey::numpad0 + 1;
    case vkey::home:
        return vkey::numpad0 + 7;
    case vkey::left:
        return vkey::numpad0 + 4;
    case vkey::up:
        return vkey::numpad0 + 8;
    case vkey::right:
        return vkey::numpad0 + 6;
    case vkey::down:
        return vkey::numpad0 + 2;
    case vkey::insert:
        return vkey::numpad0 + 0;
    case vkey::del:
        return vkey::decimal;
    default:
        return NO_KEY;
    }
}

bool is_keypad_digit(int vk) { return vk >= vkey::numpad0 && vk <= vkey::numpad0 + 9; }

// The letter of an application-keypad key, or 0.
char app_keypad_letter(int vk, uint32_t param, int shift_state, const KeyboardTerminalModes& modes,
                       const SessionConfig& conf)
{
    int funky = conf.LinuxFunctionKeys;
    bool app_on = modes.app_keypad && !conf.NoApplicationKeys;
    char letter = 0;
    // Setting 3 gives the top row its PF letters even with the keypad in numeric mode; settings 0
    // and 1 need application mode. The execute code is what keyboard_translate puts in place of
    // NumLock.
    if (funky == 3 || ((funky == 0 || funky == 1) && app_on)) {
        switch (vk) {
        case vkey::execute:
            letter = 'P';
            break;
        case vkey::divide:
            letter = 'Q';
            break;
        case vkey::multiply:
            letter = 'R';
            break;
        case vkey::subtract:
            letter = 'S';
            break;
        }
    }
    // For settings 0, 1 and 3 this block leaves a letter found above as it is, because the top-row
    // keys are only matched here under setting 2. Digits run from 'p', so keypad 5 gives 'u'.
    // Enter counts only with the extended flag, which keeps the main Enter out.
    if (app_on) {
        if (is_keypad_digit(vk))
            letter = char('p' + (vk - vkey::numpad0));
        else if (vk == vkey::decimal)
            letter = 'n';
        else if (vk == vkey::add)
            letter = funky == 2 ? ((shift_state & 1) ? 'l' : 'k') : ((shift_state & 1) ? 'm' : 'l');
        else if (vk == vkey::enter && (param & KEYPARAM_EXTENDED))
            letter = 'M';
        else if (funky == 2) {
            switch (vk) {
            case vkey::divide:
                letter = 'o';
                break;
            case vkey::multiply:
                letter = 'j';
                break;
            case vkey::subtract:
                letter = 'm';
                break;
            }
        }
    }
    return letter;
}

// The numeric code of a function or editing key, 0 for other keys.
int function_key_code(int vk, int shift_state)
{
    // The codes have gaps (16, 22, 27, 30), so they are looked up rather than computed. Shift+F1
    // and a plain F11 both give 23.
    static const int plain[10] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
    static const int shifted[10] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    if (vk >= vkey::f1 && vk < vkey::f1 + 10)
        return (shift_state & 1) ? shifted[vk - vkey::f1] : plain[vk - vkey::f1];
    if (vk >= vkey::f1 + 10 && vk < vkey::f1 + 20)
        return shifted[vk - vkey::f1 - 10];
    // With Ctrl held, the editing keys have no code and the caller tries its later checks.
    // Function keys have returned by now, so Ctrl does not remove theirs.
    if (shift_state & 2)
        return 0;
    switch (vk) {
    case vkey::home:
        return 1;
    case vkey::insert:
        return 2;
    case vkey::del:
        return 3;
    case vkey::end:
        return 4;
    case vkey::prior:
        return 5;
    case vkey::next:
        return 6;
    default:
        return 0;
    }
}

// Function and editing keys; false when the key has no code.
bool function_key(KeyboardOutput* out, int vk, int shift_state, const KeyboardTerminalModes& modes,
                  const SessionConfig& conf)
{
    int code = function_key_code(vk, shift_state);
    if (code == 0)
        return false;
    int funky = conf.LinuxFunctionKeys;
    // Renumbers the editing keys: Home 1 to 2, Insert 2 to 1, Delete 3 to 4, End 4 to 5, Page Up 5
    // to 3, while Page Down stays 6. The result is again 1 to 6, so the tests below still apply.
    if (funky == 3 && code <= 6)
        code = "\0\2\1\4\5\3\6"[code];
    if (modes.vt52 && code <= 6) {
        send_sequence(out, "\x1b%c", " HLMEIG"[code]);
        return true;
    }
    // Shift adds 12 and Ctrl 24 to the key's place: F3 is 'O', Shift+F3 is index 14, 'a'.
    // Ctrl+Shift+F12 reaches 47, the last of the 48 letters, so the table must not get shorter.
    if (funky == 5 && code >= 11 && code <= 34) {
        static const char letters[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
        int index = vk >= vkey::f1 && vk < vkey::f1 + 12 ? vk - vkey::f1 : 0;
        if (shift_state & 1)
            index += 12;
        if (shift_state & 2)
            index += 24;
        send_sequence(out, "\x1b[%c", letters[index]);
        return true;
    }
    // Delete is told apart by its key and sends a single byte, so the '.' in the table only holds
    // its place.
    if (funky == 5 && code <= 6) {
        if (vk == vkey::del)
            send_byte(out, 0x7F);
        else
            send_sequence(out, "\x1b[%c", " HL.FIG"[code]);
        return true;
    }
    if ((modes.vt52 || funky == 4) && code >= 11 && code <= 24) {
        // The subtractions close the gaps at 16 and 22 so that the letters run on: 11 gives 'P',
        // 15 'T', 17 'U', 21 'Y' and 23 'Z'.
        int letter = code + 69 - (code > 15 ? 1 : 0) - (code > 21 ? 1 : 0);
        send_sequence(out, modes.vt52 ? "\x1b%c" : "\x1bO%c", letter);
        return true;
    }
    // F1 to F5 give ESC [ [ A to E; F6 and up drop through to the numbered form.
    if (funky == 1 && code >= 11 && code <= 15) {
        send_sequence(out, "\x1b[[%c", 'A' + code - 11);
        return true;
    }
    if (funky == 2 && code >= 11 && code <= 14) {
        send_sequence(out, modes.vt52 ? "\x1b%c" : "\x1bO%c", 'P' + code - 11);
        return true;
    }
    if (conf.RXVTHomeEnd && (code == 1 || code == 4)) {
        out->buffer += code == 1 ? "\x1b[H" : "\x1bOw";
        out->result = int(out->buffer.size());
        return true;
    }
    // The numbered form for whatever no setting claimed: F6 sends ESC [ 17 ~. It must stay last,
    // since it accepts any code.
    send_sequence(out, "\x1b[%d~", code);
    return true;
}

bool cursor_key(KeyboardOutput* out, int vk, int shift_state, const KeyboardTerminalModes& modes,
                const SessionConfig& conf)
{
    char letter;
    switch (vk) {
    case vkey::up:
        letter = 'A';
        break;
    case vkey::down:
        letter = 'B';
        break;
    case vkey::right:
        letter = 'C';
        break;
    case vkey::left:
        letter = 'D';
        break;
    // Keypad 5 with NumLock off; it reaches this point only when it was not renamed to a keypad
    // digit earlier.
    case vkey::clear:
        letter = 'G';
        break;
    default:
        return false;
    }
    if (modes.vt52) {
        send_sequence(out, "\x1b%c", letter);
        return true;
    }
    bool app = modes.app_cursor_keys && !conf.NoApplicationCursors;
    // Ctrl alone picks the other of the two forms for this one key press; Ctrl with Shift does
    // not.
    if (shift_state == 2)
        app = !app;
    send_sequence(out, app ? "\x1bO%c" : "\x1b[%c", letter);
    return true;
}

// The byte of a NetHack keypad key, or -1.
int nethack_byte(int vk, int shift_state)
{
    // Keypad 0 is refused here because it would index one before the first letter.
    if (!is_keypad_digit(vk) || vk == vkey::numpad0)
        return -1;
    static const char letters[] = "bjnh.lyku";  // keypad 1 to 9
    char c = letters[vk - vkey::numpad0 - 1];
    // Returned before the modifiers, whose arithmetic only makes sense for letters. Keypad 7 is
    // 'y': with Shift 'Y', with Ctrl 0x19, and Ctrl wins when both are held.
    if (c == '.')
        return '.';
    if (shift_state & 2)
        return c & 0x1F;
    return (shift_state & 1) ? c - 'a' + 'A' : c;
}

// Ctrl combinations of the main keyboard that give control bytes; -1 for
// none.
int control_byte(int vk, int shift_state)
{
    // Ctrl+2 gives byte 0, a real result, which is why "none" has to be -1. The others follow in
    // order: Ctrl+3 gives ESC and Ctrl+8 gives 0x7F.
    if (shift_state == 2 && vk >= vkey::digit0 + 2 && vk <= vkey::digit0 + 8)
        return (unsigned char)"\x00\x1b\x1c\x1d\x1e\x1f\x7f"[vk - vkey::digit0 - 2];
    if (shift_state == 2 && (vk == vkey::oem_minus || vk == vkey::oem_2))
        return 0x1F;
    if (shift_state == 2 && vk == vkey::oem_8)
        return 0x1C;
    if (shift_state == 3 && vk == vkey::oem_7)
        return 0x1E;
    return -1;
}

void append_utf16(std::u16string* s, uint32_t c)
{
    // U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00. A value past U+10FFFF
    // would be cut to its low 16 bits, so callers must rule it out first.
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        s->push_back(char16_t(0xD800 + (c >> 10)));
        s->push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        s->push_back(char16_t(c & 0xFFFF));
    }
}

KeyEffect unicode_effect(uint32_t c)
{
    KeyEffect e{KeyEffect::send_unicode};
    append_utf16(&e.text, c);
    return e;
}

KeyEffect codepage_effect(int codepage, std::string bytes)
{
    KeyEffect e{KeyEffect::send_codepage};
    e.codepage = codepage;
    e.bytes = std::move(bytes);
    return e;
}

}  // namespace

KeyboardOutput keyboard_translate(KeyboardState& state, const KeyboardInput& input, const KeyboardTerminalModes& modes,
                                  const SessionConfig& conf, const KeyboardLayoutTranslate& translate)
{
    KeyboardOutput out;
    std::array<uint8_t, 256> ks{};
    // Without a valid key state, all keys count as up and all locks as off.
    if (input.keystate_valid)
        ks = input.keystate;
    int vk = input.vkey;
    const uint32_t param = input.param;
    const bool released = (param & KEYPARAM_RELEASED) != 0;
    const bool repeat = (param & KEYPARAM_PREVIOUS) != 0;
    const bool extended = (param & KEYPARAM_EXTENDED) != 0;
    const int funky = conf.LinuxFunctionKeys;

    // The platform marks the right Alt by the extended flag. Copying its state lets the AltGr
    // tests below look at one entry.
    if (vk == vkey::alt && extended)
        ks[vkey::ralt] = ks[vkey::alt];

    // NumLock acts as PF1 where the keypad is in application mode; the
    // platform has already flipped the light, so flip it back.
    if ((funky == 3 || ((funky == 0 || funky == 1) && modes.app_keypad && !conf.NoApplicationKeys)) &&
        vk == vkey::numlock && !is_down(ks, vkey::shift)) {
        vk = vkey::execute;
        // Only the first press flips the light; repeats and the release would flip it again.
        if (!repeat && !released)
            ks[vkey::numlock] ^= KEY_TOGGLED;
        out.write_keystate = ks;
    }

    // Bit 1 is Shift and bit 2 Ctrl, so comparing with 1 or 2 means that modifier alone, and 3
    // means both. Alt is kept apart in left_alt.
    int shift_state = (is_down(ks, vkey::shift) ? 1 : 0) + (is_down(ks, vkey::control) ? 2 : 0);

    if (modes.no_auto_repeat && repeat && !released)
        return out;

    // The message's Alt flag is also set for the right Alt, which must act as AltGr and not as an
    // ESC prefix.
    bool left_alt = (param & KEYPARAM_ALT) && !is_down(ks, vkey::ralt);
    bool pressed = !released;
    // Ctrl with the left Alt is either AltGr, which also skips the special keys below, or a Ctrl
    // key with an ESC prefix. CtrlAltKeys decides which.
    if (left_alt && is_down(ks, vkey::control)) {
        if (!conf.CtrlAltKeys) {
            ks[vkey::ralt] |= KEY_DOWN;  // the layout's AltGr
            left_alt = false;
        } else {
            ks[vkey::alt] = 0;  // the layout sees Ctrl only
        }
    }

    // Compose key: press and release it, then type two characters.
    if (state.compose_state == 0) {
        if (vk == vkey::apps)
            state.compose_key = vkey::apps;
        else if (conf.ComposeKey && vk == vkey::alt && extended)
            state.compose_key = vkey::alt;
        else
            state.compose_key = NO_KEY;
    }
    // Anything but a first press followed by a release cancels: an auto-repeat while the key is
    // held, or a second press while characters are awaited.
    if (vk == state.compose_key) {
        if (state.compose_state == 0 && !released && !repeat)
            state.compose_state = 1;
        else if (state.compose_state == 1 && released)
            state.compose_state = 2;
        else
            state.compose_state = 0;
    } else if (state.compose_state == 1 && vk != vkey::control) {
        // Another key while compose is held makes it an ordinary modifier use. Control is exempt
        // because Windows can send a Ctrl along with AltGr.
        state.compose_state = 0;
    }
    if (state.compose_state > 1 && left_alt)
        state.compose_state = 0;

    // Keypad navigation keys (NumLock off) count as the keypad keys
    // wherever the keypad has meanings of its own.
    if (left_alt || (modes.app_keypad && !conf.NoApplicationKeys && funky != 2) || funky == 3 || conf.NetHackKeypad ||
        state.compose_state) {
        int keypad = extended ? NO_KEY : keypad_key_for(vk);
        if (keypad != NO_KEY) {
            vk = keypad;
            // With NumLock on, the keypad gives navigation codes only under Shift, and Windows
            // hides that Shift. Putting the bit back keeps the shifted meaning.
            if (ks[vkey::numlock] & KEY_TOGGLED)
                shift_state |= 1;
        }
    }

    // Releases, AltGr combinations and compose input go straight to the layout's translation.
    if (pressed && !is_down(ks, vkey::ralt) && state.compose_state == 0) {
        // The ESC goes in first so that each sequence below follows it. Branches that send nothing
        // must clear the buffer again.
        if (left_alt)
            out.buffer.push_back('\x1b');

        // Tested after the keypad renaming, so a keypad 9 that has become a digit does not scroll.
        if (vk == vkey::prior && (shift_state == 1 || shift_state == 2)) {
            out.action = shift_state == 1 ? KeyboardAction::scroll_page_up : KeyboardAction::scroll_line_up;
            out.buffer.clear();
            return out;
        }
        if (vk == vkey::next && (shift_state == 1 || shift_state == 2)) {
            out.action = shift_state == 1 ? KeyboardAction::scroll_page_down : KeyboardAction::scroll_line_down;
            out.buffer.clear();
            return out;
        }
        if (vk == vkey::insert && shift_state == 1) {
            out.action = KeyboardAction::paste;
            out.buffer.clear();
            return out;
        }

        if (left_alt && vk == vkey::f1 + 3 && conf.AltF4) {
            out.buffer.clear();
            out.result = -1;
            return out;
        }
        if (left_alt && vk == vkey::space && conf.AltSpace) {
            out.buffer.clear();
            out.action = KeyboardAction::system_menu;
            out.result = -1;
            return out;
        }
        if (left_alt && vk == vkey::enter && conf.FullScreenOnAltEnter && conf.LockSize != 1) {
            out.buffer.clear();
            // A held key still ends here, but toggles only once instead of flipping the window
            // back and forth.
            if (!repeat)
                out.action = KeyboardAction::toggle_full_screen;
            out.result = -1;
            return out;
        }

        // Must come before the general Pause test further down, which takes any modifiers.
        if (vk == vkey::pause && shift_state == 2) {
            out.buffer.clear();
            out.action = KeyboardAction::toggle_app_keypad;
            return out;
        }

        // Runs before the application keypad so that its letters win for keypad 1 to 9; keypad 0
        // yields -1 and goes on.
        if (conf.NetHackKeypad && !left_alt) {
            int b = nethack_byte(vk, shift_state);
            if (b >= 0) {
                send_byte(&out, (unsigned char)b);
                return out;
            }
        }

        // Skipped under Alt so that keypad digits reach the Alt-number code below.
        if (!left_alt) {
            char letter = app_keypad_letter(vk, param, shift_state, modes, conf);
            if (letter) {
                // VT52 mode sends the PF letters P to S after a bare ESC and the other keypad
                // letters after ESC ?.
                if (!modes.vt52)
                    send_sequence(&out, "\x1bO%c", letter);
                else if (letter >= 'P' && letter <= 'S')
                    send_sequence(&out, "\x1b%c", letter);
                else
                    send_sequence(&out, "\x1b?%c", letter);
                return out;
            }
        }

        if (vk == vkey::back && (shift_state == 0 || shift_state == 1)) {
            // Shift picks the other code: with BackspaceIsDelete set, plain Backspace gives 0x7F
            // and Shift+Backspace 0x08; with it unset, the two change places.
            bool del = (shift_state == 0) == (conf.BackspaceIsDelete != 0);
            send_key_code(&out, del ? 0x7F : 0x08);
            return out;
        }
        if (vk == vkey::tab && shift_state == 1) {
            out.buffer += "\x1b[Z";
            out.result = int(out.buffer.size());
            return out;
        }
        if (vk == vkey::space && shift_state == 2) {
            send_byte(&out, 0x00);
            return out;
        }
        if (vk == vkey::space && shift_state == 3) {
            send_byte(&out, 0xA0);
            return out;
        }
        if (vk == vkey::cancel && shift_state == 2) {
            send_key_code(&out, 3);
            return out;
        }
        if (vk == vkey::pause) {
            send_key_code(&out, 26);
            return out;
        }
        int control = control_byte(vk, shift_state);
        if (control >= 0) {
            send_byte(&out, (unsigned char)control);
            return out;
        }
        // Only a plain Enter is expanded to two bytes; other Enter presses reach the key code 0x0D
        // below.
        if (vk == vkey::enter && shift_state == 0 && modes.cr_lf_return) {
            out.buffer += "\r\n";
            out.result = int(out.buffer.size());
            return out;
        }

        // Function and editing keys go first; a key without a code, such as an arrow, leaves the
        // buffer untouched for cursor_key.
        if (function_key(&out, vk, shift_state, modes, conf))
            return out;
        if (cursor_key(&out, vk, shift_state, modes, conf))
            return out;
        if (vk == vkey::enter) {
            send_key_code(&out, 0x0D);
            return out;
        }

        // Alt with keypad 1, 6, 5 builds 1, 16, 165. Any other press that gets this far starts
        // again from zero, including the press of Alt itself.
        if (left_alt && is_keypad_digit(vk))
            // Unsigned: a long run of digits wraps instead of overflowing,
            // and the low byte stays what the digits say.
            state.alt_number = int(uint32_t(state.alt_number) * 10u + uint32_t(vk - vkey::numpad0));
        else
            state.alt_number = 0;
        // No special key matched, so the ESC is dropped. The translation below adds its own prefix
        // to the effect it queues.
        out.buffer.clear();
    }

    // Character translation by the keyboard layout.
    bool cyrillic = false;
    // Caps Lock serves as the Cyrillic switch here, so it is hidden from the layout, which would
    // otherwise return capitals. With the left Alt the letters stay Latin.
    if (conf.CapsLockCyr && (ks[vkey::capital] & KEY_TOGGLED)) {
        ks[vkey::capital] = 0;
        cyrillic = !left_alt;
    }
    // Bits 16 to 23 of param hold the scan code: 0x1E with an extended key gives 0x11E, and a
    // release adds 0x8000.
    unsigned scan = ((param >> 16) & 0xFF) | (extended ? 0x100u : 0u) | (released ? 0x8000u : 0u);
    unsigned char chars[2] = {};
    int count = translate ? translate(vk, scan, ks, chars) : 0;
    // chars has room for two, so a larger count must not drive the loops below.
    if (count > 2)
        count = 2;
    // A negative count, as Windows layouts report for a dead key, is handled like zero.
    if (count <= 0) {
        if (!left_alt)
            state.translated_count = 0;
        // Alt by itself gives 0 unless AltOnly is set; other keys without characters give -1.
        out.result = vk == vkey::alt && !conf.AltOnly ? 0 : -1;
        return out;
    }
    state.translated_count = count;
    for (int i = 0; i < count; i++)
        state.translated[i] = chars[i];

    for (int i = 0; i < count; i++) {
        unsigned char ch = chars[i];
        // Space and bytes from 0x80 up cannot take part in a compose pair; they cancel the
        // sequence further down and are sent as usual.
        bool printable_ascii = ch > 0x20 && ch < 0x80;
        // The first character is only remembered, so nothing is sent until the second arrives.
        if (state.compose_state == 2 && printable_ascii) {
            state.compose_first = ch;
            state.compose_state = 3;
            continue;
        }
        if (state.compose_state == 3 && printable_ascii) {
            // Reset before the lookup, so an unknown pair beeps and still leaves the state idle.
            state.compose_state = 0;
            int composed = compose_pair(state.compose_first, ch);
            if (composed < 0) {
                out.effects.push_back({KeyEffect::beep});
                out.result = 0;
                return out;
            }
            out.effects.push_back({KeyEffect::key_notice});
            out.effects.push_back(unicode_effect(uint32_t(composed)));
            continue;
        }
        state.compose_state = 0;
        out.effects.push_back({KeyEffect::key_notice});
        // Characters on a release come from the Alt-number method, when Alt is let go. With no
        // number collected, the layout's own byte is sent.
        if (released) {
            if (state.alt_number == 0) {
                out.effects.push_back(codepage_effect(state.keyboard_code_page, std::string(1, char(ch))));
            } else {
                // A single-byte terminal gets the low byte, so 300 sends 44. With UTF-8 or a
                // double-byte font the number is a code point: 165 is U+00A5.
                if (!modes.utf8 && !modes.line_codepage_utf8 && !modes.dbcs_font) {
                    KeyEffect e{KeyEffect::send_bytes};
                    e.bytes.push_back(char(state.alt_number & 0xFF));
                    out.effects.push_back(e);
                } else {
                    // The conversion to unsigned turns a number that wrapped negative into a huge
                    // one, which the limit below then rejects.
                    uint32_t c = uint32_t(state.alt_number);
                    if (c <= 0x10FFFF)  // beyond Unicode: nothing to send
                        out.effects.push_back(unicode_effect(c));
                }
                state.alt_number = 0;
            }
        } else if (!cyrillic || ch > 0x7F) {
            // The ESC and the character share one effect, so nothing can come between them.
            std::string text = left_alt ? std::string("\x1b") : std::string();
            text.push_back(char(ch));
            out.effects.push_back(codepage_effect(state.keyboard_code_page, text));
        } else {
            // Reached only for bytes up to 0x7F; higher ones take the code page path even with the
            // Cyrillic switch on.
            out.effects.push_back(unicode_effect(uint32_t(cyrillic_key(ch))));
        }
        out.effects.push_back({KeyEffect::hide_pointer});
    }
    state.translated_count = 0;
    out.result = 0;
    return out;
}

KeyMessageRoute keyboard_route_message(unsigned message, int vk)
{
    // The platform reports processkey when an input method has claimed the key. Only its key-down
    // message is passed on, and others are ignored so that the key is not translated a second
    // time.
    if (vk != vkey::processkey)
        return KeyMessageRoute::translate;
    return message == KEYMSG_KEYDOWN ? KeyMessageRoute::pass_to_ime : KeyMessageRoute::ignore;
}

std::vector<KeyEffect> keyboard_char_message(unsigned wparam, int ansi_codepage)
{
    return {codepage_effect(ansi_codepage, std::string(1, char(wparam & 0xFF)))};
}

std::vector<KeyEffect> keyboard_ime_char(const KeyboardState& state, unsigned wparam)
{
    std::string bytes;
    // A double-byte character carries its lead byte in the high half, which must go first: 0x82A0
    // becomes 82 A0. With a zero high half, one byte is sent.
    if (wparam & 0xFF00)
        bytes.push_back(char((wparam >> 8) & 0xFF));
    bytes.push_back(char(wparam & 0xFF));
    return {codepage_effect(state.keyboard_code_page, bytes)};
}

std::vector<KeyEffect> keyboard_ime_result(const char16_t* text, size_t len)
{
    std::vector<KeyEffect> effects;
    // One effect per UTF-16 unit: a surrogate pair arrives as two effects in order, and whoever
    // carries them out must keep that order. A length of zero gives an empty list.
    for (size_t i = 0; i < len; i++) {
        KeyEffect e{KeyEffect::send_unicode};
        e.text.push_back(text[i]);
        effects.push_back(e);
    }
    return effects;
}
