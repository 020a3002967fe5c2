// Expanding the date, time and host codes of the log file name.
#include <cctype>
#include <cstdio>

#include "logging/session_log.h"

namespace {

// The bound holds at every step of the expansion, so the result never exceeds 259 characters.
constexpr size_t LOG_NAME_MAX = 259;

// Appends piece, cut to the room left.
void append_cut(std::string* out, const std::string& piece)
{
    // The subtraction is unsigned, so out must not already exceed the limit; the caller's loop
    // test and this cut keep that true.
    size_t room = LOG_NAME_MAX - out->size();
    out->append(piece, 0, piece.size() < room ? piece.size() : room);
}

std::string digits(int value, int width)
{
    char buf[16];
    // The width is a minimum: 5 at width 2 gives "05", while a longer number keeps all its digits.
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

}  // namespace

// Years count from 1900 and months from 0, so "&Y&M&D.log" with year 124, month 0, day 5 gives
// "20240105.log".
std::string expand_log_file_name(const char* template_text, const char* host, const LocalTime& when)
{
    std::string out;
    const char* s = template_text ? template_text : "";
    while (*s && out.size() < LOG_NAME_MAX) {
        if (*s != '&') {
            out.push_back(*s++);
            continue;
        }
        ++s;
        if (!*s)
            break;  // a lone ampersand at the end is dropped
        char code = *s++;
        std::string piece;
        // tolower needs a value in unsigned char range; a negative char would be undefined
        // behaviour.
        switch (std::tolower(static_cast<unsigned char>(code))) {
        case 'y':
            piece = digits(when.year + 1900, 4);
            break;
        case 'm':
            piece = digits(when.month + 1, 2);
            break;
        case 'd':
            piece = digits(when.day, 2);
            break;
        case 't':
            piece = digits(when.hour, 2) + digits(when.minute, 2) + digits(when.second, 2);
            break;
        case 'h':
            piece = host ? host : "";
            break;
        case '&':
            piece = "&";
            break;
        default:
            // An unknown code stays as typed, its case included.
            piece = std::string("&") + code;
            break;
        }
        append_cut(&out, piece);
    }
    return out;
}
