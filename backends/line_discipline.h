// The line discipline: between everything that produces input for the
// remote side (keyboard, paste, terminal replies) and the backend. It
// echoes and edits locally when the settings, the backend or the host ask
// for it, and converts text into the bytes of the line code page.
#pragma once

#include <memory>
#include <vector>

class FrontEndServices;
class BackendInstance;
class LineDiscipline;
struct CharsetTables;
struct ProtocolBackend;
struct SessionConfig;

// What the line discipline needs of the terminal. TerminalLink
// (session/terminal_link.h) provides it for the terminal emulator; tests
// provide their own.
class LineDisciplineTerminal {
public:
    virtual ~LineDisciplineTerminal() = default;
    // The host asked for local echo / local line editing.
    virtual bool host_local_echo() const = 0;
    virtual bool host_local_edit() const = 0;
    virtual bool utf8_mode() const = 0;
    // The tables of the line code page, or none.
    virtual const CharsetTables* charset_tables() const = 0;
    // Where the terminal sends its replies from now on (none: nowhere).
    virtual void attach_line_discipline(LineDiscipline* ldisc) = 0;
};

class LineDiscipline {
public:
    LineDiscipline(const SessionConfig& config, LineDisciplineTerminal* terminal, const ProtocolBackend* backend,
                   BackendInstance* backend_handle, FrontEndServices* frontend);
    ~LineDiscipline();
    LineDiscipline(const LineDiscipline&) = delete;
    LineDiscipline& operator=(const LineDiscipline&) = delete;

    void send(const char* data, int len, int interactive);
    void send_codepage(int codepage, const char* data, int len, int interactive);
    void send_unicode(const char16_t* text, int len, int interactive);

    bool echoing() const;
    bool editing() const;
    bool utf8_in_effect() const;

    LineDisciplineTerminal* terminal() const { return terminal_; }
    const ProtocolBackend* backend() const { return backend_; }
    BackendInstance* backend_handle() const { return backend_handle_; }

private:
    void edit_byte(int c);
    void send_to_backend(const char* data, size_t len);
    void special(int code);
    void show(const char* data, size_t len);
    void echo_byte(unsigned char b);
    void erase_byte(unsigned char b);
    int echo_width(unsigned char b) const;
    void append(unsigned char b);
    unsigned char remove_last(bool erase);
    void send_line();
    void clear_line();

    LineDisciplineTerminal* terminal_;
    const ProtocolBackend* backend_;
    const SessionConfig* config_;
    BackendInstance* backend_handle_;
    FrontEndServices* frontend_;
    std::vector<unsigned char> line_;  // the line being edited
    bool quote_next_ = false;          // the next byte is literal (after ^V)
};

// Creation attaches the line discipline to the terminal and the backend;
// freeing detaches it from both.
std::unique_ptr<LineDiscipline> line_discipline_create(const SessionConfig& config, LineDisciplineTerminal* terminal,
                                                       const ProtocolBackend* backend, BackendInstance* backend_handle,
                                                       FrontEndServices* frontend);
void line_discipline_free(std::unique_ptr<LineDiscipline>& ldisc);

// len > 0: bytes; len < 0: a zero-terminated string from a special key
// (Return, Backspace, function keys); len == 0: the same as update.
// interactive is 1 for keystrokes, 0 for paste and terminal replies.
void line_discipline_send(LineDiscipline* ldisc, const char* data, int len, int interactive);
// Reports the echo and edit state to the front end; sends nothing.
void line_discipline_update(LineDiscipline* ldisc);
// Bytes of a code page (negative: sent unchanged).
void line_discipline_send_codepage(LineDiscipline* ldisc, int codepage, const char* data, int len, int interactive);
void line_discipline_send_unicode(LineDiscipline* ldisc, const char16_t* text, int len, int interactive);
