// The grammar of the received byte stream: the states, the parameters,
// intermediate bytes and strings collected on the way, and where each
// sequence ends. What a character or a sequence does is the Actions'
// business: a class given as a template parameter, so its calls are direct
// and inline (the emulator's is in terminal/interpreter.h).
//
// The fast paths are the grammar's own: where no log or printer needs to
// see each byte, a run of printable bytes goes to the Actions in one call,
// and the escape and CSI states take their bytes in a sweep through the
// same code the byte-at-a-time path uses.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the byte interpreter is in a sequence, and what it has collected.
struct TerminalParser {
    enum class State : uint8_t {
        Ground,
        Escape,
        Csi,
        OscNumber,    // the number after ESC ]
        OscWordness,  // ESC ] W: the class number
        OscPalette,   // ESC ] P: seven hex digits
        OscString,
        IgnoredString,  // DCS, SOS, PM and APC: dropped up to the string terminator
        OscMaybeSt,     // ESC inside a string: ESC \ ends it
        Vt52Escape,
        Vt52Row,  // ESC Y: the row byte
        Vt52Col,
        Vt52Fg,
        Vt52Bg,
    };
    static constexpr int ARGS_MAX = 32;
    static constexpr int OSC_STR_MAX = 2048;
    State state = State::Ground;
    int args[ARGS_MAX] = {};
    int nargs = 0;  // may exceed ARGS_MAX: the rest are counted, not kept
    uint32_t subs = 0;  // bit i: args[i] follows a colon (a sub-parameter of the one before)
    int query = 0;  // the private or intermediate byte; -1 when more than one
    int osc_len = 0;
    char osc[OSC_STR_MAX + 1] = {};
    bool osc_w = false;
    bool ignored_string = false;  // the string that OscMaybeSt may end is an IgnoredString
    // A UTF-8 character in progress.
    int utf_state = 0;
    uint32_t utf_char = 0;
    int utf_size = 0;
};

// What the grammar asks of Actions:
//   bool plain()                    no log or printer sees the bytes: the sweeps may run
//   bool pass_through(uint8_t)      a byte as received; true when the printer kept it
//   size_t print_run(data, len)     printable bytes written in one go; 0 for none
//   int64_t decode(uint32_t, int* unget)   ground-state decoding: a character or -1;
//                                   *unget: a byte to decode afresh
//   void print(uint32_t)            a printable character
//   bool vt52(), ansi_escapes(), c1_controls(), osc_enabled(), delete_is_control()
//   bool control(uint32_t)          a C0 control; false: not understood, which ends a sequence
//   void destructive_backspace()
//   void esc_dispatch(int query, uint32_t final)
//   void csi_dispatch(const TerminalParser&, uint32_t final)
//   void osc_dispatch(const TerminalParser&), osc_palette(const char* digits), osc_palette_reset()
//   void vt52_dispatch(uint32_t), vt52_row(uint32_t), vt52_col(uint32_t), vt52_fg(uint32_t), vt52_bg(uint32_t)
//   void char_done()                after each character that is not printable
namespace parser_detail {

using State = TerminalParser::State;

// CSI parameter and intermediate bytes from data[i..len) into p; returns
// where it stopped (at a final byte, a control or the end). Arguments past
// the stored ones are counted, and values saturate.
inline size_t csi_collect(TerminalParser& p, const unsigned char* data, size_t i, size_t len)
{
    int nargs = p.nargs, query = p.query;
    int arg = nargs <= TerminalParser::ARGS_MAX ? p.args[nargs - 1] : 0;  // the one being read
    for (; i < len; i++) {
        unsigned d = data[i];
        if (d - '0' < 10u) {
            if (arg <= 99999999)  // keeps the arithmetic in range
                arg = arg * 10 + int(d - '0');
        } else if (d == ';') {
            if (nargs <= TerminalParser::ARGS_MAX)
                p.args[nargs - 1] = arg;
            if (nargs < 0x7FFFFFFF)
                nargs++;
            arg = 0;
        } else if (d - 0x20 < 0x20u) {
            if (d == ':') {
                if (nargs <= TerminalParser::ARGS_MAX)
                    p.args[nargs - 1] = arg;
                if (nargs < TerminalParser::ARGS_MAX)
                    p.subs |= 1u << nargs;
                if (nargs < 0x7FFFFFFF)
                    nargs++;
                arg = 0;
            } else {
                query = query ? -1 : (d == '?' ? 1 : int(d));
            }
        } else {
            break;
        }
    }
    if (nargs <= TerminalParser::ARGS_MAX)
        p.args[nargs - 1] = arg;
    p.nargs = nargs;
    p.query = query;
    return i;
}

template <class A>
inline void csi_final(TerminalParser& p, A& a, uint32_t c)
{
    p.state = State::Ground;
    if (p.query != -1)  // more than one private or intermediate byte: not ours
        a.csi_dispatch(p, c);
}

template <class A>
inline void enter_escape(TerminalParser& p, A& a)
{
    if (a.vt52()) {
        p.state = State::Vt52Escape;
    } else if (a.ansi_escapes()) {
        p.state = State::Escape;
        p.query = 0;
    } else {
        p.state = State::Ground;
    }
}

template <class A>
inline void escape_byte(TerminalParser& p, A& a, uint32_t c)
{
    if (c >= 0x20 && c <= 0x2F) {
        p.query = p.query ? -1 : int(c);
        return;
    }
    p.state = State::Ground;
    if (p.query == 0 && c == '[') {
        p.state = State::Csi;
        p.nargs = 1;
        p.args[0] = 0;
        p.subs = 0;
        return;
    }
    if (p.query == 0 && c == ']') {
        if (a.osc_enabled()) {
            p.state = State::OscNumber;
            p.args[0] = 0;
            p.nargs = 1;
            p.osc_w = false;
            p.ignored_string = false;
        }
        return;
    }
    // Strings nothing here answers (programs send DCS queries, for one):
    // their text must not reach the screen.
    if (p.query == 0 && (c == 'P' || c == 'X' || c == '^' || c == '_')) {
        p.state = State::IgnoredString;
        p.ignored_string = true;
        return;
    }
    a.esc_dispatch(p.query, c);
}

template <class A>
inline void osc_end(TerminalParser& p, A& a)
{
    p.state = State::Ground;
    p.osc[p.osc_len] = 0;
    a.osc_dispatch(p);
}

inline int hex_digit(uint32_t c, int limit)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = int(c - '0');
    else if (c >= 'A' && c <= 'Z')
        v = int(c - 'A') + 10;
    else if (c >= 'a' && c <= 'z')
        v = int(c - 'a') + 10;
    return v < limit ? v : -1;
}

