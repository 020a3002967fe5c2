// The session log file: lazy opening, the existing-file question, queued
// output while the question is open, and the Event Log feed.
#include "logging/session_log.h"
#include "logging/log_write.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

const char* log_type_name(int type)
{
    switch (type) {
    case LGTYP_ASCII:
        return "ASCII";
    case LGTYP_DEBUG:
        return "raw";
    case LGTYP_PACKETS:
        return "SSH packets";
    case LGTYP_SSHRAW:
        return "SSH raw data";
    default:
        return "unknown";
    }
}

std::string format_time(const LocalTime& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d.%02d.%02d %02d:%02d:%02d", t.year + 1900, t.month + 1, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

// Needs an open file. A short write ends logging for this file, so callers that write repeatedly
// must look at the state again.
void file_write(SessionLog* log, const void* data, size_t len)
{
    if (len && std::fwrite(data, 1, len, log->file) != len) {
        // A full disk or a vanished share: stop logging rather than
        // leaving a log with holes in it.
        std::fclose(log->file);
        // Clearing the pointer keeps session_log_close from closing the same file twice.
        log->file = nullptr;
        log->state = LOG_STATE_ERROR;
    }
}

// Writes to the file, or queues while the user is being asked.
void log_write(SessionLog* log, const void* data, size_t len)
{
    // Opening can end in any state, so the tests below read it afresh. In the error state, or when
    // still closed because the type is LGTYP_NONE, the data is dropped.
    if (log->state == LOG_STATE_CLOSED)
        session_log_open(log);
    if (log->state == LOG_STATE_OPENING)
        byte_queue_add(&log->pending, data, len);
    else if (log->state == LOG_STATE_OPEN)
        file_write(log, data, len);
}

void log_write_text(SessionLog* log, const std::string& text) { log_write(log, text.data(), text.size()); }

// Steps after the mode is known: open, header, Event Log line, queue.
void log_finish_open(SessionLog* log, int mode)
{
    int open_error = 0;
    if (mode == 0) {
        log->state = LOG_STATE_ERROR;
    } else {
        // The C standard does not require fopen to set errno, so a stale value must not pass for
        // the cause.
        errno = 0;
        log->file = std::fopen(filename_text(log->current_file_name), mode == 1 ? "ab" : "wb");
        open_error = errno;
        log->state = log->file ? LOG_STATE_OPEN : LOG_STATE_ERROR;
    }
    if (log->state == LOG_STATE_OPEN) {
        LocalTime now = log->frontend ? log->frontend->local_time() : LocalTime{};
        std::string header = "=~=~=~=~=~=~=~=~=~=~=~= Vireo log " + format_time(now) + " =~=~=~=~=~=~=~=~=~=~=~=\r\n";
        // Written before the queue is drained, so the header precedes the output that was held
        // back.
        file_write(log, header.data(), header.size());
    }
    if (log->frontend) {
        static const char* const actions[] = {"Disabled writing", "Appending", "Writing new"};
        std::string kind = std::string(" session log (") + log_type_name(log->conf.LogType) + " mode)";
        std::string line;
        if (mode != 0 && log->state == LOG_STATE_ERROR) {
            // Say that nothing is being logged, and why, rather than
            // announcing a log that does not exist.
            line = "Failed to open" + kind + " file: " + filename_text(log->current_file_name);
            if (open_error)
                line += std::string(": ") + std::strerror(open_error);
        } else {
            line = actions[mode] + kind + " to file: " + filename_text(log->current_file_name);
        }
        log->frontend->log_event(line.c_str());
    }
    // The queue is emptied whatever the outcome: after a refusal or a failed open the held bytes
    // are discarded. The state is tested for each chunk because file_write may change it midway.
    while (byte_queue_size(&log->pending)) {
        const void* data;
        size_t len;
        byte_queue_prefix(&log->pending, &data, &len);
        if (log->state == LOG_STATE_OPEN)
            file_write(log, data, len);
        byte_queue_consume(&log->pending, len);
    }
}

// Receives the late answer to the question put by session_log_open. The context is the log itself,
// so it must still exist when this runs.
void log_answer(void* context, int answer)
{
    auto* log = static_cast<SessionLog*>(context);
    // A reconfiguration may have closed the log while the question was open.
    if (log->state != LOG_STATE_OPENING)
        return;
    // Anything but 1 (append) or 2 (overwrite) counts as a refusal.
    log_finish_open(log, answer == 1 || answer == 2 ? answer : 0);
}

}  // namespace

