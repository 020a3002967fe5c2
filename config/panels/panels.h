// The configuration dialog as data: panels named by slash-separated paths,
// each holding groups of controls with their labels, shortcuts, help
// topics and the handlers that move a setting between a SessionConfig and
// the control. Nothing here knows about windows: the window layer lays the
// tree out and calls the handlers through DialogServices, and the native
// tests drive the same handlers through a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/session_config.h"

class SettingsStore;

enum class ControlKind {
    text = 0,
    edit_box = 1,
    radio_group = 2,
    check_box = 3,
    button = 4,
    list_box = 5,
    columns = 6,
    file_selector = 7,
    font_selector = 8,
    tab_delay = 9
};

enum class DialogEvent { refresh = 0, action = 1, value_change = 2, selection_change = 3, callback = 4 };

struct DialogControl;
class DialogServices;

using ControlHandler = void (*)(const DialogControl& ctrl, DialogServices& dlg, SessionConfig& cfg, DialogEvent event);

// What a handler edits: a byte position in SessionConfig for the standard
// handlers (with flag bits), or an object owned by the tree.
struct ControlContext {
    intptr_t i = 0;
    void* p = nullptr;
};

// Context bit of a check box that shows the opposite of its setting.
constexpr intptr_t CHECKBOX_INVERT = 0x40000000;

struct RadioButton {
    std::string label;
    char shortcut = 0;
    int value = 0;
};

struct DialogControl {
    ControlKind kind = ControlKind::text;
    std::string label;  // empty: none
    bool tab_delay = false;
    // Start column in the low 16 bits, span - 1 in the high 16 bits.
    uint32_t column = 0;
    ControlHandler handler = nullptr;
    ControlContext context;
    std::string help;  // empty: none
    char shortcut = 0;

    // edit_box
    int percent_width = 100;
    bool password = false;
    bool has_list = false;
    intptr_t context2 = 0;  // text capacity, -1 integer, below -1 a scale
    // radio_group
    int radio_columns = 1;
    std::vector<RadioButton> buttons;
    // button
    bool default_button = false;
    bool cancel_button = false;
    // list_box
    int height = 0;  // rows; 0 a drop-down list
    bool draggable = false;
    bool multi_select = false;
    std::vector<int> list_columns;  // widths in percent, one per column
    // file_selector
    std::string filter;  // "Name\0pattern\0..." pairs
    bool for_writing = false;
    std::string title;
    // columns
    int column_count = 1;
    std::vector<int> column_widths;
    // tab_delay
    const DialogControl* delayed = nullptr;

    int start_column() const { return int(column & 0xFFFF); }
    int column_span() const { return int(column >> 16) + 1; }
};

inline uint32_t column_placement(int start, int span) { return uint32_t(start) | (uint32_t(span - 1) << 16); }

struct ControlGroup {
    std::string path;   // "" for the dialog buttons
    std::string name;   // "" for the title-only group
    std::string title;  // box caption, or the panel's title
    int columns = 1;
    std::vector<std::unique_ptr<DialogControl>> controls;
};

class PanelTree {
public:
    PanelTree() = default;
    PanelTree(const PanelTree&) = delete;
    PanelTree& operator=(const PanelTree&) = delete;

    void set_title(std::string_view path, std::string_view title);
    // The group of path and name, made where it belongs when new.
    ControlGroup& group(std::string_view path, std::string_view name, std::string_view title = {});

    // An object that lives as long as the tree.
    template <class T, class... A>
    T* own(A&&... args)
    {
        auto p = std::make_shared<T>(std::forward<A>(args)...);
        blocks_.push_back(p);
        return p.get();
    }

    const std::vector<std::unique_ptr<ControlGroup>>& groups() const { return groups_; }
    // Every control of every group, in order.
    std::vector<DialogControl*> controls() const;
    // The first control with this label (exact), or none.
    DialogControl* find(std::string_view path, std::string_view label) const;
    // Distinct panel paths in order.
    std::vector<std::string> panels() const;

private:
    std::vector<std::unique_ptr<ControlGroup>> groups_;
    std::vector<std::shared_ptr<void>> blocks_;
};

// Leading path components two paths share; equal paths give INT_MAX.
int path_common_depth(std::string_view a, std::string_view b);

// Creators: each appends to the group and returns the new control.
DialogControl& ctrl_edit(ControlGroup& g, std::string_view label, char shortcut, int percent, std::string_view help,
                         ControlHandler h, ControlContext ctx, intptr_t context2);
DialogControl& ctrl_combo(ControlGroup& g, std::string_view label, char shortcut, int percent, std::string_view help,
                          ControlHandler h, ControlContext ctx, intptr_t context2);
DialogControl& ctrl_radio(ControlGroup& g, std::string_view label, char shortcut, int columns, std::string_view help,
                          ControlHandler h, ControlContext ctx, std::vector<RadioButton> buttons);
DialogControl& ctrl_check(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                          ControlHandler h, ControlContext ctx);
DialogControl& ctrl_button(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                           ControlHandler h, ControlContext ctx);
DialogControl& ctrl_list(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                         ControlHandler h, ControlContext ctx);
DialogControl& ctrl_droplist(ControlGroup& g, std::string_view label, char shortcut, int percent, std::string_view help,
                             ControlHandler h, ControlContext ctx);
