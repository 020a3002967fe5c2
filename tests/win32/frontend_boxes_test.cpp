// vireo.exe's question boxes, found by caption and answered by their
// buttons: the log-file question when the session log's file exists
// (overwrite, append, no log).
#include "tests/win32/window_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace frontend_test;

namespace {

void write_file(const std::string& path, const std::string& text)
{
    // Binary mode keeps each "\r\n" as written, so the log can later be compared byte for byte.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

LONG button_style(HWND box, int id)
{
    // A missing button gives style 0, which fails the caller's default-button check.
    HWND b = GetDlgItem(box, id);
    return b ? GetWindowLongW(b, GWL_STYLE) : 0;
}

}  // namespace

TEST(FrontendBoxes, LogFileQuestionOverwritesAppendsOrDisablesTheLog)
{
    const std::string old_text = "an older session's log\r\n";
    // keeps_old means the file still begins with the older text, logs_new that both sent lines
    // reach it; IDNO appends, so it expects both.
    struct Case {
        int button;
        bool keeps_old, logs_new;
    } cases[] = {{IDYES, false, true}, {IDNO, true, true}, {IDCANCEL, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        std::string path = temp_path("vireo-boxes-log-");
        write_file(path, old_text);
        Listener server;
        SessionConfig cfg = raw_session_config(server.port());
        cfg.LogType = 2;  // all session output
        cfg.LogFileClash = -1;
        // The file is read while the session is still running, so output must not wait in a
        // buffer.
        cfg.LogFlush = 1;
        cfg.LogFileName = filename_from_text(path);
        {
            SessionWindow v(cfg);
            ASSERT_TRUE(v.open(&server));
            // The log file opens, and the question comes, with the first
            // output.
            ASSERT_TRUE(server.send_text("first words\r\n"));
            HWND box = v.wait_box("Vireo Log to File");
            ASSERT_NE(box, nullptr);
            std::string texts = child_texts(box);
            EXPECT_NE(texts.find("The session log file \"" + path + "\" already exists."), std::string::npos) << texts;
            EXPECT_NE(texts.find("Hit Yes to wipe the file, No to append to it,\nor Cancel to disable logging."),
                      std::string::npos)
                << texts;
            EXPECT_TRUE(button_style(box, IDCANCEL) & BS_DEFPUSHBUTTON);
            EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
            EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
            // The answer is posted, not sent, so the box may still be open when the next line goes
            // out; the loop below allows for that.
            dismiss(box, c.button);
            ASSERT_TRUE(server.send_text("second words\r\n"));
            std::string got;
            // At most 60 rounds of 50 ms, about 3 s. After Cancel the text should never come, so
            // that case runs the full count.
            for (int i = 0; i < 60; ++i) {
                got = read_file(path);
                if (got.find("second words") != std::string::npos)
                    break;
                Sleep(50);
            }
            if (!c.logs_new)
                Sleep(300);  // give a wrongly kept log the time to show
            got = read_file(path);
            // rfind with position 0 can match only at the start, making this a prefix test.
            EXPECT_EQ(got.rfind(old_text, 0) == 0, c.keeps_old) << got;
            // The first words arrived before the question was answered; finding them directly
            // ahead of the second shows that the output that raised it was kept.
            EXPECT_EQ(got.find("first words\r\nsecond words") != std::string::npos, c.logs_new) << got;
            if (!c.logs_new) {
                EXPECT_EQ(got, old_text);
            }
            EXPECT_EQ(v.close(), 0);
        }
        // The session's scope has ended by now; an open log handle could make the deletion fail.
        DeleteFileA(path.c_str());
    }
}
