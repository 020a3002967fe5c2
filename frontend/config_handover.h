// Duplicate Session hands the whole configuration record to the new
// process through an inheritable, page-file backed file mapping whose
// handle is written on the child's command line after "&".
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

// A new inheritable mapping holding a copy of len bytes; none on failure.
inline HANDLE config_handover_create(const void* bytes, size_t len)
{
    SECURITY_ATTRIBUTES sa = {};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, DWORD(len), nullptr);
    if (!map)
        return nullptr;
    void* view = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, len);
    if (!view) {
        CloseHandle(map);
        return nullptr;
    }
    std::memcpy(view, bytes, len);
    UnmapViewOfFile(view);
    return map;
}

// The child's command line for a mapping handle ("&" and the handle in the
// platform's pointer format).
inline std::string config_handover_argument(HANDLE map)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "&%p", static_cast<void*>(map));
    return buf;
}

// Reads the handle text (what follows "&"), maps it read-only for len
// bytes, copies them into out and closes the handle. False when the text
// is not a handle or the mapping is missing or too small.
inline bool config_handover_read(const char* text, void* out, size_t len)
{
    void* value = nullptr;
    char rest = 0;
    // Exactly one pointer, optionally followed by white space.
    int n = std::sscanf(text, "%p %c", &value, &rest);
    if (n != 1 || !value)
        return false;
    HANDLE map = static_cast<HANDLE>(value);
    // A handle that cannot be mapped is not the hand-over (it may be some
    // other handle of this process): leave it alone.
    void* view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, len);
    if (!view)
        return false;
    MEMORY_BASIC_INFORMATION info = {};
    bool ok = VirtualQuery(view, &info, sizeof info) == sizeof info && info.RegionSize >= len;
    if (ok)
        std::memcpy(out, view, len);
    UnmapViewOfFile(view);
    CloseHandle(map);
    return ok;
}
