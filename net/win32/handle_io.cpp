#include "net/win32/handle_io.h"

#include <map>

#include "utils/byte_queue.h"

struct HandleIo {
    bool reader = false;
    HANDLE handle = nullptr;
    HANDLE to_main = nullptr, from_main = nullptr, thread = nullptr;
    bool busy = false, finish = false, defunct = false, moribund = false;
    bool in_callback = false;
    int flags = 0;
    void* owner = nullptr;
    // Reader.
    HandleDataFn on_data = nullptr;
    char buffer[4096];
    DWORD count = 0;
    bool ok = false;
    // Writer.
    HandleSentFn on_sent = nullptr;
    ByteQueue queue;
    const void* block = nullptr;
    DWORD block_len = 0;
};

namespace {

std::map<HANDLE, HandleIo*>& registry()
{
    static std::map<HANDLE, HandleIo*> r;
    return r;
}

// One read or write, overlapped when the handle needs it.
bool transfer(HandleIo* io, void* data, DWORD len, DWORD* done, HANDLE event)
{
    *done = 0;
    if (!(io->flags & HANDLE_OVERLAPPED))
        return io->reader ? ReadFile(io->handle, data, len, done, nullptr) != 0
                          : WriteFile(io->handle, data, len, done, nullptr) != 0;
    OVERLAPPED ov{};
    ov.hEvent = event;
    BOOL r = io->reader ? ReadFile(io->handle, data, len, done, &ov) : WriteFile(io->handle, data, len, done, &ov);
    if (!r && GetLastError() == ERROR_IO_PENDING)
        r = GetOverlappedResult(io->handle, &ov, done, TRUE);
    return r != 0;
}

DWORD WINAPI reader_thread(void* param)
{
    auto* io = static_cast<HandleIo*>(param);
    HANDLE event = (io->flags & HANDLE_OVERLAPPED) ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    const DWORD size = (io->flags & HANDLE_UNBUFFERED) ? 1 : sizeof io->buffer;
    for (;;) {
        DWORD n;
        bool ok = transfer(io, io->buffer, size, &n, event);
        // A pipe says that its writer has gone with an error: that is the
        // end of its data, not a failure. A line that ignores end of file
        // (a serial port) has been lost when it says so.
        if (!ok && io->reader && !(io->flags & HANDLE_IGNORE_EOF) && GetLastError() == ERROR_BROKEN_PIPE)
            ok = true;
        if (!ok)
            n = 0;
        if (ok && n == 0 && (io->flags & HANDLE_IGNORE_EOF))
            continue;
        io->count = n;
        io->ok = ok;
        SetEvent(io->to_main);
        if (n == 0)
            break;
        WaitForSingleObject(io->from_main, INFINITE);
        if (io->finish) {
            SetEvent(io->to_main);
            break;
        }
    }
    if (event)
        CloseHandle(event);
    return 0;
}

DWORD WINAPI writer_thread(void* param)
{
    auto* io = static_cast<HandleIo*>(param);
    for (;;) {
        WaitForSingleObject(io->from_main, INFINITE);
        if (io->finish) {
            SetEvent(io->to_main);
            break;
        }
        DWORD n;
        io->ok = transfer(io, const_cast<void*>(io->block), io->block_len, &n, nullptr);
        io->count = n;
        SetEvent(io->to_main);
        if (!io->ok)
            break;
    }
    return 0;
}

HandleIo* create(bool reader, HANDLE handle, void* owner, int flags)
{
    auto* io = new HandleIo;
    io->reader = reader;
    io->handle = handle;
    io->owner = owner;
    io->flags = flags;
    io->to_main = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    io->from_main = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    registry()[io->to_main] = io;
    // A reader's first read starts with its thread.
    io->busy = reader;
    io->thread = CreateThread(nullptr, 0, reader ? reader_thread : writer_thread, io, 0, nullptr);
    return io;
}

void destroy(HandleIo* io)
{
    registry().erase(io->to_main);
    if (io->thread) {
        WaitForSingleObject(io->thread, INFINITE);  // it has signalled its last
        CloseHandle(io->thread);
    }
    CloseHandle(io->to_main);
    CloseHandle(io->from_main);
    delete io;
}

// The worker leaves its loop; the object goes when it has said so. A
// worker that has already ended (end of file, a failed write) has nothing
// more to say: the object goes at once.
void stop(HandleIo* io)
{
    if (io->defunct) {
        destroy(io);
        return;
    }
    io->finish = true;
    io->busy = true;
    SetEvent(io->from_main);
}

void start_write(HandleIo* io)
{
    if (io->busy || io->defunct || byte_queue_size(&io->queue) == 0)
        return;
    size_t len;
    byte_queue_prefix(&io->queue, &io->block, &len);
    io->block_len = DWORD(len > 0x10000000 ? 0x10000000 : len);
    io->busy = true;
    SetEvent(io->from_main);
}

}  // namespace

HandleIo* handle_reader_create(HANDLE handle, HandleDataFn on_data, void* owner, int flags)
{
    HandleIo* io = create(true, handle, owner, flags);
    io->on_data = on_data;
    return io;
}

HandleIo* handle_writer_create(HANDLE handle, HandleSentFn on_sent, void* owner, int flags)
{
    HandleIo* io = create(false, handle, owner, flags);
    io->on_sent = on_sent;
    return io;
}

size_t handle_writer_send(HandleIo* io, const void* data, size_t len)
{
    byte_queue_add(&io->queue, data, len);
    start_write(io);
    return byte_queue_size(&io->queue);
}

size_t handle_writer_backlog(const HandleIo* io) { return byte_queue_size(&io->queue); }

void handle_reader_resume(HandleIo* io, size_t backlog)
{
    if (io->defunct || io->busy || io->moribund || backlog > 32767)
        return;
    io->busy = true;
    SetEvent(io->from_main);
}

void handle_release(HandleIo* io)
{
    if (!io || io->moribund)
        return;
    io->moribund = true;
    // Busy: the operation under way ends first (handle_signalled); inside
    // this object's own callback: when the callback returns.
    if (!io->busy && !io->in_callback)
        stop(io);
}

std::vector<HANDLE> handle_wait_events()
{
    std::vector<HANDLE> events;
    for (const auto& [event, io] : registry())
        if (io->busy)
            events.push_back(event);
    return events;
}

void handle_signalled(HANDLE event)
{
    auto it = registry().find(event);
    if (it == registry().end())
        return;
    HandleIo* io = it->second;
    if (io->moribund) {
        if (io->finish) {
            destroy(io);
        } else {
            // The operation that was under way has ended (its worker may
            // have ended with it).
            io->busy = false;
            if (io->reader ? io->count == 0 : !io->ok)
                io->defunct = true;
            stop(io);
        }
        return;
    }
    io->busy = false;
    io->in_callback = true;
    if (!io->reader) {
        if (io->ok) {
            byte_queue_consume(&io->queue, io->count);
            io->on_sent(io->owner, long(byte_queue_size(&io->queue)));
            if (!io->moribund)
                start_write(io);
        } else {
            io->defunct = true;
            io->on_sent(io->owner, -1);
        }
    } else if (io->count > 0) {
        size_t backlog = io->on_data(io->owner, io->buffer, long(io->count));
        if (!io->moribund)
            handle_reader_resume(io, backlog);
    } else {
        io->defunct = true;
        io->on_data(io->owner, nullptr, io->ok ? 0 : -1);
    }
    io->in_callback = false;
    if (io->moribund && !io->busy)
        stop(io);
}
