// A Windows program for the end-to-end tests: joins its standard input and
// output to a TCP connection, so that vireo.exe under Wine can run a local
// proxy command that is a real Windows program.
//
//   tcp-relay.exe HOST PORT
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tcp-relay HOST PORT\n");
        return 2;
    }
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
    return 0;
}
