// A dialog without windows: each control's state as the handlers set it,
// and what they asked for (beeps, errors, the end of the dialog).
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/panels/panels.h"

// One record serves every kind of control; a handler touches just the members that its kind uses.
struct FakeControl {
    std::string label, text;
    // -1 means that no button was set yet, which lets a test tell a refresh that set button 0 from
    // one that set nothing.
    int radio = -1;
    bool check = false;
    // Text and value of each line; lines added without a value get 0.
    std::vector<std::pair<std::string, int>> list;
    // The single selection, -1 for none. It is kept apart from multi, which list_is_selected
    // reads.
    int selected = -1;
    std::set<int> multi;
    FileName file{};
    FontSpec font{};
};

// Tests act as the user: they write into a control's state and send an event, and the handler
// reads and writes that same state through the overrides. The tree and the configuration are held
// by reference and must outlive the dialog.
class FakeDialog final : public DialogServices {
public:
    explicit FakeDialog(const PanelTree& tree, SessionConfig& cfg) : tree_(tree), cfg_(cfg) {}

    // Keyed by address, so the controls must stay where they are while the dialog is in use.
    std::map<const DialogControl*, FakeControl> state;
    int beeps = 0;
    std::vector<std::string> errors;
    // -1 until a handler ends the dialog; a test puts it back by hand before the next attempt.
    int finished = -1;
    const DialogControl* focused = nullptr;
    bool colour_chosen = false;
    int colour[3] = {};
    const DialogControl* colour_asked = nullptr;

    // Makes an empty record on first use. References stay valid as others are added, since a map
    // does not move its elements.
    FakeControl& of(const DialogControl& c) { return state[&c]; }
    // The setters below send no event, so a handler that fills a control is not called again for
    // it; a test has to send the event itself.
    void send(const DialogControl& c, DialogEvent e)
    {
        if (c.handler)
            c.handler(c, *this, cfg_, e);
    }
    void refresh_all()
    {
        for (DialogControl* c : tree_.controls())
            send(*c, DialogEvent::refresh);
    }

    void radio_set(const DialogControl& c, int i) override { of(c).radio = i; }
    // With no button set this answers 0, the first button, so handlers get a usable index.
    int radio_get(const DialogControl& c) override { return of(c).radio < 0 ? 0 : of(c).radio; }
    void check_set(const DialogControl& c, bool on) override { of(c).check = on; }
    bool check_get(const DialogControl& c) override { return of(c).check; }
    void edit_set(const DialogControl& c, std::string_view t) override { of(c).text = t; }
    std::string edit_get(const DialogControl& c) override { return of(c).text; }
    void list_clear(const DialogControl& c) override
    {
        // The selections go too, since their indexes belonged to the old lines.
        of(c).list.clear();
        of(c).selected = -1;
        of(c).multi.clear();
    }
    // The index must name an existing line. Selections keep their numbers, so they may point to a
    // different line afterwards.
    void list_remove(const DialogControl& c, int i) override { of(c).list.erase(of(c).list.begin() + i); }
    void list_append(const DialogControl& c, std::string_view t) override { of(c).list.emplace_back(t, 0); }
    void list_append_with_value(const DialogControl& c, std::string_view t, int v) override
    {
        of(c).list.emplace_back(t, v);
    }
    int list_count(const DialogControl& c) override { return int(of(c).list.size()); }
    // at() throws on a bad index, which ends the test with an error.
    int list_value(const DialogControl& c, int i) override { return of(c).list.at(size_t(i)).second; }
    int list_selected(const DialogControl& c) override { return of(c).selected; }
    bool list_is_selected(const DialogControl& c, int i) override { return of(c).multi.count(i) != 0; }
    void list_select(const DialogControl& c, int i) override { of(c).selected = i; }
    void set_label(const DialogControl& c, std::string_view t) override { of(c).label = t; }
    void file_set(const DialogControl& c, const FileName& f) override { of(c).file = f; }
    FileName file_get(const DialogControl& c) override { return of(c).file; }
    void font_set(const DialogControl& c, const FontSpec& f) override { of(c).font = f; }
    FontSpec font_get(const DialogControl& c) override { return of(c).font; }
    void focus(const DialogControl& c) override { focused = &c; }
    const DialogControl* last_focused(const DialogControl&) override { return focused; }
    void beep() override { ++beeps; }
    void error(std::string_view t) override { errors.emplace_back(t); }
    void finish(int r) override { finished = r; }
    // Runs the handlers at once, inside the caller's own event; null stands for all controls of
    // the tree.
    void refresh(const DialogControl* c) override
    {
        if (c)
            send(*c, DialogEvent::refresh);
        else
            refresh_all();
    }
    // Only notes who asked. The test sends DialogEvent::callback afterwards, and the handler then
    // fetches the answer with colour_result.
    void ask_colour(const DialogControl& c, int, int, int) override { colour_asked = &c; }
    bool colour_result(const DialogControl&, int* r, int* g, int* b) override
    {
        *r = colour[0];
        *g = colour[1];
        *b = colour[2];
        return colour_chosen;
    }

private:
    const PanelTree& tree_;
    SessionConfig& cfg_;
};
