// The session log: terminal output as printable text or raw bytes, or the
// SSH packets as hex dumps with the Event Log lines between them. The file
// is opened on the first thing written; one log exists per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "terminal/terminal.h"
#include "utils/byte_queue.h"
#include "utils/frontend_services.h"

// LogType values.
constexpr int LGTYP_NONE = 0;
constexpr int LGTYP_ASCII = 1;    // printable output
constexpr int LGTYP_DEBUG = 2;    // all session output
constexpr int LGTYP_PACKETS = 3;  // SSH packets
constexpr int LGTYP_SSHRAW = 4;   // SSH packets and raw data

// LogFileClash values.
constexpr int LGXF_ASK = -1;
constexpr int LGXF_APPEND = 0;
constexpr int LGXF_OVERWRITE = 1;

// Kinds of byte given to session_log_byte.
constexpr int LOG_KIND_PRINTABLE = 1;
constexpr int LOG_KIND_RAW = 2;

// A stretch of packet data the dump must not show.
constexpr int LOG_BLANK = 1;  // shown as "XX"
constexpr int LOG_OMIT = 2;   // left out and counted
struct LogBlankRange {
    int32_t offset;  // from the start of the packet data
    int32_t length;
    int kind;
};

enum class LogDirection { incoming, outgoing };

class SessionLog : public TerminalLogSink {
public:
    SessionLog() = default;
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;
    ~SessionLog() override;

    // The terminal's output hook.
    void log_byte(int kind, unsigned char byte) override;
    void log_flush() override;

    FILE* file = nullptr;
    int state = 0;  // 0 closed, 1 waiting for the user's answer, 2 open, 3 error
    ByteQueue pending;
    FileName current_file_name{};
    FrontEndServices* frontend = nullptr;
    SessionConfig conf{};
};

constexpr int LOG_STATE_CLOSED = 0;
constexpr int LOG_STATE_OPENING = 1;
constexpr int LOG_STATE_OPEN = 2;
constexpr int LOG_STATE_ERROR = 3;

// The writing calls accept none (no log attached) and do nothing then.
std::unique_ptr<SessionLog> session_log_create(FrontEndServices* frontend, const SessionConfig& conf);
void session_log_reconfigure(SessionLog* log, const SessionConfig& conf);
void session_log_open(SessionLog* log);
void session_log_close(SessionLog* log);
void session_log_byte(SessionLog* log, unsigned char byte, int kind);
void session_log_flush(SessionLog* log);
void session_log_event(SessionLog* log, const char* text);

// One packet (type_name given) or a stretch of raw data (type_name none).
// Each blank range covers bytes of data by offset from its start.
void session_log_packet(SessionLog* log, LogDirection direction, int type, const char* type_name, const void* data,
                        size_t len, const LogBlankRange* blanks, int nblanks);
inline void session_log_packet(SessionLog* log, LogDirection direction, int type, const char* type_name,
                               const void* data, size_t len, const std::vector<LogBlankRange>& blanks)
{
    session_log_packet(log, direction, type, type_name, data, len, blanks.data(), int(blanks.size()));
}

// Blank ranges as the settings ask: a password stretch is shown as "XX"
// when SSHLogOmitPasswords is set; session data is left out when
// SSHLogOmitData is set. Nothing is added otherwise.
void session_log_blank_password(const SessionLog* log, std::vector<LogBlankRange>* blanks, int32_t offset,
                                int32_t length);
void session_log_blank_data(const SessionLog* log, std::vector<LogBlankRange>* blanks, int32_t offset, int32_t length);

// The log file name for a template: &Y year, &M month, &D day, &T time
// (hhmmss), &H host, && one ampersand. At most 259 characters.
std::string expand_log_file_name(const char* template_text, const char* host, const LocalTime& when);
