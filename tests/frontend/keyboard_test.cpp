// Keyboard translation: what each key sends in each emulation mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/keyboard_tables.h"
#include "frontend/logic/keyboard.h"

namespace {

using std::string;

// A US layout standing in for the platform's translation.
struct FakeLayout {
    // Holds the key state from the latest call, so a test can see how keyboard_translate altered
    // the state before asking the layout.
    std::array<uint8_t, 256> seen{};
    // Counts calls so that a test can prove a suppressed key never reached the layout.
    int calls = 0;
    unsigned char alt_release_char = 0;  // what releasing Alt yields

    // Returns the number of characters written to out: 0 for a key that gives none, -1 for a dead
    // key. The branch order matters, because a release is answered before the key itself is looked
    // at.
    int operator()(int vk, unsigned scan, const std::array<uint8_t, 256>& ks, unsigned char out[2])
    {
        seen = ks;
        ++calls;
        // The top bit of a state byte means the key is down; the lowest bit, read below for Caps
        // Lock and NumLock, is the toggle.
        bool shift = ks[vkey::shift] & 0x80, ctrl = ks[vkey::control] & 0x80, alt = ks[vkey::alt] & 0x80;
        bool altgr = ks[vkey::ralt] & 0x80;
        bool caps = ks[vkey::capital] & 1;
        // Bit 0x8000 of the scan code marks a release. Releases give nothing here, apart from Alt
        // when a test has set alt_release_char.
        if (scan & 0x8000) {
            if (vk == vkey::alt && alt_release_char) {
                out[0] = alt_release_char;
                return 1;
            }
            return 0;
        }
        if (vk >= 'A' && vk <= 'Z') {
            // With right Alt down Q alone yields a character; for the other letters the 0 returned
            // makes the caller disregard what was put in out.
            if (altgr) {
                out[0] = '@';
                return vk == 'Q' ? 1 : 0;
            }
            char c = char(vk);
            // Shift and Caps Lock cancel each other: with both or neither set the letter turns
            // lower case, with one of them it stays upper case.
            if (shift == caps)
                c = char(c - 'A' + 'a');
            // Ctrl keeps the low five bits, so Q gives 0x11 whichever case the letter has.
            out[0] = ctrl ? (unsigned char)(c & 0x1F) : (unsigned char)c;
            return 1;
        }
        if (vk >= vkey::numpad0 && vk <= vkey::numpad0 + 9) {
            // Alt suppresses the digit, so Alt+keypad entry has to be gathered by the translation
            // and not by the layout.
            if (alt || !(ks[vkey::numlock] & 1))
                return 0;
            out[0] = (unsigned char)('0' + vk - vkey::numpad0);
            return 1;
        }
        if (vk >= '0' && vk <= '9') {
            out[0] = (unsigned char)vk;
            return 1;
        }
        if (vk == vkey::space) {
            out[0] = ' ';
            return 1;
        }
        if (vk == vkey::oem_2) {
            out[0] = shift ? '?' : '/';
            return 1;
        }
        if (vk == 0xC0) {  // a key giving a Latin-1 letter
            out[0] = 0xE9;
            return 1;
        }
        return vk == 0xC1 ? -1 : 0;  // 0xC1: a dead key
    }
};

// Fixture that feeds single key messages to keyboard_translate. GoogleTest builds a new one for
// each test, so state starts afresh there, but it carries over between key() calls inside a test,
// which the compose and Alt+keypad tests depend on.
class KeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings below are pinned after loading the defaults, so that a changed default does
        // not alter what these tests expect.
        conf = config_defaults();
        conf.LinuxFunctionKeys = 0;
        conf.NoApplicationKeys = 0;
        conf.NoApplicationCursors = 0;
        conf.NetHackKeypad = 0;
        conf.BackspaceIsDelete = 0;
        conf.RXVTHomeEnd = 0;
        conf.ComposeKey = 0;
        conf.CtrlAltKeys = 1;
        conf.AltF4 = 1;
        conf.AltSpace = 0;
        conf.AltOnly = 0;
        conf.FullScreenOnAltEnter = 0;
        conf.LockSize = 0;
        conf.CapsLockCyr = 0;
        // Characters typed through the layout are expected to go out tagged with this code page,
        // as in typed(codepage(1252, "x")).
        state.keyboard_code_page = 1252;
    }

    // A key message: held lists the keys down besides the key itself
    // (vkey::alt there means left Alt and sets the message's Alt flag).
    KeyboardOutput key(int vk, std::initializer_list<int> held = {}, uint32_t flags = 0)
    {
        // A fresh message and key state are built per call, so held keys do not linger: a modifier
        // must be named again in each call that needs it.
        KeyboardInput in;
        // Alt combinations also arrive as plain key-down messages here; the Alt flag in param is
        // what tells them apart.
        in.message = (flags & KEYPARAM_RELEASED) ? KEYMSG_KEYUP : KEYMSG_KEYDOWN;
        in.vkey = vk;
        // The low word is a repeat count of 1 and bits 16 to 23 hold the scan code. The same scan
        // code serves for all keys, so the tests identify a key by vk and the extended flag.
        in.param = flags | 1u | (0x1Eu << 16);
        for (int h : held) {
            in.keystate[size_t(h)] |= 0x80;
            if (h == vkey::alt)
                in.param |= KEYPARAM_ALT;
        }
        // On a release the key is already up in the state, unless the caller lists it in held.
        if (!(flags & KEYPARAM_RELEASED))
            in.keystate[size_t(vk)] |= 0x80;
        // NumLock and Caps Lock are given as toggle bits, separate from the 0x80 bit that says the
        // key is held down.
        if (numlock)
            in.keystate[vkey::numlock] |= 1;
        if (capslock)
            in.keystate[vkey::capital] |= 1;
        // std::ref makes the translation call the fixture's own layout; a copy would keep seen and
        // calls to itself.
        return keyboard_translate(state, in, modes, conf, std::ref(layout));
    }

    // The bytes a key message sends through its result (n or -2).
    static string sent(const KeyboardOutput& out)
    {
        // A positive result is a byte count, so just that much of the buffer is compared.
        if (out.result > 0)
            return out.buffer.substr(0, size_t(out.result));
        // For -2 the whole buffer is shown, including a trailing NUL, behind a "key:" mark. Enter
        // thus reads as "key:", CR, NUL, which is why those expectations are six bytes long.
        if (out.result == -2)
            return "key:" + out.buffer;
        // Other results carry no bytes: 0 means handled, -1 leaves the key to default handling.
        // Spelling them out lets one string column cover them too.
        return "result " + std::to_string(out.result);
    }

    // Expected effect for bytes that still have to be converted from code page cp.
    static KeyEffect codepage(int cp, string bytes)
    {
        KeyEffect e{KeyEffect::send_codepage};
        e.codepage = cp;
        e.bytes = std::move(bytes);
        return e;
    }
    static KeyEffect unicode(std::u16string text)
    {
        KeyEffect e{KeyEffect::send_unicode};
        e.text = std::move(text);
        return e;
    }
    // The effects of an ordinary typed character in their required order: notice, the send itself,
    // then hiding the pointer. The comparison covers the whole list, so an extra or swapped effect
    // fails.
    static std::vector<KeyEffect> typed(KeyEffect send)
    {
        return {KeyEffect{KeyEffect::key_notice}, send, KeyEffect{KeyEffect::hide_pointer}};
    }

    KeyboardState state;
    KeyboardTerminalModes modes;
    SessionConfig conf{};
    FakeLayout layout;
    bool numlock = false, capslock = false;
};

