// Copied text as RTF for the clipboard: the font, a colour table of the
// colours the text uses, colour, bold and underline changes, and each
// character in the ANSI code page where it has a form there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/logic/palette.h"
#include "utils/direct_colours.h"

// The system's ANSI code page, as the RTF text needs it.
struct AnsiCodePage {
    virtual ~AnsiCodePage() = default;
    // The character's bytes in the code page (its replacement when it has
    // none), and the character those bytes stand for.
    virtual std::string encode(char16_t c) const = 0;
    virtual char16_t decode(std::string_view bytes) const = 0;
};

struct RtfStyle {
    std::string font_face;
    int font_height = 10;        // points
    bool bold_as_colour = true;  // bold brightens the colour
    bool bold_by_font = false;   // bold is drawn with a bold font
};

// The RTF text, ending with two zero bytes. attrs (one per unit of text,
// the terminal's attribute words) may be none: then no colours. colours
// (one per unit too, or none) gives the direct colours attrs mark; they
// follow the palette entries in the colour table, in the order they
// first appear.
std::string clipboard_rtf(std::u16string_view text, const uint32_t* attrs, const DirectColours* colours,
                          const Palette& palette, const RtfStyle& style, const AnsiCodePage& ansi);
