/*
 * Takes input as bytes, code page text or UTF-16 and passes it to the backend, either at once or
 * through a locally edited line. Text is converted first and ends in LineDiscipline::send, which
 * asks editing() whether the bytes go one by one through edit_byte into line_ or straight to the
 * backend. Local echo goes out through the front end, and erasing relies on echo_width agreeing
 * with what echo_byte printed. The object keeps pointers to the configuration, terminal and
 * backend, so these must stay valid while it is in use.
 */
#include "backends/line_discipline.h"

#include <cstdio>
#include <cstring>

#include "backends/backend.h"
#include "charset/charset_tables.h"
#include "charset/codepage_names.h"
#include "config/session_config.h"
#include "utils/frontend_services.h"
#include "utils/secret.h"

namespace {

// Bytes of a special key carry this flag, so the Backspace key's ^H
// differs from a typed ^H.
constexpr int KEY = 256;

constexpr int ctrl(char c) { return c & 0x1F; }

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes the line discipline zeroes before letting them go: a locally
// edited line may be a password.
void wipe(std::vector<unsigned char>& v)
{
    secure_wipe(v.data(), v.size());
    v.clear();
}

}  // namespace

LineDiscipline::LineDiscipline(const SessionConfig& config, LineDisciplineTerminal* terminal,
                               const ProtocolBackend* backend, BackendInstance* backend_handle,
                               FrontEndServices* frontend)
    : terminal_(terminal), backend_(backend), config_(&config), backend_handle_(backend_handle),
      frontend_(frontend ? frontend : frontend_services())
{}

LineDiscipline::~LineDiscipline() { wipe(line_); }

bool LineDiscipline::echoing() const
{
    int setting = config_->LocalEcho;
    if (setting == FORCE_ON)
        return true;
    if (setting != AUTO)
        return false;
    // On AUTO one request is enough, from the backend or from the host; raw_line_option returns 1,
    // so a Raw connection echoes here.
    return backend_->line_option(backend_handle_, LINE_OPTION_ECHO) || (terminal_ && terminal_->host_local_echo());
}

bool LineDiscipline::editing() const
{
    int setting = config_->LocalEdit;
    if (setting == FORCE_ON)
        return true;
    if (setting != AUTO)
        return false;
    return backend_->line_option(backend_handle_, LINE_OPTION_EDITING) || (terminal_ && terminal_->host_local_edit());
}

bool LineDiscipline::utf8_in_effect() const
{
    // The terminal's UTF-8 mode overrides the line code page; without a terminal or its tables the
    // page is looked up by its configured name.
    if (terminal_ && terminal_->utf8_mode())
        return true;
    const CharsetTables* tables = terminal_ ? terminal_->charset_tables() : nullptr;
    int line_cp = tables ? tables->line_cp : codepage_from_name(config_->LineCodePage.c_str());
    return line_cp == CODEPAGE_UTF8;
}

void LineDiscipline::send_to_backend(const char* data, size_t len)
{
    if (len)
        backend_->send(backend_handle_, data, len);
}

void LineDiscipline::special(int code) { backend_->special(backend_handle_, code); }

// Local echo reaches the terminal as if it had been received.
void LineDiscipline::show(const char* data, size_t len)
{
    if (len && frontend_)
        frontend_->backend_output(0, data, len);
}

// Columns that echo_byte's output for b takes up, so the two must change together. 0x03 shows as
// ^C and takes 2; outside UTF-8, 0x85 shows as <85> and takes 4. In UTF-8 a lead byte counts 1 and
// a continuation byte 0, so C3 A9 is one column.
int LineDiscipline::echo_width(unsigned char b) const
{
    if (b >= 0x20 && b <= 0x7E)
        return 1;
    if (b < 0x20 || b == 0x7F)
        return 2;
    if (utf8_in_effect())
        return b >= 0xC0 ? 1 : 0;
    return b >= 0xA0 ? 1 : 4;
}

void LineDiscipline::echo_byte(unsigned char b)
{
    char text[8];
    int n;
    if (b < 0x20 || b == 0x7F) {
        text[0] = '^';
        text[1] = b == 0x7F ? '?' : static_cast<char>(b + 0x40);
        n = 2;
    } else if (b >= 0x80 && b < 0xA0 && !utf8_in_effect()) {
        n = std::snprintf(text, sizeof text, "<%02X>", b);
    } else {
        text[0] = static_cast<char>(b);
        n = 1;
    }
    show(text, static_cast<size_t>(n));
}

void LineDiscipline::erase_byte(unsigned char b)
{
    for (int i = echo_width(b); i > 0; --i)
        show("\b \b", 3);
}

void LineDiscipline::append(unsigned char b)
{
    if (line_.size() == line_.capacity())
        line_.reserve(line_.size() + 256);
    line_.push_back(b);
}

