// Waits for any of a list of event handles or for window input. The
// platform's combined wait takes at most 63 handles besides the input, so
// a longer list is waited for in chunks.
#pragma once

#include <windows.h>

#include <vector>

#include "frontend/logic/wait_chunks.h"

// Result: index of the signalled handle, or -1 for window input (or a
// time-out when timeout_ms is not INFINITE).
inline int frontend_wait(const std::vector<HANDLE>& handles, DWORD timeout_ms = INFINITE)
{
    std::vector<WaitChunk> chunks = wait_chunks(handles.size());
    if (chunks.size() <= 1) {
        DWORD n = DWORD(handles.size());
        DWORD r = MsgWaitForMultipleObjects(n, n ? handles.data() : nullptr, FALSE, timeout_ms, QS_ALLINPUT);
        if (r < WAIT_OBJECT_0 + n)
            return int(r - WAIT_OBJECT_0);
        return -1;
    }
    // More than one chunk: look at every chunk without waiting, then block
    // on window input and the first chunk for a short slice, so that a
    // handle in a later chunk is seen within that slice.
    const DWORD slice = 10;
    DWORD start = GetTickCount();
    for (;;) {
        for (const WaitChunk& c : chunks) {
            DWORD r = WaitForMultipleObjects(DWORD(c.count), handles.data() + c.first, FALSE, 0);
            if (r < WAIT_OBJECT_0 + c.count)
                return int(c.first + (r - WAIT_OBJECT_0));
        }
        DWORD wait = slice;
        if (timeout_ms != INFINITE) {
            DWORD spent = GetTickCount() - start;
            if (spent >= timeout_ms)
                return -1;
            if (timeout_ms - spent < wait)
                wait = timeout_ms - spent;
        }
        DWORD n = DWORD(chunks[0].count);
        DWORD r = MsgWaitForMultipleObjects(n, handles.data(), FALSE, wait, QS_ALLINPUT);
        if (r < WAIT_OBJECT_0 + n)
            return int(r - WAIT_OBJECT_0);
        if (r == WAIT_OBJECT_0 + n)
            return -1;
    }
}