SessionLog::~SessionLog() { session_log_close(this); }

void SessionLog::log_byte(int kind, unsigned char byte) { session_log_byte(this, byte, kind); }

void SessionLog::log_flush() { session_log_flush(this); }

std::unique_ptr<SessionLog> session_log_create(FrontEndServices* frontend, const SessionConfig& conf)
{
    auto log = std::make_unique<SessionLog>();
    log->frontend = frontend;
    log->conf = conf;
    return log;
}

// Compares the name template, not the expanded name, so a new date alone does not switch files.
// With the same template and type the current file stays in use under the new settings.
void session_log_reconfigure(SessionLog* log, const SessionConfig& conf)
{
    bool changed = !filename_same(log->conf.LogFileName, conf.LogFileName) || log->conf.LogType != conf.LogType;
    // The old file is closed before the settings change, and the new one opened after, because
    // session_log_open reads the template and type from log->conf.
    if (changed)
        session_log_close(log);
    log->conf = conf;
    if (changed)
        session_log_open(log);
}

// Acts only on a closed log. After an error, later writes therefore do not retry;
// session_log_close has to reset the state first.
void session_log_open(SessionLog* log)
{
    if (log->state != LOG_STATE_CLOSED || log->conf.LogType == LGTYP_NONE)
        return;
    LocalTime now = log->frontend ? log->frontend->local_time() : LocalTime{};
    log->current_file_name = filename_from_text(
        expand_log_file_name(filename_text(log->conf.LogFileName), log->conf.HostName.c_str(), now));

    int mode = 2;
    // Opening for reading tests whether the file exists without altering it.
    if (FILE* existing = std::fopen(filename_text(log->current_file_name), "r")) {
        std::fclose(existing);
        if (log->conf.LogFileClash == LGXF_OVERWRITE)
            mode = 2;
        else if (log->conf.LogFileClash == LGXF_APPEND)
            mode = 1;
        else {
            // The answer may come at once or later through log_answer.
            log->state = LOG_STATE_OPENING;
            // The state had to be set first: log_answer ignores an answer in any other state, and
            // writes made meanwhile must queue. Without a front end to ask, nothing is logged.
            mode = log->frontend
                       ? log->frontend->ask_log_overwrite(filename_text(log->current_file_name), log_answer, log)
                       : 0;
            // -1 means the answer will come later, so the state stays at opening and log_answer
            // finishes the job.
            if (mode == -1)
                return;
            if (mode != 1 && mode != 2)
                mode = 0;
        }
    }
    log_finish_open(log, mode);
}

// Also clears the error state, so the next write tries to open a file again.
void session_log_close(SessionLog* log)
{
    if (log->file) {
        std::fclose(log->file);
        log->file = nullptr;
    }
    log->state = LOG_STATE_CLOSED;
}

void session_log_byte(SessionLog* log, unsigned char byte, int kind)
{
    // The byte kinds share their numbers with LGTYP_ASCII (1) and LGTYP_DEBUG (2), so a direct
    // comparison selects them; with type 2, bytes of kind 1 are skipped.
    if (log && log->conf.LogType > 0 && log->conf.LogType == kind)
        log_write(log, &byte, 1);
}

void session_log_flush(SessionLog* log)
{
    if (log && log->conf.LogType > 0 && log->state == LOG_STATE_OPEN && log->file)
        std::fflush(log->file);
}

void session_log_event(SessionLog* log, const char* text)
{
    // Event lines belong only to the packet logs; in the terminal logs they would mix with session
    // output.
    if (!log || (log->conf.LogType != LGTYP_PACKETS && log->conf.LogType != LGTYP_SSHRAW))
        return;
    log_write_text(log, std::string("Event Log: ") + text + "\r\n");
    session_log_flush(log);
}

// Shared with the packet dump.
void session_log_write(SessionLog* log, const void* data, size_t len) { log_write(log, data, len); }
