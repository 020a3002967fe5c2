// The panel tree's model, its creators and the standard handlers.
#include "config/panels/panels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "config/storage.h"

int path_common_depth(std::string_view a, std::string_view b)
{
    if (a == b)
        return INT_MAX;
    int depth = 0;
    while (!a.empty() && !b.empty()) {
        size_t ea = a.find('/'), eb = b.find('/');
        if (a.substr(0, ea) != b.substr(0, eb))
            break;
        ++depth;
        if (ea == std::string_view::npos || eb == std::string_view::npos)
            break;
        a.remove_prefix(ea + 1);
        b.remove_prefix(eb + 1);
    }
    return depth;
}

namespace {

// Where a new group of path goes: after the last group sharing the most
// leading components with it.
size_t insertion_point(const std::vector<std::unique_ptr<ControlGroup>>& groups, std::string_view path)
{
    int best = -1;
    size_t at = groups.size();
    for (size_t i = 0; i < groups.size(); ++i) {
        int d = path_common_depth(groups[i]->path, path);
        if (d >= best) {
            best = d;
            at = i + 1;
        }
    }
    return at;
}

}  // namespace

void PanelTree::set_title(std::string_view path, std::string_view title)
{
    auto g = std::make_unique<ControlGroup>();
    g->path = path;
    g->title = title;
    // The title goes before the panel's first group.
    size_t at = groups_.size();
    bool found = false;
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i]->path == path) {
            at = i;
            found = true;
            break;
        }
    if (!found)
        at = insertion_point(groups_, path);
    groups_.insert(groups_.begin() + std::ptrdiff_t(at), std::move(g));
}

ControlGroup& PanelTree::group(std::string_view path, std::string_view name, std::string_view title)
{
    for (auto& g : groups_)
        if (g->path == path && g->name == name && (!name.empty() || g->title.empty()))
            return *g;
    auto g = std::make_unique<ControlGroup>();
    g->path = path;
    g->name = name;
    g->title = title;
    size_t at = insertion_point(groups_, path);
    ControlGroup& ref = *g;
    groups_.insert(groups_.begin() + std::ptrdiff_t(at), std::move(g));
    return ref;
}

std::vector<DialogControl*> PanelTree::controls() const
{
    std::vector<DialogControl*> out;
    for (const auto& g : groups_)
        for (const auto& c : g->controls)
            out.push_back(c.get());
    return out;
}

DialogControl* PanelTree::find(std::string_view path, std::string_view label) const
{
    for (const auto& g : groups_)
        if (g->path == path)
            for (const auto& c : g->controls)
                if (c->label == label)
                    return c.get();
    return nullptr;
}

std::vector<std::string> PanelTree::panels() const
{
    std::vector<std::string> out;
    for (const auto& g : groups_)
        if (!g->path.empty() && (out.empty() || out.back() != g->path))
            out.push_back(g->path);
    return out;
}

namespace {

DialogControl& add(ControlGroup& g, ControlKind kind, std::string_view label, char shortcut, std::string_view help,
                   ControlHandler h, ControlContext ctx)
{
    auto c = std::make_unique<DialogControl>();
    c->kind = kind;
    c->label = label;
    c->shortcut = shortcut;
    c->help = help;
    c->handler = h;
    c->context = ctx;
    c->column = column_placement(0, g.columns);
    g.controls.push_back(std::move(c));
    return *g.controls.back();
}

}  // namespace

DialogControl& ctrl_edit(ControlGroup& g, std::string_view label, char shortcut, int percent, std::string_view help,
                         ControlHandler h, ControlContext ctx, intptr_t context2)
{
    DialogControl& c = add(g, ControlKind::edit_box, label, shortcut, help, h, ctx);
    c.percent_width = percent;
    c.context2 = context2;
    return c;
}

DialogControl& ctrl_combo(ControlGroup& g, std::string_view label, char shortcut, int percent, std::string_view help,
                          ControlHandler h, ControlContext ctx, intptr_t context2)
{
    DialogControl& c = ctrl_edit(g, label, shortcut, percent, help, h, ctx, context2);
    c.has_list = true;
    return c;
}

