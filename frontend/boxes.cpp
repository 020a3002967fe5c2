// Message boxes of the front end: captions carry the application name.
#include <cstdio>

#include "frontend/frontend.h"

std::string frontend_caption(const char* format)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, APP_NAME);
    return buf;
}

void frontend_message_box(const char* text, const char* caption_format, UINT type)
{
    std::string caption = frontend_caption(caption_format);
    MessageBoxA(frontend_state().window, text, caption.c_str(), type);
}
