// The session items of the system menu and the pop-up menu, the Special
// Command submenu and the saved-sessions submenu, and menu dispatch.
#include <cstdio>

#include "frontend/core_calls.h"
#include "frontend/config_dialog.h"
#include "frontend/dialog_controls.h"
#include "frontend/frontend.h"
#include "frontend/logic/menu_ids.h"
#include "frontend/logic/special_menu.h"

namespace {

// Builds the session commands of the system menu and the pop-up menu, keeps them current and
// carries them out. frontend_build_menus creates both menus and keeps their handles in the front
// end state, where the rebuild functions later find and replace the saved-session and Special
// Command submenus. Items are found again by command identifier, so the identifiers must stay
// unique within a menu. A chosen identifier arrives in frontend_menu_command, which decodes it and
// either acts or returns false to say that it was not dealt with here.
void append(HMENU m, UINT flags, UINT_PTR id, const char* text) { AppendMenuA(m, flags, id, text); }

// Builds one submenu tree of specials inside a menu.
struct SpecialMenuBuilder {
    // The menu being filled is at the back. The caller pushes the root before the walk, since
    // back() needs a non-empty stack.
    std::vector<HMENU> stack;
    void separator() { AppendMenuA(stack.back(), MF_SEPARATOR, 0, nullptr); }
    void begin_submenu(const char* name)
    {
        HMENU sub = CreatePopupMenu();
        // The new menu is attached to its parent while still empty; from then on destroying the
        // parent destroys it too.
        AppendMenuA(stack.back(), MF_POPUP | MF_ENABLED, UINT_PTR(sub), name ? name : "");
        stack.push_back(sub);
    }
    void end_submenu()
    {
        // The root stays on the stack whatever the list holds, so one end too many cannot leave
        // item() or separator() without a menu.
        if (stack.size() > 1)
            stack.pop_back();
    }
    void item(const char* name, unsigned id) { AppendMenuA(stack.back(), MF_ENABLED, id, name ? name : ""); }
};

// Position of the item that opens submenu `sub`, or -1.
int submenu_position(HMENU menu, HMENU sub)
{
    // GetMenuItemCount gives -1 on failure; the loop is then skipped and the result is -1 as well.
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i)
        if (GetSubMenu(menu, i) == sub)
            return i;
    return -1;
}

}  // namespace

void frontend_build_menus()
{
    FrontEndState& fe = frontend_state();
    // FALSE asks for this window's own copy of the system menu, which may be changed, so the
    // window has to exist first.
    fe.menus[MENU_SYSTEM] = GetSystemMenu(fe.window, FALSE);
    fe.menus[MENU_CONTEXT] = CreatePopupMenu();
    append(fe.menus[MENU_CONTEXT], MF_ENABLED, MENU_PASTE, "&Paste");

    fe.session_list = frontend_session_names();
    // Each parent gets its own submenu, because a menu destroys its submenus along with itself.
    // They must exist before the rebuild below, which skips null handles.
    for (int j = 0; j < MENU_COUNT; ++j)
        fe.saved_sessions_menu[j] = CreateMenu();
    frontend_rebuild_saved_sessions_menu();

    char about[100];
    std::snprintf(about, sizeof about, "&About %s", APP_NAME);
    for (int j = 0; j < MENU_COUNT; ++j) {
        HMENU m = fe.menus[j];
        append(m, MF_SEPARATOR, 0, nullptr);
        append(m, MF_ENABLED, MENU_EVENT_LOG, "&Event Log");
        append(m, MF_SEPARATOR, 0, nullptr);
        append(m, MF_ENABLED, MENU_NEW_SESSION, "Ne&w Session...");
        append(m, MF_ENABLED, MENU_DUPLICATE_SESSION, "&Duplicate Session");
        append(m, MF_POPUP | MF_ENABLED, UINT_PTR(fe.saved_sessions_menu[j]), "Sa&ved Sessions");
        append(m, MF_ENABLED, MENU_CHANGE_SETTINGS, "Chan&ge Settings...");
        append(m, MF_SEPARATOR, 0, nullptr);
        append(m, MF_ENABLED, MENU_COPY_ALL, "C&opy All to Clipboard");
        append(m, MF_ENABLED, MENU_CLEAR_SCROLLBACK, "C&lear Scrollback");
        append(m, MF_ENABLED, MENU_RESET_TERMINAL, "Rese&t Terminal");
        append(m, MF_SEPARATOR, 0, nullptr);
        append(m, fe.config.LockSize == 1 ? MF_GRAYED : MF_ENABLED, MENU_FULL_SCREEN,
               "&Full Screen");
        append(m, MF_SEPARATOR, 0, nullptr);
        if (fe.help_available)
            append(m, MF_ENABLED, MENU_HELP, "&Help");
        append(m, MF_ENABLED, MENU_ABOUT, about);
    }
}

