/*
 * Turns the described controls of the configuration dialog into Win32 child windows, and their
 * messages back into events for the controls' handlers. layout_area creates the windows of an area
 * and records the id range each control received; the accessors find a control through those
 * records and do nothing, or return an empty value, while it is not laid out. dispatch runs the
 * other way, from a message's id to its record and on to the handler, which in turn calls the
 * accessors. Focus, drag and colour state carries over from one message to the next.
 */
#include "frontend/dialog_controls.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.h"

namespace {

// Pixels of n dialog units across (horizontal) or down.
RECT units_to_pixels(HWND dlg, int x, int y, int w, int h)
{
    RECT r = {x, y, x + w, y + h};
    MapDialogRect(dlg, &r);
    return r;
}

struct Made {
    const char* cls;
    DWORD style;
    DWORD exstyle;
};

// BS_NOTIFY is needed on the buttons because Windows otherwise sends no BN_SETFOCUS or
// BN_KILLFOCUS, on which focus_changed depends. The title bar is owner-drawn and painted in
// dispatch. The drag list has no LBS_NOTIFY: dispatch acts on its buttons and on the drag-list
// message alone.
Made element_class(const LaidElement& e)
{
    switch (e.kind) {
    case ElementKind::label:
        return {"STATIC", SS_LEFT, 0};
    case ElementKind::text_block:
        return {"STATIC", SS_LEFTNOWORDWRAP, 0};
    case ElementKind::title_bar:
        return {"STATIC", SS_OWNERDRAW, 0};
    case ElementKind::group_box:
        return {"BUTTON", BS_GROUPBOX, 0};
    case ElementKind::edit:
        return {"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | DWORD(e.password ? ES_PASSWORD : 0), WS_EX_CLIENTEDGE};
    case ElementKind::combo:
        return {"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_HASSTRINGS | CBS_AUTOHSCROLL,
                WS_EX_CLIENTEDGE};
    case ElementKind::droplist:
        return {"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, WS_EX_CLIENTEDGE};
    case ElementKind::listbox:
        return {"LISTBOX",
                WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_HASSTRINGS | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT |
                    DWORD(e.multi_select ? LBS_EXTENDEDSEL : 0),
                WS_EX_CLIENTEDGE};
    case ElementKind::draglist:
        return {"LISTBOX", WS_TABSTOP | WS_VSCROLL | LBS_HASSTRINGS | LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT,
                WS_EX_CLIENTEDGE};
    case ElementKind::checkbox:
        return {"BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX | BS_NOTIFY, 0};
    case ElementKind::radio:
        return {"BUTTON", WS_TABSTOP | BS_AUTORADIOBUTTON | BS_NOTIFY | DWORD(e.group_start ? WS_GROUP : 0), 0};
    case ElementKind::button:
        return {"BUTTON", WS_TABSTOP | BS_NOTIFY | DWORD(e.default_button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0};
    }
    return {"STATIC", 0, 0};
}

std::string window_text(HWND w)
{
    int n = GetWindowTextLengthA(w);
    std::string s(size_t(n > 0 ? n : 0) + 1, '\0');
    GetWindowTextA(w, s.data(), n + 1);
    s.resize(size_t(n > 0 ? n : 0));
    return s;
}

}  // namespace

// Works in two passes: first the groups are measured and placed in dialog units, then the windows
// are created and recorded. Records are added to the area, so clear_area must come before a new
// layout of the same area. first_id must keep the area's ids apart from those of the others.
void Win32Dialog::layout_area(int area, const std::vector<const ControlGroup*>& groups, int left, int right, int top,
                              int first_id)
{
    RECT client;
    GetClientRect(window, &client);
    // Four horizontal dialog units equal the base width in pixels. If that is 6, a client width of
    // 600 pixels is 600 * 4 / 6 = 400 units. The lower bound of 1 avoids a division by zero.
    RECT four = {0, 0, 4, 8};
    MapDialogRect(window, &four);
    int width_units = int(client.right) * 4 / std::max(1, int(four.right));
    HFONT font = HFONT(SendMessageA(window, WM_GETFONT, 0, 0));
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    // Measures with the dialog's own font, so that font must stay selected in dc until the last
    // group is laid out.
    TextWidth measure = [&](const std::string& s) {
        SIZE sz{};
        GetTextExtentPoint32A(dc, s.c_str(), int(s.size()), &sz);
        return int(sz.cx) * 4 / std::max(1, int(four.right));
    };
    DialogLayout layout = layout_begin(width_units, left, right, top);
    std::vector<LaidElement> elements;
    std::vector<LaidRecord> records;
    int id = first_id;
    for (const ControlGroup* g : groups)
        layout_group(layout, *g, id, measure, elements, records);
    SelectObject(dc, old);
    ReleaseDC(window, dc);

    for (const LaidElement& e : elements) {
        Made m = element_class(e);
        RECT r = units_to_pixels(window, e.x, e.y, e.w, e.h);
        HWND w = CreateWindowExA(m.exstyle, m.cls, e.text.c_str(), WS_CHILD | WS_VISIBLE | m.style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, window, HMENU(INT_PTR(e.id)),
                                 frontend_state().instance, nullptr);
        SendMessageA(w, WM_SETFONT, WPARAM(font), TRUE);
        if (e.kind == ElementKind::listbox || e.kind == ElementKind::draglist)
            SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                         SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        // From here the list box reports drags to the parent by a registered message, which
        // dispatch hands to drag_message.
        if (e.kind == ElementKind::draglist)
            MakeDragList(w);
        if (e.default_button)
            SendMessageA(window, DM_SETDEFID, WPARAM(e.id), 0);
    }
    for (LaidRecord& lr : records) {
        Record rec;
        rec.laid = lr;
        if (lr.control && lr.control->kind == ControlKind::list_box && !lr.tabstops.empty()) {
            std::vector<INT> stops(lr.tabstops.begin(), lr.tabstops.end());
            SendDlgItemMessageA(window, lr.first + 1, LB_SETTABSTOPS, WPARAM(stops.size()), LPARAM(stops.data()));
        }
        areas_[area].push_back(std::move(rec));
    }
    std::sort(areas_[area].begin(), areas_[area].end(),
              [](const Record& a, const Record& b) { return a.laid.first < b.laid.first; });
}

// Destroys the area's windows while the records still give their ids. The focus pointers are reset
// afterwards, since a window being destroyed can still report a change of focus. Pointers to this
// area's records are invalid from here on.
void Win32Dialog::clear_area(int area)
{
    for (const Record& r : areas_[area])
        for (int i = 0; i < r.laid.count; ++i)
            if (HWND w = GetDlgItem(window, r.laid.first + i))
                DestroyWindow(w);
    for (const Record& r : areas_[area])
        if (r.laid.control == focused_ || r.laid.control == previous_)
            focused_ = previous_ = nullptr;
    areas_[area].clear();
}

const DialogControl* Win32Dialog::first_control(int area) const
{
    for (const Record& r : areas_[area])
        if (r.laid.control)
            return r.laid.control;
    return nullptr;
}

// Finds the record whose range holds the id: first 1041 with count 3 covers 1041 to 1043. The
// pointer is good only until the area is laid out or cleared again.
Win32Dialog::Record* Win32Dialog::by_id(int id)
{
    for (auto& area : areas_)
        for (Record& r : area)
            if (id >= r.laid.first && id < r.laid.first + r.laid.count)
                return &r;
    return nullptr;
}

// Compares addresses, so the caller must pass the very object that was laid out, not a copy.
Win32Dialog::Record* Win32Dialog::by_control(const DialogControl& c)
{
    for (auto& area : areas_)
        for (Record& r : area)
            if (r.laid.control == &c)
                return &r;
    return nullptr;
}

// Offset 0 is the label, or the control itself for a check box or button; 1 is the edit field or
// list.
HWND Win32Dialog::field(const DialogControl& c, int offset)
{
    Record* r = by_control(c);
    return r ? GetDlgItem(window, r->laid.first + offset) : nullptr;
}

// Combo boxes and list boxes use different message numbers, so the list calls choose by this. A
// list_box of height 0 is a drop-down list.
bool Win32Dialog::is_combo(const DialogControl& c) const
{
    return (c.kind == ControlKind::edit_box && c.has_list) || (c.kind == ControlKind::list_box && c.height == 0);
}

// Button i has the id first + 1 + i, after the label. An index outside the range clears all of
// them.
void Win32Dialog::radio_set(const DialogControl& c, int index)
{
    Record* r = by_control(c);
    if (!r)
        return;
    for (int i = 0; i < int(c.buttons.size()); ++i)
        CheckDlgButton(window, r->laid.first + 1 + i, i == index ? BST_CHECKED : BST_UNCHECKED);
}

// Returns 0 also when nothing is checked or the group is not laid out; callers cannot tell these
// from the first button.
int Win32Dialog::radio_get(const DialogControl& c)
{
    Record* r = by_control(c);
    if (!r)
        return 0;
    for (int i = 0; i < int(c.buttons.size()); ++i)
        if (IsDlgButtonChecked(window, r->laid.first + 1 + i))
            return i;
    return 0;
}

void Win32Dialog::check_set(const DialogControl& c, bool on)
{
    if (HWND w = field(c, 0))
        SendMessageA(w, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32Dialog::check_get(const DialogControl& c)
{
    HWND w = field(c, 0);
    return w && SendMessageA(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Dialog::edit_set(const DialogControl& c, std::string_view text)
{
    if (HWND w = field(c))
        SetWindowTextA(w, std::string(text).c_str());
}

std::string Win32Dialog::edit_get(const DialogControl& c)
{
    HWND w = field(c);
    return w ? window_text(w) : std::string();
}

void Win32Dialog::list_clear(const DialogControl& c)
{
    if (HWND w = field(c))
        SendMessageA(w, is_combo(c) ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
}

void Win32Dialog::list_remove(const DialogControl& c, int index)
{
    if (HWND w = field(c))
        SendMessageA(w, is_combo(c) ? CB_DELETESTRING : LB_DELETESTRING, WPARAM(index), 0);
}

void Win32Dialog::list_append(const DialogControl& c, std::string_view text) { list_append_with_value(c, text, 0); }

void Win32Dialog::list_append_with_value(const DialogControl& c, std::string_view text, int value)
{
    HWND w = field(c);
    if (!w)
        return;
    std::string s(text);
    bool combo = is_combo(c);
    LRESULT i = SendMessageA(w, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, LPARAM(s.c_str()));
    SendMessageA(w, combo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(i), LPARAM(value));
}

int Win32Dialog::list_count(const DialogControl& c)
{
    HWND w = field(c);
    return w ? int(SendMessageA(w, is_combo(c) ? CB_GETCOUNT : LB_GETCOUNT, 0, 0)) : 0;
}

int Win32Dialog::list_value(const DialogControl& c, int index)
{
    HWND w = field(c);
    return w ? int(SendMessageA(w, is_combo(c) ? CB_GETITEMDATA : LB_GETITEMDATA, WPARAM(index), 0)) : 0;
}

// Returns -1 for no selection. In a multiple selection LB_GETCURSEL is no guide, so the entry with
// the caret counts, and only if it is selected.
int Win32Dialog::list_selected(const DialogControl& c)
{
    HWND w = field(c);
    if (!w)
        return -1;
    if (is_combo(c))
        return int(SendMessageA(w, CB_GETCURSEL, 0, 0));
    if (c.multi_select) {
        int caret = int(SendMessageA(w, LB_GETCARETINDEX, 0, 0));
        return caret >= 0 && SendMessageA(w, LB_GETSEL, WPARAM(caret), 0) > 0 ? caret : -1;
    }
    return int(SendMessageA(w, LB_GETCURSEL, 0, 0));
}

bool Win32Dialog::list_is_selected(const DialogControl& c, int index)
{
    HWND w = field(c);
    return w && SendMessageA(w, LB_GETSEL, WPARAM(index), 0) > 0;
}

// In a multiple selection this adds the entry and keeps the others; LB_SETSEL takes the index in
// the second parameter, unlike the other two messages.
void Win32Dialog::list_select(const DialogControl& c, int index)
{
    HWND w = field(c);
    if (!w)
        return;
    if (is_combo(c))
        SendMessageA(w, CB_SETCURSEL, WPARAM(index), 0);
    else if (c.multi_select)
        SendMessageA(w, LB_SETSEL, TRUE, LPARAM(index));
    else
        SendMessageA(w, LB_SETCURSEL, WPARAM(index), 0);
}

void Win32Dialog::set_label(const DialogControl& c, std::string_view text)
{
    if (c.kind == ControlKind::text || c.kind == ControlKind::columns || c.kind == ControlKind::tab_delay)
        return;
    if (HWND w = field(c, 0))
        SetWindowTextA(w, escape_label(text, c.shortcut).c_str());
}

void Win32Dialog::file_set(const DialogControl& c, const FileName& f) { edit_set(c, f.path.view()); }

FileName Win32Dialog::file_get(const DialogControl& c) { return filename_from_text(edit_get(c)); }

// The record holds the real font and the window shows only a description. Height 0 means the
// default, a positive height points and a negative one pixels: -12 gives "12-pixel", 10 gives
// "10-point". Clearing the area discards the record, so the font must be set again after a new
// layout.
void Win32Dialog::font_set(const DialogControl& c, const FontSpec& f)
{
    Record* r = by_control(c);
    if (!r)
        return;
    r->font = f;
    char buf[160];
    if (f.height == 0)
        std::snprintf(buf, sizeof buf, "Font: %s, %sdefault height", f.face.c_str(), f.bold ? "bold, " : "");
    else
        std::snprintf(buf, sizeof buf, "Font: %s, %s%d-%s", f.face.c_str(), f.bold ? "bold, " : "",
                      f.height < 0 ? -f.height : f.height, f.height < 0 ? "pixel" : "point");
    SetDlgItemTextA(window, r->laid.first + 1, buf);
}

FontSpec Win32Dialog::font_get(const DialogControl& c)
{
    Record* r = by_control(c);
    return r ? r->font : FontSpec{};
}

// Must be paired with release_redraw, or the list stays unpainted.
void Win32Dialog::hold_redraw(const DialogControl& c)
{
    if (c.kind == ControlKind::list_box)
        if (HWND w = field(c))
            SendMessageA(w, WM_SETREDRAW, FALSE, 0);
}

void Win32Dialog::release_redraw(const DialogControl& c)
{
    if (c.kind == ControlKind::list_box)
        if (HWND w = field(c)) {
            SendMessageA(w, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(w, nullptr, TRUE);
        }
}

// Chooses the child that takes the keyboard: the field after the label, the checked radio button,
// or the font selector's button at offset 2.
void Win32Dialog::focus(const DialogControl& c)
{
    Record* r = by_control(c);
    if (!r)
        return;
    int id = r->laid.first;
    switch (c.kind) {
    case ControlKind::edit_box:
    case ControlKind::list_box:
    case ControlKind::file_selector:
        id += 1;
        break;
    case ControlKind::radio_group:
        id += 1 + radio_get(c);
        break;
    case ControlKind::font_selector:
        id += 2;
        break;
    default:
        break;
    }
    SetFocus(GetDlgItem(window, id));
}

// Lets a button's handler learn where the focus was before the click: once the button itself has
// it, the previous control is returned. The result may be null.
const DialogControl* Win32Dialog::last_focused(const DialogControl& c) { return focused_ == &c ? previous_ : focused_; }

void Win32Dialog::beep() { MessageBeep(0); }

void Win32Dialog::error(std::string_view text)
{
    MessageBoxA(window, std::string(text).c_str(), error_title_.c_str(), MB_OK | MB_ICONERROR);
}

// Only sets flags. The message loop in run_dialog sees them and destroys the window, so a handler
// may call this and still use its controls.
void Win32Dialog::finish(int r)
{
    ended = true;
    result = r;
}

// With a control, refreshes that one if it is laid out; with null, each laid-out control that has
// a handler. The controls are collected first, so no handler runs while an area's records are
// being walked.
void Win32Dialog::refresh(const DialogControl* c)
{
    if (c) {
        if (c->handler && by_control(*c))
            c->handler(*c, *this, cfg_, DialogEvent::refresh);
        return;
    }
    for (auto& area : areas_) {
        std::vector<const DialogControl*> controls;
        for (const Record& r : area)
            if (r.laid.control && r.laid.control->handler)
                controls.push_back(r.laid.control);
        for (const DialogControl* k : controls)
            k->handler(*k, *this, cfg_, DialogEvent::refresh);
    }
}

// Only notes the request. dispatch opens the chooser after the handler has returned and then sends
// DialogEvent::callback, in which colour_result gives the answer. A request made outside dispatch
// is cleared by the next command that reaches a handler.
void Win32Dialog::ask_colour(const DialogControl&, int r, int g, int b)
{
    colour_wanted_ = true;
    colour_asked_ = RGB(r, g, b);
}

bool Win32Dialog::colour_result(const DialogControl&, int* r, int* g, int* b)
{
    if (!colour_chosen_)
        return false;
    *r = GetRValue(colour_);
    *g = GetGValue(colour_);
    *b = GetBValue(colour_);
    return true;
}

void Win32Dialog::send_event(const DialogControl& c, DialogEvent e)
{
    if (c.handler)
        c.handler(c, *this, cfg_, e);
}

// Works whichever notice comes first. If A loses the focus to B, A becomes previous_ and focused_
// is null; B's gain then finds nothing to move and previous_ stays A. A loss by a control that is
// not focused_ is ignored.
void Win32Dialog::focus_changed(const DialogControl& c, bool gained)
{
    if (gained) {
        if (focused_)
            previous_ = focused_;
        focused_ = &c;
    } else if (focused_ == &c) {
        previous_ = focused_;
        focused_ = nullptr;
    }
}

// The target position counts after the entry has been taken out. With A, B, C, moving from 0 to 2
// leaves B, C and puts A at the end. The item data is read before the deletion, as it would be
// lost with the entry, and the moved entry ends up selected.
void Win32Dialog::move_entry(HWND list, int from, int to)
{
    int n = int(SendMessageA(list, LB_GETTEXTLEN, WPARAM(from), 0));
    std::string text(size_t(std::max(n, 0)) + 1, '\0');
    SendMessageA(list, LB_GETTEXT, WPARAM(from), LPARAM(text.data()));
    text.resize(size_t(std::max(n, 0)));
    LRESULT data = SendMessageA(list, LB_GETITEMDATA, WPARAM(from), 0);
    SendMessageA(list, LB_DELETESTRING, WPARAM(from), 0);
    SendMessageA(list, LB_INSERTSTRING, WPARAM(to), LPARAM(text.c_str()));
    SendMessageA(list, LB_SETITEMDATA, WPARAM(to), data);
    SendMessageA(list, LB_SETCURSEL, WPARAM(to), 0);
}

namespace {

// The insertion point under the cursor: before or after the entry there.
int insertion_point(HWND list, POINT pt)
{
    int a = LBItemFromPt(list, pt, TRUE);
    if (a < 0)
        return -1;
    // Walks pixel by pixel to both edges of the entry, without scrolling the list, and the nearer
    // edge decides. In an entry 16 pixels high with the cursor on row 12, counted from 0, up
    // reaches 13 and down 4, so the point is after it. The limit of 4096 ends the walk in any
    // case.
    int up = 1, down = 1;
    while (up < 4096 && LBItemFromPt(list, POINT{pt.x, pt.y - up}, FALSE) == a)
        ++up;
    while (down < 4096 && LBItemFromPt(list, POINT{pt.x, pt.y + down}, FALSE) == a)
        ++down;
    return down < up ? a + 1 : a;
}

}  // namespace

// Follows one drag through the drag list's notices. An empty entry stands at the end of the list
// for the duration, so that there is something to drop on below the last real one; both a drop and
// a cancel delete it. dragging becomes true only with the first DL_DRAGGING, so a plain click
// moves nothing.
bool Win32Dialog::drag_message(LPARAM lparam, LRESULT* reply)
{
    auto* info = reinterpret_cast<DRAGLISTINFO*>(lparam);
    int id = GetDlgCtrlID(info->hWnd);
    Record* r = by_id(id);
    if (!r || !r->laid.control || !r->laid.control->draggable)
        return false;
    HWND list = info->hWnd;
    // With three real entries the dummy is 3; the lower half of the dummy would give 4, and is
    // held at 3.
    auto destination = [&] {
        int d = insertion_point(list, info->ptCursor);
        return d > r->dummy ? r->dummy : d;
    };
    switch (info->uNotification) {
    case DL_BEGINDRAG:
        r->dummy = int(SendMessageA(list, LB_ADDSTRING, 0, LPARAM("")));
        r->drag_source = LBItemFromPt(list, info->ptCursor, TRUE);
        r->dragging = false;
        *reply = 1;
        return true;
    case DL_DRAGGING: {
        r->dragging = true;
        int d = destination();
        DrawInsert(window, list, d);
        *reply = d >= 0 ? DL_MOVECURSOR : DL_STOPCURSOR;
        return true;
    }
    case DL_DROPPED: {
        int d = r->dragging ? destination() : -1;
        if (r->dragging)
            DrawInsert(window, list, -1);
        SendMessageA(list, LB_DELETESTRING, WPARAM(r->dummy), 0);
        if (r->dragging) {
            r->dragging = false;
            if (d >= 0 && r->drag_source >= 0) {
                // Taking the source out shifts later entries up: from 0 to insertion point 3 of
                // three entries means position 2. Off the list d is -1 and nothing moves.
                move_entry(list, r->drag_source, r->drag_source < d ? d - 1 : d);
                send_event(*r->laid.control, DialogEvent::value_change);
            }
        }
        *reply = 0;
        return true;
    }
    case DL_CANCELDRAG:
        DrawInsert(window, list, -1);
        SendMessageA(list, LB_DELETESTRING, WPARAM(r->dummy), 0);
        r->dragging = false;
        *reply = 0;
        return true;
    }
    return false;
}

// Returns true when *reply holds the answer. Commands return false even after a handler has run.
bool Win32Dialog::dispatch(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* reply)
{
    // The message number is assigned at run time, so it cannot be a case label and is fetched
    // once.
    if (!drag_list_message_)
        drag_list_message_ = RegisterWindowMessageW(DRAGLISTMSGSTRING);
    if (message == drag_list_message_)
        return drag_message(lparam, reply);
    if (message == WM_DRAWITEM) {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
        Record* r = by_id(int(di->CtlID));
        if (!r || r->laid.control)
            return false;
        RECT rc = di->rcItem;
        DrawEdge(di->hDC, &rc, EDGE_ETCHED, BF_ADJUST | BF_RECT);
        SetBkMode(di->hDC, TRANSPARENT);
        DrawTextA(di->hDC, r->laid.title.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        *reply = TRUE;
        return true;
    }
    if (message != WM_COMMAND)
        return false;
    int id = LOWORD(wparam), code = HIWORD(wparam);
    Record* r = by_id(id);
    if (!r || !r->laid.control || !r->laid.control->handler)
        return false;
    const DialogControl& c = *r->laid.control;
    int part = id - r->laid.first;
    HWND source = GetDlgItem(window, id);
    bool clicked = code == BN_CLICKED || code == BN_DOUBLECLICKED;
    colour_wanted_ = false;
    switch (c.kind) {
    case ControlKind::edit_box:
        if (c.has_list) {
            if (code == CBN_SETFOCUS || code == CBN_KILLFOCUS)
                focus_changed(c, code == CBN_SETFOCUS);
            if (code == CBN_SELCHANGE) {
                // CBN_SELCHANGE comes before the edit part shows the new choice. The text is
                // copied there first, so that the handler's edit_get reads the chosen entry and
                // not the old one.
                int i = int(SendMessageA(source, CB_GETCURSEL, 0, 0));
                int n = int(SendMessageA(source, CB_GETLBTEXTLEN, WPARAM(i), 0));
                if (i >= 0 && n >= 0) {
                    std::string t(size_t(n) + 1, '\0');
                    SendMessageA(source, CB_GETLBTEXT, WPARAM(i), LPARAM(t.data()));
                    t.resize(size_t(n));
                    SetWindowTextA(source, t.c_str());
                }
                send_event(c, DialogEvent::value_change);
            } else if (code == CBN_EDITCHANGE) {
                send_event(c, DialogEvent::value_change);
            } else if (code == CBN_KILLFOCUS) {
                send_event(c, DialogEvent::refresh);
            }
        } else {
            if (code == EN_SETFOCUS || code == EN_KILLFOCUS)
                focus_changed(c, code == EN_SETFOCUS);
            else if (code == EN_CHANGE)
                send_event(c, DialogEvent::value_change);
        }
        break;
    case ControlKind::radio_group:
        if (code == BN_SETFOCUS || code == BN_KILLFOCUS)
            focus_changed(c, code == BN_SETFOCUS);
        else if (clicked && IsDlgButtonChecked(window, id))
            send_event(c, DialogEvent::value_change);
        break;
    case ControlKind::check_box:
        if (code == BN_SETFOCUS || code == BN_KILLFOCUS)
            focus_changed(c, code == BN_SETFOCUS);
        else if (clicked)
            send_event(c, DialogEvent::value_change);
        break;
    case ControlKind::button:
        if (code == BN_SETFOCUS || code == BN_KILLFOCUS)
            focus_changed(c, code == BN_SETFOCUS);
        else if (clicked)
            send_event(c, DialogEvent::action);
        break;
    case ControlKind::list_box:
        if (c.draggable) {
            if (part >= 2 && (code == BN_SETFOCUS || code == BN_KILLFOCUS)) {
                focus_changed(c, code == BN_SETFOCUS);
            } else if (part >= 2 && clicked) {
                HWND list = GetDlgItem(window, r->laid.first + 1);
                int cur = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
                int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
                if (cur < 0) {
                    beep();
                } else {
                    // Offset 2 is the button that moves an entry up and 3 the one that moves it
                    // down. At either end nothing moves, but value_change is still sent.
                    if (part == 2 && cur > 0)
                        move_entry(list, cur, cur - 1);
                    else if (part == 3 && cur < n - 1)
                        move_entry(list, cur, cur + 1);
                    send_event(c, DialogEvent::value_change);
                }
            }
        } else {
            bool combo = c.height == 0;
            if (code == (combo ? CBN_SETFOCUS : LBN_SETFOCUS) || code == (combo ? CBN_KILLFOCUS : LBN_KILLFOCUS))
                focus_changed(c, code == (combo ? CBN_SETFOCUS : LBN_SETFOCUS));
            else if (code == (combo ? CBN_DBLCLK : LBN_DBLCLK)) {
                // Taken before the handler, which may finish the dialog. run_dialog then waits for
                // the button to come up, so that the release does not reach the window below.
                SetCapture(window);
                send_event(c, DialogEvent::action);
            } else if (code == (combo ? CBN_SELCHANGE : LBN_SELCHANGE))
                send_event(c, DialogEvent::selection_change);
        }
        break;
    case ControlKind::file_selector:
        if (code == EN_SETFOCUS || code == EN_KILLFOCUS || code == BN_SETFOCUS || code == BN_KILLFOCUS) {
            focus_changed(c, code == EN_SETFOCUS || code == BN_SETFOCUS);
        } else if (part == 1 && code == EN_CHANGE) {
            send_event(c, DialogEvent::value_change);
        } else if (part == 2 && clicked) {
            char name[MAX_PATH] = {};
            std::string current = edit_get(c);
            std::snprintf(name, sizeof name, "%s", current.c_str());
            static const char all_files[] = "All Files (*.*)\0*\0";
            // The filter must end in two zero bytes. The default brings its own; a control's
            // filter gets one here and the second from c_str().
            std::string filter = c.filter.empty() ? std::string(all_files, sizeof all_files) : c.filter + '\0';
            OPENFILENAMEA of = {};
            of.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
            of.hwndOwner = window;
            of.lpstrFilter = filter.c_str();
            of.nFilterIndex = 1;
            of.lpstrFile = name;
            of.nMaxFile = sizeof name;
            of.lpstrTitle = c.title.c_str();
            if (c.for_writing ? GetSaveFileNameA(&of) : GetOpenFileNameA(&of)) {
                SetDlgItemTextA(window, r->laid.first + 1, name);
                send_event(c, DialogEvent::value_change);
            }
        }
        break;
    case ControlKind::font_selector:
        if (code == BN_SETFOCUS || code == BN_KILLFOCUS) {
            focus_changed(c, code == BN_SETFOCUS);
        } else if (part == 2 && clicked) {
            LOGFONTA lf = {};
            HDC dc = GetDC(nullptr);
            // A height of 10 points at 96 dots per inch gives -13; the minus sign asks for
            // character height rather than cell height.
            lf.lfHeight = -MulDiv(r->font.height, GetDeviceCaps(dc, LOGPIXELSY), 72);
            lf.lfWeight = r->font.bold ? FW_BOLD : 0;
            lf.lfCharSet = BYTE(r->font.charset);
            lf.lfPitchAndFamily = FIXED_PITCH;
            std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", r->font.face.c_str());
            // A face this system lacks would open the chooser on its first
            // entry and smallest size: it starts on the face the window
            // draws with in its place.
            if (HFONT drawn = CreateFontIndirectA(&lf)) {
                HGDIOBJ was = SelectObject(dc, drawn);
                char face[LF_FACESIZE];
                if (GetTextFaceA(dc, sizeof face, face) > 0)
                    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
                SelectObject(dc, was);
                DeleteObject(drawn);
            }
            ReleaseDC(nullptr, dc);
            CHOOSEFONTA cf = {};
            cf.lStructSize = sizeof cf;
            cf.hwndOwner = window;
            cf.lpLogFont = &lf;
            cf.Flags = CF_FIXEDPITCHONLY | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT | CF_SCREENFONTS;
            if (ChooseFontA(&cf)) {
                FontSpec f;
                f.face = lf.lfFaceName;
                f.bold = lf.lfWeight == FW_BOLD;
                f.charset = lf.lfCharSet;
                // iPointSize is in tenths of a point: 105 becomes 10. The chosen height is thus a
                // whole number of points, never pixels.
                f.height = cf.iPointSize / 10;
                font_set(c, f);
                send_event(c, DialogEvent::value_change);
            }
        }
        break;
    default:
        break;
    }
    if (colour_wanted_) {
        // Static, so the user's custom colours last from one chooser to the next.
        static COLORREF custom[16] = {};
        CHOOSECOLORA cc = {};
        cc.lStructSize = sizeof cc;
        cc.hwndOwner = window;
        cc.rgbResult = colour_asked_;
        cc.lpCustColors = custom;
        cc.Flags = CC_FULLOPEN | CC_RGBINIT;
        colour_chosen_ = ChooseColorA(&cc) != 0;
        if (colour_chosen_)
            colour_ = cc.rgbResult;
        // Sent after a cancel too; colour_result then returns false.
        send_event(c, DialogEvent::callback);
    }
    return false;
}

// Any window of the control, its label included, leads to the same help. A false result makes the
// callers beep.
bool Win32Dialog::context_help(int id)
{
    Record* r = by_id(id);
    if (!r || !r->laid.control || r->laid.control->help.empty())
        return false;
    frontend_open_help(window, r->laid.control->help);
    return true;
}
