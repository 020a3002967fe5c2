// The connection protocol interface: every protocol (SSH, Telnet, Rlogin,
// Raw, serial) is one static ProtocolBackend record of operations; an open
// connection is an opaque BackendInstance owned by the front end.
#pragma once

#include <climits>
#include <cstddef>
#include <memory>
#include <string>

class FrontEndServices;
struct SessionConfig;
class LineDiscipline;
class SessionLog;

// Special commands offered by the protocols (menu entries, line discipline
// editing keys, keepalives). A backend ignores codes it does not implement.
enum SpecialCode : int {
    SPECIAL_ARE_YOU_THERE = 0,
    SPECIAL_BREAK = 1,
    SPECIAL_SYNCH = 2,
    SPECIAL_ERASE_CHAR = 3,
    SPECIAL_ERASE_LINE = 4,
    SPECIAL_GO_AHEAD = 5,
    SPECIAL_NOP = 6,
    SPECIAL_ABORT_PROCESS = 7,
    SPECIAL_ABORT_OUTPUT = 8,
    SPECIAL_INTERRUPT = 9,
    SPECIAL_SUSPEND = 10,
    SPECIAL_END_OF_RECORD = 11,
    SPECIAL_EOF = 12,
    // 13 and 14 are not used.
    SPECIAL_PING = 15,
    SPECIAL_END_OF_LINE = 16,
    SPECIAL_REKEY = 17,
    SPECIAL_SIGNAL_ABRT = 18,
    SPECIAL_SIGNAL_ALRM = 19,
    SPECIAL_SIGNAL_FPE = 20,
    SPECIAL_SIGNAL_HUP = 21,
    SPECIAL_SIGNAL_ILL = 22,
    SPECIAL_SIGNAL_INT = 23,
    SPECIAL_SIGNAL_KILL = 24,
    SPECIAL_SIGNAL_PIPE = 25,
    SPECIAL_SIGNAL_QUIT = 26,
    SPECIAL_SIGNAL_SEGV = 27,
    SPECIAL_SIGNAL_TERM = 28,
    SPECIAL_SIGNAL_USR1 = 29,
    SPECIAL_SIGNAL_USR2 = 30,
    // Structure of a specials list (list entries only).
    SPECIAL_SEPARATOR = 31,
    SPECIAL_SUBMENU = 32,      // starts a submenu named by the entry
    SPECIAL_SUBMENU_END = 33,  // ends the submenu; at the outermost level ends the list
};

// One entry of a backend's specials list: a display name (none for
// structural entries) and the code. A list is a static array whose last
// entry is SPECIAL_SUBMENU_END at the outermost level.
struct SpecialEntry {
    const char* name;
    int code;
};

// line_option numbers.
enum : int { LINE_OPTION_EDITING = 0, LINE_OPTION_ECHO = 1 };

// exit_code of a connection lost through an error.
constexpr int BACKEND_EXIT_ERROR = INT_MAX;

// An open connection of some protocol. Each backend derives its own
// instance class; the front end only holds it and hands it back.
class BackendInstance {
public:
    virtual ~BackendInstance() = default;
};

// The sixteen operations of a protocol, in slot order, and its standard
// port. Every operation except open takes the instance open created.
struct ProtocolBackend {
    // Opens a connection. On success stores the new instance in *instance
    // and the canonical host name in *canonical_host and returns none; on
    // failure returns the error text (and *instance must not be used).
    // frontend may be none, meaning the process's installed front end.
    const char* (*open)(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                        const SessionConfig& config, const char* host, int port, std::string* canonical_host,
                        int no_delay, int keepalive);
    // Closes the connection and frees the instance (instance becomes none).
    void (*close)(std::unique_ptr<BackendInstance>& instance);
    void (*reconfigure)(BackendInstance* instance, const SessionConfig& config);
    // Returns the bytes still buffered for sending.
    size_t (*send)(BackendInstance* instance, const char* data, size_t len);
    size_t (*send_buffer_size)(BackendInstance* instance);
    void (*resize)(BackendInstance* instance, int columns, int rows);
    void (*special)(BackendInstance* instance, int code);
    // The specials list, or none.
    const SpecialEntry* (*list_specials)(BackendInstance* instance);
    int (*is_connected)(BackendInstance* instance);
    // -1 while connected; the exit status afterwards; BACKEND_EXIT_ERROR
    // for a connection lost through an error.
    int (*exit_code)(BackendInstance* instance);
    int (*send_ok)(BackendInstance* instance);
    // 1 when the protocol wants local line editing (LINE_OPTION_EDITING)
    // or local echo (LINE_OPTION_ECHO).
    int (*line_option)(BackendInstance* instance, int option);
    void (*attach_line_discipline)(BackendInstance* instance, LineDiscipline* ldisc);
    void (*attach_log)(BackendInstance* instance, SessionLog* log);
    // The front end still holds this many received bytes.
    void (*output_drained)(BackendInstance* instance, size_t backlog);
    // Protocol-specific number for the reconfiguration dialog.
    int (*config_info)(BackendInstance* instance);
    int standard_port;
};

extern const ProtocolBackend raw_backend;