inline void osc_number(int& n, uint32_t c)
{
    if (n <= 99999999)
        n = n * 10 + int(c - '0');
}

template <class A>
void osc_byte(TerminalParser& p, A& a, uint32_t c)
{
    switch (p.state) {
    case State::OscNumber:
        if (c >= '0' && c <= '9') {
            osc_number(p.args[0], c);
        } else if (c == 'L' && p.args[0] == 2) {
            p.args[0] = 1;
        } else if (c == 'P') {
            p.state = State::OscPalette;
            p.osc_len = 0;
        } else if (c == 'R') {
            p.state = State::Ground;
            a.osc_palette_reset();
        } else if (c == 'W') {
            p.state = State::OscWordness;
            p.osc_w = true;
            p.args[0] = 0;
        } else {
            p.state = State::OscString;
            p.osc_len = 0;
        }
        break;
    case State::OscWordness:
        if (c >= '0' && c <= '9') {
            osc_number(p.args[0], c);
        } else {
            p.state = State::OscString;
            p.osc_len = 0;
        }
        break;
    case State::OscPalette: {
        // An index digit (0-9, A-L) and six hex digits of colour.
        int v = hex_digit(c, p.osc_len == 0 ? 22 : 16);
        if (v < 0) {
            p.state = State::Ground;
            break;
        }
        p.osc[p.osc_len++] = char(v);
        if (p.osc_len == 7) {
            p.state = State::Ground;
            a.osc_palette(p.osc);
        }
        break;
    }
    case State::OscString:
        if (c == '\n' || c == '\r') {
            p.state = State::Ground;
        } else if (c == 0x9C || c == 0x07) {
            osc_end(p, a);
        } else if (c == 0x1B) {
            p.state = State::OscMaybeSt;
        } else if (p.osc_len < TerminalParser::OSC_STR_MAX) {
            p.osc[p.osc_len++] = char(c);
        }
        break;
    default:
        break;
    }
}

// A character outside the ground state that is not a control.
template <class A>
void sequence_char(TerminalParser& p, A& a, uint32_t c)
{
    switch (p.state) {
    case State::Ground:
        break;
    case State::Escape:
        escape_byte(p, a, c);
        break;
    case State::Csi: {
        unsigned char b = (unsigned char)c;
        if (csi_collect(p, &b, 0, 1) == 0)
            csi_final(p, a, c);
        break;
    }
    case State::OscNumber:
    case State::OscWordness:
    case State::OscPalette:
    case State::OscString:
        osc_byte(p, a, c);
        break;
    case State::IgnoredString:
        if (c == 0x9C)
            p.state = State::Ground;
        else if (c == 0x1B)
            p.state = State::OscMaybeSt;
        break;
    case State::OscMaybeSt:
        if (c == '\\' && p.ignored_string) {
            p.state = State::Ground;
        } else if (c == '\\') {
            osc_end(p, a);
        } else {
            p.state = State::Escape;
            p.query = 0;
            escape_byte(p, a, c);
        }
        break;
    case State::Vt52Escape:
        p.state = State::Ground;
        a.vt52_dispatch(c);
        if (c == 'Y')
            p.state = State::Vt52Row;
        else if (c == 'b')
            p.state = State::Vt52Fg;
        else if (c == 'c')
            p.state = State::Vt52Bg;
        break;
    case State::Vt52Row:
        p.state = State::Vt52Col;
        a.vt52_row(c);
        break;
    case State::Vt52Col:
        p.state = State::Ground;
        a.vt52_col(c);
        break;
    case State::Vt52Fg:
        p.state = State::Ground;
        a.vt52_fg(c);
        break;
    case State::Vt52Bg:
        p.state = State::Ground;
        a.vt52_bg(c);
        break;
    }
}