DialogControl& ctrl_radio(ControlGroup& g, std::string_view label, char shortcut, int columns, std::string_view help,
                          ControlHandler h, ControlContext ctx, std::vector<RadioButton> buttons)
{
    DialogControl& c = add(g, ControlKind::radio_group, label, shortcut, help, h, ctx);
    c.radio_columns = columns;
    c.buttons = std::move(buttons);
    return c;
}

DialogControl& ctrl_check(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                          ControlHandler h, ControlContext ctx)
{
    return add(g, ControlKind::check_box, label, shortcut, help, h, ctx);
}

DialogControl& ctrl_button(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                           ControlHandler h, ControlContext ctx)
{
    return add(g, ControlKind::button, label, shortcut, help, h, ctx);
}

DialogControl& ctrl_list(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                         ControlHandler h, ControlContext ctx)
{
    DialogControl& c = add(g, ControlKind::list_box, label, shortcut, help, h, ctx);
    c.height = 5;
    return c;
}

DialogControl& ctrl_droplist(ControlGroup& g, std::string_view label, char shortcut, int percent, std::string_view help,
                             ControlHandler h, ControlContext ctx)
{
    DialogControl& c = add(g, ControlKind::list_box, label, shortcut, help, h, ctx);
    c.height = 0;
    c.percent_width = percent;
    return c;
}

DialogControl& ctrl_draglist(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                             ControlHandler h, ControlContext ctx)
{
    DialogControl& c = ctrl_list(g, label, shortcut, help, h, ctx);
    c.draggable = true;
    return c;
}

DialogControl& ctrl_file(ControlGroup& g, std::string_view label, char shortcut, std::string_view filter,
                         bool for_writing, std::string_view title, std::string_view help, ControlHandler h,
                         ControlContext ctx)
{
    DialogControl& c = add(g, ControlKind::file_selector, label, shortcut, help, h, ctx);
    c.filter = filter;
    c.for_writing = for_writing;
    c.title = title;
    return c;
}

DialogControl& ctrl_font(ControlGroup& g, std::string_view label, char shortcut, std::string_view help,
                         ControlHandler h, ControlContext ctx)
{
    return add(g, ControlKind::font_selector, label, shortcut, help, h, ctx);
}

DialogControl& ctrl_text(ControlGroup& g, std::string_view label, std::string_view help)
{
    return add(g, ControlKind::text, label, 0, help, nullptr, {});
}

DialogControl& ctrl_columns(ControlGroup& g, std::vector<int> widths)
{
    DialogControl& c = add(g, ControlKind::columns, {}, 0, {}, nullptr, {});
    c.column_count = widths.empty() ? 1 : int(widths.size());
    c.column_widths = std::move(widths);
    g.columns = c.column_count;
    return c;
}

DialogControl& ctrl_tab_delay(ControlGroup& g, const DialogControl& delayed)
{
    DialogControl& c = add(g, ControlKind::tab_delay, {}, 0, {}, nullptr, {});
    c.delayed = &delayed;
    return c;
}

// Standard handlers -------------------------------------------------------

namespace {

constexpr intptr_t OFFSET_MASK = 0x3FFFFFFF;

char* bytes_at(SessionConfig& cfg, intptr_t ctx) { return reinterpret_cast<char*>(&cfg) + (ctx & OFFSET_MASK); }
int& int_at(SessionConfig& cfg, intptr_t ctx) { return *reinterpret_cast<int*>(bytes_at(cfg, ctx)); }

}  // namespace

void standard_radio_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    int& v = int_at(cfg, c.context.i);
    if (e == DialogEvent::refresh) {
        size_t i = 0;
        while (i < c.buttons.size() && c.buttons[i].value != v)
            ++i;
        dlg.radio_set(c, int(i));
    } else if (e == DialogEvent::value_change) {
        int i = dlg.radio_get(c);
        if (i >= 0 && size_t(i) < c.buttons.size())
            v = c.buttons[size_t(i)].value;
    }
}

