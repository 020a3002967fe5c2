// The configuration dialog of vireo.exe driven from outside with window
// messages, as a user would: every panel's controls inside the dialog and
// apart from each other, saved sessions in the registry, Open and Cancel.
#include "config/settings.h"
#include "config/storage.h"
#include "config/win32/registry_store.h"
#include "tests/win32/frontend_process.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <set>

using namespace frontend_test;

namespace {

HWND wait_config(const Vireo& v, const char* title = "Vireo Configuration")
{
    return v.wait_window([&](HWND w) { return class_name(w) == "VireoConfigBox" && window_text(w) == title; });
}

struct Children {
    std::vector<HWND> all;
};
BOOL CALLBACK collect_child(HWND w, LPARAM lp)
{
    reinterpret_cast<Children*>(lp)->all.push_back(w);
    return TRUE;
}
std::vector<HWND> children(HWND dlg)
{
    Children c;
    EnumChildWindows(dlg, collect_child, reinterpret_cast<LPARAM>(&c));
    std::vector<HWND> direct;
    for (HWND w : c.all)
        if (GetParent(w) == dlg && IsWindowVisible(w))
            direct.push_back(w);
    return direct;
}

// The control made right after the label with this text (its field).
HWND field_after(HWND dlg, const std::string& label)
{
    for (HWND w : children(dlg))
        if (window_text(w) == label)
            return GetDlgItem(dlg, GetDlgCtrlID(w) + 1);
    return nullptr;
}
HWND child_with_text(HWND dlg, const std::string& text)
{
    for (HWND w : children(dlg))
        if (window_text(w) == text)
            return w;
    return nullptr;
}

// The text of another process's control (GetWindowText gives only captions).
std::string text_of(HWND w)
{
    char buf[1024] = {};
    SendMessageA(w, WM_GETTEXT, sizeof buf, LPARAM(buf));
    return buf;
}

void set_text(HWND w, const std::string& text) { SendMessageA(w, WM_SETTEXT, 0, LPARAM(text.c_str())); }
// Posted: the handler may open a box, which must not block us.
void click(HWND w) { PostMessageA(w, BM_CLICK, 0, 0); }

// Selects each category in turn, collapsed ones too, until one shows a
// control with this text.
bool select_panel(HWND dlg, const char* name)
{
    HWND tree = GetDlgItem(dlg, 1008);
    auto next = [&](HTREEITEM i, UINT how) { return HTREEITEM(SendMessageA(tree, TVM_GETNEXTITEM, how, LPARAM(i))); };
    HTREEITEM i = next(nullptr, TVGN_ROOT);
    while (i) {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(i));
        if (child_with_text(dlg, name))
            return true;
        // Depth first: the first child, else the next sibling of this item
        // or of the nearest parent that has one.
        HTREEITEM n = next(i, TVGN_CHILD);
        while (!n && i) {
            n = next(i, TVGN_NEXT);
            if (!n)
                i = next(i, TVGN_PARENT);
        }
        i = n;
    }
    return false;
}

struct RegistryCleanup {
    std::vector<std::string> names;
    ~RegistryCleanup()
    {
        RegistrySettingsStore store;
        for (const std::string& n : names)
            delete_settings(store, n);
    }
};

}  // namespace

TEST(ConfigDialog, EveryPanelFitsTheDialogWithoutOverlaps)
{
    Vireo v;
    ASSERT_TRUE(v.start(""));
    HWND dlg = wait_config(v);
    ASSERT_NE(dlg, nullptr);
    RECT client;
    GetClientRect(dlg, &client);
    HWND tree = GetDlgItem(dlg, 1008);
    ASSERT_NE(tree, nullptr);
    std::set<std::string> titles;
    int panels = 0;
    for (HTREEITEM item = HTREEITEM(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = HTREEITEM(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, LPARAM(item)))) {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(item));
        ++panels;
        std::vector<std::pair<RECT, std::string>> rects;
        for (HWND w : children(dlg)) {
            RECT r;
            GetWindowRect(w, &r);
            MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
            std::string what = class_name(w) + " \"" + window_text(w) + "\" id " + std::to_string(GetDlgCtrlID(w));
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
                << "panel " << panels << ": " << what << " at " << r.left << "," << r.top << "-" << r.right << ","
                << r.bottom;
            LONG style = GetWindowLongA(w, GWL_STYLE);
            // A group box holds its controls; a title bar is its own row.
            if (class_name(w) == "Button" && (style & 0x0F) == BS_GROUPBOX)
                continue;
            for (const auto& [o, name] : rects) {
                RECT both;
                EXPECT_FALSE(IntersectRect(&both, &r, &o)) << "panel " << panels << ": " << what << " and " << name;
            }
            rects.emplace_back(r, what);
        }
        EXPECT_GT(rects.size(), 5u) << "panel " << panels;
    }
    EXPECT_EQ(panels, 25);
    click(GetDlgItem(dlg, IDCANCEL));
    EXPECT_EQ(v.exit_code(), 0);
}

