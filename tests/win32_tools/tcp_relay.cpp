// A Windows program for the end-to-end tests: joins its standard input and
// output to a TCP connection, so that vireo.exe under Wine can run a local
// proxy command that is a real Windows program. With -e it first writes
// the file's bytes to its standard error, a hundred at a time with pauses
// between, so that lines arrive in pieces; bytes after the file's last
// line end are held back until the connection is over, so that they end
// the stream unfinished.
//
//   tcp-relay.exe [-e FILE] HOST PORT
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

SOCKET g_socket = INVALID_SOCKET;

// Standard input to the connection; at its end, a half-close.
DWORD WINAPI upstream(void*)
{
    char buf[8192];
    DWORD n;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
        for (DWORD off = 0; off < n;) {
            int sent = send(g_socket, buf + off, int(n - off), 0);
            if (sent <= 0)
                return 1;
            off += DWORD(sent);
        }
    }
    shutdown(g_socket, SD_SEND);
    return 0;
}

void write_errors(const std::string& text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    for (size_t off = 0; off < text.size(); off += 100) {
        DWORD written;
        WriteFile(err, text.data() + off, DWORD(std::min<size_t>(100, text.size() - off)), &written, nullptr);
        Sleep(20);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string errors, unfinished;
    if (argc == 5 && std::strcmp(argv[1], "-e") == 0) {
        std::FILE* f = std::fopen(argv[2], "rb");
        if (!f) {
            std::fprintf(stderr, "tcp-relay: cannot read %s\n", argv[2]);
            return 1;
        }
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            errors.append(buf, n);
        std::fclose(f);
        size_t end = errors.rfind('\n') + 1;  // 0 when there is none
        unfinished = errors.substr(end);
        errors.resize(end);
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: tcp-relay [-e FILE] HOST PORT\n");
        return 2;
    }
    write_errors(errors);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(argv[1], argv[2], &hints, &res) != 0 || !res) {
        std::fprintf(stderr, "tcp-relay: cannot resolve %s\n", argv[1]);
        return 1;
    }
    g_socket = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (g_socket == INVALID_SOCKET || connect(g_socket, res->ai_addr, int(res->ai_addrlen)) != 0) {
        std::fprintf(stderr, "tcp-relay: cannot connect to %s port %s\n", argv[1], argv[2]);
        return 1;
    }
    freeaddrinfo(res);
    CreateThread(nullptr, 0, upstream, nullptr, 0, nullptr);
    char buf[8192];
    int n;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while ((n = recv(g_socket, buf, sizeof buf, 0)) > 0) {
        DWORD written;
        if (!WriteFile(out, buf, DWORD(n), &written, nullptr))
            break;
    }
    write_errors(unfinished);
    return 0;
}
