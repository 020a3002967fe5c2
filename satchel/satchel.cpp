// satchel.exe: the key agent vireo.exe talks to. A window of the agent's
// class and title holds the keys loaded from the files named on the
// command line or added from the window, and answers each copy-data
// request by reading the request from the shared area it names and
// writing the reply there. Requests whose area another user owns are not
// answered.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "satchel/satchel.h"
#include "ssh/agent.h"
#include "ssh/agent_keys.h"
#include "ssh/win32/agent_security.h"
#include "utils/secret.h"

namespace {

// Runs a one-window key agent on a single thread. WinMain loads the key files from the command
// line into g_keys before it creates the window, then pumps messages; window_proc passes button
// presses to the add and remove paths and copy-data messages to answer_request. Key loading
// repeats through a modal passphrase dialog until the file opens, fails for another reason or the
// user cancels. The list box mirrors the store and is rebuilt after changes, because removal goes
// by row number.
constexpr int kListId = 10, kAddId = 11, kRemoveId = 12;

AgentKeyStore g_keys;
// Null until WM_CREATE, and so while the command line's keys are loaded.
HWND g_list = nullptr;

// The first call measures and the second converts. The size includes the terminating zero:
// L"a.vrx" gives 6, and the resize brings the string down to 5. If measuring fails, the result is
// empty.
std::string narrow(const wchar_t* w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? size_t(n) : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Lives on add_key_file's stack. The dialog holds only a pointer to it, which stays valid because
// DialogBoxParamA does not return before the dialog has ended.
struct PassphraseAsk {
    std::string prompt;
    SecretBytes answer;
};

INT_PTR CALLBACK passphrase_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_INITDIALOG: {
        // Only this message carries the pointer, so it is kept with the dialog for the IDOK branch
        // to fetch.
        SetWindowLongPtrA(dlg, DWLP_USER, lp);
        auto* ask = reinterpret_cast<PassphraseAsk*>(lp);
        SetDlgItemTextA(dlg, SATCHEL_PASSPHRASE_PROMPT, ask->prompt.c_str());
        SetForegroundWindow(dlg);
        SetFocus(GetDlgItem(dlg, SATCHEL_PASSPHRASE_EDIT));
        // FALSE tells the dialog manager that the focus has been set already; TRUE would let it
        // move the focus to its own default control.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            auto* ask = reinterpret_cast<PassphraseAsk*>(GetWindowLongPtrA(dlg, DWLP_USER));
            HWND edit = GetDlgItem(dlg, SATCHEL_PASSPHRASE_EDIT);
            int n = GetWindowTextLengthA(edit);
            // One more than the text length, for the zero that GetWindowTextA writes.
            SecretBytes buf(size_t(n) + 1);
            GetWindowTextA(edit, reinterpret_cast<char*>(buf.data()), n + 1);
            // GetWindowTextLengthA may report more than the real length, so the answer is cut at
            // the zero; extra bytes would make a correct passphrase fail.
            ask->answer = SecretBytes(buf.data(), std::strlen(reinterpret_cast<const char*>(buf.data())));
            // Empties the control so that the passphrase does not stay behind as its text.
            SetWindowTextA(edit, "");
            EndDialog(dlg, 1);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dlg, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

void refresh_list()
{
    // Keys from the command line are added before the list exists; WinMain refreshes again once it
    // does.
    if (!g_list)
        return;
    SendMessageA(g_list, LB_RESETCONTENT, 0, 0);
    // In the store's order, which Remove Key counts in.
    for (const AgentIdentity& id : g_keys.identities()) {
        std::string line = id.key_type() + "  " + id.comment;
        SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    // These rows follow the others directly: with two keys above, the first ssh1 key is row 2, and
    // that is the number passed to remove.
    for (const AgentIdentity& id : g_keys.rsa1_identities()) {
        std::string line = "ssh1  " + id.comment;
        SendMessageA(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
}

// Loads a key file, asking for its passphrase while one is needed.
void add_key_file(HWND owner, const std::string& path)
{
    SecretBytes passphrase;
    // The first round tries an empty passphrase, so a file that loads with it brings up no prompt.
    // asked turns true from the second round on, which changes the wording to say that the last
    // answer was wrong.
    for (bool asked = false;; asked = true) {
        // A fresh object for each attempt, so nothing from a failed read carries over; on success
        // its ownership moves to the store.
        auto rsa1 = std::make_unique<RsaKey>();
        KeyFileResult r = agent_read_key_file(
            path, std::string_view(reinterpret_cast<const char*>(passphrase.data()), passphrase.size()), rsa1.get());
        if (r.status == KeyLoadStatus::wrong_passphrase) {
            PassphraseAsk ask;
            std::string label = r.key.comment.empty() ? path : r.key.comment;
            ask.prompt = (asked ? "Wrong passphrase. Passphrase for key \"" : "Passphrase for key \"") + label + "\":";
            // Only OK returns 1. Cancel gives 0 and a dialog that can't be created gives -1; both
            // give up on the file without a message.
            if (DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(SATCHEL_PASSPHRASE_DIALOG), owner,
                                passphrase_proc, reinterpret_cast<LPARAM>(&ask)) != 1)
                return;
            passphrase = std::move(ask.answer);
            continue;
        }
        // Empty means success. The store's add calls can also refuse a key that was read
        // correctly, and their text is shown in the same box as a read error.
        std::optional<std::string> error;
        if (r.status == KeyLoadStatus::ok)
            error = r.key.type == "rsa1" ? g_keys.add_rsa1(std::move(rsa1)) : g_keys.add(r.key);
        else
            error = r.error;
        // Done whether or not the key was added, so that this copy of the private part is dropped
        // before the message box can hold up the function.
        r.key.private_part.clear();
        if (error) {
            std::string text = "Couldn't load private key from " + path + " (" + *error + ")";
            MessageBoxA(owner, text.c_str(), "Satchel Error", MB_OK | MB_ICONERROR);
        }
        refresh_list();
        return;
    }
}

void add_key_from_dialog(HWND owner)
{
    char file[MAX_PATH] = "";
    OPENFILENAMEA of = {};
    of.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    of.hwndOwner = owner;
    // Pairs of label and pattern, each ended by a zero. The list ends with an empty string,
    // supplied by the literal's own terminator after the last written zero.
    of.lpstrFilter = "Private key files (*.vrx)\0*.vrx\0All Files (*.*)\0*\0";
    of.lpstrFile = file;
    of.nMaxFile = sizeof file;
    of.lpstrTitle = "Select Private Key File";
    of.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&of))
        add_key_file(owner, file);
}

// One request: the area's name is the message's data, zero included.
// 1 when a reply was written.
LRESULT answer_request(const COPYDATASTRUCT* cds)
{
    // An empty message must be refused before the last byte is looked at: cbData - 1 would wrap
    // around. The limit of 256 includes the name's zero.
    if (cds->dwData != AGENT_COPYDATA_ID || cds->cbData == 0 || cds->cbData > 256)
        return 0;
    const char* name = static_cast<const char*>(cds->lpData);
    // The final zero is checked before the prefix, so the string calls on the name stop within the
    // message's data.
    if (!name || name[cds->cbData - 1] != '\0' || std::strncmp(name, AGENT_AREA_PREFIX, strlen(AGENT_AREA_PREFIX)))
        return 0;
    // Reading the owner needs READ_CONTROL on the handle.
    HANDLE area = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, name);
    if (!area)
        return 0;
    LRESULT answered = 0;
    // Another user's area: that user's process must not make us sign.
    if (agent_object_is_ours(area)) {
        if (auto* view = static_cast<uint8_t*>(MapViewOfFile(area, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0))) {
            MEMORY_BASIC_INFORMATION mi{};
            // The whole area is mapped without knowing its size, so the size is asked for here; a
            // smaller one could not take the longest reply and is left unanswered.
            if (VirtualQuery(view, &mi, sizeof mi) && mi.RegionSize >= AGENT_AREA_SIZE) {
                // n counts the bytes after the four-byte length field, so n = 1 makes a five-byte
                // request. Comparing with the size less 4 avoids adding to an n that might
                // overflow.
                uint32_t n = agent_length_field(view);
                AgentMessage reply = n <= AGENT_AREA_SIZE - 4
                                         ? g_keys.answer(std::span<const uint8_t>(view, 4 + size_t(n)))
                                         : agent_failure_message();
                // An oversized reply is replaced by the failure message, since a truncated one
                // would contradict its own length field.
                if (reply.size() > AGENT_AREA_SIZE)
                    reply = agent_failure_message();
                std::memcpy(view, reply.data(), reply.size());
                // A failure message counts as a reply too; zero is left for requests where nothing
                // was written.
                answered = 1;
            }
            UnmapViewOfFile(view);
        }
    }
    CloseHandle(area);
    return answered;
}

void layout(HWND wnd)
{
    RECT rc;
    GetClientRect(wnd, &rc);
    int w = rc.right, h = rc.bottom;
    // A client area of 400 by 220 gives a list of 384 by 170, with buttons at x 192 and 296 and y
    // 186. That leaves 8 pixels between the parts and at the edges.
    MoveWindow(g_list, 8, 8, w - 16, h - 50, TRUE);
    MoveWindow(GetDlgItem(wnd, kAddId), w - 208, h - 34, 96, 26, TRUE);
    MoveWindow(GetDlgItem(wnd, kRemoveId), w - 104, h - 34, 96, 26, TRUE);
}

LRESULT CALLBACK window_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE: {
        HINSTANCE inst = reinterpret_cast<CREATESTRUCTA*>(lp)->hInstance;
        // No LBS_SORT: sorted rows would no longer match the store's order, and Remove Key would
        // take out the wrong key. The controls start with no size and get theirs from layout.
        g_list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, 0, 0,
                                 0, 0, wnd, reinterpret_cast<HMENU>(kListId), inst, nullptr);
        CreateWindowA("BUTTON", "&Add Key", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 0, 0, wnd,
                      reinterpret_cast<HMENU>(kAddId), inst, nullptr);
        CreateWindowA("BUTTON", "&Remove Key", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 0, 0, wnd,
                      reinterpret_cast<HMENU>(kRemoveId), inst, nullptr);
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        for (int id : {kListId, kAddId, kRemoveId})
            SendDlgItemMessageA(wnd, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return 0;
    }
    case WM_SIZE:
        layout(wnd);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wp) == kAddId) {
            add_key_from_dialog(wnd);
        } else if (LOWORD(wp) == kRemoveId) {
            LRESULT sel = SendMessageA(g_list, LB_GETCURSEL, 0, 0);
            // LB_ERR means that no row is selected; converted to size_t it would be a huge index.
            if (sel != LB_ERR) {
                g_keys.remove(size_t(sel));
                refresh_list();
            }
        }
        return 0;
    case WM_COPYDATA:
        // The data behind lp is valid only during this message, and the sender waits in
        // SendMessage, so the reply has to be in the area before this returns.
        return answer_request(reinterpret_cast<const COPYDATASTRUCT*>(lp));
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int show)
{
    // One agent per user session: a second start hands nothing over.
    if (FindWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME)) {
        MessageBoxA(nullptr, "Satchel is already running.", "Satchel Error", MB_OK | MB_ICONERROR);
        return 1;
    }
    random_pool_open();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour as a class brush only with 1 added to its index.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = AGENT_WINDOW_NAME;
    RegisterClassA(&wc);
    // Keys first: once the window can be found, it answers with them.
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        // Starts at 1 to skip the program's name. There is no window yet, so the prompts and error
        // boxes have no owner.
        for (int i = 1; i < argc; ++i)
            add_key_file(nullptr, narrow(argv[i]));
        LocalFree(argv);
    }
    // The same string serves as class and title because the FindWindowA check above looks for
    // both.
    HWND wnd = CreateWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             420, 260, nullptr, nullptr, inst, nullptr);
    if (!wnd)
        return 1;
    layout(wnd);
    refresh_list();
    ShowWindow(wnd, show);

    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and -1 on an error; testing for more than zero ends the
    // loop in both cases.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    random_pool_close();
    return 0;
}
