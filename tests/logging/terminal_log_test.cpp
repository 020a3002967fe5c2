// The session log behind the terminal's output hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "logging/session_log.h"
#include "terminal/terminal.h"
#include "tests/support/fake_frontend.h"

namespace fs = std::filesystem;

namespace {

class TerminalLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = (fs::temp_directory_path() /
                ("vireo-termlog-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 ".log"))
                   .string();
        // A file left by an aborted run would otherwise count as an existing log.
        fs::remove(file);
        conf = config_defaults();
        conf.LogFileName = filename_from_text(file);
        conf.LogFileClash = 1;
        conf.LogFlush = 1;
    }
    void TearDown() override { fs::remove(file); }

    // What the log file holds after the header line.
    std::string logged(int type, const std::string& output)
    {
        conf.LogType = type;
        auto log = session_log_create(&fe, conf);
        auto term = terminal_create(conf, &fe);
        terminal_set_log(term.get(), log.get());
        terminal_resize(term.get(), 24, 80, 0);
        // The length is passed separately, so output may contain zero bytes.
        terminal_feed(term.get(), 0, output.data(), output.size());
        // The terminal goes first because it was given a plain pointer to the log; destroying the
        // log then closes the file before it is read.
        term.reset();
        log.reset();
        std::ifstream in(file, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The header is the first line, so everything after the first \r\n is logged output.
        // Without any line end the whole text is returned, which makes a missing header show up in
        // the comparison.
        size_t eol = all.find("\r\n");
        return eol == std::string::npos ? all : all.substr(eol + 2);
    }

    std::string file;
    SessionConfig conf{};
    FakeFrontEnd fe;
};

TEST_F(TerminalLogTest, RawModeKeepsEveryReceivedByte)
{
    std::string out = "a\x1b[1mb\x1b[0m\r\n\x07\xff";
    EXPECT_EQ(logged(2, out), out);
}

TEST_F(TerminalLogTest, PrintableModeKeepsTheDisplayedText)
{
    EXPECT_EQ(logged(1, "a\x1b[1mb\x1b[0m\r\nc"), "ab\r\nc");
}

TEST_F(TerminalLogTest, PrintableModeWithUtf8KeepsLatin1Only)
{
    conf.LineCodePage = "UTF-8";
    // The bytes c3 a9 decode to U+00E9, which fits in one byte and is logged as e9. The bytes e2
    // 82 ac decode to U+20AC, above 0xff, and are dropped.
    EXPECT_EQ(logged(1, "x\xc3\xa9\xe2\x82\xac"
                        "y\r\n"),
              "x\xe9y\r\n");
}

}  // namespace
