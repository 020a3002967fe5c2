// Terminal modes of the pty request: each configured mode becomes its
// opcode and a value (32 bits in SSH-2, a byte in SSH-1); the speeds and
// the end marker follow.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/strings.h"

namespace {

// Builds the byte string of terminal modes for a pty request. Each configured entry is looked up
// by name in a fixed table, and its text, or the front end's answer when the text is "A", is
// converted by the kind of mode found there. Entries with an unknown name or no answer are left
// out. The two speeds and a zero byte close the string, and the requested form decides the width
// of mode values and the opcodes of the speeds.
enum class ModeKind { character, boolean };
struct ModeEntry {
    const char* name;
    uint8_t opcode;
    ModeKind kind;
};

constexpr ModeKind C = ModeKind::character;
constexpr ModeKind B = ModeKind::boolean;
// clang-format off
const ModeEntry modes[] = {
    {"INTR", 1, C},     {"QUIT", 2, C},    {"ERASE", 3, C},   {"KILL", 4, C},    {"EOF", 5, C},
    {"EOL", 6, C},      {"EOL2", 7, C},    {"START", 8, C},   {"STOP", 9, C},    {"SUSP", 10, C},
    {"DSUSP", 11, C},   {"REPRINT", 12, C}, {"WERASE", 13, C}, {"LNEXT", 14, C},  {"FLUSH", 15, C},
    {"SWTCH", 16, C},   {"STATUS", 17, C}, {"DISCARD", 18, C}, {"IGNPAR", 30, B}, {"PARMRK", 31, B},
    {"INPCK", 32, B},   {"ISTRIP", 33, B}, {"INLCR", 34, B},  {"IGNCR", 35, B},  {"ICRNL", 36, B},
    {"IUCLC", 37, B},   {"IXON", 38, B},   {"IXANY", 39, B},  {"IXOFF", 40, B},  {"IMAXBEL", 41, B},
    {"ISIG", 50, B},    {"ICANON", 51, B}, {"XCASE", 52, B},  {"ECHO", 53, B},   {"ECHOE", 54, B},
    {"ECHOK", 55, B},   {"ECHONL", 56, B}, {"NOFLSH", 57, B}, {"TOSTOP", 58, B}, {"IEXTEN", 59, B},
    {"ECHOCTL", 60, B}, {"ECHOKE", 61, B}, {"PENDIN", 62, B}, {"OPOST", 70, B},  {"OLCUC", 71, B},
    {"ONLCR", 72, B},   {"OCRNL", 73, B},  {"ONOCR", 74, B},  {"ONLRET", 75, B}, {"CS7", 90, B},
    {"CS8", 91, B},     {"PARENB", 92, B}, {"PARODD", 93, B},
};
// clang-format on

uint32_t mode_value(ModeKind kind, const std::string& text)
{
    // The parser's result counts when it sets next; otherwise the first byte is the character. A
    // byte 0xE9 then becomes 0xFFFFFFE9, of which the SSH-1 form keeps just 0xE9.
    if (kind == ModeKind::character) {
        if (text.empty())
            return 255;
        const char* next = nullptr;
        int c = parse_control_char(text.c_str(), &next);
        if (next)
            return uint32_t(c);
        // Codes above 127 are sign-extended, as a signed char would be.
        return uint32_t(int32_t(static_cast<signed char>(text[0])));
    }
    const char* t = text.c_str();
    if (!strcasecmp(t, "yes") || !strcasecmp(t, "on") || !strcasecmp(t, "true") || !strcmp(t, "+"))
        return 1;
    if (!strcasecmp(t, "no") || !strcasecmp(t, "off") || !strcasecmp(t, "false") || !strcmp(t, "-"))
        return 0;
    // Other text is read as a number: "2" gives 1, while "0", empty text or an unknown word gives
    // 0.
    return std::atoi(t) != 0 ? 1 : 0;
}

// High byte first: 38400 (0x9600) is appended as 00 00 96 00.
void put_u32(std::string& out, uint32_t v)
{
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

}  // namespace

std::string ssh_encode_terminal_modes(const SessionConfig& config, FrontEndServices* fe, uint32_t ispeed,
                                      uint32_t ospeed, TtyModeForm form)
{
    const bool ssh1 = form == TtyModeForm::ssh1;
    std::string out;
    for (std::string_view entry : config.TerminalModes.entries()) {
        // An entry without a tab is all name; its empty value then encodes as 255 for a character
        // and 0 for a boolean.
        size_t tab = entry.find('\t');
        std::string name(entry.substr(0, tab));
        std::string value = tab == std::string_view::npos ? std::string() : std::string(entry.substr(tab + 1));
        const ModeEntry* m = nullptr;
        for (const ModeEntry& e : modes)
            if (name == e.name)
                m = &e;
        if (!m)
            continue;
        if (value == "A") {
            std::optional<std::string> answer = fe ? fe->frontend_tty_mode(m->name) : std::nullopt;
            if (!answer)
                continue;
            value = std::move(*answer);
        }
        out.push_back(char(m->opcode));
        if (ssh1)
            out.push_back(char(mode_value(m->kind, value)));
        else
            put_u32(out, mode_value(m->kind, value));
    }
    // The speeds take four bytes in both forms, unlike the mode values.
    out.push_back(char(ssh1 ? 192 : 128));
    put_u32(out, ispeed);
    out.push_back(char(ssh1 ? 193 : 129));
    put_u32(out, ospeed);
    out.push_back(char(0));
    return out;
}
