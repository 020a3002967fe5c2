// vireo.exe as a whole process: start-up boxes with their captions, texts
// and exit codes.
#include "tests/win32/frontend_process.h"

#include <gtest/gtest.h>

using namespace frontend_test;

TEST(FrontendProcess, PortOutsideTheRangeIsACommandLineError)
{
    // 0, and a value that would wrap to a valid port.
    for (const char* port : {"0", "108086"}) {
        Vireo v;
        ASSERT_TRUE(v.start(std::string("-P ") + port + " somehost"));
        HWND box = v.wait_box("Vireo Command Line Error");
        ASSERT_NE(box, nullptr) << port;
        EXPECT_NE(child_texts(box).find("-P expects a port number from 1 to 65535"), std::string::npos)
            << child_texts(box);
        dismiss(box, IDOK);
        EXPECT_EQ(v.exit_code(), 1);
    }
}

TEST(FrontendProcess, UnknownProtocolInAHandedOverConfiguration)
{
    SessionConfig cfg = config_defaults();
    cfg.HostName = "127.0.0.1";
    cfg.Protocol = 77;
    cfg.PortNumber = 7;
    Handover h(cfg);
    ASSERT_NE(h.map, nullptr);
    Vireo v;
    ASSERT_TRUE(v.start(h.argument(), true));
    HWND box = v.wait_box("Vireo Internal Error");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(child_texts(box).find("Unsupported protocol number found"), std::string::npos) << child_texts(box);
    dismiss(box, IDOK);
    EXPECT_EQ(v.exit_code(), 1);
}

TEST(FrontendProcess, ForgedHandoverHandleFallsBack)
{
    // A handle value that is no mapping of the child: it must not be used.
    // (the configuration dialog asks instead; cancelling it ends cleanly).
    Vireo v;
    ASSERT_TRUE(v.start("&00001234"));
    HWND dlg = v.wait_window([](HWND w) { return class_name(w) == "VireoConfigBox"; });
    ASSERT_NE(dlg, nullptr);
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_EQ(v.exit_code(), 0);
}

TEST(FrontendProcess, ExecutableCarriesIcon200)
{
    HMODULE exe = LoadLibraryExW(vireo_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    EXPECT_NE(FindResourceW(exe, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
    HICON small = static_cast<HICON>(LoadImageW(exe, MAKEINTRESOURCEW(200), IMAGE_ICON, 16, 16, 0));
    EXPECT_NE(small, nullptr);
    if (small)
        DestroyIcon(small);
    FreeLibrary(exe);
}
