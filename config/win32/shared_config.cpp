#include "config/win32/shared_config.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

bool shared_config_create(const SessionConfig& cfg, void** handle, std::string* handle_text) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};  // inherited by the child
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, sizeof(SessionConfig), nullptr);
    if (!map) return false;
    void* view = MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, sizeof(SessionConfig));
    if (!view) {
        CloseHandle(map);
        return false;
    }
    std::memcpy(view, &cfg, sizeof cfg);
    UnmapViewOfFile(view);
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(map));
    *handle = map;
    *handle_text = text;
    return true;
}

bool shared_config_read(std::string_view handle_text, SessionConfig& cfg) {
    // The handle as "%p" wrote it, perhaps followed by more of the line.
    std::string text(handle_text.substr(0, 31));
    void* value = nullptr;
    if (text.empty() || std::sscanf(text.c_str(), "%p", &value) != 1 || !value) return false;
    HANDLE map = static_cast<HANDLE>(value);
    const void* view = MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(SessionConfig));
    if (!view) return false;
    // A view smaller than a record means this is not our mapping.
    MEMORY_BASIC_INFORMATION info;
    bool ok = VirtualQuery(view, &info, sizeof info) == sizeof info && info.RegionSize >= sizeof(SessionConfig);
    if (ok) ok = config_receive_copy(cfg, view, sizeof(SessionConfig));
    UnmapViewOfFile(view);
    CloseHandle(map);
    return ok;
}
