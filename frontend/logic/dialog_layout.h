// Lays a ControlGroup of the configuration panels out in dialog units:
// the elements each control is made of, their identifiers and the records
// that map identifiers back to controls. No window is made here, so the
// arithmetic is tested natively; the Win32 layer creates what it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/panels/panels.h"

enum class ElementKind {
    label,       // STATIC, left aligned
    text_block,  // STATIC, no word wrap
    title_bar,   // owner-drawn STATIC
    group_box,
    edit,
    combo,     // edit box with a list
    droplist,  // drop-down list
    listbox,
    draglist,
    checkbox,
    radio,
    button
};

struct LaidElement {
    ElementKind kind;
    int x, y, w, h;  // dialog units; x from the dialog's left edge
    std::string text;
    int id;
    bool password = false;
    bool multi_select = false;
    bool group_start = false;     // the first radio button of a group
    bool default_button = false;  // push button made the dialog's default
};

struct LaidRecord {
    const DialogControl* control = nullptr;  // none: a group box or title bar
    int first = 0, count = 0;
    std::string title;          // of a title bar
    std::vector<int> tabstops;  // of a list with columns
};

struct DialogLayout {
    int y = 0;
    int width = 0;
    int x = 0;  // left edge of the area; controls start 3 to its right
    bool dry_run = false;
};

// The dialog-unit width text takes (the window layer measures in pixels).
using TextWidth = std::function<int(const std::string&)>;

// The layout of an area client_width units wide.
DialogLayout layout_begin(int client_width, int left_offset, int right_margin, int top);

// Lays out one group below layout.y and moves y past it.
void layout_group(DialogLayout& layout, const ControlGroup& group, int& next_id, const TextWidth& measure,
                  std::vector<LaidElement>& elements, std::vector<LaidRecord>& records);

// Doubles every "&" and marks the first letter equal to shortcut.
std::string escape_label(std::string_view text, char shortcut);
// Breaks text into lines no wider than width; at least one character a line.
std::vector<std::string> wrap_label(const std::string& text, int width, const TextWidth& measure);

// Identifier of the cancel button (the Escape key's).
constexpr int CANCEL_BUTTON_ID = 2;
