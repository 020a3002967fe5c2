// The configuration panels as real Win32 controls: areas of a dialog laid
// out from ControlGroups, the handlers' services, and the controls'
// notifications turned into DialogEvents.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "config/panels/panels.h"
#include "frontend/logic/dialog_layout.h"

class Win32Dialog final : public DialogServices {
public:
    Win32Dialog(SessionConfig& cfg, std::string error_title) : cfg_(cfg), error_title_(std::move(error_title)) {}

    HWND window = nullptr;
    bool ended = false;
    int result = 0;

    // Lays out groups into area (0 the dialog buttons, 1 the panel).
    void layout_area(int area, const std::vector<const ControlGroup*>& groups, int left, int right, int top,
                     int first_id);
    // Destroys the controls of an area and forgets their records.
    void clear_area(int area);
    // True when the message was a drag-list message or a title bar it drew.
    bool dispatch(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* reply);
    // Opens the help topic of the control owning id; false when it has none.
    bool context_help(int id);
    // The first control of an area, in identifier order.
    const DialogControl* first_control(int area) const;

    void radio_set(const DialogControl& c, int index) override;
    int radio_get(const DialogControl& c) override;
    void check_set(const DialogControl& c, bool on) override;
    bool check_get(const DialogControl& c) override;
    void edit_set(const DialogControl& c, std::string_view text) override;
    std::string edit_get(const DialogControl& c) override;
    void list_clear(const DialogControl& c) override;
    void list_remove(const DialogControl& c, int index) override;
    void list_append(const DialogControl& c, std::string_view text) override;
    void list_append_with_value(const DialogControl& c, std::string_view text, int value) override;
    int list_count(const DialogControl& c) override;
    int list_value(const DialogControl& c, int index) override;
    int list_selected(const DialogControl& c) override;
    bool list_is_selected(const DialogControl& c, int index) override;
    void list_select(const DialogControl& c, int index) override;
    void set_label(const DialogControl& c, std::string_view text) override;
    void file_set(const DialogControl& c, const FileName& f) override;
    FileName file_get(const DialogControl& c) override;
    void font_set(const DialogControl& c, const FontSpec& f) override;
    FontSpec font_get(const DialogControl& c) override;
    void hold_redraw(const DialogControl& c) override;
    void release_redraw(const DialogControl& c) override;
    void focus(const DialogControl& c) override;
    const DialogControl* last_focused(const DialogControl& c) override;
    void beep() override;
    void error(std::string_view text) override;
    void finish(int r) override;
    void refresh(const DialogControl* c) override;
    void ask_colour(const DialogControl& c, int r, int g, int b) override;
    bool colour_result(const DialogControl& c, int* r, int* g, int* b) override;

private:
    struct Record {
        LaidRecord laid;
        FontSpec font{};
        // Drag state of a draggable list.
        int drag_source = -1, dummy = -1;
        bool dragging = false;
    };
    Record* by_id(int id);
    Record* by_control(const DialogControl& c);
    HWND field(const DialogControl& c, int offset = 1);
    bool is_combo(const DialogControl& c) const;
    void send_event(const DialogControl& c, DialogEvent e);
    void focus_changed(const DialogControl& c, bool gained);
    bool drag_message(LPARAM lparam, LRESULT* reply);
    void move_entry(HWND list, int from, int to);

    SessionConfig& cfg_;
    std::string error_title_;
    std::vector<Record> areas_[2];
    const DialogControl* focused_ = nullptr;
    const DialogControl* previous_ = nullptr;
    bool colour_wanted_ = false;
    COLORREF colour_asked_ = 0;
    bool colour_chosen_ = false;
    COLORREF colour_ = 0;
    UINT drag_list_message_ = 0;
};

// Help: whether the help file exists beside the program, and opening it
// on a topic ("key:page"; empty for the contents).
bool frontend_help_file_present();
void frontend_open_help(HWND owner, const std::string& topic);
void frontend_close_help();