TEST(ConfigDialog, SaveLoadDeleteAndOpen)
{
    RegistryCleanup cleanup{{"dialog test", "bad port"}};
    Listener server;
    ASSERT_GT(server.port(), 0);
    Vireo v;
    ASSERT_TRUE(v.start(""));
    HWND dlg = wait_config(v);
    ASSERT_NE(dlg, nullptr);
    // The first panel is Session and the focus starts on the host name.
    HWND host = field_after(dlg, "Host &Name (or IP address)");
    HWND port = field_after(dlg, "&Port");
    HWND name = field_after(dlg, "Sav&ed Sessions");
    ASSERT_TRUE(host && port && name);
    EXPECT_TRUE(wait_for([&] {
        GUITHREADINFO gi = {};
        gi.cbSize = sizeof gi;
        return GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &gi) && gi.hwndFocus == host;
    }));

    // Choosing SSH puts 22 in the port box; Raw keeps it.
    SendMessageA(child_with_text(dlg, "&SSH"), BM_CLICK, 0, 0);
    EXPECT_EQ(text_of(port), "22");
    SendMessageA(child_with_text(dlg, "&Raw"), BM_CLICK, 0, 0);
    EXPECT_EQ(text_of(port), "22");
    set_text(host, "127.0.0.1");
    set_text(port, std::to_string(server.port()));

    // A port the store cannot hold: a message, and nothing saved.
    set_text(name, "bad port");
    set_text(port, "70000");
    click(child_with_text(dlg, "Sa&ve"));
    HWND box = v.wait_box("Vireo Error");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(child_texts(box).find("between 1 and 65535"), std::string::npos) << child_texts(box);
    dismiss(box, IDOK);
    RegistrySettingsStore store;
    EXPECT_EQ(store.open_session_read(settings_escape_name("bad port")), nullptr);
    set_text(port, std::to_string(server.port()));

    // Save writes the session; the list shows it.
    set_text(name, "dialog test");
    SendMessageA(child_with_text(dlg, "Sa&ve"), BM_CLICK, 0, 0);
    SessionConfig saved = config_defaults();
    load_settings(store, "dialog test", saved);
    EXPECT_EQ(saved.HostName, "127.0.0.1");
    EXPECT_EQ(saved.PortNumber, server.port());
    EXPECT_EQ(saved.Protocol, PROT_RAW);
    HWND list = nullptr;
    for (HWND w : children(dlg))
        if (class_name(w) == "ListBox")
            list = w;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);

    // Load fills the fields back.
    set_text(host, "");
    set_text(port, "1");
    set_text(name, "dialog test");
    SendMessageA(child_with_text(dlg, "&Load"), BM_CLICK, 0, 0);
    EXPECT_EQ(text_of(host), "127.0.0.1");
    EXPECT_EQ(text_of(port), std::to_string(server.port()));

    // Delete removes it again.
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    SendMessageA(child_with_text(dlg, "&Delete"), BM_CLICK, 0, 0);
    EXPECT_EQ(store.open_session_read(settings_escape_name("dialog test")), nullptr);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 1);

    // Open starts the session against the server.
    click(child_with_text(dlg, "&Open"));
    EXPECT_TRUE(server.accept_one(int(WAIT_MS)));
    HWND term = v.wait_terminal();
    ASSERT_NE(term, nullptr);
    EXPECT_FALSE(IsWindow(dlg));
}