// The line must not be empty: back() and pop_back() need an element, so callers test first.
unsigned char LineDiscipline::remove_last(bool erase)
{
    unsigned char b = line_.back();
    // pop_back leaves the byte in the buffer, so it is zeroed beforehand.
    line_.back() = 0;
    line_.pop_back();
    if (erase)
        erase_byte(b);
    return b;
}

void LineDiscipline::send_line() { send_to_backend(reinterpret_cast<const char*>(line_.data()), line_.size()); }

void LineDiscipline::clear_line() { wipe(line_); }

// c is a byte value, with KEY added if it came from a special key. Bytes that match no case, or
// that follow ^V, are stored; a typed ^H is 8, not KEY + 8, so it is stored as well.
void LineDiscipline::edit_byte(int c)
{
    bool echo = echoing();
    if (quote_next_)
        goto ordinary;
    switch (c) {
    case KEY + 8:
    case KEY + 127:
        // One character: in UTF-8 that is its continuation bytes and the
        // byte that starts it.
        while (!line_.empty()) {
            // With C3 A9 at the end, A9 is a continuation byte and the loop goes on; C3 is not,
            // and ends it.
            unsigned char b = remove_last(echo);
            if (!(utf8_in_effect() && b >= 0x80 && b < 0xC0))
                break;
        }
        return;
    case ctrl('W'):
        while (!line_.empty()) {
            unsigned char removed = remove_last(echo);
            // Stops at the start of a word: from "ls foo " the blank and foo go, and "ls " stays.
            if (!line_.empty() && is_space(line_.back()) && !is_space(removed))
                break;
        }
        return;
    case ctrl('U'):
    case ctrl('C'):
    case ctrl('Z'):
    case ctrl('\\'):
        while (!line_.empty())
            remove_last(echo);
        special(SPECIAL_ERASE_LINE);
        // With the Telnet keys off these bytes go to the host as typed.
        if (!config_->TelnetKey)
            goto ordinary;
        // Reached only with the Telnet keys on; ^U matches none of the three tests and has merely
        // erased the line.
        if (c == ctrl('C'))
            special(SPECIAL_INTERRUPT);
        if (c == ctrl('Z'))
            special(SPECIAL_SUSPEND);
        if (c == ctrl('\\'))
            special(SPECIAL_ABORT_PROCESS);
        return;
    case ctrl('R'):
        if (echo) {
            show("^R\r\n", 4);
            for (unsigned char b : line_)
                echo_byte(b);
        }
        return;
    case ctrl('V'):
        quote_next_ = true;
        return;
    case ctrl('D'):
        if (line_.empty()) {
            special(SPECIAL_EOF);
        } else {
            send_line();
            clear_line();
        }
        return;
    case ctrl('J'):
        // Ctrl+M Ctrl+J on a raw connection ends the line as Return does.
        if (config_->Protocol != PROT_RAW || line_.empty() || line_.back() != '\r')
            goto ordinary;
        // The ^M was stored and echoed as an ordinary byte; it is taken out so that the host gets
        // one line end, the CR LF sent below.
        remove_last(echo);
        [[fallthrough]];
    case KEY + '\r':
        if (!line_.empty())
            send_line();
        // The line end goes out even if the line is empty. Raw gets CR LF, Telnet its own
        // end-of-line command if TelnetRet is set, and the rest a bare CR.
        if (config_->Protocol == PROT_RAW)
            send_to_backend("\r\n", 2);
        else if (config_->Protocol == PROT_TELNET && config_->TelnetRet)
            special(SPECIAL_END_OF_LINE);
        else
            send_to_backend("\r", 1);
        if (echo)
            show("\r\n", 2);
        clear_line();
        return;
    default:
        break;
    }
ordinary:
    // The cast drops KEY, so a Backspace key quoted with ^V, 264, is stored as 8.
    append(static_cast<unsigned char>(c));
    if (echo)
        echo_byte(static_cast<unsigned char>(c));
    quote_next_ = false;
}

void LineDiscipline::send(const char* data, int len, int interactive)
{
    if (len == 0) {
        if (frontend_)
            frontend_->echo_edit_state(echoing(), editing());
        return;
    }
    if (frontend_)
        frontend_->keypress_notice();

    int key = 0;
    if (len < 0) {
        len = static_cast<int>(std::strlen(data));
        key = KEY;
    }

    if (editing()) {
        for (int i = 0; i < len; ++i) {
            // Where char is signed, 0xE9 would be -23, and with KEY added would look like the
            // plain byte 233.
            int c = static_cast<unsigned char>(data[i]) + key;
            // A pasted CR acts as Return: pasting a, CR, b sends a with a line end and holds b for
            // editing.
            if (!interactive && c == '\r')
                c = KEY + '\r';
            edit_byte(c);
        }
        return;
    }

    // Editing went off with a partial line held: it goes to the host and
    // leaves the screen.
    if (!line_.empty()) {
        // Sent before the loop below, which zeroes and removes the bytes.
        send_line();
        while (!line_.empty())
            remove_last(true);
    }
    if (echoing())
        show(data, static_cast<size_t>(len));
    // Applies to single-byte special keys on Telnet; a typed ^C has no key flag and goes out below
    // as a plain byte.
    if (key && config_->Protocol == PROT_TELNET && len == 1) {
        switch (data[0]) {
        case '\r':
            if (config_->TelnetRet)
                special(SPECIAL_END_OF_LINE);
            else
                send_to_backend("\r", 1);
            return;
        case 8:
        case 127:
            if (config_->TelnetKey) {
                special(SPECIAL_ERASE_CHAR);
                return;
            }
            break;
        case ctrl('C'):
            if (config_->TelnetKey) {
                special(SPECIAL_INTERRUPT);
                return;
            }
            break;
        case ctrl('Z'):
            if (config_->TelnetKey) {
                special(SPECIAL_SUSPEND);
                return;
            }
            break;
        default:
            break;
        }
    }
    send_to_backend(data, static_cast<size_t>(len));
}

