// Turns a backend's list of special commands into menu operations. The
// list is nested: a submenu-start entry opens a level, a submenu-end entry
// closes one, and the list ends with the end entry of the outermost level.
#pragma once

#include <cstddef>

#include "frontend/logic/menu_ids.h"

enum : int { SPECIAL_CODE_SEPARATOR = 31, SPECIAL_CODE_SUBMENU = 32, SPECIAL_CODE_END = 33 };

// Sink receives: separator(), begin_submenu(name), end_submenu(),
// item(name, identifier). Entry has `name` and `code`. At most max_entries
// are read, so a list that never closes its outermost level cannot run
// past its end. Returns the specials count (the entries walked less one);
// 0 for an empty list.
template <class Entry, class Sink>
size_t special_menu_walk(const Entry* list, size_t max_entries, Sink& sink)
{
    if (!list || max_entries == 0)
        return 0;
    int depth = 1;
    size_t i = 0;
    while (depth > 0 && i < max_entries) {
        const Entry& e = list[i];
        switch (e.code) {
        case SPECIAL_CODE_SEPARATOR:
            sink.separator();
            break;
        case SPECIAL_CODE_SUBMENU:
            sink.begin_submenu(e.name);
            ++depth;
            break;
        case SPECIAL_CODE_END:
            --depth;
            if (depth > 0)
                sink.end_submenu();
            break;
        default:
            sink.item(e.name, menu_special_id(i));
            break;
        }
        ++i;
    }
    // Close submenus a truncated list left open.
    for (; depth > 1; --depth)
        sink.end_submenu();
    return i - 1;
}
