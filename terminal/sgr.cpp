// Select Graphic Rendition: the attributes and colours characters are written with.
#include <algorithm>

#include "terminal/interpreter.h"

namespace {

// A colour given as red, green and blue, or none when a part is out of range.
int rgb_of(int r, int g, int b)
{
    if (r > 255 || g > 255 || b > 255)
        return -1;
    return r << 16 | g << 8 | b;
}

// The colour after 38, 48 or 58 at args[i]: from args[i + 1] on when
// they are separate parameters (5;N or 2;R;G;B), or from the
// sub-parameters when colon-separated (5:N, 2:R:G:B, or 2:ID:R:G:B with a
// colour space that is ignored): the parameters used, the 38 one
// included, and the colour as a palette entry (0-255) or red, green and
// blue, each -1 when not given.
struct ExtendedColour {
    int used = 1, palette = -1, rgb = -1;
};

// 38;5;N: the kind belongs to the colour even when N is missing.
inline ExtendedColour palette_form(const TerminalParser& p, int i, int n)
{
    return {std::min(3, n - i), i + 2 < n ? p.args[i + 2] & 0xFF : -1, -1};
}

inline ExtendedColour extended_colour(const TerminalParser& p, int i, int n)
{
    ExtendedColour c;
    auto sub = [&](int k) { return k < n && (p.subs >> k & 1); };
    if (sub(i + 1)) {
        int end = i + 1;
        while (sub(end))
            end++;
        const int count = end - i - 1;  // sub-parameters
        const int* v = p.args + i + 1;
        if (v[0] == 5 && count == 2)
            c.palette = v[1] & 0xFF;
        else if (v[0] == 2 && (count == 4 || count == 5))
            c.rgb = rgb_of(v[count - 3], v[count - 2], v[count - 1]);
        c.used = end - i;
        return c;
    }
    // 38;5;N and 38;2;R;G;B: the kind belongs to the colour even when its
    // values are missing.
    if (i + 1 >= n)
        return c;
    if (p.args[i + 1] == 5) {
        c = palette_form(p, i, n);
    } else if (p.args[i + 1] == 2) {
        if (i + 4 < n)
            c.rgb = rgb_of(p.args[i + 2], p.args[i + 3], p.args[i + 4]);
        c.used = std::min(5, n - i);
    }
    return c;
}

void set_extended_colour(TerminalEmulator* t, bool foreground, const ExtendedColour& c)
{
    const int palette = c.palette, rgb = c.rgb;
    if (palette >= 0) {
        if (foreground)
            set_fg(t, uint32_t(palette));
        else
            set_bg(t, uint32_t(palette));
    } else if (rgb >= 0) {
        if (foreground) {
            set_fg(t, 0);
            t->pen.attr |= ATTR_FGDIRECT;
            t->pen.colours.fg = uint32_t(rgb);
        } else {
            set_bg(t, 0);
            t->pen.attr |= ATTR_BGDIRECT;
            t->pen.colours.bg = uint32_t(rgb);
        }
    }
}

void sgr_all(TerminalEmulator* t, const TerminalParser& p, int from);

// The parameters from args[from] on. Most SGRs have neither
// sub-parameters nor extended colours, and are done without calls by the
// plain form (all false), which hands anything else to sgr_all.
template <bool all>
void sgr_params(TerminalEmulator* t, const TerminalParser& p, int from)
{
    int n = std::min(p.nargs, TerminalParser::ARGS_MAX);
    for (int i = from; i < n; i++) {
        int a = p.args[i];
        if (all && i + 1 < n && (p.subs >> (i + 1) & 1)) {
            // Sub-parameters: the extended colours, and 4:0 to 4:5 (an
            // underline style, of which only "none" differs here). Any
            // other parameter with them is skipped whole.
            int used = 1;
            if (a == 38 || a == 48 || a == 58) {
                const ExtendedColour c = extended_colour(p, i, n);
                used = c.used;
                if (a != 58)
                    set_extended_colour(t, a == 38, c);
            } else {
                while (i + used < n && (p.subs >> (i + used) & 1))
                    used++;
                if (a == 4 && used == 2 && compat(t, CL_VT100AVO) && p.args[i + 1] <= 5) {
                    if (p.args[i + 1])
                        t->pen.attr |= ATTR_UNDER;
                    else
                        t->pen.attr &= ~ATTR_UNDER;
                }
            }
            i += used - 1;
            continue;
        }
        // The eight colours come first: they are most of what hosts send,
        // and the jump of the switch below is hard to predict.
        if (unsigned(a - 30) < 8u) {
            set_fg(t, uint32_t(a - 30));
            continue;
        }
        if (unsigned(a - 40) < 8u) {
            set_bg(t, uint32_t(a - 40));
            continue;
        }
        switch (a) {
        case 0:
            t->pen.attr = t->pen.default_attr | (t->pen.attr & ATTR_PROTECT);  // not a rendition
            break;
        case 1:
            if (compat(t, CL_VT100AVO))
                t->pen.attr |= ATTR_BOLD;
            break;
        case 21:
            if (compat(t, CL_VT100AVO) && compat(t, CL_OTHER))
                t->pen.attr |= ATTR_UNDER;
            break;
        case 4:
            if (compat(t, CL_VT100AVO))
                t->pen.attr |= ATTR_UNDER;
            break;
        case 5:
            if (compat(t, CL_VT100AVO))
                t->pen.attr |= ATTR_BLINK;
            break;
        case 6:
            if (compat(t, CL_SCOANSI)) {
                t->modes.blink_is_real = false;
                t->pen.attr |= ATTR_BLINK;
            }
            break;
        case 7:
            t->pen.attr |= ATTR_REVERSE;
            break;
        case 8:
            t->pen.attr |= ATTR_CONCEAL;
            break;
        case 28:
            t->pen.attr &= ~ATTR_CONCEAL;
            break;
        case 10:
        case 11:
        case 12:
            if (compat(t, CL_SCOANSI) && !t->conf.NoRemoteCharset)
                t->cursor.sco_acs = a - 10;
            break;
        case 22:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_BOLD;
            break;
        case 24:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_UNDER;
            break;
        case 25:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_BLINK;
            break;
        case 27:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_REVERSE;
            break;
        case 38:
        case 48:
        case 58: {  // 58 is the underline colour, which is not shown: only skipped
            if (!all) {
                // 38;5;N, the common form, here; the others in sgr_all.
                if (a == 58 || i + 2 >= n || p.args[i + 1] != 5)
                    return sgr_all(t, p, i);
                set_extended_colour(t, a == 38, palette_form(p, i, n));
                i += 2;
                break;
            }
            const ExtendedColour c = extended_colour(p, i, n);
            if (a != 58)
                set_extended_colour(t, a == 38, c);
            i += c.used - 1;
            break;
        }
        case 39:
            set_fg(t, 256);
            break;
        case 49:
            set_bg(t, 258);
            break;
        default:
            if (a >= 90 && a <= 97)
                set_fg(t, uint32_t(a - 82));
            else if (a >= 100 && a <= 107)
                set_bg(t, uint32_t(a - 92));
            break;
        }
    }
    set_erase_cell(t);
}

[[gnu::noinline]] void sgr_all(TerminalEmulator* t, const TerminalParser& p, int from) { sgr_params<true>(t, p, from); }

}  // namespace

void do_sgr(TerminalEmulator* t, const TerminalParser& p)
{
    if (p.subs) [[unlikely]]
        sgr_all(t, p, 0);
    else
        sgr_params<false>(t, p, 0);
}