void frontend_rebuild_saved_sessions_menu()
{
    FrontEndState& fe = frontend_state();
    // The list is refreshed together with the items, because an item's identifier stands for an
    // index into it.
    fe.session_list = frontend_session_names();
    size_t count = menu_saved_session_count(fe.session_list.size());
    for (int j = 0; j < MENU_COUNT; ++j) {
        HMENU m = fe.saved_sessions_menu[j];
        if (!m)
            continue;
        // Removing position 0 moves the rest up, so the first item is deleted until none is left.
        // A failed count of -1 ends the loop too.
        while (GetMenuItemCount(m) > 0)
            DeleteMenu(m, 0, MF_BYPOSITION);
        // Entry 0 of the list gets no item. Since n runs up to count itself, count must stay below
        // the size of the list.
        for (size_t n = 1; n <= count; ++n)
            AppendMenuA(m, MF_ENABLED, menu_saved_session_id(n), fe.session_list[n].c_str());
    }
}

void frontend_rebuild_special_menu()
{
    FrontEndState& fe = frontend_state();
    if (fe.opening_backend) {
        // The instance is not ours yet: build once open has returned.
        fe.special_menu_requested = true;
        return;
    }
    const SpecialEntry* list = fe.backend ? fe.backend->list_specials(fe.backend_handle.get()) : nullptr;

    // Entries past the last accepted identifier could never be dispatched;
    // the walk also stops there so an unterminated list cannot run away.
    const size_t max_entries = (MENU_SPECIAL_LAST - MENU_SPECIAL_FIRST) / 16 + 1;
    // The new menus are built in full before the old ones are taken out; without a list the
    // handles stay null and the old submenu is just removed.
    HMENU new_menu[MENU_COUNT] = {};
    size_t count = 0;
    if (list) {
        for (int j = 0; j < MENU_COUNT; ++j) {
            SpecialMenuBuilder b;
            new_menu[j] = CreatePopupMenu();
            b.stack.push_back(new_menu[j]);
            // Both menus are walked from the same list with the same limit, so an index means the
            // same entry in either and one count serves both.
            count = special_menu_walk(list, max_entries, b);
        }
    }
    // Only the pointer is kept, and frontend_menu_command indexes it later, so the backend's list
    // must stay valid until the next rebuild. With no backend it is null and the count is 0.
    fe.specials = list;
    fe.specials_count = count;

    for (int j = 0; j < MENU_COUNT; ++j) {
        HMENU m = fe.menus[j];
        if (!m)
            continue;
        if (fe.specials_menu[j]) {
            // The submenu is looked up by its handle, as its position depends on what was inserted
            // around it.
            int pos = submenu_position(m, fe.specials_menu[j]);
            // DeleteMenu also destroys the submenu the item opens, hence the stored handle is
            // cleared below.
            if (pos >= 0)
                DeleteMenu(m, UINT(pos), MF_BYPOSITION);
            DeleteMenu(m, MENU_SPECIAL_SEPARATOR, MF_BYCOMMAND);
            fe.specials_menu[j] = nullptr;
        }
        if (new_menu[j] && GetMenuItemCount(new_menu[j]) > 0) {
            InsertMenuA(m, MENU_EVENT_LOG, MF_BYCOMMAND | MF_POPUP | MF_ENABLED, UINT_PTR(new_menu[j]),
                        "S&pecial Command");
            // Both insertions go directly before the Event Log item, so the later one lands nearer
            // to it: Special Command, separator, Event Log.
            InsertMenuA(m, MENU_EVENT_LOG, MF_BYCOMMAND | MF_SEPARATOR, MENU_SPECIAL_SEPARATOR, nullptr);
            fe.specials_menu[j] = new_menu[j];
        } else if (new_menu[j]) {
            // An empty menu was never attached to a parent, so nothing else would destroy it.
            DestroyMenu(new_menu[j]);
        }
    }
}

