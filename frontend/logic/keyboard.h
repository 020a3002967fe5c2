// Keyboard translation: turns a key message and the modifier state into
// what the terminal emulation expects the key to send, or into a local
// action. The window procedure gathers the inputs and applies the output;
// nothing here talks to the platform except through the layout callback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/session_config.h"

// Virtual-key codes of the platform, as plain numbers.
namespace vkey {
constexpr int cancel = 0x03;  // Ctrl+Break
constexpr int back = 0x08;
constexpr int tab = 0x09;
constexpr int clear = 0x0C;
constexpr int enter = 0x0D;
constexpr int shift = 0x10;
constexpr int control = 0x11;
constexpr int alt = 0x12;  // the platform's "menu" key
constexpr int pause = 0x13;
constexpr int capital = 0x14;
constexpr int escape = 0x1B;
constexpr int space = 0x20;
constexpr int prior = 0x21;  // Page Up
constexpr int next = 0x22;   // Page Down
constexpr int end = 0x23;
constexpr int home = 0x24;
constexpr int left = 0x25;
constexpr int up = 0x26;
constexpr int right = 0x27;
constexpr int down = 0x28;
constexpr int execute = 0x2B;
constexpr int insert = 0x2D;
constexpr int del = 0x2E;
constexpr int digit0 = 0x30;   // '0' to '9' are 0x30 to 0x39
constexpr int apps = 0x5D;     // the Application (menu) key
constexpr int numpad0 = 0x60;  // keypad 0 to 9 are 0x60 to 0x69
constexpr int multiply = 0x6A;
constexpr int add = 0x6B;
constexpr int separator = 0x6C;
constexpr int subtract = 0x6D;
constexpr int decimal = 0x6E;
constexpr int divide = 0x6F;
constexpr int f1 = 0x70;  // F1 to F24 are 0x70 to 0x87
constexpr int numlock = 0x90;
constexpr int lshift = 0xA0;
constexpr int rshift = 0xA1;
constexpr int lcontrol = 0xA2;
constexpr int rcontrol = 0xA3;
constexpr int lalt = 0xA4;
constexpr int ralt = 0xA5;
constexpr int oem_minus = 0xBD;
constexpr int oem_2 = 0xBF;  // slash on US layouts
constexpr int oem_7 = 0xDE;  // quote on US layouts
constexpr int oem_8 = 0xDF;
constexpr int processkey = 0xE5;  // the input method took the key
}  // namespace vkey

// Key message kinds of the platform.
constexpr unsigned KEYMSG_KEYDOWN = 0x100;
constexpr unsigned KEYMSG_KEYUP = 0x101;
constexpr unsigned KEYMSG_SYSKEYDOWN = 0x104;
constexpr unsigned KEYMSG_SYSKEYUP = 0x105;

// Bits of the key message's second parameter.
constexpr uint32_t KEYPARAM_EXTENDED = 1u << 24;
constexpr uint32_t KEYPARAM_ALT = 1u << 29;
constexpr uint32_t KEYPARAM_PREVIOUS = 1u << 30;  // was down already: auto-repeat
constexpr uint32_t KEYPARAM_RELEASED = 1u << 31;

// Keyboard state kept between key messages.
struct KeyboardState {
    int compose_state = 0;  // 0 idle, 1 compose key down, 2 released, 3 first character in
    int compose_key = -1;   // virtual key acting as compose key; -1 outside a sequence
    int compose_first = 0;
    int alt_number = 0;                // value typed with left Alt and keypad digits
    int keyboard_code_page = 0;        // ANSI code page of the current layout
    unsigned char translated[3] = {};  // from the last layout translation
    int translated_count = 0;
};

// The terminal's modes that change what keys send.
struct KeyboardTerminalModes {
    bool app_cursor_keys = false;
    bool app_keypad = false;
    bool vt52 = false;
    bool no_auto_repeat = false;
    bool cr_lf_return = false;  // new-line mode
    bool utf8 = false;          // UTF-8 mode
    bool line_codepage_utf8 = false;
    bool dbcs_font = false;  // the screen font is double-byte
};

// What the window procedure gathered for one key message. keystate is the
// platform's 256-entry keyboard state (bit 7 down, bit 0 toggled); with
// keystate_valid false every key counts as up.
struct KeyboardInput {
    unsigned message = KEYMSG_KEYDOWN;
    int vkey = 0;
    uint32_t param = 0;
    std::array<uint8_t, 256> keystate{};
    bool keystate_valid = true;
};

// The platform's layout translation: the key, the scan word (bits 0-7 the
// scan code, bit 8 the extended flag, bit 15 released) and the keyboard
// state the layout should see. Fills out with up to two characters of the
// layout's code page and returns their count; 0 or negative (a dead key)
// means none.
using KeyboardLayoutTranslate =
    std::function<int(int vkey, unsigned scan, const std::array<uint8_t, 256>& keystate, unsigned char out[2])>;

// Local actions a key can ask for.
enum class KeyboardAction {
    none,
    scroll_page_up,
    scroll_line_up,
    scroll_page_down,
    scroll_line_down,
    paste,
    system_menu,  // open the window menu as the keyboard does
    toggle_full_screen,
    toggle_app_keypad,  // flip the terminal's application keypad mode
};

// Things to do, in order, for characters the layout produced.
struct KeyEffect {
    enum Kind {
        key_notice,     // terminal_key_notice
        send_codepage,  // line_discipline_send_codepage(codepage, bytes), interactive
        send_unicode,   // line_discipline_send_unicode(text), interactive
        send_bytes,     // line_discipline_send(bytes), interactive
        hide_pointer,   // hide the mouse pointer when HideMousePtr is set
        beep,           // the error beep
    };
    KeyEffect(Kind k = key_notice) : kind(k) {}
    Kind kind;
    int codepage = 0;
    std::string bytes;
    std::u16string text;
    bool operator==(const KeyEffect&) const = default;
};

struct KeyboardOutput {
    // -1 not handled (default handling), 0 handled with nothing more to
    // send, n > 0 send the n bytes of buffer, -2 buffer is a special-key
    // string ended by a zero byte (sent with a negative length).
    int result = 0;
    std::string buffer;
    KeyboardAction action = KeyboardAction::none;
    std::vector<KeyEffect> effects;
    // When set, the keyboard state to write back to the platform (the
    // NumLock toggle was put back).
    std::optional<std::array<uint8_t, 256>> write_keystate;
};

KeyboardOutput keyboard_translate(KeyboardState& state, const KeyboardInput& input, const KeyboardTerminalModes& modes,
                                  const SessionConfig& conf, const KeyboardLayoutTranslate& translate);

// What the window procedure does with a key message before translating.
enum class KeyMessageRoute {
    translate,    // call keyboard_translate
    pass_to_ime,  // give the platform's message translation a key-down
                  // message with keyboard_ime_param(param)
    ignore,       // any other message of that key: default handling
};
KeyMessageRoute keyboard_route_message(unsigned message, int vkey);
inline uint32_t keyboard_ime_param(uint32_t param) { return param & ~(1u << 13); }

// Character messages of the platform's own translation: one byte as text
// in the system's ANSI code page.
std::vector<KeyEffect> keyboard_char_message(unsigned wparam, int ansi_codepage);
// An input-method character: a double-byte character (high byte set) as
// its two bytes, high byte first, else one byte, in the layout's code page.
std::vector<KeyEffect> keyboard_ime_char(const KeyboardState& state, unsigned wparam);
// A finished composition string, sent one UTF-16 unit at a time.
std::vector<KeyEffect> keyboard_ime_result(const char16_t* text, size_t len);
