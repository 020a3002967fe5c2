// Byte streams that are not sockets (the pipes of a local proxy command,
// later a serial port): one worker thread per handle and direction does
// the blocking read or write, and hands each finished operation back to
// the main thread through an event that the main loop waits on. Every
// owner callback therefore runs on the main thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

enum : int { HANDLE_OVERLAPPED = 1, HANDLE_IGNORE_EOF = 2, HANDLE_UNBUFFERED = 4 };

struct HandleIo;
// Bytes read (len > 0), end of file (len 0) or a read error (len -1);
// returns the bytes the owner still holds, which pace further reads.
using HandleDataFn = size_t (*)(void* owner, const char* data, long len);
// The bytes still queued after a write, or -1 when a write failed.
using HandleSentFn = void (*)(void* owner, long backlog);

HandleIo* handle_reader_create(HANDLE handle, HandleDataFn on_data, void* owner, int flags);
HandleIo* handle_writer_create(HANDLE handle, HandleSentFn on_sent, void* owner, int flags);
// Queues the bytes and starts a write if none runs; the bytes queued.
size_t handle_writer_send(HandleIo* writer, const void* data, size_t len);
size_t handle_writer_backlog(const HandleIo* writer);
// Reads on if the owner holds at most 32767 bytes.
void handle_reader_resume(HandleIo* reader, size_t backlog);
// The object goes once its worker has stopped; no callback reaches the
// owner after this. The system handle stays the caller's.
void handle_release(HandleIo* io);

// For the main loop: the events of the objects with an operation under
// way, and what to do when one of them is signalled.
std::vector<HANDLE> handle_wait_events();
void handle_signalled(HANDLE event);