constexpr uint32_t EXT = KEYPARAM_EXTENDED;
// Relies on consecutive function key codes: F(1) is f1 itself and F(20) is f1 + 19.
constexpr int F(int n) { return vkey::f1 + n - 1; }

// Application mode and Ctrl each switch between the "[" and "O" forms, so together they cancel: Up
// with both gives ESC [ A again. NoApplicationCursors makes application mode count as off, and
// VT52 mode sends ESC and the letter whatever the other two say.
TEST_F(KeyTest, CursorKeys)
{
    struct Case {
        bool app, no_app, vt52;
        int vk;
        bool ctrl;
        // Some expectations are split into two literals because a hex escape swallows all hex
        // digits after it: "\x1bA" would be read as one escape, not as ESC and A.
        const char* want;
    } cases[] = {
        {false, false, false, vkey::up, false, "\x1b[A"},
        {true, false, false, vkey::up, false, "\x1bOA"},
        {true, false, false, vkey::up, true, "\x1b[A"},
        {false, false, false, vkey::up, true, "\x1bOA"},
        {true, true, false, vkey::up, false, "\x1b[A"},
        {false, false, true, vkey::up, false,
         "\x1b"
         "A"},
        {true, false, true, vkey::down, true,
         "\x1b"
         "B"},
        {false, false, false, vkey::right, false, "\x1b[C"},
        {true, false, false, vkey::left, false, "\x1bOD"},
        {false, false, false, vkey::clear, false, "\x1b[G"},
    };
    for (const Case& c : cases) {
        // All three settings are written on each pass, so a row does not inherit from the one
        // before it.
        modes.app_cursor_keys = c.app;
        modes.vt52 = c.vt52;
        conf.NoApplicationCursors = c.no_app;
        // The extended flag marks the separate cursor keys; without it the same codes stand for
        // keypad keys.
        auto out = c.ctrl ? key(c.vk, {vkey::control}, EXT) : key(c.vk, {}, EXT);
        EXPECT_EQ(sent(out), c.want) << c.vk << " app " << c.app << " vt52 " << c.vt52 << " ctrl " << c.ctrl;
    }
}

