// Text a server or proxy supplied, made safe to show: nothing in it can
// reach the terminal or a log as a control. Every path that shows such
// text (disconnect and debug messages, version lines, proxy replies,
// banners) goes through this one function.
#pragma once

#include <string>
#include <string_view>

enum class PeerTextLines {
    one,   // every control character, line ends too, becomes '?'
    keep,  // line feeds and tabs stay, carriage returns are dropped
};

// C0 controls, DEL and the C1 controls (U+0080 to U+009F) become '?';
// well-formed UTF-8 otherwise passes unchanged, and each byte that is not
// part of a well-formed sequence becomes '?' (so a lone 8-bit CSI cannot
// get through a terminal that is not in UTF-8).
std::string peer_text_safe(std::string_view text, PeerTextLines lines = PeerTextLines::one);
