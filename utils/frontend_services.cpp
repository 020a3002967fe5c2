/*
 * Holds the single pointer through which the core reaches its front end, and supplies default
 * answers for the local time and the X display. The error functions format their arguments first,
 * then hand the finished text to the installed front end. With none installed the text goes to
 * stderr, so they also work before set_frontend_services is called.
 */
#include "utils/frontend_services.h"

#include <cstdlib>
#include <string>

#include "utils/strings.h"

namespace {
FrontEndServices* installed = nullptr;
}

FrontEndServices* frontend_services() { return installed; }
void set_frontend_services(FrontEndServices* fe) { installed = fe; }

std::optional<std::string> FrontEndServices::x11_default_display()
{
    const char* d = std::getenv("DISPLAY");
    if (!d)
        return std::nullopt;
    return std::string(d);
}

LocalTime FrontEndServices::local_time()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    LocalTime t;
    // tm_year is negative before 1900; such years become 0.
    t.year = tm.tm_year < 0 ? 0 : tm.tm_year;
    t.month = tm.tm_mon;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.weekday = tm.tm_wday;
    t.dst = -1;
    return t;
}

void fatal_connection_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (installed)
        installed->fatal_connection_error_text(text.c_str());
    else
        std::fprintf(stderr, "Fatal connection error: %s\n", text.c_str());
}

void fatal_error_box(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (installed)
        installed->fatal_error_box_text(text.c_str());
    // Also reached when the front end's box returns, so the message is on stderr before the
    // process exits.
    std::fprintf(stderr, "Fatal error: %s\n", text.c_str());
    std::exit(1);
}

void modal_fatal_error_box(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (installed)
        installed->modal_fatal_error_box_text(text.c_str());
    // The front end's box ends the process; this is the fallback when no
    // front end is installed or its box returned.
    std::fprintf(stderr, "Fatal error: %s\n", text.c_str());
    // Unlike std::exit, this runs no atexit handlers or static destructors.
    std::_Exit(1);
}