void LineDiscipline::send_codepage(int codepage, const char* data, int len, int interactive)
{
    if (codepage < 0) {
        send(data, len, interactive);
        return;
    }
    // Here a negative length only means zero-terminated: the converted text goes on with a
    // positive length, so it is not treated as a special key.
    if (len < 0)
        len = static_cast<int>(std::strlen(data));
    if (len == 0)
        return;
    std::vector<char16_t> text(static_cast<size_t>(len) * 2);
    int n = codepage_to_unicode(codepage, data, len, text.data(), static_cast<int>(text.size()));
    if (n > 0)
        send_unicode(text.data(), n, interactive);
}

void LineDiscipline::send_unicode(const char16_t* text, int len, int interactive)
{
    if (len <= 0)
        return;
    std::vector<char> bytes;
    if (utf8_in_effect()) {
        bytes.reserve(static_cast<size_t>(len) * 3);
        for (int i = 0; i < len; ++i) {
            unsigned u = text[i];
            if (u < 0x80) {
                bytes.push_back(static_cast<char>(u));
            } else if (u < 0x800) {
                // U+00E9 becomes C3 A9.
                bytes.push_back(static_cast<char>(0xC0 | (u >> 6)));
                bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            } else if (u >= 0xD800 && u < 0xE000) {
                bytes.push_back('.');  // 16-bit text carries no whole character here
            } else {
                // U+20AC becomes E2 82 AC.
                bytes.push_back(static_cast<char>(0xE0 | (u >> 12)));
                bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
            }
        }
    } else {
        const CharsetTables* tables = terminal_ ? terminal_->charset_tables() : nullptr;
        int line_cp = tables ? tables->line_cp : codepage_from_name(config_->LineCodePage.c_str());
        bytes.resize(static_cast<size_t>(len) * 4 + 16);
        int n = unicode_to_codepage(line_cp, text, len, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    tables);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    // An empty result must stop here, because send takes a zero length as a request to report the
    // echo and edit state.
    if (!bytes.empty())
        send(bytes.data(), static_cast<int>(bytes.size()), interactive);
}

// backend must not be null, while terminal may be; a backend without the attach operation is
// skipped. The pointers handed out are to the object, not to the unique_ptr, so they stay valid
// when ownership is returned.
std::unique_ptr<LineDiscipline> line_discipline_create(const SessionConfig& config, LineDisciplineTerminal* terminal,
                                                       const ProtocolBackend* backend, BackendInstance* backend_handle,
                                                       FrontEndServices* frontend)
{
    auto ldisc = std::make_unique<LineDiscipline>(config, terminal, backend, backend_handle, frontend);
    if (terminal)
        terminal->attach_line_discipline(ldisc.get());
    if (backend->attach_line_discipline)
        backend->attach_line_discipline(backend_handle, ldisc.get());
    return ldisc;
}

// Detaches before destroying, so that neither the terminal nor the backend is left with a pointer
// to freed memory. The destructor wipes what is left of an unfinished line. ldisc ends up null, so
// a second call does nothing.
void line_discipline_free(std::unique_ptr<LineDiscipline>& ldisc)
{
    if (!ldisc)
        return;
    if (ldisc->terminal())
        ldisc->terminal()->attach_line_discipline(nullptr);
    if (ldisc->backend()->attach_line_discipline)
        ldisc->backend()->attach_line_discipline(ldisc->backend_handle(), nullptr);
    ldisc.reset();
}

void line_discipline_send(LineDiscipline* ldisc, const char* data, int len, int interactive)
{
    ldisc->send(data, len, interactive);
}

void line_discipline_update(LineDiscipline* ldisc) { ldisc->send("", 0, 0); }

void line_discipline_send_codepage(LineDiscipline* ldisc, int codepage, const char* data, int len, int interactive)
{
    ldisc->send_codepage(codepage, data, len, interactive);
}

void line_discipline_send_unicode(LineDiscipline* ldisc, const char16_t* text, int len, int interactive)
{
    ldisc->send_unicode(text, len, interactive);
}