TEST(ConfigDialog, CancelEndsTheProgramWithZero)
{
    Vireo v;
    ASSERT_TRUE(v.start(""));
    HWND dlg = wait_config(v);
    ASSERT_NE(dlg, nullptr);
    // Escape is the cancel button's identifier.
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_EQ(v.exit_code(), 0);
}

TEST(ConfigDialog, ChangeSettingsResizesTheTerminalAndAboutOpensTheLicence)
{
    Listener server;
    ASSERT_GT(server.port(), 0);
    SessionConfig cfg = raw_session_config(server.port());
    Vireo v;
    HWND term = start_connected(v, cfg, server);
    ASSERT_NE(term, nullptr);
    RECT before;
    GetClientRect(term, &before);

    PostMessageA(term, WM_COMMAND, 0x0050, 0);  // Change Settings
    HWND dlg = wait_config(v, "Vireo Reconfiguration");
    ASSERT_NE(dlg, nullptr);
    // The reduced tree: no host box, Apply in place of Open.
    EXPECT_EQ(field_after(dlg, "Host &Name (or IP address)"), nullptr);
    ASSERT_TRUE(select_panel(dlg, "&Rows"));
    set_text(field_after(dlg, "&Rows"), "40");
    set_text(field_after(dlg, "Colu&mns"), "100");
    click(child_with_text(dlg, "&Apply"));
    EXPECT_TRUE(wait_for([&] { return !IsWindow(dlg); }));
    RECT after;
    EXPECT_TRUE(wait_for([&] {
        GetClientRect(term, &after);
        return after.right > before.right && after.bottom > before.bottom;
    })) << before.right
        << "x" << before.bottom << " -> " << after.right << "x" << after.bottom;
    // Whole cells were added: 20 columns and 16 rows.
    EXPECT_EQ((after.right - before.right) % 20, 0);
    EXPECT_EQ((after.bottom - before.bottom) % 16, 0);

    // About shows the version and opens the licence box.
    PostMessageA(term, WM_COMMAND, 0x0150, 0);
    HWND about = v.wait_box("About Vireo");
    ASSERT_NE(about, nullptr);
    EXPECT_NE(child_texts(about).find("Release"), std::string::npos) << child_texts(about);
    PostMessageA(about, WM_COMMAND, MAKEWPARAM(1005, BN_CLICKED), 0);
    HWND licence = v.wait_box("Vireo Licence");
    ASSERT_NE(licence, nullptr);
    EXPECT_NE(child_texts(licence).find("Permission is hereby granted"), std::string::npos);
    dismiss(licence, IDOK);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(licence); }));
    dismiss(about, IDOK);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(about); }));
}

TEST(ConfigDialog, EventLogShowsTheSessionAndCopiesSelectedLines)
{
    Listener server;
    ASSERT_GT(server.port(), 0);
    Vireo v;
    HWND term = start_connected(v, raw_session_config(server.port()), server);
    ASSERT_NE(term, nullptr);
    HWND log = v.open_event_log(term);
    ASSERT_NE(log, nullptr);
    HWND list = GetDlgItem(log, 1001);
    int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
    ASSERT_GT(n, 0);
    // Copy with nothing selected only beeps; with every line selected the
    // lines go to the clipboard, each ended by CR LF, and none stays selected.
    SendMessageA(list, LB_SETSEL, TRUE, -1);
    PostMessageA(log, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), 0);
    std::string clip;
    EXPECT_TRUE(wait_for([&] {
        if (SendMessageA(list, LB_GETSELCOUNT, 0, 0) != 0 || !OpenClipboard(nullptr))
            return false;
        if (HANDLE hd = GetClipboardData(CF_TEXT)) {
            clip = static_cast<const char*>(GlobalLock(hd));
            GlobalUnlock(hd);
        }
        CloseClipboard();
        return !clip.empty();
    }));
    size_t lines = 0;
    for (size_t p = 0; (p = clip.find("\r\n", p)) != std::string::npos; p += 2)
        ++lines;
    EXPECT_EQ(lines, size_t(n));
    // Each line: date and time, a tab, the event.
    ASSERT_GE(clip.size(), 20u);
    EXPECT_EQ(clip[4], '-');
    EXPECT_EQ(clip[13], ':');
    EXPECT_EQ(clip[19], '\t');
    EXPECT_NE(clip.find("127.0.0.1"), std::string::npos) << clip;
    dismiss(log, IDOK);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(log); }));
}

