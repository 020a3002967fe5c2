// Hex dumps of SSH packets, with passwords blanked and session data left
// out where the settings ask for it.
#include <cstdio>
#include <cstring>

#include "logging/log_write.h"
#include "logging/session_log.h"

namespace {

constexpr int ROW_HEX = 12;    // column of the first byte's hex digits
constexpr int ROW_CHARS = 61;  // column of the first byte's character
constexpr int ROW_WIDTH = 77;

// LOG_OMIT, LOG_BLANK or 0 for the byte at offset; omitting wins.
int blank_kind(size_t offset, const LogBlankRange* blanks, int nblanks)
{
    // Working in 64 bits keeps offset plus length from overflowing int32_t. The end is exclusive:
    // offset 4, length 3 covers bytes 4 to 6. A blank match does not end the search, because a
    // later range may still say omit.
    int kind = 0;
    for (int i = 0; i < nblanks; i++) {
        int64_t start = blanks[i].offset, end = start + int64_t(blanks[i].length);
        if (int64_t(offset) >= start && int64_t(offset) < end) {
            if (blanks[i].kind == LOG_OMIT)
                return LOG_OMIT;
            if (blanks[i].kind == LOG_BLANK)
                kind = LOG_BLANK;
        }
    }
    return kind;
}

void write_text(SessionLog* log, const char* text) { session_log_write(log, text, std::strlen(text)); }

// Builds one dump row at a time from calls made in ascending offset order. At most one of a
// started row and a count of omitted bytes is outstanding, which keeps rows and omission notes in
// packet order. The user must call finish, or the last partial row or count is lost.
class RowWriter {
public:
    explicit RowWriter(SessionLog* log) : log_(log) {}

    void show(size_t offset, int hex_byte /* -1 blanked */)
    {
        if (omitted_)
            write_omitted();
        int k = int(offset % 16);
        if (!active_) {
            // The label is the offset rounded down to 16 and the rest is padded with spaces.
            // Offset 20 gives k = 4 and label 00000010, so a row resumed after an omission leaves
            // its first four columns empty.
            std::snprintf(row_, sizeof row_, "  %08lx%*s", static_cast<unsigned long>(offset - size_t(k)),
                          ROW_WIDTH - 10, "");
            active_ = true;
        }
        if (hex_byte < 0) {
            // Each byte takes three hex columns, so k = 15 lands on columns 57 and 58, clear of
            // the characters from 61.
            row_[ROW_HEX + 3 * k] = row_[ROW_HEX + 3 * k + 1] = 'X';
            row_[ROW_CHARS + k] = 'X';
        } else {
            static const char hex[] = "0123456789abcdef";
            row_[ROW_HEX + 3 * k] = hex[hex_byte >> 4];
            row_[ROW_HEX + 3 * k + 1] = hex[hex_byte & 15];
            row_[ROW_CHARS + k] = hex_byte >= 0x20 && hex_byte < 0x7F ? char(hex_byte) : '.';
        }
        last_ = k;
        if (k == 15)
            end_row();
    }

    void omit()
    {
        // The row must go out before counting starts, otherwise the note would appear ahead of
        // bytes that precede it.
        end_row();
        ++omitted_;
    }

    void finish()
    {
        end_row();
        if (omitted_)
            write_omitted();
    }

private:
    void end_row()
    {
        if (!active_)
            return;
        // Cuts the padding after the last character. For a full row this is index 77, the final
        // element of row_.
        row_[ROW_CHARS + last_ + 1] = '\0';
        write_text(log_, row_);
        write_text(log_, "\r\n");
        active_ = false;
    }

    void write_omitted()
    {
        char line[64];
        std::snprintf(line, sizeof line, "  (%lu byte%s omitted)\r\n", omitted_, omitted_ == 1 ? "" : "s");
        write_text(log_, line);
        omitted_ = 0;
    }

    SessionLog* log_;
    char row_[ROW_WIDTH + 1] = {};
    bool active_ = false;
    int last_ = 0;
    unsigned long omitted_ = 0;
};

}  // namespace

void session_log_packet(SessionLog* log, LogDirection direction, int type, const char* type_name, const void* data,
                        size_t len, const LogBlankRange* blanks, int nblanks)
{
    if (!log)
        return;
    int lt = log->conf.LogType;
    // Raw data has no type name, so only the LGTYP_SSHRAW setting logs it.
    if (!(lt == LGTYP_SSHRAW || (lt == LGTYP_PACKETS && type_name)))
        return;
    const char* dir = direction == LogDirection::incoming ? "Incoming" : "Outgoing";
    char header[128];
    // The name is capped at 64 characters so that the whole line, with its line end, fits in
    // header.
    if (type_name)
        std::snprintf(header, sizeof header, "%s packet type %d / 0x%02x (%.64s)\r\n", dir, type, type & 0xFF,
                      type_name);
    else
        std::snprintf(header, sizeof header, "%s raw data\r\n", dir);
    write_text(log, header);

    const auto* bytes = static_cast<const unsigned char*>(data);
    RowWriter rows(log);
    for (size_t p = 0; p < len; p++) {
        int kind = blank_kind(p, blanks, nblanks);
        if (kind == LOG_OMIT)
            rows.omit();
        else
            rows.show(p, kind == LOG_BLANK ? -1 : bytes[p]);
    }
    rows.finish();
    session_log_flush(log);
}

void session_log_blank_password(const SessionLog* log, std::vector<LogBlankRange>* blanks, int32_t offset,
                                int32_t length)
{
    // The stretch keeps its length in the dump: 8 bytes show as eight "XX" pairs.
    if (log->conf.SSHLogOmitPasswords)
        blanks->push_back({offset, length, LOG_BLANK});
}

void session_log_blank_data(const SessionLog* log, std::vector<LogBlankRange>* blanks, int32_t offset, int32_t length)
{
    if (log->conf.SSHLogOmitData)
        blanks->push_back({offset, length, LOG_OMIT});
}