// Shift moves a function key up by 10, so Shift+F1 sends F11's code 23 and Shift+F10 sends F20's
// 34. With setting 5 the step is 12 for Shift and 24 for Ctrl: F1 is M, Shift+F1 is Y, Ctrl+F1 is
// k, and both modifiers on F12 reach "{", 47 places on from M.
TEST_F(KeyTest, FunctionAndEditingKeys)
{
    struct Case {
        // Settings 1 and 2 change just the first keys: F1 to F5 for 1, F1 to F4 for 2. The next
        // key falls back to the numbered codes, which skip 16 and 22, so F5 is 15 but F6 is 17.
        int funky;
        // RXVTHomeEnd affects Home and End under setting 0, while Home under setting 3 keeps its
        // own code 2 even with rxvt on.
        bool vt52, rxvt;
        int vk;
        // 3 holds both; 0 holds neither.
        int shift;  // 1 Shift, 2 Ctrl
        const char* want;
    } cases[] = {
        {0, false, false, F(1), 0, "\x1b[11~"},
        {0, false, false, F(1), 1, "\x1b[23~"},
        {0, false, false, F(5), 0, "\x1b[15~"},
        {0, false, false, F(6), 0, "\x1b[17~"},
        {0, false, false, F(10), 1, "\x1b[34~"},
        {0, false, false, F(11), 0, "\x1b[23~"},
        {0, false, false, F(20), 0, "\x1b[34~"},
        {1, false, false, F(1), 0, "\x1b[[A"},
        {1, false, false, F(5), 0, "\x1b[[E"},
        {1, false, false, F(6), 0, "\x1b[17~"},
        {2, false, false, F(1), 0, "\x1bOP"},
        {2, false, false, F(4), 0, "\x1bOS"},
        {2, false, false, F(5), 0, "\x1b[15~"},
        {2, true, false, F(2), 0, "\x1bQ"},
        {4, false, false, F(1), 0, "\x1bOP"},
        {4, false, false, F(10), 0, "\x1bOY"},
        {4, false, false, F(11), 0, "\x1bOZ"},
        {4, false, false, F(12), 0, "\x1bO["},
        {4, false, false, F(1), 1, "\x1bOZ"},
        {0, true, false, F(1), 0, "\x1bP"},
        {0, true, false, F(6), 0, "\x1bU"},
        {5, false, false, F(1), 0, "\x1b[M"},
        {5, false, false, F(12), 0, "\x1b[X"},
        {5, false, false, F(1), 1, "\x1b[Y"},
        {5, false, false, F(1), 2, "\x1b[k"},
        {5, false, false, F(12), 3, "\x1b[{"},
        {5, false, false, F(13), 0, "\x1b[M"},
        {0, false, false, vkey::home, 0, "\x1b[1~"},
        {0, false, false, vkey::insert, 0, "\x1b[2~"},
        {0, false, false, vkey::del, 0, "\x1b[3~"},
        {0, false, false, vkey::end, 0, "\x1b[4~"},
        {0, false, false, vkey::prior, 0, "\x1b[5~"},
        {0, false, false, vkey::next, 0, "\x1b[6~"},
        {3, false, false, vkey::home, 0, "\x1b[2~"},
        {3, false, false, vkey::insert, 0, "\x1b[1~"},
        {3, false, false, vkey::del, 0, "\x1b[4~"},
        {3, false, false, vkey::end, 0, "\x1b[5~"},
        {3, false, false, vkey::prior, 0, "\x1b[3~"},
        {3, false, false, vkey::next, 0, "\x1b[6~"},
        {3, false, true, vkey::home, 0, "\x1b[2~"},
        {0, true, false, vkey::home, 0, "\x1bH"},
        {0, true, false, vkey::insert, 0, "\x1bL"},
        {0, true, false, vkey::del, 0, "\x1bM"},
        {0, true, false, vkey::end, 0,
         "\x1b"
         "E"},
        {0, true, false, vkey::prior, 0, "\x1bI"},
        {0, true, false, vkey::next, 0, "\x1bG"},
        {5, false, false, vkey::home, 0, "\x1b[H"},
        {5, false, false, vkey::insert, 0, "\x1b[L"},
        {5, false, false, vkey::del, 0, "\x7f"},
        {5, false, false, vkey::end, 0, "\x1b[F"},
        {5, false, false, vkey::prior, 0, "\x1b[I"},
        {5, false, false, vkey::next, 0, "\x1b[G"},
        {0, false, true, vkey::home, 0, "\x1b[H"},
        {0, false, true, vkey::end, 0, "\x1bOw"},
        {0, false, true, vkey::insert, 0, "\x1b[2~"},
        {0, false, false, vkey::home, 2, "result -1"},  // Ctrl+Home has no code
    };
    for (const Case& c : cases) {
        conf.LinuxFunctionKeys = c.funky;
        conf.RXVTHomeEnd = c.rxvt;
        modes.vt52 = c.vt52;
        // Copying an initializer_list does not copy its elements, so the lists are named here to
        // keep their arrays alive while held refers to them.
        std::initializer_list<int> none{}, shift{vkey::shift}, ctrl{vkey::control}, both{vkey::shift, vkey::control};
        auto held = c.shift == 0 ? none : c.shift == 1 ? shift : c.shift == 2 ? ctrl : both;
        EXPECT_EQ(sent(key(c.vk, held, EXT)), c.want) << "key " << c.vk << " funky " << c.funky << " vt52 " << c.vt52
                                                      << " rxvt " << c.rxvt << " shift " << c.shift;
    }
}

