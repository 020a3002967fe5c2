// The configuration dialog (before a session and, reduced, during one),
// the About and licence boxes, and help.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "frontend/config_dialog.h"
#include "frontend/dialog_controls.h"
#include "frontend/frontend.h"

namespace {

constexpr int TREE_LABEL_ID = 1007;
constexpr int TREE_ID = 1008;
constexpr int BUTTONS_FIRST_ID = 1009;
// Button ids run from 1009 and panel ids from 1041, which leaves 32 ids for the buttons. Beyond
// that the ranges overlap, and by_id would find the button area first.
constexpr int PANEL_FIRST_ID = 1041;
constexpr const char* CONFIG_CLASS = "VireoConfigBox";

// Everything one open dialog needs, living on run_dialog's stack. The Win32Dialog keeps pointers
// to controls in the tree, so tree is declared before dlg and is destroyed after it.
struct ConfigRun {
    PanelTree tree;
    std::unique_ptr<Win32Dialog> dlg;
    HWND treeview = nullptr;
    std::vector<std::string> paths;  // item data: index into this
    // Set at the end of WM_INITDIALOG. Until then config_proc passes nothing to dispatch, so
    // notifications from controls still being built do not reach their handlers.
    bool ready = false;
};

// The dialog whose messages config_proc serves. It is set before the window exists, because
// messages arrive during creation, and a nested run restores the outer one.
ConfigRun* current_run = nullptr;

// Replaces area 1 with the groups filed under exactly this path, then has the handlers fill their
// controls. Redrawing is off meanwhile, so the panel appears in one step; the final InvalidateRect
// paints what changed while it was off.
void show_panel(ConfigRun& run, const std::string& path)
{
    Win32Dialog& dlg = *run.dlg;
    SendMessageA(dlg.window, WM_SETREDRAW, FALSE, 0);
    dlg.clear_area(1);
    std::vector<const ControlGroup*> groups;
    for (const auto& g : run.tree.groups())
        if (g->path == path)
            groups.push_back(g.get());
    dlg.layout_area(1, groups, 100, 3, 13, PANEL_FIRST_ID);
    dlg.refresh(nullptr);
    SendMessageA(dlg.window, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(dlg.window, nullptr, TRUE);
}

// Builds the tree from the order of the groups. Consecutive groups with one path share an item, so
// the groups of a path must stand together or the path appears twice. Groups with an empty path
// are the dialog's buttons and get no item.
void fill_tree_view(ConfigRun& run)
{
    // The latest item at each depth; a new item at depth 2 hangs under recent[1].
    HTREEITEM recent[8] = {};
    std::string previous;
    HTREEITEM first = nullptr;
    for (const auto& g : run.tree.groups()) {
        if (g->path.empty() || g->path == previous)
            continue;
        int depth = previous.empty() ? 0 : path_common_depth(g->path, previous);
        previous = g->path;
        if (depth > 3)
            depth = 3;
        // Only the last part is shown: "Window/Colours" gives Colours.
        size_t slash = g->path.rfind('/');
        std::string text = slash == std::string::npos ? g->path : g->path.substr(slash + 1);
        run.paths.push_back(g->path);
        TVINSERTSTRUCTA ins = {};
        ins.hParent = depth > 0 ? recent[depth - 1] : TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        ins.item.pszText = text.data();
        // An index stays good when the vector grows, which a pointer to the string might not.
        ins.item.lParam = LPARAM(run.paths.size() - 1);
        HTREEITEM item = HTREEITEM(SendMessageA(run.treeview, TVM_INSERTITEMA, 0, LPARAM(&ins)));
        if (depth > 0)
            SendMessageA(run.treeview, TVM_EXPAND, TVE_EXPAND, LPARAM(ins.hParent));
        recent[depth] = item;
        // Deeper entries belong to an earlier branch and must not become parents of what follows.
        for (int d = depth + 1; d < 8; ++d)
            recent[d] = nullptr;
        if (!first)
            first = item;
    }
    // Selecting the first item sends TVN_SELCHANGED, and config_proc answers by laying out the
    // first panel.
    if (first)
        SendMessageA(run.treeview, TVM_SELECTITEM, TVGN_CARET, LPARAM(first));
}

void centre_on_desktop(HWND w)
{
    RECT d, r;
    GetWindowRect(GetDesktopWindow(), &d);
    GetWindowRect(w, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    // On a desktop 1920 wide, a window of 500 goes to (0 + 1920 - 500) / 2 = 710. SWP_NOSIZE makes
    // the zero width and height ignored.
    SetWindowPos(w, nullptr, (d.left + d.right - width) / 2, (d.top + d.bottom - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

// Dialog procedure of the configuration window. It handles the window's own affairs (building,
// tree selection, help, closing) and leaves the controls' messages to Win32Dialog::dispatch.
// Closing only marks the dialog as finished; run_dialog destroys the window.
INT_PTR CALLBACK config_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    ConfigRun* run = current_run;
    if (!run)
        return FALSE;
    Win32Dialog& dlg = *run->dlg;
    switch (msg) {
    case WM_INITDIALOG: {
        dlg.window = hwnd;
        std::vector<const ControlGroup*> buttons;
        for (const auto& g : run->tree.groups())
            if (g->path.empty())
                buttons.push_back(g.get());
        // Area 0 holds the groups without a path and stays for the dialog's life; area 1 changes
        // with the tree selection.
        dlg.layout_area(0, buttons, 3, 3, 335, BUTTONS_FIRST_ID);
        if (frontend_help_file_present())
            SetWindowLongPtrA(hwnd, GWL_EXSTYLE, GetWindowLongPtrA(hwnd, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
        SendMessageA(hwnd, WM_SETICON, ICON_BIG,
                     LPARAM(LoadIconA(frontend_state().instance, MAKEINTRESOURCEA(ICON_RESOURCE))));
        centre_on_desktop(hwnd);
        HFONT font = HFONT(SendMessageA(hwnd, WM_GETFONT, 0, 0));
        RECT r = {3, 3, 3 + 95, 3 + 10};
        MapDialogRect(hwnd, &r);
        HWND label = CreateWindowExA(0, "STATIC", "Cate&gory:", WS_CHILD | WS_VISIBLE | SS_LEFT, r.left, r.top,
                                     r.right - r.left, r.bottom - r.top, hwnd, HMENU(INT_PTR(TREE_LABEL_ID)),
                                     frontend_state().instance, nullptr);
        SendMessageA(label, WM_SETFONT, WPARAM(font), TRUE);
        r = {3, 13, 3 + 95, 13 + 318};
        MapDialogRect(hwnd, &r);
        run->treeview = CreateWindowExA(WS_EX_CLIENTEDGE, WC_TREEVIEWA, "",
                                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS |
                                            TVS_LINESATROOT | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS,
                                        r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd,
                                        HMENU(INT_PTR(TREE_ID)), frontend_state().instance, nullptr);
        SendMessageA(run->treeview, WM_SETFONT, WPARAM(font), TRUE);
        fill_tree_view(*run);
        // The panel of area 1 already exists here, because fill_tree_view's selection has made it.
        if (const DialogControl* c = dlg.first_control(1))
            dlg.focus(*c);
        run->ready = true;
        return FALSE;  // the focus was set here
    }
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lparam);
        if (hdr->idFrom == TREE_ID && hdr->code == TVN_SELCHANGEDA) {
            auto* tv = reinterpret_cast<NMTREEVIEWA*>(lparam);
            size_t i = size_t(tv->itemNew.lParam);
            if (i < run->paths.size())
                show_panel(*run, run->paths[i]);
            // Takes the focus back to the tree, so that the arrow keys go on moving through the
            // panels.
            SetFocus(run->treeview);
        }
        return FALSE;
    }
    case WM_HELP: {
        auto* hi = reinterpret_cast<HELPINFO*>(lparam);
        if (!dlg.context_help(hi->iCtrlId))
            MessageBeep(0);
        return TRUE;
    }
    case WM_CLOSE:
        frontend_close_help();
        dlg.finish(0);
        return TRUE;
    case WM_SIZE:
        if (wparam == SIZE_MAXIMIZED)
            ShowWindow(hwnd, SW_RESTORE);
        return FALSE;
    case WM_LBUTTONUP:
        // Ends the capture that dispatch sets on a double click; run_dialog waits for this before
        // it closes.
        ReleaseCapture();
        return FALSE;
    default:
        if (!run->ready)
            return FALSE;
        LRESULT reply = 0;
        if (dlg.dispatch(msg, wparam, lparam, &reply)) {
            // A dialog procedure's return value only says that the message was handled; the answer
            // itself, such as a drag list's cursor, goes through DWLP_MSGRESULT.
            SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, reply);
            return TRUE;
        }
        return FALSE;
    }
}

bool register_class()
{
    static bool done = false;
    if (done)
        return true;
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
    wc.lpfnWndProc = DefDlgProcA;
    // DefDlgProcA keeps its own data in the extra bytes, so there must be at least DLGWINDOWEXTRA
    // of them.
    wc.cbWndExtra = DLGWINDOWEXTRA + 8;
    wc.hInstance = frontend_state().instance;
    wc.hIcon = LoadIconA(frontend_state().instance, MAKEINTRESOURCEA(ICON_RESOURCE));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    wc.lpszClassName = CONFIG_CLASS;
    done = RegisterClassA(&wc) != 0;
    return done;
}

// Runs one dialog with its own message loop and returns 1 if it was finished with a non-zero
// result, otherwise 0. The handlers edit the configuration as the user goes along, so a cancelled
// run does not undo their changes by itself.
int run_dialog(SessionConfig& cfg, bool midsession, int protocol, int ssh_version, const char* title)
{
    ConfigRun run;
    PanelEnvironment env;
    env.store = settings_store();
    env.help_available = frontend_help_file_present();
    env.printers = frontend_printer_names();
    // The callbacks are built before the window exists, so they share this cell, which is filled
    // once CreateDialogParamA returns. Neither may run after it is deleted.
    HWND* self = new HWND(nullptr);
    env.show_about = [self] { frontend_show_about_box(*self); };
    env.show_help = [self] { frontend_open_help(*self, {}); };
    build_full_panels(run.tree, midsession, protocol, ssh_version, env);
    run.dlg = std::make_unique<Win32Dialog>(cfg, frontend_caption("%s Error"));
    register_class();
    ConfigRun* outer = current_run;
    current_run = &run;
    HWND hwnd = CreateDialogParamA(frontend_state().instance, MAKEINTRESOURCEA(CONFIG_DIALOG_RESOURCE), nullptr,
                                   config_proc, 0);
    int result = 0;
    if (hwnd) {
        *self = hwnd;
        SetWindowTextA(hwnd, frontend_caption(title).c_str());
        ShowWindow(hwnd, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd);
        MSG msg;
        BOOL got;
        bool quit = false;
        while (!run.dlg->ended && (got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
            if (got == -1)
                break;
            // F1 asks for the help of the focused control.
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1 && IsChild(hwnd, msg.hwnd)) {
                HWND child = msg.hwnd;  // a combo box's edit part answers for the combo
                while (GetParent(child) && GetParent(child) != hwnd)
                    child = GetParent(child);
                if (!run.dlg->context_help(GetDlgCtrlID(child)))
                    MessageBeep(0);
                continue;
            }
            if (!IsDialogMessageA(hwnd, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // A double click ends the dialog only when the button is up.
            while (run.dlg->ended && GetCapture() == hwnd) {
                if (GetMessageA(&msg, nullptr, 0, 0) <= 0)
                    break;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        // WM_QUIT was meant for the whole program: it is posted again for the outer loop, and the
        // dialog counts as cancelled.
        if (!run.dlg->ended && got == 0) {
            quit = true;
            PostQuitMessage(int(msg.wParam));
        }
        (void)quit;
        result = run.dlg->ended && run.dlg->result ? 1 : 0;
        DestroyWindow(hwnd);
    }
    current_run = outer;
    delete self;
    return result;
}

// About and licence ----------------------------------------------------------

const char* const LICENCE_LINES[] = {
    "Copyright (c) 2026 the Vireo developers.",
    "",
    "Permission is hereby granted, free of charge, to any person",
    "obtaining a copy of this software and associated documentation",
    "files (the \"Software\"), to deal in the Software without",
    "restriction, including without limitation the rights to use,",
    "copy, modify, merge, publish, distribute, sublicense, and/or",
    "sell copies of the Software, and to permit persons to whom the",
    "Software is furnished to do so, subject to the following",
    "conditions:",
    "",
    "The above copyright notice and this permission notice shall be",
    "included in all copies or substantial portions of the Software.",
    "",
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND,",
    "EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES",
    "OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND",
    "NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT",
    "HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY,",
    "WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING",
    "FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR",
    "OTHER DEALINGS IN THE SOFTWARE.",
    "",
    "",
};

INT_PTR CALLBACK licence_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextA(hwnd, frontend_caption("%s Licence").c_str());
        // Line i goes to control 1000 + i, that is 1000 to 1023, so the array must keep 24
        // entries.
        for (int i = 0; i < 24; ++i)
            SetDlgItemTextA(hwnd, 1000 + i, LICENCE_LINES[i]);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)
            EndDialog(hwnd, 1);
        return TRUE;
    case WM_CLOSE:
        EndDialog(hwnd, 1);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK about_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowTextA(hwnd, frontend_caption("About %s").c_str());
        SetDlgItemTextA(hwnd, 1002, APP_NAME);
        SetDlgItemTextA(hwnd, 1003, "Release " VIREO_VERSION "\nBuilt " __DATE__);
        SetDlgItemTextA(hwnd, 1004, "A network terminal client for SSH, Telnet, Rlogin,");
        SetDlgItemTextA(hwnd, 1007, "raw connections and serial lines.");
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
        case IDCANCEL:
            EndDialog(hwnd, 1);
            return TRUE;
        case 1005:
            EnableWindow(hwnd, FALSE);
            DialogBoxParamA(frontend_state().instance, MAKEINTRESOURCEA(LICENCE_DIALOG_RESOURCE), hwnd, licence_proc,
                            0);
            EnableWindow(hwnd, TRUE);
            SetActiveWindow(hwnd);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(hwnd, 1);
        return TRUE;
    }
    return FALSE;
}

// The help file is looked for beside the program: C:\Vireo\vireo.exe gives C:\Vireo\vireo.chm.
// Without a slash in the module path the bare name remains.
std::string help_file_path()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p = path;
    size_t slash = p.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + "vireo.chm";
}

using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
constexpr UINT HELP_DISPLAY_TOPIC = 0x0000, HELP_CLOSE_ALL = 0x0012;

// Loads the HTML Help control on first use and keeps the result, including a failure, for the
// process. Callers must be ready for null.
HtmlHelpFn html_help()
{
    static HtmlHelpFn fn = [] {
        HMODULE m = LoadLibraryA("hhctrl.ocx");
        return m ? reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(m, "HtmlHelpA"))) : nullptr;
    }();
    return fn;
}

bool help_open = false;

}  // namespace

int run_config_dialog(SessionConfig& cfg) { return run_dialog(cfg, false, 0, 0, "%s Configuration"); }

int run_reconfig_dialog(SessionConfig& cfg, int protocol, int ssh_version)
{
    // The dialog edits cfg in place, so a copy is kept and put back on cancel; run_config_dialog
    // has no such step.
    SessionConfig saved = cfg;
    int r = run_dialog(cfg, true, protocol, ssh_version, "%s Reconfiguration");
    if (!r)
        cfg = saved;
    return r;
}

void frontend_show_about_box(HWND owner)
{
    if (owner)
        EnableWindow(owner, FALSE);
    DialogBoxParamA(frontend_state().instance, MAKEINTRESOURCEA(ABOUT_DIALOG_RESOURCE), owner, about_proc, 0);
    if (owner) {
        EnableWindow(owner, TRUE);
        SetActiveWindow(owner);
    }
}

bool frontend_help_file_present() { return GetFileAttributesA(help_file_path().c_str()) != INVALID_FILE_ATTRIBUTES; }

// The part of the topic after the first colon names the page: "ssh:auth" opens
// vireo.chm::/auth.html. An empty topic, or one without a colon, opens index.html. Without the
// help control or the help file nothing happens.
void frontend_open_help(HWND owner, const std::string& topic)
{
    HtmlHelpFn fn = html_help();
    if (!fn || !frontend_help_file_present())
        return;
    std::string target = help_file_path();
    size_t colon = topic.find(':');
    target += "::/" + (colon == std::string::npos ? std::string("index") : topic.substr(colon + 1)) + ".html";
    fn(owner ? owner : GetDesktopWindow(), target.c_str(), HELP_DISPLAY_TOPIC, 0);
    help_open = true;
}

void frontend_close_help()
{
    if (HtmlHelpFn fn = html_help(); fn && help_open)
        fn(nullptr, nullptr, HELP_CLOSE_ALL, 0);
    help_open = false;
}
