// Identifiers of the window's menu commands and how a command identifier
// maps back to a command. The platform uses the low four bits of system
// commands, so they are ignored when dispatching.
#pragma once

#include <cstddef>
#include <cstdint>

enum : unsigned {
    MENU_EVENT_LOG = 0x0010,
    MENU_NEW_SESSION = 0x0020,
    MENU_DUPLICATE_SESSION = 0x0030,
    MENU_RESTART_SESSION = 0x0040,
    MENU_CHANGE_SETTINGS = 0x0050,
    MENU_CLEAR_SCROLLBACK = 0x0060,
    MENU_RESET_TERMINAL = 0x0070,
    MENU_HELP = 0x0140,
    MENU_ABOUT = 0x0150,
    MENU_SAVED_SESSION = 0x0160,
    MENU_COPY_ALL = 0x0170,
    MENU_FULL_SCREEN = 0x0180,
    MENU_PASTE = 0x0190,
    MENU_SPECIAL_SEPARATOR = 0x0200,
    MENU_SPECIAL_FIRST = 0x0400,
    MENU_SPECIAL_LAST = 0x0800,
    MENU_SAVED_FIRST = 0x1000,
    MENU_SAVED_LAST = 0x4FFF,
};

// Saved sessions offered in the submenu, after "Default Settings".
constexpr size_t MENU_SAVED_SESSIONS_MAX = 1024;

enum class MenuCommandKind {
    None,          // not one of ours (left to the platform)
    Fixed,         // one of the named commands above; `value` is its identifier
    Special,       // `index` is the position in the specials list
    SavedSession,  // `index` is the position after "Default Settings" (0-based)
};

struct MenuCommand {
    MenuCommandKind kind = MenuCommandKind::None;
    unsigned value = 0;
    size_t index = 0;
};

inline unsigned menu_special_id(size_t position) { return MENU_SPECIAL_FIRST + 16u * unsigned(position); }
inline unsigned menu_saved_session_id(size_t n_from_one) { return MENU_SAVED_FIRST + 16u * unsigned(n_from_one - 1); }

inline MenuCommand menu_command_decode(uint32_t id)
{
    MenuCommand c;
    unsigned masked = id & ~0xFu;
    switch (masked) {
    case MENU_EVENT_LOG:
    case MENU_NEW_SESSION:
    case MENU_DUPLICATE_SESSION:
    case MENU_RESTART_SESSION:
    case MENU_CHANGE_SETTINGS:
    case MENU_CLEAR_SCROLLBACK:
    case MENU_RESET_TERMINAL:
    case MENU_HELP:
    case MENU_ABOUT:
    case MENU_SAVED_SESSION:
    case MENU_COPY_ALL:
    case MENU_FULL_SCREEN:
    case MENU_PASTE:
        c.kind = MenuCommandKind::Fixed;
        c.value = masked;
        return c;
    default:
        break;
    }
    if (id >= MENU_SPECIAL_FIRST && id <= MENU_SPECIAL_LAST) {
        c.kind = MenuCommandKind::Special;
        c.index = (id - MENU_SPECIAL_FIRST) / 16;
    } else if (id >= MENU_SAVED_FIRST && id <= MENU_SAVED_LAST) {
        c.kind = MenuCommandKind::SavedSession;
        c.index = (id - MENU_SAVED_FIRST) / 16;
    }
    return c;
}

// How many saved-session items the submenu gets for a list whose first
// element is "Default Settings".
inline size_t menu_saved_session_count(size_t list_size)
{
    size_t n = list_size > 0 ? list_size - 1 : 0;
    return n < MENU_SAVED_SESSIONS_MAX ? n : MENU_SAVED_SESSIONS_MAX;
}