// Alt puts one ESC in front of whatever the key sends. Function, cursor and Backspace codes come
// back in the buffer, whereas a character from the layout comes back as an effect with result 0.
TEST_F(KeyTest, AltPrefix)
{
    EXPECT_EQ(sent(key(F(1), {vkey::alt}, EXT)), "\x1b\x1b[11~");
    EXPECT_EQ(sent(key(vkey::up, {vkey::alt}, EXT)), "\x1b\x1b[A");
    auto x = key('X', {vkey::alt});
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(x.effects, typed(codepage(1252, "\x1bx")));
    auto plain = key('X');
    EXPECT_EQ(plain.effects, typed(codepage(1252, "x")));
    // The buffer ends in a NUL that a C string literal would lose, so it is appended as a
    // character.
    EXPECT_EQ(sent(key(vkey::back, {vkey::alt})), string("key:\x1b\x08") + '\0');
}

// Under setting 0 the NumLock, divide, multiply and subtract keys become ESC O P to S, and digit d
// becomes ESC O with 'p' + d, so 9 gives y. VT52 mode uses ESC P for the first group and ESC ? p
// for digits.
TEST_F(KeyTest, ApplicationKeypad)
{
    struct Case {
        // Setting 2 has its own codes for the operator keys and leaves NumLock alone; setting 3
        // turns the top row into function codes even with the application keypad off.
        int funky;
        bool app, no_app, vt52, shift;
        int vk;
        // EXT separates twins that share a key code: Home with it is the editing key, without it
        // keypad 7, and Enter with it is the keypad's.
        uint32_t flags;
        // A std::string, not a C string, since the Enter row contains a NUL that a comparison by
        // pointer would stop at.
        string want;
    } cases[] = {
        {0, true, false, false, false, vkey::numlock, 0, "\x1bOP"},
        {1, true, false, false, false, vkey::divide, EXT, "\x1bOQ"},
        {0, true, false, false, false, vkey::multiply, 0, "\x1bOR"},
        {0, true, false, false, false, vkey::subtract, 0, "\x1bOS"},
        {0, true, false, false, false, vkey::numpad0, 0, "\x1bOp"},
        {0, true, false, false, false, vkey::numpad0 + 9, 0, "\x1bOy"},
        {0, true, false, false, false, vkey::decimal, 0, "\x1bOn"},
        {0, true, false, false, false, vkey::add, 0, "\x1bOl"},
        {0, true, false, false, true, vkey::add, 0, "\x1bOm"},
        {0, true, false, false, false, vkey::enter, EXT, "\x1bOM"},
        {0, true, false, false, false, vkey::home, 0, "\x1bOw"},  // keypad 7 with NumLock off
        {0, true, false, false, false, vkey::home, EXT, "\x1b[1~"},
        {2, true, false, false, false, vkey::add, 0, "\x1bOk"},
        {2, true, false, false, true, vkey::add, 0, "\x1bOl"},
        {2, true, false, false, false, vkey::divide, EXT, "\x1bOo"},
        {2, true, false, false, false, vkey::multiply, 0, "\x1bOj"},
        {2, true, false, false, false, vkey::subtract, 0, "\x1bOm"},
        {2, true, false, false, false, vkey::numlock, 0, "result -1"},
        {2, true, false, false, false, vkey::home, 0, "\x1b[1~"},  // no keypad recognition
        {3, false, false, false, false, vkey::numlock, 0, "\x1bOP"},
        {3, false, false, false, false, vkey::divide, EXT, "\x1bOQ"},
        {3, false, false, false, false, vkey::home, 0, "result -1"},  // keypad 7, ordinary keypad
        {0, false, false, false, false, vkey::numlock, 0, "result -1"},
        {0, true, true, false, false, vkey::numlock, 0, "result -1"},
        {0, true, true, false, false, vkey::enter, EXT, string("key:\r\0", 6)},
        {0, true, false, false, true, vkey::numlock, 0, "result -1"},  // Shift+NumLock stays itself
        {0, true, false, true, false, vkey::numlock, 0, "\x1bP"},
        {0, true, false, true, false, vkey::numpad0, 0, "\x1b?p"},
        {0, true, false, true, false, vkey::enter, EXT, "\x1b?M"},
    };
    for (const Case& c : cases) {
        conf.LinuxFunctionKeys = c.funky;
        conf.NoApplicationKeys = c.no_app;
        modes.app_keypad = c.app;
        modes.vt52 = c.vt52;
        auto out = c.shift ? key(c.vk, {vkey::shift}, c.flags) : key(c.vk, {}, c.flags);
        EXPECT_EQ(sent(out), c.want) << "key " << c.vk << " funky " << c.funky << " app " << c.app << " noapp "
                                     << c.no_app << " vt52 " << c.vt52 << " shift " << c.shift;
    }
}

