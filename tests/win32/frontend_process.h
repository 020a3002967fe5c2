// Helpers for tests that run vireo.exe as a whole process: start it, find
// its windows and boxes, hand it a configuration, read its exit code, and
// a listening socket for its sessions. The program is found through
// VIREO_BINARY_DIR.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/session_config.h"
#include "frontend/config_handover.h"

namespace frontend_test {

inline constexpr DWORD WAIT_MS = 15000;

// Waits (bounded) for cond.
inline bool wait_for(const std::function<bool()>& cond, DWORD ms = WAIT_MS)
{
    DWORD t0 = GetTickCount();
    while (!cond()) {
        if (GetTickCount() - t0 > ms)
            return false;
        Sleep(20);
    }
    return true;
}

inline std::wstring vireo_path()
{
    const char* dir = std::getenv("VIREO_BINARY_DIR");
    std::string p = dir ? std::string(dir) + "/vireo.exe" : "vireo.exe";
    return std::wstring(p.begin(), p.end());
}

inline std::string window_text(HWND w)
{
    char buf[512] = {};
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

inline std::string class_name(HWND w)
{
    char buf[128] = {};
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

struct WindowsOf {
    DWORD pid;
    std::vector<HWND> out;
};

inline BOOL CALLBACK collect_window(HWND w, LPARAM lp)
{
    WindowsOf* c = reinterpret_cast<WindowsOf*>(lp);
    DWORD p = 0;
    GetWindowThreadProcessId(w, &p);
    if (p == c->pid && IsWindowVisible(w))
        c->out.push_back(w);
    return TRUE;
}

// Every visible top-level window of a process.
inline std::vector<HWND> process_windows(DWORD pid)
{
    WindowsOf ctx{pid, {}};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&ctx));
    return ctx.out;
}

inline BOOL CALLBACK collect_text(HWND c, LPARAM lp)
{
    std::string* s = reinterpret_cast<std::string*>(lp);
    *s += window_text(c);
    *s += "\n";
    return TRUE;
}

// The texts of a dialog's children (a message box's text is one of them).
inline std::string child_texts(HWND w)
{
    std::string all;
    EnumChildWindows(w, collect_text, reinterpret_cast<LPARAM>(&all));
    return all;
}

template <class T>
inline T proc(HMODULE m, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

class Vireo {
public:
    // Starts vireo.exe with the given arguments; the handle in a hand-over
    // is inherited when inherit is set.
    bool start(const std::string& args, bool inherit = false)
    {
        std::string line = "vireo " + args;
        std::wstring cmd(line.begin(), line.end());
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        std::wstring exe = vireo_path();
        if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &si, &pi_))
            return false;
        CloseHandle(pi_.hThread);
        pi_.hThread = nullptr;
        return true;
    }
    ~Vireo()
    {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(pi_.hProcess, 99);
            CloseHandle(pi_.hProcess);
        }
    }
    DWORD pid() const { return pi_.dwProcessId; }

    // The first window of this process that satisfies pred, or none.
    HWND wait_window(const std::function<bool(HWND)>& pred, DWORD ms = WAIT_MS) const
    {
        DWORD t0 = GetTickCount();
        while (GetTickCount() - t0 < ms) {
            for (HWND w : process_windows(pi_.dwProcessId))
                if (pred(w))
                    return w;
            if (WaitForSingleObject(pi_.hProcess, 50) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }
    HWND wait_box(const std::string& caption) const
    {
        return wait_window([&](HWND w) { return class_name(w) == "#32770" && window_text(w) == caption; });
    }
    HWND wait_terminal() const
    {
        return wait_window([](HWND w) { return class_name(w) == "Vireo"; });
    }
    // Opens the Event Log window from the terminal's menu; the window's list
    // is its control 1001.
    HWND open_event_log(HWND terminal) const
    {
        PostMessageA(terminal, WM_COMMAND, 0x0010, 0);
        return wait_box("Vireo Event Log");
    }
    // Exit code, or -1 when the process does not end in time.
    long exit_code(DWORD ms = WAIT_MS) const
    {
        if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return long(code);
    }

private:
    PROCESS_INFORMATION pi_ = {};
};

// A Raw session to a Listener's port that closes without asking and
// keeps its window when the connection ends; tests add what they look at.
inline SessionConfig raw_session_config(int port)
{
    SessionConfig cfg = config_defaults();
    cfg.HostName = "127.0.0.1";
    cfg.Protocol = PROT_RAW;
    cfg.PortNumber = port;
    cfg.WarnOnClose = 0;
    cfg.CloseOnExit = COE_NEVER;
    return cfg;
}

// A path in the temporary folder, distinct per test process.
inline std::string temp_path(const char* stem)
{
    char dir[MAX_PATH] = {};
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + stem + std::to_string(GetCurrentProcessId()) + ".log";
}

// The whole file, or nothing when it cannot be opened.
inline std::string read_file(const std::string& path)
{
    std::string got;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return got;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        got.append(buf, n);
    std::fclose(f);
    return got;
}

// A configuration handed over the way Duplicate Session does it.
struct Handover {
    HANDLE map = nullptr;
    explicit Handover(const SessionConfig& cfg) { map = config_handover_create(&cfg, sizeof cfg); }
    ~Handover()
    {
        if (map)
            CloseHandle(map);
    }
    std::string argument() const { return config_handover_argument(map); }
};

// A listening TCP socket on 127.0.0.1 for the Raw sessions to connect to
// (the socket library is loaded at run time, as the program does).
class Listener {
public:
    Listener()
    {
        HMODULE ws = LoadLibraryA("ws2_32.dll");
        if (!ws)
            return;
        auto startup = proc<int(WSAAPI*)(WORD, LPWSADATA)>(ws, "WSAStartup");
        auto sock = proc<SOCKET(WSAAPI*)(int, int, int)>(ws, "socket");
        auto bind_ = proc<int(WSAAPI*)(SOCKET, const sockaddr*, int)>(ws, "bind");
        auto listen_ = proc<int(WSAAPI*)(SOCKET, int)>(ws, "listen");
        auto name = proc<int(WSAAPI*)(SOCKET, sockaddr*, int*)>(ws, "getsockname");
        close_ = proc<int(WSAAPI*)(SOCKET)>(ws, "closesocket");
        accept_ = proc<SOCKET(WSAAPI*)(SOCKET, sockaddr*, int*)>(ws, "accept");
        send_ = proc<int(WSAAPI*)(SOCKET, const char*, int, int)>(ws, "send");
        recv_ = proc<int(WSAAPI*)(SOCKET, char*, int, int)>(ws, "recv");
        select_ = proc<int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*)>(ws, "select");
        WSADATA data;
        if (!startup || startup(MAKEWORD(2, 2), &data) != 0)
            return;
        s_ = sock(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl_(0x7F000001);
        a.sin_port = 0;
        int len = sizeof a;
        if (s_ == INVALID_SOCKET || bind_(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen_(s_, 8) != 0 ||
            name(s_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = (reinterpret_cast<unsigned char*>(&a.sin_port)[0] << 8) |
                reinterpret_cast<unsigned char*>(&a.sin_port)[1];
    }
    ~Listener()
    {
        for (SOCKET c : accepted_)
            close_(c);
        if (s_ != INVALID_SOCKET && close_)
            close_(s_);
    }
    int port() const { return port_; }

    // Accepts one connection within ms; false when none came.
    bool accept_one(int ms)
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s_, &set);
        timeval tv = {ms / 1000, (ms % 1000) * 1000};
        if (select_(0, &set, nullptr, nullptr, &tv) != 1)
            return false;
        SOCKET c = accept_(s_, nullptr, nullptr);
        if (c == INVALID_SOCKET)
            return false;
        accepted_.push_back(c);
        return true;
    }

    // Closes the accepted connections (an orderly end for the client).
    void close_accepted()
    {
        for (SOCKET c : accepted_)
            close_(c);
        accepted_.clear();
    }

    // Sends to the last accepted connection.
    bool send_text(const std::string& text)
    {
        return !accepted_.empty() && send_(accepted_.back(), text.data(), int(text.size()), 0) == int(text.size());
    }

    // Reads from the last accepted connection until `want` bytes came or ms
    // passed.
    std::string receive(size_t want, int ms)
    {
        std::string got;
        DWORD t0 = GetTickCount();
        while (!accepted_.empty() && got.size() < want && int(GetTickCount() - t0) < ms) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(accepted_.back(), &set);
            timeval tv = {0, 50000};
            if (select_(0, &set, nullptr, nullptr, &tv) != 1)
                continue;
            char buf[256];
            int n = recv_(accepted_.back(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }

private:
    static u_long htonl_(u_long v)
    {
        return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
    }
    SOCKET s_ = INVALID_SOCKET;
    int port_ = 0;
    std::vector<SOCKET> accepted_;
    int(WSAAPI* close_)(SOCKET) = nullptr;
    SOCKET(WSAAPI* accept_)(SOCKET, sockaddr*, int*) = nullptr;
    int(WSAAPI* send_)(SOCKET, const char*, int, int) = nullptr;
    int(WSAAPI* recv_)(SOCKET, char*, int, int) = nullptr;
    int(WSAAPI* select_)(int, fd_set*, fd_set*, fd_set*, const timeval*) = nullptr;
};

// Starts v on cfg, handed over as Duplicate Session does, and waits for
// its terminal window and its connection to server: the window, or null
// when either does not come.
inline HWND start_connected(Vireo& v, const SessionConfig& cfg, Listener& server)
{
    Handover h(cfg);
    if (!v.start(h.argument(), true))
        return nullptr;
    HWND term = v.wait_terminal();
    return term && server.accept_one(int(WAIT_MS)) ? term : nullptr;
}

inline SIZE client_size(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    return {r.right - r.left, r.bottom - r.top};
}

inline void dismiss(HWND box, int button) { PostMessageW(box, WM_COMMAND, WPARAM(button), 0); }

}  // namespace frontend_test