TEST(ConfigDialog, HelpButtonAndF1OpenTheHelpViewer)
{
    Vireo v;
    ASSERT_TRUE(v.start(""));
    HWND dlg = wait_config(v);
    ASSERT_NE(dlg, nullptr);
    // The help file sits beside vireo.exe, so the dialog offers help.
    ASSERT_NE(child_with_text(dlg, "&Help"), nullptr);
    EXPECT_TRUE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_CONTEXTHELP);
    // F1 on the focused host-name box opens the viewer on that box's page.
    HWND host = field_after(dlg, "Host &Name (or IP address)");
    PostMessageA(host, WM_KEYDOWN, VK_F1, 0);
    HWND viewer = v.wait_window([](HWND w) { return class_name(w) == "HH Parent"; });
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(window_text(viewer), "Vireo Help");
    click(GetDlgItem(dlg, IDCANCEL));
    EXPECT_EQ(v.exit_code(), 0);
}

TEST(ConfigDialog, KeepaliveSetInChangeSettingsReachesTheBackend)
{
    Listener server;
    ASSERT_GT(server.port(), 0);
    SessionConfig cfg = raw_session_config(server.port());
    cfg.Protocol = PROT_TELNET;
    cfg.PingInterval = 0;
    Vireo v;
    HWND term = start_connected(v, cfg, server);
    ASSERT_NE(term, nullptr);
    // The option negotiation: the server agrees to suppress go-ahead (a
    // NOP is sent only then); no keepalive while the interval is 0.
    std::string start = server.receive(4096, 500);
    ASSERT_TRUE(server.send_text("\xFF\xFB\x03"));
    start += server.receive(4096, 1000);
    EXPECT_EQ(start.find("\xFF\xF1"), std::string::npos);

    PostMessageA(term, WM_COMMAND, 0x0050, 0);  // Change Settings
    HWND dlg = wait_config(v, "Vireo Reconfiguration");
    ASSERT_NE(dlg, nullptr);
    const char* label = "Seconds between &keepalives (0 to turn off)";
    ASSERT_TRUE(select_panel(dlg, label));
    set_text(field_after(dlg, label), "1");
    click(child_with_text(dlg, "&Apply"));
    // Telnet's keepalive is IAC NOP, now once a second.
    std::string got;
    EXPECT_TRUE(wait_for([&] {
        got += server.receive(64, 200);
        return got.find("\xFF\xF1") != std::string::npos;
    }));
    PostMessageW(term, WM_CLOSE, 0, 0);
}

namespace {

// Types into a control of the chooser's process as the keyboard would:
// its text selected, then each character, then Enter for the default button.
void type_and_enter(HWND edit, const std::string& text)
{
    SendMessageA(edit, EM_SETSEL, 0, -1);
    for (char ch : text)
        PostMessageA(edit, WM_CHAR, WPARAM(static_cast<unsigned char>(ch)), 0);
    PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
}

// The edit inside a combo box (through an extended combo box's own
// combo), or the control itself.
HWND edit_of(HWND w)
{
    if (HWND inner = FindWindowExA(w, nullptr, "ComboBox", nullptr))
        w = inner;
    HWND e = FindWindowExA(w, nullptr, "Edit", nullptr);
    return e ? e : w;
}

}  // namespace