TEST_F(KeyTest, NumLockAsPf1KeepsTheLight)
{
    modes.app_keypad = true;
    numlock = true;  // the platform already turned it on
    auto out = key(vkey::numlock);
    EXPECT_EQ(sent(out), "\x1bOP");
    // The translation cannot set the light itself; it returns a full key state for the caller to
    // write back, here with the toggle bit cleared. The assertion must come first because the next
    // line dereferences the optional.
    ASSERT_TRUE(out.write_keystate.has_value());
    EXPECT_EQ((*out.write_keystate)[vkey::numlock] & 1, 0);
    // An auto-repeat does not flip it again.
    numlock = false;
    // KEYPARAM_PREVIOUS says the key was already down, which marks an auto-repeat. The toggle
    // comes in as 0 and must go out as 0.
    auto again = key(vkey::numlock, {}, KEYPARAM_PREVIOUS);
    EXPECT_EQ(sent(again), "\x1bOP");
    ASSERT_TRUE(again.write_keystate.has_value());
    EXPECT_EQ((*again.write_keystate)[vkey::numlock] & 1, 0);
    // An ordinary key must not ask for a write, or it would disturb the keyboard state.
    EXPECT_FALSE(key('A').write_keystate.has_value());
}

TEST_F(KeyTest, NetHackKeypad)
{
    conf.NetHackKeypad = 1;
    // Indexed by digit minus 1: keypad 1 is b, 5 is the dot and 9 is u.
    const char plain[] = "bjnh.lyku", shifted[] = "BJNH.LYKU";
    for (int d = 1; d <= 9; d++) {
        int vk = vkey::numpad0 + d;
        char p = plain[d - 1], s = shifted[d - 1];
        // Ctrl masks a letter to its control code, y (0x79) to 0x19. The dot has none and stays as
        // it is, since 0x2E & 0x1F would give 0x0E.
        char c = p == '.' ? '.' : char(p & 0x1F);
        EXPECT_EQ(sent(key(vk)), string(1, p)) << d;
        EXPECT_EQ(sent(key(vk, {vkey::shift})), string(1, s)) << d;
        EXPECT_EQ(sent(key(vk, {vkey::control})), string(1, c)) << d;
        // Ctrl outweighs Shift, so the result equals Ctrl alone.
        EXPECT_EQ(sent(key(vk, {vkey::control, vkey::shift})), string(1, c)) << d;
    }
    EXPECT_EQ(sent(key(vkey::numpad0 + 7, {vkey::control})), "\x19");
    EXPECT_EQ(sent(key(vkey::home)), "y");  // keypad 7 with NumLock off
    numlock = true;                         // NumLock on: a navigation key means Shift
    EXPECT_EQ(sent(key(vkey::home)), "Y");
    // The separate Home key is not part of the keypad and keeps its editing code.
    EXPECT_EQ(sent(key(vkey::home, {}, EXT)), "\x1b[1~");
}

// Shift swaps the two Backspace codes in both settings. Ctrl with the digits 2 to 8 fills the
// control codes that letters do not cover: NUL, 0x1B to 0x1F, then 0x7F.
TEST_F(KeyTest, BackspaceAndSpecialKeys)
{
    struct Case {
        int bs_del;
        int vk;
        std::initializer_list<int> held;
        // Lengths are given because some expectations contain a NUL: Ctrl+Space is a one-byte
        // string holding just that.
        string want;
    } cases[] = {
        {0, vkey::back, {}, string("key:\x08\0", 6)},
        {0, vkey::back, {vkey::shift}, string("key:\x7f\0", 6)},
        {1, vkey::back, {}, string("key:\x7f\0", 6)},
        {1, vkey::back, {vkey::shift}, string("key:\x08\0", 6)},
        {0, vkey::tab, {vkey::shift}, "\x1b[Z"},
        {0, vkey::space, {vkey::control}, string("\0", 1)},
        {0, vkey::space, {vkey::control, vkey::shift}, "\xa0"},
        {0, vkey::cancel, {vkey::control}, string("key:\x03\0", 6)},
        {0, vkey::pause, {}, string("key:\x1a\0", 6)},
        {0, '2', {vkey::control}, string("\0", 1)},
        {0, '3', {vkey::control}, "\x1b"},
        {0, '4', {vkey::control}, "\x1c"},
        {0, '5', {vkey::control}, "\x1d"},
        {0, '6', {vkey::control}, "\x1e"},
        {0, '7', {vkey::control}, "\x1f"},
        {0, '8', {vkey::control}, "\x7f"},
        {0, vkey::oem_minus, {vkey::control}, "\x1f"},
        {0, vkey::oem_2, {vkey::control}, "\x1f"},
        {0, vkey::oem_8, {vkey::control}, "\x1c"},
        {0, vkey::oem_7, {vkey::control, vkey::shift}, "\x1e"},
        {0, vkey::enter, {}, string("key:\r\0", 6)},
        {0, vkey::enter, {vkey::shift}, string("key:\r\0", 6)},
    };
    for (const Case& c : cases) {
        conf.BackspaceIsDelete = c.bs_del;
        EXPECT_EQ(sent(key(c.vk, c.held)), c.want) << "key " << c.vk << " bs " << c.bs_del;
    }
    // With this mode on Enter returns two counted bytes instead of -2, while Shift+Enter still
    // sends the lone CR.
    modes.cr_lf_return = true;
    EXPECT_EQ(sent(key(vkey::enter)), "\r\n");
    EXPECT_EQ(sent(key(vkey::enter, {vkey::shift})), string("key:\r\0", 6));
}