DialogControl& ctrl_draglist(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                             ControlHandler h, ControlContext ctx);
DialogControl& ctrl_file(ControlGroup& g, std::string_view label, char shortcut, std::string_view filter,
                         bool for_writing, std::string_view title, std::string_view help, ControlHandler h,
                         ControlContext ctx);
DialogControl& ctrl_font(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                         ControlHandler h, ControlContext ctx);
DialogControl& ctrl_text(ControlGroup& g, std::string_view label, std::string_view help);
DialogControl& ctrl_columns(ControlGroup& g, std::vector<int> widths);
DialogControl& ctrl_tab_delay(ControlGroup& g, const DialogControl& delayed);

// The services the window layer gives handlers; every call names the
// handler's own control.
class DialogServices {
public:
    virtual ~DialogServices() = default;
    virtual void radio_set(const DialogControl& c, int index) = 0;
    virtual int radio_get(const DialogControl& c) = 0;
    virtual void check_set(const DialogControl& c, bool on) = 0;
    virtual bool check_get(const DialogControl& c) = 0;
    virtual void edit_set(const DialogControl& c, std::string_view text) = 0;
    virtual std::string edit_get(const DialogControl& c) = 0;
    virtual void list_clear(const DialogControl& c) = 0;
    virtual void list_remove(const DialogControl& c, int index) = 0;
    virtual void list_append(const DialogControl& c, std::string_view text) = 0;
    virtual void list_append_with_value(const DialogControl& c, std::string_view text, int value) = 0;
    virtual int list_count(const DialogControl& c) = 0;
    virtual int list_value(const DialogControl& c, int index) = 0;
    virtual int list_selected(const DialogControl& c) = 0;
    virtual bool list_is_selected(const DialogControl& c, int index) = 0;
    virtual void list_select(const DialogControl& c, int index) = 0;
    virtual void set_label(const DialogControl& c, std::string_view text) = 0;
    virtual void file_set(const DialogControl& c, const FileName& f) = 0;
    virtual FileName file_get(const DialogControl& c) = 0;
    virtual void font_set(const DialogControl& c, const FontSpec& f) = 0;
    virtual FontSpec font_get(const DialogControl& c) = 0;
    virtual void hold_redraw(const DialogControl&) {}
    virtual void release_redraw(const DialogControl&) {}
    virtual void focus(const DialogControl& c) = 0;
    // The control focused before c when c has the focus, else the focused one.
    virtual const DialogControl* last_focused(const DialogControl& c) = 0;
    virtual void beep() = 0;
    virtual void error(std::string_view text) = 0;
    virtual void finish(int result) = 0;
    // Refreshes one control, or every control when c is none.
    virtual void refresh(const DialogControl* c) = 0;
    virtual void ask_colour(const DialogControl& c, int r, int g, int b) = 0;
    // False when the chooser was cancelled.
    virtual bool colour_result(const DialogControl& c, int* r, int* g, int* b) = 0;
};

// The standard handlers; the context's i is offsetof(SessionConfig, field).
void standard_radio_handler(const DialogControl&, DialogServices&, SessionConfig&, DialogEvent);
void standard_checkbox_handler(const DialogControl&, DialogServices&, SessionConfig&, DialogEvent);
void standard_editbox_handler(const DialogControl&, DialogServices&, SessionConfig&, DialogEvent);
void standard_file_handler(const DialogControl&, DialogServices&, SessionConfig&, DialogEvent);
void standard_font_handler(const DialogControl&, DialogServices&, SessionConfig&, DialogEvent);

// What the builder needs from outside the tree.
struct PanelEnvironment {
    SettingsStore* store = nullptr;  // saved sessions; none: the list stays empty
    std::vector<std::string> printers;
    bool help_available = false;
    // The About and Help buttons of the first dialog.
    std::function<void()> show_about;
    std::function<void()> show_help;
    // Mid-session Save writes here too (default: save_settings to store).
};

// Adds every platform-neutral panel. ssh_version is the running session's
// SSH protocol version (1 or 2) mid-session.
void build_config_panels(PanelTree& tree, bool midsession, int protocol, int ssh_version, const PanelEnvironment& env);
// The additions of the Windows front end, then the serial ones.
void add_window_panels(PanelTree& tree, bool midsession, int protocol, const PanelEnvironment& env);
void add_serial_panels(PanelTree& tree, bool midsession, int protocol);
// All three in order: the whole tree the dialog shows.
void build_full_panels(PanelTree& tree, bool midsession, int protocol, int ssh_version, const PanelEnvironment& env);

// Why a name, host or port cannot be stored, or empty when it can.
std::string check_session_name(std::string_view name);
std::string check_destination(const SessionConfig& cfg);

// The saved-session list as the dialog shows it: "Default Settings" first.
std::vector<std::string> saved_session_names(SettingsStore* store);
// Index of the nearest entry (binary search, as typed), names[0] apart.
int nearest_session(const std::vector<std::string>& names, std::string_view typed);