void frontend_menus_set_restart(bool present)
{
    FrontEndState& fe = frontend_state();
    for (int j = 0; j < MENU_COUNT; ++j) {
        HMENU m = fe.menus[j];
        if (!m)
            continue;
        // Deleting first keeps repeated calls with true from adding a second item; when there is
        // none, the call merely fails.
        DeleteMenu(m, MENU_RESTART_SESSION, MF_BYCOMMAND);
        if (present)
            InsertMenuA(m, MENU_DUPLICATE_SESSION, MF_BYCOMMAND | MF_ENABLED, MENU_RESTART_SESSION, "&Restart Session");
    }
}

void frontend_menus_grey_full_screen(bool grey)
{
    FrontEndState& fe = frontend_state();
    EnableMenuItem(fe.menus[MENU_SYSTEM], MENU_FULL_SCREEN, MF_BYCOMMAND | (grey ? MF_GRAYED : MF_ENABLED));
}

bool frontend_menu_command(WPARAM wparam, LPARAM lparam)
{
    FrontEndState& fe = frontend_state();
    unsigned id = unsigned(wparam & 0xFFFF);

    // The keyboard's window menu: a blank character makes Alt-Space work
    // when the menu was not opened by a character key.
    if ((id & 0xFFF0) == SC_KEYMENU) {
        ShowCursor(TRUE);
        if (lparam == 0)
            PostMessageW(fe.window, WM_CHAR, ' ', 0);
        return false;
    }
    if ((id & 0xFFF0) == SC_MOUSEMENU) {
        ShowCursor(TRUE);
        return false;
    }

    MenuCommand c = menu_command_decode(id);
    switch (c.kind) {
    case MenuCommandKind::None:
        return false;
    case MenuCommandKind::Special:
        // The index is checked against the current list, which may have changed or gone since the
        // menu was opened. A stale choice does nothing but still counts as handled.
        if (c.index < fe.specials_count && fe.backend && fe.specials)
            fe.backend->special(fe.backend_handle.get(), fe.specials[c.index].code);
        frontend_net_report_pending_errors();
        return true;
    case MenuCommandKind::SavedSession:
        // The choice is posted back as MENU_SAVED_SESSION with the item's identifier in lparam, so
        // the session is started from a later message, in the case below.
        PostMessageW(fe.window, WM_COMMAND, MENU_SAVED_SESSION, LPARAM(id));
        return true;
    case MenuCommandKind::Fixed:
        break;
    }

    switch (c.value) {
    case MENU_NEW_SESSION:
        frontend_new_session();
        break;
    case MENU_DUPLICATE_SESSION:
        frontend_duplicate_session();
        break;
    case MENU_SAVED_SESSION: {
        // lparam came with a message, so it is decoded again and anything but a saved-session
        // identifier is ignored.
        MenuCommand item = menu_command_decode(uint32_t(lparam));
        if (item.kind == MenuCommandKind::SavedSession)
            frontend_saved_session(item.index);
        break;
    }
    case MENU_RESTART_SESSION:
        // Restarting applies only when no backend is left; with one present the command is
        // swallowed.
        if (!fe.backend)
            frontend_restart_session();
        break;
    case MENU_CHANGE_SETTINGS:
        frontend_change_settings();
        break;
    case MENU_EVENT_LOG:
        frontend_show_event_log(fe.window);
        break;
    case MENU_CLEAR_SCROLLBACK:
        terminal_clear_scrollback(fe.terminal.get());
        break;
    case MENU_RESET_TERMINAL:
        terminal_power_on(fe.terminal.get(), true);
        if (fe.line_discipline)
            line_discipline_update(fe.line_discipline.get());
        break;
    case MENU_COPY_ALL:
        if (fe.terminal)
            terminal_copy_all(fe.terminal.get());
        break;
    case MENU_PASTE:
        frontend_paste();
        break;
    case MENU_FULL_SCREEN:
        frontend_toggle_full_screen();
        break;
    case MENU_HELP:
        frontend_open_help(fe.window, {});
        break;
    case MENU_ABOUT:
        frontend_show_about_box(fe.window);
        break;
    default:
        return false;
    }
    return true;
}