// Keys that act on the window instead of the session. Result 0 means the key has been dealt with;
// -1 passes it on, which is how Alt+F4 reaches the platform's own close handling.
TEST_F(KeyTest, LocalActions)
{
    struct Case {
        int vk;
        std::initializer_list<int> held;
        uint32_t flags;
        KeyboardAction action;
        int result;
    } cases[] = {
        {vkey::prior, {vkey::shift}, EXT, KeyboardAction::scroll_page_up, 0},
        {vkey::prior, {vkey::control}, EXT, KeyboardAction::scroll_line_up, 0},
        {vkey::next, {vkey::shift}, EXT, KeyboardAction::scroll_page_down, 0},
        {vkey::next, {vkey::control}, EXT, KeyboardAction::scroll_line_down, 0},
        {vkey::insert, {vkey::shift}, EXT, KeyboardAction::paste, 0},
        {vkey::pause, {vkey::control}, 0, KeyboardAction::toggle_app_keypad, 0},
        {F(4), {vkey::alt}, 0, KeyboardAction::none, -1},
    };
    for (const Case& c : cases) {
        auto out = key(c.vk, c.held, c.flags);
        EXPECT_EQ(out.action, c.action) << c.vk;
        EXPECT_EQ(out.result, c.result) << c.vk;
    }

    conf.AltF4 = 0;
    // With the setting off Alt+F4 is an ordinary function key with the Alt prefix.
    EXPECT_EQ(sent(key(F(4), {vkey::alt})), "\x1b\x1b[14~");

    EXPECT_EQ(key(vkey::space, {vkey::alt}).action, KeyboardAction::none);
    conf.AltSpace = 1;
    auto menu = key(vkey::space, {vkey::alt});
    EXPECT_EQ(menu.action, KeyboardAction::system_menu);
    // The menu action comes with -1, so the platform's default handling still sees the key.
    EXPECT_EQ(menu.result, -1);

    conf.FullScreenOnAltEnter = 1;
    auto full = key(vkey::enter, {vkey::alt});
    EXPECT_EQ(full.action, KeyboardAction::toggle_full_screen);
    EXPECT_EQ(full.result, -1);
    // Holding Alt+Enter must not flip the window back and forth, so a repeat has no action, yet it
    // still returns -1 and sends nothing.
    auto repeat = key(vkey::enter, {vkey::alt}, KEYPARAM_PREVIOUS);
    EXPECT_EQ(repeat.action, KeyboardAction::none);
    EXPECT_EQ(repeat.result, -1);
    // A locked size outweighs FullScreenOnAltEnter, which is still on: the key goes out as ESC,
    // CR.
    conf.LockSize = 1;
    EXPECT_EQ(sent(key(vkey::enter, {vkey::alt})), string("key:\x1b\r\0", 7));
}

TEST_F(KeyTest, AutoRepeatOff)
{
    modes.no_auto_repeat = true;
    auto out = key('A', {}, KEYPARAM_PREVIOUS);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.effects.empty());
    EXPECT_EQ(layout.calls, 0);
    // The repeat is swallowed with 0, not -1, so default handling does not get it either.
    EXPECT_EQ(sent(key(vkey::up, {}, EXT | KEYPARAM_PREVIOUS)), "result 0");
    // A first press still goes through while repeats are off.
    EXPECT_EQ(sent(key(vkey::up, {}, EXT)), "\x1b[A");
    modes.no_auto_repeat = false;
    EXPECT_EQ(sent(key(vkey::up, {}, EXT | KEYPARAM_PREVIOUS)), "\x1b[A");
}

TEST_F(KeyTest, CtrlAltAndAltGr)
{
    conf.CtrlAltKeys = 0;  // Ctrl+Alt is AltGr: the layout's character, no Escape
    auto altgr = key('Q', {vkey::control, vkey::alt});
    EXPECT_EQ(altgr.effects, typed(codepage(1252, "@")));
    // The message named just Ctrl and left Alt; the translation itself marked right Alt as down so
    // that the layout would pick its third character.
    EXPECT_TRUE(layout.seen[vkey::ralt] & 0x80);

    conf.CtrlAltKeys = 1;  // the layout sees Ctrl only; Alt stays a prefix
    auto ctrl_alt = key('Q', {vkey::control, vkey::alt});
    EXPECT_FALSE(layout.seen[vkey::alt] & 0x80);
    // Q with Ctrl gives 0x11, and the Alt hidden from the layout returns as the ESC in front.
    EXPECT_EQ(ctrl_alt.effects, typed(codepage(1252, "\x1b\x11")));

    // Right Alt held: no Alt prefix and no special keys.
    auto right = key(F(1), {vkey::alt, vkey::ralt}, EXT);
    // F1 falls through to the layout, which has no character for it, so the key is left to default
    // handling.
    EXPECT_EQ(right.result, -1);
}

