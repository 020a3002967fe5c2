// The local proxy command on Windows: the command runs as a process whose
// standard input and output are pipes, read and written through the handle
// threads; its standard error is not redirected.
#include <windows.h>

#include "net/proxy.h"
#include "net/win32/handle_io.h"

namespace {

class CommandSocket final : public NetSocket {
public:
    CommandSocket(SocketOwner* o, HANDLE to_command, HANDLE from_command) : owner(o), in(to_command), out(from_command)
    {
        writer = handle_writer_create(in, on_sent_cb, this, 0);
        reader = handle_reader_create(out, on_data_cb, this, 0);
    }
    ~CommandSocket() override
    {
        end_input();
        handle_release(reader);
        CloseHandle(out);
    }

    SocketOwner* swap_owner(SocketOwner* o) override
    {
        SocketOwner* old = owner;
        if (o)
            owner = o;
        return old;
    }
    size_t write(const char* data, size_t len) override { return writer ? handle_writer_send(writer, data, len) : 0; }
    size_t write_urgent(const char* data, size_t len) override { return write(data, len); }
    void flush() override {}
    // The command's input ends once what is queued has gone.
    void write_eof() override
    {
        eof_pending = true;
        if (writer && handle_writer_backlog(writer) == 0)
            end_input();
    }
    void set_owner_data(void* d) override { owner_data = d; }
    void* get_owner_data() override { return owner_data; }
    void pause_reading(int) override {}
    const char* error_text() override { return nullptr; }

private:
    static size_t on_data_cb(void* self, const char* data, long len)
    {
        auto* s = static_cast<CommandSocket*>(self);
        if (len > 0)
        {
            // The owner may close the socket in this call; reading goes on
            // unless it did (the handle layer knows).
            s->owner->on_receive(URGENT_NONE, data, size_t(len));
            return 0;
        }
        s->owner->on_closing(len == 0 ? nullptr : "Read error from local proxy command", 0, 0);
        return 0;
    }
    static void on_sent_cb(void* self, long backlog)
    {
        auto* s = static_cast<CommandSocket*>(self);
        if (backlog < 0) {
            s->owner->on_closing("Write error to local proxy command", 0, 0);
            return;
        }
        if (backlog == 0 && s->eof_pending)
            s->end_input();
        s->owner->on_sent(size_t(backlog));
    }
    void end_input()
    {
        if (!writer)
            return;
        handle_release(writer);
        writer = nullptr;
        CloseHandle(in);
    }

    SocketOwner* owner;
    void* owner_data = nullptr;
    HANDLE in, out;
    HandleIo* writer = nullptr;
    HandleIo* reader = nullptr;
    bool eof_pending = false;
};

}  // namespace

NetSocketPtr command_connect(const NetAddress* destination, int port, SocketOwner* owner, const SessionConfig& config)
{
    SecretBytes line = proxy_command_line(destination, port, config, ExpandOptions::Quote::windows_argument, owner);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child, &inherit, 0))
        return proxy_error_socket(owner, config, "Unable to create pipes for proxy command");
    if (!CreatePipe(&from_child, &child_out, &inherit, 0)) {
        CloseHandle(child_in);
        CloseHandle(to_child);
        return proxy_error_socket(owner, config, "Unable to create pipes for proxy command");
    }
    SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    line.push_back(0);
    BOOL started = CreateProcessA(nullptr, reinterpret_cast<char*>(line.data()), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!started) {
        CloseHandle(to_child);
        CloseHandle(from_child);
        return proxy_error_socket(owner, config, "Unable to start proxy command");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::make_unique<CommandSocket>(owner, to_child, from_child);
}
