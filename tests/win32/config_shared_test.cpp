/*
 * Passes a session record through a shared mapping and reads it back by the text naming its
 * handle, then gives the reader texts that name no mapping. Writer and reader run in one process,
 * so the handle needs no inheritance.
 */
#include "config/win32/shared_config.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

TEST(SharedConfig, RecordTravelsThroughTheMapping) {
    SessionConfig sent = config_defaults();
    sent.HostName = "dup.example";
    sent.TermWidth = 132;
    static const char command[] = "make";
    sent.remote_command_pointer = command;
    void* handle = nullptr;
    std::string text;
    ASSERT_TRUE(shared_config_create(sent, &handle, &text));
    ASSERT_FALSE(text.empty());

    // The child sees its command line after the "&".
    SessionConfig got = config_defaults();
    ASSERT_TRUE(shared_config_read(text + " ignored", got));
    EXPECT_TRUE(got.HostName == "dup.example");
    EXPECT_EQ(got.TermWidth, 132);
    EXPECT_EQ(got.remote_command_pointer, nullptr);
    // The pointer arrives as null, so it is cleared here too; memcmp then compares every byte of
    // the record, padding included.
    sent.remote_command_pointer = nullptr;
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
    // The reader closed the handle.
    EXPECT_FALSE(shared_config_read(text, got));
}

TEST(SharedConfig, TextThatIsNoHandleLeavesTheRecordAlone) {
    SessionConfig cfg = config_defaults();
    cfg.HostName = "keep";
    for (const char* bad : {"", "zz", "0", "12345678"}) {
        EXPECT_FALSE(shared_config_read(bad, cfg)) << bad;
        EXPECT_TRUE(cfg.HostName == "keep");
    }
}