TEST_F(KeyTest, ComposeSequences)
{
    // Walks the sequence through its states: 1 while the compose key is down, 2 once it is
    // released, 3 after the first character. The second key's output is returned for the caller to
    // check, and by then the state should be 0 again.
    auto compose = [&](int first, int second, uint32_t key_flags = EXT, int compose_key = vkey::apps) {
        // The Apps key is still passed on with -1, but right Alt is consumed with 0.
        EXPECT_EQ(key(compose_key, {}, key_flags).result, compose_key == vkey::apps ? -1 : 0);
        EXPECT_EQ(state.compose_state, 1);
        key(compose_key, {}, key_flags | KEYPARAM_RELEASED | KEYPARAM_PREVIOUS);
        EXPECT_EQ(state.compose_state, 2);
        auto a = key(first);
        // The first character is stored, so nothing may go out yet.
        EXPECT_TRUE(a.effects.empty());
        EXPECT_EQ(state.compose_state, 3);
        return key(second);
    };
    // Checks the pair table first, so that a changed entry stops the test here instead of looking
    // like a faulty sequence.
    ASSERT_EQ(compose_pair('o', '/'), 0xF8);
    // No Shift is held, so the O key gives a small o; with "/" that makes U+00F8.
    auto out = compose('O', vkey::oem_2);
    // Unlike an ordinary typed character, a composed one does not hide the pointer.
    EXPECT_EQ(out.effects, (std::vector<KeyEffect>{KeyEffect{KeyEffect::key_notice}, unicode(u"\u00f8")}));
    EXPECT_EQ(state.compose_state, 0);

    // A pair without an entry beeps and sends nothing.
    ASSERT_EQ(compose_pair('q', '1'), -1);
    auto bad = compose('Q', '1');
    EXPECT_EQ(bad.effects, std::vector<KeyEffect>{KeyEffect{KeyEffect::beep}});
    EXPECT_EQ(bad.result, 0);
    EXPECT_EQ(state.compose_state, 0);

    // Right Alt is the compose key only when asked for.
    conf.ComposeKey = 1;
    // The extended flag turns the Alt code into right Alt.
    auto right = compose('O', vkey::oem_2, EXT, vkey::alt);
    EXPECT_EQ(right.effects, (std::vector<KeyEffect>{KeyEffect{KeyEffect::key_notice}, unicode(u"\u00f8")}));

    // Any other key while the compose key is down ends the sequence; Ctrl does not.
    key(vkey::apps, {}, EXT);
    key(vkey::control, {vkey::control});
    EXPECT_EQ(state.compose_state, 1);
    key('A');
    EXPECT_EQ(state.compose_state, 0);
    // Left Alt abandons a sequence waiting for its characters.
    key(vkey::apps, {}, EXT);
    key(vkey::apps, {}, EXT | KEYPARAM_RELEASED);
    EXPECT_EQ(state.compose_state, 2);
    auto alt = key('X', {vkey::alt});
    EXPECT_EQ(state.compose_state, 0);
    // The key that abandons the sequence is not lost; it is sent with its Alt prefix as usual.
    EXPECT_EQ(alt.effects, typed(codepage(1252, "\x1bx")));
}

TEST_F(KeyTest, AltNumpadValue)
{
    // If the typed value were ignored, the release would yield this "?" instead, so the
    // expectation below shows that the value wins.
    layout.alt_release_char = '?';
    key(vkey::alt, {vkey::alt});
    for (int d : {2, 3, 3}) {
        auto digit = key(vkey::numpad0 + d, {vkey::alt});
        EXPECT_EQ(digit.result, -1);  // the layout gives nothing: default handling
        EXPECT_TRUE(digit.effects.empty());
    }
    // Digits are gathered decimally: 2, then 23, then 233, which is 0xE9.
    EXPECT_EQ(state.alt_number, 233);
    // The number is sent on release. It goes as a raw byte, with no code page attached.
    auto out = key(vkey::alt, {}, KEYPARAM_RELEASED | KEYPARAM_PREVIOUS);
    KeyEffect byte{KeyEffect::send_bytes};
    byte.bytes = "\xe9";
    EXPECT_EQ(out.effects, typed(byte));
    EXPECT_EQ(state.alt_number, 0);

    // NumLock off: the navigation keys are the digits; in UTF-8 mode the
    // value goes as a Unicode character.
    modes.utf8 = true;
    key(vkey::alt, {vkey::alt});
    for (int vk : {vkey::next, vkey::end, vkey::up})  // 3 1 8
        key(vk, {vkey::alt});
    // None of these presses has the extended flag, so they count as keypad keys; 318 is U+013E.
    EXPECT_EQ(state.alt_number, 318);
    EXPECT_EQ(key(vkey::alt, {}, KEYPARAM_RELEASED).effects, typed(unicode(u"\u013e")));

    // Twelve nines: no overflow; beyond Unicode nothing goes, and a byte
    // takes the low eight bits (999999999999 mod 2^32 is 0xd4a50fff).
    for (bool utf8 : {true, false}) {
        modes.utf8 = utf8;
        key(vkey::alt, {vkey::alt});
        for (int i = 0; i < 12; ++i)
            key(vkey::numpad0 + 9, {vkey::alt});
        KeyEffect ff{KeyEffect::send_bytes};
        ff.bytes = "\xff";
        auto released = key(vkey::alt, {}, KEYPARAM_RELEASED);
        // The key notice and the pointer hiding still happen; just the send is missing.
        std::vector<KeyEffect> nothing = {KeyEffect{KeyEffect::key_notice}, KeyEffect{KeyEffect::hide_pointer}};
        EXPECT_EQ(released.effects, utf8 ? nothing : typed(ff));
    }
    modes.utf8 = true;

    // Another key in between starts again; a release with no value sends the character.
    key(vkey::numpad0 + 4, {vkey::alt});
    key('A', {vkey::alt});
    // A letter clears the digit gathered before it, so the release finds no value and falls back
    // to the layout's character.
    EXPECT_EQ(state.alt_number, 0);
    EXPECT_EQ(key(vkey::alt, {}, KEYPARAM_RELEASED).effects, typed(codepage(1252, "?")));
}