void standard_checkbox_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    int& v = int_at(cfg, c.context.i);
    bool invert = (c.context.i & CHECKBOX_INVERT) != 0;
    if (e == DialogEvent::refresh)
        dlg.check_set(c, (v != 0) != invert);
    else if (e == DialogEvent::value_change)
        v = dlg.check_get(c) != invert ? 1 : 0;
}

void standard_editbox_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    if (c.context2 > 0) {
        // A ConfigText of context2 bytes: the tail stays zero.
        char* text = bytes_at(cfg, c.context.i);
        size_t n = size_t(c.context2);
        if (e == DialogEvent::refresh) {
            dlg.edit_set(c, std::string_view(text, strnlen(text, n - 1)));
        } else if (e == DialogEvent::value_change) {
            std::string s = dlg.edit_get(c);
            size_t len = std::min(s.size(), n - 1);
            std::memcpy(text, s.data(), len);
            std::memset(text + len, 0, n - len);
        }
        return;
    }
    int& v = int_at(cfg, c.context.i);
    if (c.context2 == -1) {
        if (e == DialogEvent::refresh)
            dlg.edit_set(c, std::to_string(v));
        else if (e == DialogEvent::value_change)
            v = std::atoi(dlg.edit_get(c).c_str());
    } else if (c.context2 < -1) {
        double scale = double(-c.context2);
        if (e == DialogEvent::refresh) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.10g", double(v) / scale);
            dlg.edit_set(c, buf);
        } else if (e == DialogEvent::value_change) {
            double d = std::atof(dlg.edit_get(c).c_str()) * scale;
            v = d >= double(INT_MAX) ? INT_MAX : d <= double(INT_MIN) ? INT_MIN : int(std::lround(d));
        }
    }
}

void standard_file_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    FileName& f = *reinterpret_cast<FileName*>(bytes_at(cfg, c.context.i));
    if (e == DialogEvent::refresh)
        dlg.file_set(c, f);
    else if (e == DialogEvent::value_change)
        f = dlg.file_get(c);
}

void standard_font_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    FontSpec& f = *reinterpret_cast<FontSpec*>(bytes_at(cfg, c.context.i));
    if (e == DialogEvent::refresh)
        dlg.font_set(c, f);
    else if (e == DialogEvent::value_change)
        f = dlg.font_get(c);
}

// Checks before anything is stored ----------------------------------------

std::string check_session_name(std::string_view name)
{
    if (name.empty())
        return "Please enter a name for the saved session.";
    // A registry key name holds at most 255 characters, escapes included.
    if (settings_escape_name(name).size() > 255)
        return "The session name is too long to be saved: at most 255 characters once blanks and special "
               "characters are written as %XX.";
    return {};
}

std::string check_destination(const SessionConfig& cfg)
{
    if (cfg.Protocol == PROT_SERIAL)
        return {};
    if (cfg.PortNumber < 1 || cfg.PortNumber > 65535)
        return "The port number must be between 1 and 65535.";
    return {};
}

std::vector<std::string> saved_session_names(SettingsStore* store)
{
    std::vector<std::string> names;
    if (store) {
        SessionList list;
        session_list_build(*store, list);
        for (const char* n : list.names)
            names.emplace_back(n);
    }
    if (names.empty() || names[0] != kDefaultSettingsName)
        names.insert(names.begin(), kDefaultSettingsName);
    return names;
}

int nearest_session(const std::vector<std::string>& names, std::string_view typed)
{
    // names[1..] are sorted byte-wise; "Default Settings" heads the list.
    if (names.size() <= 1)
        return names.empty() ? -1 : 0;
    auto first = names.begin() + 1;
    auto it = std::lower_bound(first, names.end(), typed,
                               [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    if (it == names.end())
        --it;
    return int(it - names.begin());
}