// Each chooser opens from its button; Cancel leaves the setting as it
// was, and a choice typed in the chooser lands in the setting (read back
// from a saved session).
TEST(ConfigDialog, FileFontAndColourChoosersChangeTheirSettingOnlyWhenChosen)
{
    RegistryCleanup cleanup{{"chooser test"}};
    Vireo v;
    ASSERT_TRUE(v.start(""));
    HWND dlg = wait_config(v);
    ASSERT_NE(dlg, nullptr);
    auto chooser = [&](const std::string& title) {
        return v.wait_window([&](HWND w) { return class_name(w) == "#32770" && window_text(w) == title; });
    };
    auto cancel = [&](HWND box) {
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return wait_for([&] { return !IsWindow(box); });
    };

    // The log file's Browse button: a save chooser titled for it.
    ASSERT_TRUE(select_panel(dlg, "Log &file name:"));
    HWND log_name = field_after(dlg, "Log &file name:");
    set_text(log_name, "before.log");
    click(child_with_text(dlg, "Bro&wse..."));
    HWND files = chooser("Select session log file name");
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(cancel(files));
    EXPECT_EQ(text_of(log_name), "before.log");
    click(child_with_text(dlg, "Bro&wse..."));
    files = chooser("Select session log file name");
    ASSERT_NE(files, nullptr);
    type_and_enter(edit_of(GetDlgItem(files, 0x47c)), "chosen.log");  // the file name box
    EXPECT_TRUE(wait_for([&] { return !IsWindow(files); }));
    std::string chosen = text_of(log_name);
    EXPECT_TRUE(chosen.size() > 11 && chosen.compare(chosen.size() - 11, 11, "\\chosen.log") == 0) << chosen;

    // The terminal font's Change button: the font chooser, whose size box
    // takes a new point size.
    const char* font_label = "Fo&nt used in the terminal window";
    ASSERT_TRUE(select_panel(dlg, font_label));
    HWND font_text = GetDlgItem(dlg, GetDlgCtrlID(child_with_text(dlg, font_label)) + 1);
    const std::string font_before = text_of(font_text);
    HWND change = GetDlgItem(dlg, GetDlgCtrlID(font_text) + 1);
    click(change);
    HWND fonts = chooser("Font");
    ASSERT_NE(fonts, nullptr);
    ASSERT_TRUE(cancel(fonts));
    EXPECT_EQ(text_of(font_text), font_before);
    click(change);
    fonts = chooser("Font");
    ASSERT_NE(fonts, nullptr);
    // It opens on the setting's size, also when the setting's face is
    // missing here (the face drawn in its place is chosen).
    EXPECT_NE(font_before.find(", 10-point"), std::string::npos) << font_before;
    EXPECT_TRUE(wait_for([&] { return text_of(edit_of(GetDlgItem(fonts, 0x472))) == "10"; }))
        << text_of(edit_of(GetDlgItem(fonts, 0x472))) << " in " << text_of(edit_of(GetDlgItem(fonts, 0x470)));
    type_and_enter(edit_of(GetDlgItem(fonts, 0x472)), "14");  // the size box
    EXPECT_TRUE(wait_for([&] { return !IsWindow(fonts); }));
    EXPECT_NE(text_of(font_text).find(", 14-point"), std::string::npos) << text_of(font_text);

    // The colour list's Modify button: the colour chooser, whose red box
    // takes a new value for the selected colour.
    ASSERT_TRUE(select_panel(dlg, "Select a colo&ur to adjust:"));
    HWND colours = field_after(dlg, "Select a colo&ur to adjust:");
    SendMessageA(colours, LB_SETCURSEL, 0, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(colours), LBN_SELCHANGE), LPARAM(colours));
    HWND red = field_after(dlg, "&Red");
    const std::string red_before = text_of(red);
    ASSERT_FALSE(red_before.empty());
    click(child_with_text(dlg, "&Modify"));
    HWND picker = chooser("Color");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(cancel(picker));
    EXPECT_EQ(text_of(red), red_before);
    click(child_with_text(dlg, "&Modify"));
    picker = chooser("Color");
    ASSERT_NE(picker, nullptr);
    type_and_enter(GetDlgItem(picker, 706), "17");  // the red box
    EXPECT_TRUE(wait_for([&] { return !IsWindow(picker); }));
    EXPECT_EQ(text_of(red), "17");

    // The three choices are in the settings.
    ASSERT_TRUE(select_panel(dlg, "Sav&ed Sessions"));
    set_text(field_after(dlg, "Sav&ed Sessions"), "chooser test");
    SendMessageA(child_with_text(dlg, "Sa&ve"), BM_CLICK, 0, 0);
    RegistrySettingsStore store;
    SessionConfig saved = config_defaults();
    load_settings(store, "chooser test", saved);
    EXPECT_EQ(std::string(filename_text(saved.LogFileName)), chosen);
    EXPECT_EQ(saved.Font.height, 14);
    EXPECT_EQ(saved.Colour[0][0], 17);
    click(GetDlgItem(dlg, IDCANCEL));
    EXPECT_EQ(v.exit_code(), 0);
}