// One character (decoded, in the ground state) the byte-at-a-time way.
template <class A>
void one_char(TerminalParser& p, A& a, uint32_t c)
{
    // Controls act in the ground, escape, CSI and OSC-number states; the
    // palette and string states take them as data.
    bool control_capable = p.state <= State::OscWordness;
    if (c >= 0x80 && c < 0xA0 && control_capable && a.c1_controls()) {
        if (c == 0x9A) {
            c = 0;
        } else {
            p.state = State::Escape;  // a C1 control is ESC and the byte 0x40 below
            p.query = 0;
            c -= 0x40;
        }
    }
    if (c == 0x7F && control_capable && a.delete_is_control()) {
        a.destructive_backspace();
    } else if (c < 0x20 && control_capable) {
        if (c == 0x1B)
            enter_escape(p, a);
        else if (!a.control(c))
            p.state = State::Ground;
    } else if (p.state == State::Ground) {
        a.print(c);
        return;
    } else {
        sequence_char(p, a, c);
    }
    a.char_done();
}

// The fast paths at data[pos], where no log or printer needs each byte:
// returns the position after what was taken, or pos for nothing. A run of
// text is taken with the escape sequence after it, and an escape sequence
// is followed through its states in one call, up to its final byte: after
// that the outer loop looks again, as the final byte may have started the
// printer. CR and LF, controls in every character set, go straight to the
// Actions.
template <class A>
inline size_t sweep(TerminalParser& p, A& a, const unsigned char* data, size_t pos, size_t len)
{
    unsigned b = data[pos];
    // The ESC and '[' taken here change nothing char_done looks at, so
    // one call at the end of the sweep stands for theirs, as it does for
    // the parameter bytes.
    bool owed = false;
    switch (p.state) {
    case State::Ground:
        if (b >= 0x20 && b != 0x7F) {
            // Text is mostly followed by a sequence: take it in the same call.
            size_t n = a.print_run(data + pos, len - pos);
            pos += n;
            if (n == 0 || pos >= len || data[pos] != 0x1B)
                return pos;
            b = 0x1B;
        } else if ((b == '\r' || b == '\n') && p.utf_state == 0) {
            // Controls in every character set, taken as the byte path would.
            if (!a.control(b))
                p.state = State::Ground;
            a.char_done();
            return pos + 1;
        }
        if (b != 0x1B || p.utf_state != 0)
            return pos;
        enter_escape(p, a);
        owed = true;
        if (++pos >= len || p.state != State::Escape) {
            a.char_done();
            return pos;
        }
        b = data[pos];
        [[fallthrough]];
    case State::Escape:
        if (b - 0x20u >= 0x5Fu) {
            if (owed)
                a.char_done();
            return pos;
        }
        escape_byte(p, a, b);
        owed = true;
        if (++pos >= len || p.state != State::Csi) {
            a.char_done();
            return pos;
        }
        [[fallthrough]];
    case State::Csi: {
        size_t j = csi_collect(p, data, pos, len);
        if (j < len && data[j] - 0x40u < 0x3Fu) {
            csi_final(p, a, data[j]);
            a.char_done();
            return j + 1;
        }
        if (owed)
            a.char_done();
        return j;
    }
    default:
        return pos;
    }
}

}  // namespace parser_detail

// Interprets data[0..len) with the state kept in p.
template <class A>
void parser_feed(TerminalParser& p, A& a, const unsigned char* data, size_t len)
{
    int unget = -1;
    size_t pos = 0;
    for (;;) {
        uint32_t c;
        if (unget >= 0) {
            c = uint32_t(unget);
            unget = -1;
        } else {
            if (pos >= len)
                break;
            if (a.plain()) {
                size_t next = parser_detail::sweep(p, a, data, pos, len);
                if (next != pos) {
                    pos = next;
                    continue;
                }
            }
            c = data[pos++];
            if (a.pass_through((unsigned char)c))
                continue;
        }
        if (p.state == TerminalParser::State::Ground) {
            int64_t v = a.decode(c, &unget);
            if (v < 0)
                continue;
            c = uint32_t(v);
        }
        parser_detail::one_char(p, a, c);
    }
}