TEST_F(KeyTest, CapsLockCyrillic)
{
    conf.CapsLockCyr = 1;
    capslock = true;
    auto out = key('D');
    EXPECT_FALSE(layout.seen[vkey::capital] & 1);  // translated as if Caps Lock were off
    // With Caps Lock hidden the layout returns a small d, and that is what cyrillic_key converts.
    // If it saw Caps Lock it would return D.
    EXPECT_EQ(out.effects, typed(unicode(std::u16string(1, char16_t(cyrillic_key('d'))))));
    EXPECT_EQ(cyrillic_key('d'), 0x0432);
    // Characters above ASCII and Alt combinations are not converted.
    EXPECT_EQ(key(0xC0).effects, typed(codepage(1252, "\xe9")));
    EXPECT_EQ(key('D', {vkey::alt}).effects, typed(codepage(1252, "\x1b"
                                                                  "d")));
    // Without the setting Caps Lock is the layout's.
    conf.CapsLockCyr = 0;
    EXPECT_EQ(key('D').effects, typed(codepage(1252, "D")));
}

TEST_F(KeyTest, KeysWithoutCharacters)
{
    EXPECT_EQ(key(vkey::alt, {vkey::alt}).result, 0);  // Alt alone does not open the menu
    conf.AltOnly = 1;
    EXPECT_EQ(key(vkey::alt, {vkey::alt}).result, -1);
    EXPECT_EQ(key(0xC1).result, -1);  // a dead key
    EXPECT_EQ(key(vkey::shift, {vkey::shift}).result, -1);
    // Releasing an ordinary key sends nothing and leaves it to default handling; the character
    // went out on the press.
    auto up = key('A', {}, KEYPARAM_RELEASED | KEYPARAM_PREVIOUS);
    EXPECT_EQ(up.result, -1);
    EXPECT_TRUE(up.effects.empty());
    EXPECT_EQ(state.translated_count, 0);
}

TEST(KeyboardMessages, InputMethodAndCharacterMessages)
{
    KeyboardState state;
    state.keyboard_code_page = 932;
    KeyEffect two{KeyEffect::send_codepage};
    two.codepage = 932;
    two.bytes = "\x82\xa0";
    // A two-byte character arrives in one value with its lead byte on top, and the lead byte must
    // be sent first: 0x82A0 becomes 82, A0.
    EXPECT_EQ(keyboard_ime_char(state, 0x82A0), std::vector<KeyEffect>{two});
    two.bytes = "a";
    // A zero upper byte is dropped, so a single-byte character does not gain a leading NUL.
    EXPECT_EQ(keyboard_ime_char(state, 'a'), std::vector<KeyEffect>{two});
    KeyEffect ansi{KeyEffect::send_codepage};
    ansi.codepage = 1252;
    ansi.bytes = "\xe9";
    // The code page is passed in here and does not come from the keyboard state.
    EXPECT_EQ(keyboard_char_message(0xE9, 1252), std::vector<KeyEffect>{ansi});

    const char16_t text[] = u"\u65e5\u672c";
    auto units = keyboard_ime_result(text, 2);
    // One effect is made per UTF-16 unit. The size is asserted because the lines below index the
    // vector.
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].kind, KeyEffect::send_unicode);
    EXPECT_EQ(units[0].text, u"\u65e5");
    EXPECT_EQ(units[1].text, u"\u672c");

    EXPECT_EQ(keyboard_route_message(KEYMSG_KEYDOWN, vkey::processkey), KeyMessageRoute::pass_to_ime);
    // The input method gets the press alone; the matching release is dropped.
    EXPECT_EQ(keyboard_route_message(KEYMSG_KEYUP, vkey::processkey), KeyMessageRoute::ignore);
    EXPECT_EQ(keyboard_route_message(KEYMSG_SYSKEYDOWN, 'A'), KeyMessageRoute::translate);
    // Bit 0x2000 is cleared, while the scan code in the upper word and the low bit survive.
    EXPECT_EQ(keyboard_ime_param(0x001E2001u), 0x001E0001u);
}

}  // namespace
