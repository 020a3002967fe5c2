// A Windows program for the end-to-end tests: opens Change Settings in the
// vireo.exe window with the given title and, on the Tunnels panel, adds a
// local forwarding or removes the first one, then applies. Exits 0 once
// the dialog has gone with the change applied. With "printers" it prints
// the entries of the Terminal panel's printer list, a line each, and
// cancels.
//
//   change-settings.exe TITLE add SOURCE DESTINATION
//   change-settings.exe TITLE remove-first
//   change-settings.exe TITLE printers
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string text_of(HWND w)
{
    char buf[512] = {};
    SendMessageA(w, WM_GETTEXT, sizeof buf, LPARAM(buf));
    return buf;
}

BOOL CALLBACK collect(HWND w, LPARAM lp)
{
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
    return TRUE;
}

std::vector<HWND> visible_children(HWND dlg)
{
    std::vector<HWND> all, direct;
    EnumChildWindows(dlg, collect, reinterpret_cast<LPARAM>(&all));
    for (HWND w : all)
        if (GetParent(w) == dlg && IsWindowVisible(w))
            direct.push_back(w);
    return direct;
}

HWND child_with_text(HWND dlg, const char* text)
{
    for (HWND w : visible_children(dlg))
        if (text_of(w) == text)
            return w;
    return nullptr;
}

// The control made right after the label (its field).
HWND field_after(HWND dlg, const char* label)
{
    HWND l = child_with_text(dlg, label);
    return l ? GetDlgItem(dlg, GetDlgCtrlID(l) + 1) : nullptr;
}

bool wait_for(bool (*cond)(void*), void* arg)
{
    for (int i = 0; i < 500; ++i) {  // 10 s
        if (cond(arg))
            return true;
        Sleep(20);
    }
    return false;
}

HWND find_dialog()
{
    HWND w = FindWindowA("VireoConfigBox", "Vireo Reconfiguration");
    return w && IsWindowVisible(w) ? w : nullptr;
}

int fail(const char* what)
{
    std::fprintf(stderr, "change-settings: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return fail("usage: TITLE add SOURCE DESTINATION | TITLE remove-first | TITLE printers");
    bool add = std::strcmp(argv[2], "add") == 0;
    if (add && argc < 5)
        return fail("add needs a source and a destination");
    HWND term = nullptr;
    for (int i = 0; i < 500 && !term; ++i, Sleep(20))
        term = FindWindowA(nullptr, argv[1]);
    if (!term)
        return fail("no window with that title");
    PostMessageA(term, WM_COMMAND, 0x0050, 0);  // Change Settings
    HWND dlg = nullptr;
    for (int i = 0; i < 500 && !dlg; ++i, Sleep(20))
        dlg = find_dialog();
    if (!dlg)
        return fail("the reconfiguration dialog did not open");
    const bool printers = std::strcmp(argv[2], "printers") == 0;
    const char* label = printers ? "&Printer to send ANSI printer output to:" : "&Source port";
    HWND tree = GetDlgItem(dlg, 1008);
    bool found = false;
    for (HTREEITEM i = HTREEITEM(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); i && !found;
         i = HTREEITEM(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, LPARAM(i)))) {
        SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(i));
        found = child_with_text(dlg, label) != nullptr;
    }
    if (!found)
        return fail(printers ? "no printer list" : "no Tunnels panel");
    if (printers) {
        HWND combo = field_after(dlg, label);
        int n = int(SendMessageA(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; i++) {
            // Asked in UTF-16: under Wine an ANSI request for another
            // process's list text comes back in UTF-16 all the same.
            wchar_t item[256] = {};
            char out[768] = {};
            if (SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0) < 256)
                SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(item));
            WideCharToMultiByte(CP_UTF8, 0, item, -1, out, sizeof out, nullptr, nullptr);
            std::printf("%s\n", out);
        }
        PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        if (!wait_for([](void* d) { return !IsWindow(static_cast<HWND>(d)); }, dlg))
            return fail("the dialog stayed open");
        return n > 0 ? 0 : fail("the printer list is empty");
    }
    if (add) {
        SendMessageA(field_after(dlg, "&Source port"), WM_SETTEXT, 0, LPARAM(argv[3]));
        SendMessageA(field_after(dlg, "Dest&ination"), WM_SETTEXT, 0, LPARAM(argv[4]));
        SendMessageA(child_with_text(dlg, "A&dd"), BM_CLICK, 0, 0);
    } else {
        HWND list = nullptr;
        for (HWND w : visible_children(dlg)) {
            char cls[64] = {};
            GetClassNameA(w, cls, sizeof cls);
            if (std::strcmp(cls, "ListBox") == 0)
                list = w;
        }
        if (!list || SendMessageA(list, LB_GETCOUNT, 0, 0) < 1)
            return fail("no forwarding to remove");
        SendMessageA(list, LB_SETCURSEL, 0, 0);
        SendMessageA(child_with_text(dlg, "&Remove"), BM_CLICK, 0, 0);
    }
    HWND apply = child_with_text(dlg, "&Apply");
    if (!apply)
        return fail("no Apply button");
    PostMessageA(apply, BM_CLICK, 0, 0);
    if (!wait_for([](void* d) { return !IsWindow(static_cast<HWND>(d)); }, dlg))
        return fail("the dialog stayed open");
    return 0;
}
