/*
 * Cuts a byte stream into Event Log lines, holding an unfinished line between calls until a
 * newline, the length limit or finish sends it.
 */
#include "net/command_errors.h"

#include "utils/frontend_services.h"

void CommandErrorLines::emit()
{
    // A line end of the other platform's kind leaves no stray return.
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    if (line_.empty())
        return;
    // The cast keeps bytes from 0x80 up from counting as negative and becoming '?'.
    for (char& c : line_)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = '?';
    if (FrontEndServices* fe = frontend_services())
        fe->log_event(line_.c_str());
    line_.clear();
}

void CommandErrorLines::feed(const char* data, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (data[i] == '\n') {
            emit();
            continue;
        }
        line_ += data[i];
        if (line_.size() >= COMMAND_ERROR_LINE_MAX)
            emit();
    }
}

void CommandErrorLines::finish()
{
    if (!line_.empty())
        emit();
}
