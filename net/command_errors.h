// The local proxy command's standard error, a line at a time into the
// Event Log. The platforms read the pipe (the POSIX event loop, or a
// handle thread on Windows) and feed what arrives here.
#pragma once

#include <cstddef>
#include <string>

// Lines longer than this are logged in pieces of this length.
constexpr size_t COMMAND_ERROR_LINE_MAX = 400;

class CommandErrorLines {
public:
    // Logs every complete line in the bytes; keeps the rest for later.
    void feed(const char* data, size_t len);
    // The stream ended: logs what is left of an unfinished line.
    void finish();

private:
    void emit();
    std::string line_;
};
