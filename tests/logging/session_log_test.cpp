/*
 * Runs the session log against real files in a temporary directory and compares what ends up in
 * them byte for byte. A typical test fills in conf, creates a log on the fake front end, feeds it
 * bytes, events or a packet, and reads the file back with slurp. The front end's fixed clock makes
 * the header line predictable, and its recorded events and questions show when a file was opened,
 * appended to or refused. Later changes to conf are handed to a log with session_log_reconfigure.
 * The packet tests share a helper that returns a dump with the header cut off.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "logging/session_log.h"
#include "tests/support/fake_frontend.h"

namespace fs = std::filesystem;

namespace {

// A front end with a fixed clock that can hold back its answer to the
// existing-file question.
class LogFrontEnd : public FakeFrontEnd {
public:
    // The fields count as in struct tm: years from 1900, so 107 is 2007, and months from 0, so 1
    // is February. HEADER spells out the same moment, so the two must change together.
    LocalTime now{107, 1, 10, 9, 5, 3, 6, -1};  // 10 February 2007 09:05:03
    LocalTime local_time() override { return now; }

    std::vector<std::string> asked;
    // When set, the question is answered with -1, meaning no answer yet, and the callback and
    // context are kept. The test then delivers the answer itself with fe.callback(fe.context, n).
    bool defer = false;
    AnswerCallback callback = nullptr;
    void* context = nullptr;
    int ask_log_overwrite(const char* name, AnswerCallback cb, void* ctx) override
    {
        // Recorded before the defer check, so both immediate and deferred questions are counted.
        asked.emplace_back(name);
        if (!defer)
            return log_overwrite_answer;
        callback = cb;
        context = ctx;
        return -1;
    }
};

// An array rather than a pointer, because dump() takes the header's length from sizeof HEADER - 1,
// leaving out the terminating zero.
const char HEADER[] = "=~=~=~=~=~=~=~=~=~=~=~= Vireo log 2007.02.10 09:05:03 =~=~=~=~=~=~=~=~=~=~=~=\r\n";

class SessionLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the directory name, so tests running side by side do not
        // share files. Removing the directory first clears what an aborted run left behind; a
        // leftover log would otherwise raise the existing-file question.
        dir = fs::temp_directory_path() /
              ("vireo-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        conf = config_defaults();
        conf.HostName = "myhost";
        conf.LogFileClash = LGXF_ASK;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* leaf) const { return (dir / leaf).string(); }
    void use_file(const char* leaf) { conf.LogFileName = filename_from_text(path(leaf)); }
    // A file that cannot be opened reads as an empty string, so comparing with text also checks
    // that the file exists. Binary mode keeps \r\n as two characters on Windows.
    static std::string slurp(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Replaces any earlier contents. The temporary stream closes at the end of the statement, so
    // the text is on disk before a log looks at the file.
    static void spit(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path dir;
    SessionConfig conf{};
    LogFrontEnd fe;
};

TEST_F(SessionLogTest, RawLogHoldsExactlyTheReceivedBytes)
{
    conf.LogType = LGTYP_DEBUG;
    use_file("raw.log");
    auto log = session_log_create(&fe, conf);
    EXPECT_FALSE(fs::exists(path("raw.log")));  // nothing opened before the first byte
    EXPECT_EQ(log->state, LOG_STATE_CLOSED);

    std::string all;
    // The counter is an int because an 8-bit one would wrap to 0 before reaching 256 and the loop
    // would not end.
    for (int i = 0; i < 256; i++)
        all.push_back(char(i));
    // Goes through the TerminalLogSink interface, the way the terminal sees the log, where the
    // other tests use the session_log functions.
    TerminalLogSink* sink = log.get();
    // Taking each element as unsigned char keeps bytes from 0x80 up at 128 to 255 where plain char
    // is signed.
    for (unsigned char c : all) {
        sink->log_byte(LOG_KIND_RAW, c);
        sink->log_byte(LOG_KIND_PRINTABLE, 'p');  // not part of a raw log
    }
    session_log_event(log.get(), "not in a raw log");
    sink->log_flush();
    EXPECT_EQ(slurp(path("raw.log")), std::string(HEADER) + all);
    ASSERT_EQ(fe.events.size(), 1u);
    EXPECT_EQ(fe.events[0], "Writing new session log (raw mode) to file: " + path("raw.log"));
    EXPECT_TRUE(fe.asked.empty());
}

TEST_F(SessionLogTest, PrintableLogTakesOnlyPrintableOutput)
{
    conf.LogType = LGTYP_ASCII;
    use_file("text.log");
    auto log = session_log_create(&fe, conf);
    for (char c : std::string("ab\r\n\xe9"))
        session_log_byte(log.get(), (unsigned char)c, LOG_KIND_PRINTABLE);
    // An escape byte marked as raw must leave no trace in a printable log, so the kind passed with
    // the byte decides, not only its value.
    session_log_byte(log.get(), 0x1b, LOG_KIND_RAW);
    session_log_flush(log.get());
    EXPECT_EQ(slurp(path("text.log")), std::string(HEADER) + "ab\r\n\xe9");
    EXPECT_EQ(fe.events.at(0), "Writing new session log (ASCII mode) to file: " + path("text.log"));
}

TEST_F(SessionLogTest, NoLogTypeWritesNothing)
{
    conf.LogType = LGTYP_NONE;
    use_file("none.log");
    auto log = session_log_create(&fe, conf);
    session_log_byte(log.get(), 'x', LOG_KIND_RAW);
    // Even an explicit open creates no file and reports no event while the type is LGTYP_NONE.
    session_log_open(log.get());
    EXPECT_FALSE(fs::exists(path("none.log")));
    EXPECT_TRUE(fe.events.empty());
    // Layers without a log attached call through a null log.
    session_log_byte(nullptr, 'x', LOG_KIND_RAW);
    session_log_event(nullptr, "e");
    session_log_flush(nullptr);
    session_log_packet(nullptr, LogDirection::incoming, 1, "n", "ab", 2, nullptr, 0);
}

// Codes work in either case and numbers are padded to two digits, so 9:05:03 gives 090503. A
// doubled ampersand gives one, an unknown code such as &q stays as written, and a lone ampersand
// at the end disappears.
TEST(LogFileName, Expansion)
{
    LocalTime t{107, 1, 10, 9, 5, 3, 6, -1};
    struct Case {
        const char* tmpl;
        const char* want;
    } cases[] = {
        {"log-&H-&Y&M&D-&T.txt", "log-myhost-20070210-090503.txt"},
        {"log-&h-&y&m&d-&t.txt", "log-myhost-20070210-090503.txt"},
        {"a&&b", "a&b"},
        {"a&qb", "a&qb"},
        {"end&", "end"},
        {"plain.log", "plain.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_log_file_name(c.tmpl, "myhost", t), c.want) << c.tmpl;

    // Each piece is cut to the room left in 259 characters.
    std::string long_tmpl(255, 'a');
    // 255 characters leave room for 4: the year fills them exactly and the host name adds nothing.
    EXPECT_EQ(expand_log_file_name((long_tmpl + "&Y&H").c_str(), "myhost", t), long_tmpl + "2007");
    // Here 255 + 1 leaves 3, so "myhost" is cut to "myh".
    EXPECT_EQ(expand_log_file_name((long_tmpl + "x&H").c_str(), "myhost", t), long_tmpl + "xmyh");
    EXPECT_EQ(expand_log_file_name(std::string(400, 'b').c_str(), "h", t), std::string(259, 'b'));
}

TEST_F(SessionLogTest, ExpandedNameIsTheFileUsed)
{
    conf.LogType = LGTYP_DEBUG;
    // The codes sit in the last part of a full path, and the expanded path must also be what
    // current_file_name holds afterwards.
    conf.LogFileName = filename_from_text(path("s-&H-&D.log"));
    auto log = session_log_create(&fe, conf);
    session_log_byte(log.get(), 'z', LOG_KIND_RAW);
    session_log_flush(log.get());
    EXPECT_EQ(slurp(path("s-myhost-10.log")), std::string(HEADER) + "z");
    EXPECT_STREQ(filename_text(log->current_file_name), path("s-myhost-10.log").c_str());
}

TEST_F(SessionLogTest, ExistingFileClash)
{
    // In the asking rows, answer 2 replaces the file, 1 appends and 0 refuses. The other two
    // settings decide without asking, so their answer of 0 must have no effect. An appended file
    // holds "old\n", then a fresh header, then "nw"; a refused one still holds just "old\n".
    struct Case {
        int clash;
        int answer;  // when asked
        bool asks;
        const char* event;  // before " session log"
        bool keeps_old, writes;
    } cases[] = {
        {LGXF_ASK, 2, true, "Writing new", false, true},
        {LGXF_ASK, 1, true, "Appending", true, true},
        {LGXF_ASK, 0, true, "Disabled writing", true, false},
        {LGXF_ASK, 7, true, "Disabled writing", true, false},  // a stray answer refuses
        {LGXF_APPEND, 0, false, "Appending", true, true},
        {LGXF_OVERWRITE, 0, false, "Writing new", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clash " << c.clash << " answer " << c.answer);
        // Every round starts from the same old file and empty records, because the previous round
        // may have replaced the file or added to it.
        spit(path("old.log"), "old\n");
        conf.LogType = LGTYP_DEBUG;
        conf.LogFileClash = c.clash;
        use_file("old.log");
        fe.asked.clear();
        fe.events.clear();
        fe.log_overwrite_answer = c.answer;
        auto log = session_log_create(&fe, conf);
        session_log_byte(log.get(), 'n', LOG_KIND_RAW);
        session_log_byte(log.get(), 'w', LOG_KIND_RAW);
        session_log_flush(log.get());
        EXPECT_EQ(fe.asked.size(), c.asks ? 1u : 0u);
        std::string want = std::string(c.keeps_old ? "old\n" : "") + (c.writes ? std::string(HEADER) + "nw" : "");
        // Destroying the log before reading also covers anything written while it shuts down, and
        // releases the file before the next round rewrites it.
        log.reset();
        EXPECT_EQ(slurp(path("old.log")), want);
        ASSERT_EQ(fe.events.size(), 1u);
        EXPECT_EQ(fe.events[0], std::string(c.event) + " session log (raw mode) to file: " + path("old.log"));
    }
}

TEST_F(SessionLogTest, OutputDuringTheQuestionIsQueued)
{
    spit(path("q.log"), "old\n");
    conf.LogType = LGTYP_DEBUG;
    use_file("q.log");
    fe.defer = true;
    auto log = session_log_create(&fe, conf);
    // The first byte triggers the open, which finds the existing file and gets -1 back. That byte
    // and the five after it have to wait in the queue, and the file stays untouched meanwhile.
    for (char c : std::string("queued"))
        session_log_byte(log.get(), (unsigned char)c, LOG_KIND_RAW);
    EXPECT_EQ(log->state, LOG_STATE_OPENING);
    EXPECT_EQ(fe.asked.size(), 1u);  // asked once, not per byte
    EXPECT_EQ(slurp(path("q.log")), "old\n");
    ASSERT_NE(fe.callback, nullptr);
    // Answer 1 appends. The expected text shows the order: old contents, new header, the queued
    // bytes, and then the byte logged after the answer.
    fe.callback(fe.context, 1);
    EXPECT_EQ(log->state, LOG_STATE_OPEN);
    session_log_byte(log.get(), '!', LOG_KIND_RAW);
    session_log_flush(log.get());
    EXPECT_EQ(slurp(path("q.log")), std::string("old\n") + HEADER + "queued!");
}

TEST_F(SessionLogTest, QueuedOutputIsDroppedOnRefusal)
{
    spit(path("q.log"), "old\n");
    conf.LogType = LGTYP_DEBUG;
    use_file("q.log");
    fe.defer = true;
    auto log = session_log_create(&fe, conf);
    session_log_byte(log.get(), 'x', LOG_KIND_RAW);
    fe.callback(fe.context, 0);
    EXPECT_EQ(log->state, LOG_STATE_ERROR);
    // A refusal must empty the queue as well as set the error state, since those bytes will not be
    // written any more.
    EXPECT_EQ(byte_queue_size(&log->pending), 0u);
    session_log_byte(log.get(), 'y', LOG_KIND_RAW);
    EXPECT_EQ(slurp(path("q.log")), "old\n");
    EXPECT_EQ(fe.asked.size(), 1u);  // the refusal holds for the session
}

TEST_F(SessionLogTest, UnopenableFileTurnsLoggingOff)
{
    conf.LogType = LGTYP_DEBUG;
    conf.LogFileName = filename_from_text(path("no-such-dir/x.log"));
    auto log = session_log_create(&fe, conf);
    session_log_byte(log.get(), 'x', LOG_KIND_RAW);
    // The second byte must not try the open again; a retry would add a second event and break the
    // count below.
    session_log_byte(log.get(), 'y', LOG_KIND_RAW);
    EXPECT_EQ(log->state, LOG_STATE_ERROR);
    ASSERT_EQ(fe.events.size(), 1u);  // one report: the failure and its reason, not a log that does not exist
    EXPECT_EQ(fe.events[0], "Failed to open session log (raw mode) file: " + path("no-such-dir/x.log") + ": " +
                                std::strerror(ENOENT));
}

TEST_F(SessionLogTest, ReconfigureReopensOnlyOnChange)
{
    conf.LogType = LGTYP_DEBUG;
    use_file("a.log");
    auto log = session_log_create(&fe, conf);
    session_log_byte(log.get(), 'a', LOG_KIND_RAW);

    // The event count stays at 1 after this, which shows that the file was not closed and opened
    // again.
    conf.LogFlush = 0;  // an unrelated change keeps the file
    session_log_reconfigure(log.get(), conf);
    session_log_byte(log.get(), 'b', LOG_KIND_RAW);
    EXPECT_EQ(fe.events.size(), 1u);

    use_file("b.log");  // a new name opens the new file at once
    session_log_reconfigure(log.get(), conf);
    EXPECT_EQ(fe.events.size(), 2u);
    EXPECT_TRUE(fs::exists(path("b.log")));
    session_log_byte(log.get(), 'c', LOG_KIND_RAW);
    session_log_flush(log.get());
    // The test does not flush a.log after 'b', so switching to b.log has to leave both bytes in
    // the old file.
    EXPECT_EQ(slurp(path("a.log")), std::string(HEADER) + "ab");
    EXPECT_EQ(slurp(path("b.log")), std::string(HEADER) + "c");

    conf.LogType = LGTYP_NONE;  // switching logging off closes it
    session_log_reconfigure(log.get(), conf);
    EXPECT_EQ(log->state, LOG_STATE_CLOSED);
    session_log_byte(log.get(), 'd', LOG_KIND_RAW);
    EXPECT_EQ(slurp(path("b.log")), std::string(HEADER) + "c");
}

// Packet dumps of one 20-byte packet.
const unsigned char PACKET[20] = {0x01, 0x02, 'h', 'e', 'l', 'l',  'o',  ',', ' ', 'w',
                                  'o',  'r',  'l', 'd', '!', 0x7f, 0xff, 'w', 'x', 'y'};

// Builds one expected dump line. Two spaces, 8 offset digits and two more spaces make 12 columns;
// 16 hex pairs with single spaces between them take 47, giving 59. Padding to 61 puts the
// characters in the same column for short rows too.
std::string row(const char* offset, const std::string& hex, const std::string& chars)
{
    std::string r = std::string("  ") + offset + "  " + hex;
    r.resize(61, ' ');
    return r + chars + "\r\n";
}

class PacketLogTest : public SessionLogTest {
protected:
    // Returns the dump without the header, or an empty string if there is no file or nothing
    // follows the header. The parameter dir hides the fixture's directory only in this body;
    // path() still uses the member.
    std::string dump(int type, const std::vector<LogBlankRange>& blanks, const char* name = "SSH2_MSG_IGNORE",
                     LogDirection dir = LogDirection::outgoing)
    {
        use_file("pkt.log");
        auto log = session_log_create(&fe, conf);
        conf.LogType = type;
        session_log_reconfigure(log.get(), conf);
        session_log_packet(log.get(), dir, 2, name, PACKET, sizeof PACKET, blanks);
        log.reset();
        std::string all = fs::exists(path("pkt.log")) ? slurp(path("pkt.log")) : "";
        // Without this, a second dump in the same test would find an existing file and raise the
        // overwrite question.
        fs::remove(path("pkt.log"));
        return all.rfind(HEADER, 0) == 0 ? all.substr(sizeof HEADER - 1) : all;
    }
};

// The 20 bytes make one full row of 16 and a short one of 4. The bytes 01, 02, 7f and ff appear as
// dots in the character column.
TEST_F(PacketLogTest, PlainDump)
{
    EXPECT_EQ(dump(LGTYP_PACKETS, {}),
              "Outgoing packet type 2 / 0x02 (SSH2_MSG_IGNORE)\r\n" +
                  row("00000000", "01 02 68 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 7f", "..hello, world!.") +
                  row("00000010", "ff 77 78 79", ".wxy"));
}

// The range covers offsets 5 to 12. Blanking keeps each byte's place, so the length stays visible
// and 'd' at offset 13 remains in its column.
TEST_F(PacketLogTest, BlankedBytes)
{
    EXPECT_EQ(dump(LGTYP_PACKETS, {{5, 8, LOG_BLANK}}, "SSH2_MSG_USERAUTH_REQUEST", LogDirection::incoming),
              "Incoming packet type 2 / 0x02 (SSH2_MSG_USERAUTH_REQUEST)\r\n" +
                  row("00000000", "01 02 68 65 6c XX XX XX XX XX XX XX XX 64 21 7f", "..helXXXXXXXXd!.") +
                  row("00000010", "ff 77 78 79", ".wxy"));
}

// Omitting breaks the row at offset 5 and puts a count line there. The row then resumes under the
// same offset, with 13 blank positions: 13 * 3 = 39 columns of hex and 13 of characters. The
// second dump passes its ranges out of order, and still has to come out in packet order.
TEST_F(PacketLogTest, OmittedBytes)
{
    EXPECT_EQ(dump(LGTYP_PACKETS, {{5, 8, LOG_OMIT}}),
              "Outgoing packet type 2 / 0x02 (SSH2_MSG_IGNORE)\r\n" + row("00000000", "01 02 68 65 6c", "..hel") +
                  "  (8 bytes omitted)\r\n" +
                  row("00000000", std::string(39, ' ') + "64 21 7f", std::string(13, ' ') + "d!.") +
                  row("00000010", "ff 77 78 79", ".wxy"));
    // One byte at the end, counted after the last row.
    EXPECT_EQ(dump(LGTYP_PACKETS, {{19, 1, LOG_OMIT}, {0, 16, LOG_OMIT}}),
              "Outgoing packet type 2 / 0x02 (SSH2_MSG_IGNORE)\r\n" + std::string("  (16 bytes omitted)\r\n") +
                  row("00000010", "ff 77 78", ".wx") + "  (1 byte omitted)\r\n");
}

// A null name marks raw data rather than a packet. It is left out in packet mode, and a raw
// session log takes no packet dump at all.
TEST_F(PacketLogTest, RawDataOnlyInRawDataMode)
{
    EXPECT_EQ(dump(LGTYP_PACKETS, {}, nullptr), "");
    EXPECT_EQ(dump(LGTYP_DEBUG, {}), "");
    EXPECT_EQ(dump(LGTYP_SSHRAW, {}, nullptr),
              "Outgoing raw data\r\n" +
                  row("00000000", "01 02 68 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 7f", "..hello, world!.") +
                  row("00000010", "ff 77 78 79", ".wxy"));
}

TEST_F(PacketLogTest, SettingsChooseTheBlanks)
{
    auto log = session_log_create(&fe, conf);
    std::vector<LogBlankRange> blanks;
    // Set directly on the log's own settings, which the two blanking functions consult. When
    // switched on, a password becomes LOG_BLANK and data becomes LOG_OMIT; when off, nothing is
    // added to the list.
    log->conf.SSHLogOmitPasswords = 0;
    log->conf.SSHLogOmitData = 0;
    session_log_blank_password(log.get(), &blanks, 4, 8);
    session_log_blank_data(log.get(), &blanks, 4, 8);
    EXPECT_TRUE(blanks.empty());
    log->conf.SSHLogOmitPasswords = 1;
    log->conf.SSHLogOmitData = 1;
    session_log_blank_password(log.get(), &blanks, 4, 8);
    session_log_blank_data(log.get(), &blanks, 12, 3);
    ASSERT_EQ(blanks.size(), 2u);
    EXPECT_EQ(blanks[0].kind, LOG_BLANK);
    EXPECT_EQ(blanks[0].offset, 4);
    EXPECT_EQ(blanks[0].length, 8);
    EXPECT_EQ(blanks[1].kind, LOG_OMIT);
    EXPECT_EQ(blanks[1].offset, 12);
}

TEST_F(SessionLogTest, EventLinesInPacketModes)
{
    conf.LogType = LGTYP_PACKETS;
    use_file("ev.log");
    auto log = session_log_create(&fe, conf);
    session_log_event(log.get(), "Connected to 127.0.0.1");
    session_log_byte(log.get(), 'x', LOG_KIND_RAW);
    // Read while the log is open and without a flush call, so the event line must already be on
    // disk. The raw terminal byte must not appear in packet mode.
    EXPECT_EQ(slurp(path("ev.log")), std::string(HEADER) + "Event Log: Connected to 127.0.0.1\r\n");
}

}  // namespace
