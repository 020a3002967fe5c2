// The local proxy command on Windows: the command runs as a process whose
// standard input and output are pipes, read and written through the handle
// threads; its standard error is a third pipe, read the same way a line at
// a time into the Event Log.
#include <windows.h>

#include <list>

#include "net/command_errors.h"
#include "net/proxy.h"
#include "net/win32/handle_io.h"

namespace {

// Reads one command's standard error until the command closes it; it may
// outlive the connection (a command may still say why it stopped).
struct ErrorReader {
    HANDLE pipe = nullptr;
    HandleIo* reader = nullptr;
    CommandErrorLines lines;
    std::list<ErrorReader>::iterator self;
};

std::list<ErrorReader>& error_readers()
{
    static std::list<ErrorReader> r;
    return r;
}

size_t on_error_text(void* owner, const char* data, long len)
{
    auto* r = static_cast<ErrorReader*>(owner);
    if (len > 0) {
        r->lines.feed(data, size_t(len));
        return 0;
    }
    r->lines.finish();
    handle_release(r->reader);  // goes once this call has returned
    CloseHandle(r->pipe);
    error_readers().erase(r->self);
    return 0;
}

void read_errors(HANDLE pipe)
{
    ErrorReader& r = error_readers().emplace_back();
    r.self = std::prev(error_readers().end());
    r.pipe = pipe;
    r.reader = handle_reader_create(pipe, on_error_text, &r, 0);
}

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
    // The child's ends and ours: standard input, output and error.
    HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
    HANDLE errors_from_child = nullptr, child_errors = nullptr;
    auto close_all = [&] {
        for (HANDLE h : {child_in, to_child, from_child, child_out, errors_from_child, child_errors})
            if (h)
                CloseHandle(h);
    };
    if (!CreatePipe(&child_in, &to_child, &inherit, 0) || !CreatePipe(&from_child, &child_out, &inherit, 0) ||
        !CreatePipe(&errors_from_child, &child_errors, &inherit, 0)) {
        close_all();
        return proxy_error_socket(owner, config, "Unable to create pipes for proxy command");
    }
    SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errors_from_child, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = child_errors;
    PROCESS_INFORMATION pi{};
    line.push_back(0);
    BOOL started = CreateProcessA(nullptr, reinterpret_cast<char*>(line.data()), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
    CloseHandle(child_in);
    CloseHandle(child_out);
    CloseHandle(child_errors);
    if (!started) {
        CloseHandle(to_child);
        CloseHandle(from_child);
        CloseHandle(errors_from_child);
        return proxy_error_socket(owner, config, "Unable to start proxy command");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    read_errors(errors_from_child);
    return std::make_unique<CommandSocket>(owner, to_child, from_child);
}
