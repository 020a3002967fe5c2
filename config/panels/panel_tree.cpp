// The configuration dialog's panels, groups and controls, and the handlers
// that are not the standard ones.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "charset/codepage_names.h"
#include "config/panels/panels.h"
#include "config/settings.h"

namespace {

// Builds a control context from the byte offset of a SessionConfig member, with no pointer beside
// it. The offset lets one handler serve many controls, each working on a different field. Controls
// that need state of their own pass a pointer as the second member instead, which their handlers
// read back as context.p.
#define FIELD(f)                                                                                                       \
    ControlContext { intptr_t(offsetof(SessionConfig, f)), nullptr }

const char* const HOST_HELP = "session.hostname:config-hostname";
const char* const SAVED_HELP = "session.saved:config-saving";

// Replaces the first "%s" with the application name by plain text search, not by printf, so other
// percent signs pass through untouched and text without "%s" comes back unchanged. A second "%s"
// would stay as it is.
std::string with_app_name(std::string_view format)
{
    std::string s(format);
    size_t p = s.find("%s");
    if (p != std::string::npos)
        s.replace(p, 2, "Vireo");
    return s;
}

// Destination: host or serial line, port or speed, connection type ----------

struct HostPortState {
    // Both pointers are filled in by build_config_panels once the two edit boxes exist.
    // protocol_handler needs them to redraw the boxes when the connection type changes.
    const DialogControl* host = nullptr;
    const DialogControl* port = nullptr;
    // What the store cannot hold, kept until it is typed again.
    bool host_too_long = false;
    // Set when the port text is not a usable number. PortNumber or SerialSpeed then holds 0, and
    // this flag is what tells that 0 from one the user typed.
    bool port_unreadable = false;
};

// One edit box stands for two fields: the serial line when the protocol is serial, the host name
// otherwise. Label and content are both chosen from cfg.Protocol at the time of the event, so the
// box has to be refreshed after the protocol changes.
void host_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    // context.p carries no type. The cast must name the same type as the object that
    // build_config_panels passed when it made the control; the compiler cannot check this.
    auto* st = static_cast<HostPortState*>(c.context.p);
    bool serial = cfg.Protocol == PROT_SERIAL;
    if (e == DialogEvent::refresh) {
        dlg.set_label(c, serial ? "Serial line" : "Host Name (or IP address)");
        dlg.edit_set(c, serial ? cfg.SerialLine.view() : cfg.HostName.view());
    } else if (e == DialogEvent::value_change) {
        std::string s = dlg.edit_get(c);
        // assign reports whether the text fitted the field. A failure is not shown here, while the
        // user is still typing, but remembered for destination_problem, which turns it into a
        // message on Save or Open.
        bool fits = serial ? cfg.SerialLine.assign(s) : cfg.HostName.assign(s);
        st->host_too_long = !fits;
    }
}

void port_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<HostPortState*>(c.context.p);
    bool serial = cfg.Protocol == PROT_SERIAL;
    // A reference to the field that the box stands for at the moment, so that the refresh and the
    // change below need no further test of the protocol.
    int& v = serial ? cfg.SerialSpeed : cfg.PortNumber;
    if (e == DialogEvent::refresh) {
        dlg.set_label(c, serial ? "Speed" : "Port");
        dlg.edit_set(c, std::to_string(v));
        // The box has just been given the stored number, so the unreadable text is gone and the
        // flag must go with it.
        st->port_unreadable = false;
    } else if (e == DialogEvent::value_change) {
        std::string s = dlg.edit_get(c);
        char* end = nullptr;
        long n = std::strtol(s.c_str(), &end, 10);
        // Empty text needs its own test, because strtol then leaves end at the terminating zero as
        // if all had been read. "22x" fails because end stops at the x, and "-1" fails as
        // negative. The upper range of ports is not tested here: 70000 is stored as typed.
        st->port_unreadable = s.empty() || *end != '\0' || n < 0 || n > 0x7FFFFFFF;
        v = st->port_unreadable ? 0 : int(n);
    }
}

// Shows the connection type and, when it changes, moves the port to the usual one for the new
// protocol. The serial button is not in the first set of buttons; add_serial_panels adds it later,
// which is why the code searches c.buttons instead of assuming fixed positions.
void protocol_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<HostPortState*>(c.context.p);
    if (e == DialogEvent::refresh) {
        size_t i = 0;
        // The radio index is the position of the button, not the protocol's value, so the button
        // with the matching value has to be looked up.
        while (i < c.buttons.size() && c.buttons[i].value != cfg.Protocol)
            ++i;
        dlg.radio_set(c, int(i));
    } else if (e == DialogEvent::value_change) {
        int i = dlg.radio_get(c);
        // A negative index means that no button is chosen. Leaving early keeps the protocol as it
        // is and keeps the index inside the vector.
        if (i < 0 || size_t(i) >= c.buttons.size())
            return;
        int old = cfg.Protocol;
        cfg.Protocol = c.buttons[size_t(i)].value;
        // Choosing the current protocol again must not touch the port, or a port typed by the user
        // would be lost.
        if (old != cfg.Protocol) {
            int port = cfg.Protocol == PROT_TELNET   ? 23
                       : cfg.Protocol == PROT_RLOGIN ? 513
                       : cfg.Protocol == PROT_SSH    ? 22
                                                     : 0;
            // Raw and serial give 0 and leave the port alone. Going from SSH with port 2222 to
            // Telnet gives 23, while going from SSH with port 22 to Raw keeps 22.
            if (port)
                cfg.PortNumber = port;
            // These come after the changes to Protocol and PortNumber, since both handlers pick
            // their label and field from cfg. Redrawn earlier, the boxes would still show the old
            // protocol's values.
            dlg.refresh(st->host);
            dlg.refresh(st->port);
        }
    }
}

// Saved sessions -----------------------------------------------------------

struct SessionsState {
    // May be null. Loading, saving and deleting then skip the store access but still update the
    // dialog.
    SettingsStore* store = nullptr;
    bool midsession = false;
    // Stays null in mid-session, when the host and port boxes are not built, so it is tested
    // before each use.
    const HostPortState* hostport = nullptr;
    // In the same order as the rows of the list box, so a row number is also an index into this
    // vector. Row 0 is special: loading it empties the name box, and Delete refuses it.
    std::vector<std::string> names;
    // sessions_handler tells its controls apart by comparing addresses with these pointers. In
    // mid-session load and remove stay null because those buttons are not made, and a null pointer
    // matches no control.
    const DialogControl* edit = nullptr;
    const DialogControl* list = nullptr;
    const DialogControl* load = nullptr;
    const DialogControl* save = nullptr;
    const DialogControl* remove = nullptr;
    const DialogControl* open = nullptr;
    const DialogControl* cancel = nullptr;
    // The text of the name box, kept here so that it survives a refresh. Empty means that Save
    // takes the selected row's name.
    std::string typed;
};

// What would be stored wrongly, or empty.
std::string destination_problem(const SessionsState* st, const SessionConfig& cfg)
{
    // The flags come before check_destination, because cfg alone does not tell that the text typed
    // was refused or could not be read.
    if (st->hostport && st->hostport->host_too_long)
        return cfg.Protocol == PROT_SERIAL ? "The serial line name is too long (at most 255 characters)."
                                           : "The host name is too long (at most 511 characters).";
    // Serial is left out because the same box then holds a speed, and a message about port numbers
    // would not fit.
    if (st->hostport && st->hostport->port_unreadable && cfg.Protocol != PROT_SERIAL)
        return "The port number must be between 1 and 65535.";
    return check_destination(cfg);
}

// Rebuilds the rows in the order of names, which the row numbers used elsewhere depend on.
// Redrawing is held back meanwhile, and each hold must be matched by the release. With an empty
// name box no row is chosen here.
void fill_session_list(SessionsState* st, DialogServices& dlg)
{
    dlg.hold_redraw(*st->list);
    dlg.list_clear(*st->list);
    for (const std::string& n : st->names)
        dlg.list_append(*st->list, n);
    dlg.release_redraw(*st->list);
    if (!st->typed.empty())
        dlg.list_select(*st->list, nearest_session(st->names, st->typed));
}

// Loads the selected session; false when there is none.
bool load_selected(SessionsState* st, DialogServices& dlg, SessionConfig& cfg)
{
    int i = dlg.list_selected(*st->list);
    // A negative row means no selection. The upper bound protects names from a row number that no
    // longer fits it. The beep is the only sign the user gets, and callers rely on the false
    // result to stop.
    if (i < 0 || size_t(i) >= st->names.size()) {
        dlg.beep();
        return false;
    }
    const std::string& name = st->names[size_t(i)];
    if (st->store)
        load_settings(*st->store, name, cfg);
    // Set before the refresh, since the name box is redrawn from typed. Row 0 leaves the box
    // empty; another row puts its own name there, ready for a Save under the same name.
    st->typed = i == 0 ? std::string() : name;
    // Passes null instead of one control, because a load can change fields shown on many panels.
    dlg.refresh(nullptr);
    return true;
}

// Serves the name box, the list and the five buttons that share one SessionsState, choosing the
// branch by the control's address. The name box and list react to several events. The test for
// action in the middle lets the button branches after it assume that they were pressed.
void sessions_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<SessionsState*>(c.context.p);
    if (&c == st->edit) {
        if (e == DialogEvent::refresh) {
            dlg.edit_set(c, st->typed);
        } else if (e == DialogEvent::value_change) {
            st->typed = dlg.edit_get(c);
            // Typing moves the selection to the row nearest to the text, so Load and Open act on
            // what the user has begun to type.
            if (st->list && !st->typed.empty())
                dlg.list_select(*st->list, nearest_session(st->names, st->typed));
        }
    } else if (&c == st->list) {
        if (e == DialogEvent::refresh) {
            fill_session_list(st, dlg);
        } else if (e == DialogEvent::action) {
            // The order of the tests matters: the session is loaded first, and the rest judges the
            // configuration that came from it. In mid-session the load is all that happens. When
            // the destination is incomplete or wrong, the dialog stays open without a message, so
            // the user can mend the loaded values.
            if (load_selected(st, dlg, cfg) && !st->midsession && config_is_launchable(cfg) &&
                destination_problem(st, cfg).empty())
                dlg.finish(1);
        }
    } else if (e != DialogEvent::action) {
        return;
    } else if (&c == st->load) {
        load_selected(st, dlg, cfg);
    } else if (&c == st->save) {
        // The name box wins; the selected row's name is used only when the box is empty. With
        // neither, there is nothing to save under and the button beeps.
        std::string name = st->typed;
        if (name.empty()) {
            int i = dlg.list_selected(*st->list);
            if (i < 0 || size_t(i) >= st->names.size()) {
                dlg.beep();
                return;
            }
            name = st->names[size_t(i)];
        }
        std::string problem = check_session_name(name);
        // The destination is checked only when the name passed, so one press shows one message.
        // Nothing has been written at this point, and a refused save leaves the stored session as
        // it was.
        if (problem.empty())
            problem = destination_problem(st, cfg);
        if (!problem.empty()) {
            dlg.error(problem);
            return;
        }
        if (st->store) {
            // save_settings returns a text only on failure. Leaving here keeps the old list on the
            // screen, matching a store that did not accept the session.
            if (std::optional<std::string> err = save_settings(*st->store, name, true, cfg)) {
                dlg.error(*err);
                return;
            }
        }
        // Read again from the store, because the save may have added a name and moved the rows
        // after it.
        st->names = saved_session_names(st->store);
        fill_session_list(st, dlg);
        // fill_session_list selects by nearness to the typed text and selects nothing when the box
        // is empty. Looking up the exact name afterwards puts the selection on the session just
        // saved in both cases.
        auto it = std::find(st->names.begin(), st->names.end(), name);
        if (it != st->names.end())
            dlg.list_select(*st->list, int(it - st->names.begin()));
    } else if (&c == st->remove) {
        int i = dlg.list_selected(*st->list);
        // Unlike the other tests this one also refuses row 0, so the first entry of the list
        // cannot be deleted.
        if (i <= 0 || size_t(i) >= st->names.size()) {
            dlg.beep();
            return;
        }
        if (st->store)
            delete_settings(*st->store, st->names[size_t(i)]);
        // The row numbers after the deleted one have shifted, so names and the list box are
        // rebuilt together; using the old vector would pair rows with the wrong sessions.
        st->names = saved_session_names(st->store);
        fill_session_list(st, dlg);
    } else if (&c == st->open) {
        // In mid-session this button is Apply. There is no host or port box then, so no
        // destination needs checking.
        if (st->midsession) {
            dlg.finish(1);
            return;
        }
        // Lets the user pick a row and press Open without pressing Load first. It applies only
        // when the configuration cannot be launched as it stands and the list had the focus before
        // this button; otherwise a selected row could overwrite a destination typed by hand.
        if (!config_is_launchable(cfg) && st->list && dlg.last_focused(c) == st->list)
            load_selected(st, dlg, cfg);
        // Tested again, because the load above may have filled in a destination, or may have
        // failed or loaded a session without one.
        if (!config_is_launchable(cfg)) {
            dlg.beep();
            return;
        }
        // Launchable is not enough: a host name that was too long or a port that could not be read
        // would otherwise go on to the connection.
        std::string problem = destination_problem(st, cfg);
        if (!problem.empty()) {
            dlg.error(problem);
            return;
        }
        dlg.finish(1);
    } else if (&c == st->cancel) {
        // 0 is the result for Cancel, against 1 for Open and Apply.
        dlg.finish(0);
    }
}

// Lists of fixed entries with values (the bug workarounds, parity, flow) ----

struct ValueEntry {
    // The text shown for one row of a list, next to the number stored in the configuration for it.
    // The two are independent, so rows can be put in another order without changing what is saved.
    const char* name;
    int value;
};
// What value_list_handler needs for one control: where in SessionConfig the field lies, and the
// rows to offer. The field must be an int, since the handler reads and writes it as one.
struct ValueList {
    size_t offset;
    std::vector<ValueEntry> entries;
};

void value_list_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* vl = static_cast<ValueList*>(c.context.p);
    // Reaches the field by its byte offset from the start of cfg. Nothing checks the type, so an
    // offset to a field that is not an int would read and overwrite neighbouring bytes.
    int& v = *reinterpret_cast<int*>(reinterpret_cast<char*>(&cfg) + vl->offset);
    if (e == DialogEvent::refresh) {
        dlg.list_clear(c);
        // Stays at -1 when the stored number matches no entry, so the list shows no choice instead
        // of a wrong one. cfg is left unchanged in that case.
        int selected = -1;
        for (size_t i = 0; i < vl->entries.size(); ++i) {
            dlg.list_append_with_value(c, vl->entries[i].name, vl->entries[i].value);
            if (vl->entries[i].value == v)
                selected = int(i);
        }
        dlg.list_select(c, selected);
    } else if (e == DialogEvent::selection_change) {
        int i = dlg.list_selected(c);
        // Stores the value attached to the row, not the row number: in the workaround lists "Off"
        // is row 1 but stores FORCE_OFF. No selection stores 0.
        v = i < 0 ? 0 : dlg.list_value(c, i);
    }
}

// One entry per set bit of mask, in the table's order.
ValueList* masked_list(PanelTree& tree, size_t offset, const std::vector<ValueEntry>& all, unsigned mask)
{
    // Owned by the tree, because the control keeps a bare pointer to it long after this function
    // has returned.
    ValueList* vl = tree.own<ValueList>();
    vl->offset = offset;
    // The value of an entry is its bit number in mask. 0x1F has bits 0 to 4 set and keeps the
    // values 0 to 4; 0x0F would drop value 4. Values must lie between 0 and 31 for the shift to be
    // defined.
    for (const ValueEntry& e : all)
        if (mask & (1u << e.value))
            vl->entries.push_back(e);
    return vl;
}

// Special single controls ---------------------------------------------------

void logtype_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    if (e == DialogEvent::refresh) {
        size_t i = 0;
        while (i < c.buttons.size() && c.buttons[i].value != cfg.LogType)
            ++i;
        // Happens when a configuration that logs SSH packets (3 or 4) is shown in mid-session for
        // another protocol, where those two buttons are not made. The first button is chosen and 0
        // is written to cfg, so that the display and the setting agree.
        if (i == c.buttons.size()) {
            i = 0;
            cfg.LogType = 0;
        }
        dlg.radio_set(c, int(i));
    } else {
        // The standard handler finds the field through the offset in the context, so this control
        // must be made with FIELD(LogType) even though the refresh above names the field directly.
        standard_radio_handler(c, dlg, cfg, e);
    }
}

// Used both as the row shown and as the text compared with when reading the box back, so the two
// cannot drift apart.
const char* const NO_PRINTER = "None (printing disabled)";

// Offers the known printers but also takes a name typed by hand. An empty Printer stands for no
// printing, and is translated to the NO_PRINTER text for display and back to empty on input.
void printer_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* printers = static_cast<std::vector<std::string>*>(c.context.p);
    if (e == DialogEvent::refresh) {
        dlg.list_clear(c);
        dlg.list_append(c, NO_PRINTER);
        for (const std::string& p : *printers)
            dlg.list_append(c, p);
        // The explicit string_view gives both arms of the conditional the same type.
        dlg.edit_set(c, cfg.Printer.empty() ? std::string_view(NO_PRINTER) : cfg.Printer.view());
    } else if (e == DialogEvent::value_change) {
        std::string s = dlg.edit_get(c);
        cfg.Printer = s == NO_PRINTER ? std::string() : s;
    }
}

// Shows two flags as one choice of three. Button positions count here, not button values, so the
// buttons must stay in the order Normal, Application, NetHack.
void keypad_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    if (e == DialogEvent::refresh) {
        // NetHack wins when both flags are set, for example in a loaded session. After the user
        // picks a button, at most one of them is set.
        dlg.radio_set(c, cfg.NetHackKeypad ? 2 : cfg.ApplicationKeypad ? 1 : 0);
    } else if (e == DialogEvent::value_change) {
        int i = dlg.radio_get(c);
        cfg.NetHackKeypad = i == 2;
        cfg.ApplicationKeypad = i == 1;
    }
}

void codepage_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    if (e == DialogEvent::refresh) {
        dlg.list_clear(c);
        // The list has no stored length; codepage_list_name ends it by returning null.
        for (int i = 0; const char* n = codepage_list_name(i); ++i)
            dlg.list_append(c, n);
        // Takes the name to a code page and back, which turns other spellings into the one shown
        // in the list. An empty result means that the name was not recognised, and the text is
        // then kept as it is. This refresh therefore can change cfg.
        std::string name = codepage_display_name(codepage_from_name(cfg.LineCodePage.c_str()));
        if (!name.empty())
            cfg.LineCodePage = name;
        dlg.edit_set(c, cfg.LineCodePage.view());
    } else if (e == DialogEvent::value_change) {
        std::string s = dlg.edit_get(c);
        std::string name = codepage_display_name(codepage_from_name(s.c_str()));
        // Text that gives no display name is stored just as typed, so a half-typed name is not
        // lost between two events.
        cfg.LineCodePage = name.empty() ? s : name;
    }
}

// Colours --------------------------------------------------------------------

struct ColourState {
    // The list picks a colour, and the three boxes and the Modify button work on that choice.
    // Modify itself has no pointer here: colour_handler takes a control that is neither the list
    // nor one of the boxes to be Modify.
    const DialogControl* list = nullptr;
    // Red, green and blue in that order, the same order as the last index of cfg.Colour.
    const DialogControl* rgb[3] = {};
    // The row in the list, which is also the first index of cfg.Colour. Negative means no
    // selection, and must be ruled out before it is used as an index.
    int selected = 0;
};

void colour_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<ColourState*>(c.context.p);
    if (&c == st->list) {
        if (e == DialogEvent::refresh) {
            dlg.hold_redraw(c);
            dlg.list_clear(c);
            // Rows are added in the order of the colour numbers, so that a row number can serve as
            // a colour index without going through the attached value.
            for (int i = 0; i < CONFIG_COLOURS; ++i)
                dlg.list_append_with_value(c, config_colour_names[i], i);
            dlg.release_redraw(c);
            // Clearing the rows would otherwise lose the user's choice, so the remembered row is
            // selected again after each rebuild.
            dlg.list_select(c, st->selected);
        } else if (e == DialogEvent::selection_change) {
            st->selected = dlg.list_selected(c);
            // The boxes show the parts of the selected colour, so they have to follow the
            // selection.
            for (const DialogControl* k : st->rgb)
                dlg.refresh(k);
        }
        return;
    }
    for (int k = 0; k < 3; ++k) {
        if (&c != st->rgb[k])
            continue;
        if (e == DialogEvent::refresh) {
            // Without a selection the boxes are emptied, since there is no colour whose parts they
            // could show.
            dlg.edit_set(c, st->selected < 0 ? std::string() : std::to_string(cfg.Colour[st->selected][k]));
        } else if (e == DialogEvent::value_change && st->selected >= 0) {
            // Text that is no number counts as 0, and the clamp keeps the result inside a byte:
            // 300 becomes 255 and -5 becomes 0. Without it the cast would wrap 300 to 44. The box
            // is not rewritten while the user types.
            int v = std::atoi(dlg.edit_get(c).c_str());
            cfg.Colour[st->selected][k] = uint8_t(std::clamp(v, 0, 255));
        }
        return;
    }
    // The Modify button.
    if (e == DialogEvent::action) {
        if (st->selected < 0) {
            dlg.beep();
            return;
        }
        const uint8_t* rgb = cfg.Colour[st->selected];
        // Only asks for the colour chooser, starting from the current colour. The answer does not
        // come back from this call but with a later callback event, handled below.
        dlg.ask_colour(c, rgb[0], rgb[1], rgb[2]);
    } else if (e == DialogEvent::callback) {
        int r, g, b;
        // When colour_result returns false the three numbers are not used and the colour stays as
        // it was. The selection is tested again because this is a separate event from the one that
        // opened the chooser.
        if (st->selected >= 0 && dlg.colour_result(c, &r, &g, &b)) {
            cfg.Colour[st->selected][0] = uint8_t(r);
            cfg.Colour[st->selected][1] = uint8_t(g);
            cfg.Colour[st->selected][2] = uint8_t(b);
            for (const DialogControl* k : st->rgb)
                dlg.refresh(k);
        }
    }
}

// Character classes ----------------------------------------------------------

struct CharClassState {
    // Holds the list and the edit box. The Set button is left out, because charclass_handler takes
    // a control that is neither of the two to be the button.
    const DialogControl* list = nullptr;
    const DialogControl* edit = nullptr;
};

void charclass_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<CharClassState*>(c.context.p);
    if (&c == st->list && e == DialogEvent::refresh) {
        dlg.hold_redraw(c);
        dlg.list_clear(c);
        // Row i must stand for character i, as the Set branch uses row numbers as indexes into
        // cfg.Wordness.
        for (int i = 0; i < 128; ++i) {
            char line[64];
            // The tabs divide the row into the four columns set up in build_config_panels.
            // Character 65 in class 2 gives "65", "(0x41)", "A" and "2". Codes up to 32 and 127
            // have no visible shape and show a blank, which also keeps control characters such as
            // tab from upsetting the columns.
            std::snprintf(line, sizeof line, "%d\t(0x%02X)\t%c\t%d", i, i, (i >= 33 && i != 127) ? char(i) : ' ',
                          cfg.Wordness[i]);
            dlg.list_append(c, line);
        }
        dlg.release_redraw(c);
    } else if (&c != st->list && &c != st->edit && e == DialogEvent::action) {
        // One number is applied to all the selected rows, as the list allows several at once. Text
        // that is no number gives class 0.
        int n = std::atoi(dlg.edit_get(*st->edit).c_str());
        for (int i = 0; i < 128; ++i)
            if (dlg.list_is_selected(*st->list, i))
                cfg.Wordness[i] = int16_t(n);
        // The rows show the classes as text, so they must be built anew to display the change.
        dlg.refresh(st->list);
    }
}

// Lists of entries edited in place: environment, port forwardings ----------

template <size_t N>
void list_remove_entry(ConfigList<N>& list, size_t index)
{
    // The entries are copied into strings first, because entries() returns views and clearing the
    // list below would leave those views without their text. The remaining entries keep their
    // order, and an index past the end removes nothing.
    std::vector<std::string> keep;
    size_t i = 0;
    for (std::string_view e : list.entries())
        if (i++ != index)
            keep.emplace_back(e);
    list.clear();
    for (const std::string& e : keep)
        list.append(e);
}

struct EnvState {
    // build_config_panels fills this by position with one braced list. A new member, or another
    // order, must be matched there, or the handler will take one control for another.
    const DialogControl *var = nullptr, *value = nullptr, *add = nullptr, *remove = nullptr, *list = nullptr;
};

// Add, Remove and the list work on cfg.Environment directly and then refresh the list from it, so
// the rows stay in step with the entries. The Variable and Value boxes only hold text until Add
// reads them.
void environment_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<EnvState*>(c.context.p);
    if (&c == st->list && e == DialogEvent::refresh) {
        dlg.list_clear(c);
        for (std::string_view entry : cfg.Environment.entries())
            dlg.list_append(c, entry);
    } else if (&c == st->add && e == DialogEvent::action) {
        std::string name = dlg.edit_get(*st->var), value = dlg.edit_get(*st->value);
        if (name.empty() || value.empty())
            return;
        // Adds what the new entry needs: the name, one separator, the value and two bytes more.
        // For FOO and bar that is 3 + 1 + 3 + 2 = 9 bytes on top of those in use. Testing first
        // keeps the typed text in the boxes when there is no room.
        if (cfg.Environment.used() + name.size() + 1 + value.size() + 2 >= sizeof cfg.Environment.bytes) {
            dlg.error("Environment too big");
            return;
        }
        cfg.Environment.append(name, value);
        // Cleared only after the entry has been stored, so an error above leaves the user's text
        // in place to be corrected.
        dlg.edit_set(*st->var, "");
        dlg.edit_set(*st->value, "");
        dlg.refresh(st->list);
    } else if (&c == st->remove && e == DialogEvent::action) {
        int i = dlg.list_selected(*st->list);
        if (i < 0) {
            dlg.beep();
            return;
        }
        // The list shows the entries in stored order with none left out, so the row number is also
        // the entry's index.
        list_remove_entry(cfg.Environment, size_t(i));
        dlg.refresh(st->list);
    }
}

struct ForwardState {
    // Filled by position in build_config_panels, in the order written here; the two must be
    // changed together.
    const DialogControl *remove = nullptr, *list = nullptr, *add = nullptr, *source = nullptr, *dest = nullptr,
                        *direction = nullptr, *family = nullptr;
};

void forwarding_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<ForwardState*>(c.context.p);
    if (e == DialogEvent::refresh) {
        if (&c == st->list) {
            dlg.list_clear(c);
            for (std::string_view entry : cfg.PortForwardings.entries())
                dlg.list_append(c, entry);
        } else if (&c == st->direction || &c == st->family) {
            // Direction and family belong to the entry being typed and have no field in cfg, so a
            // refresh returns them to their first buttons, Local and Auto.
            dlg.radio_set(c, 0);
        }
        return;
    }
    if (e != DialogEvent::action)
        return;
    if (&c == st->remove) {
        int i = dlg.list_selected(*st->list);
        if (i < 0) {
            dlg.beep();
            return;
        }
        list_remove_entry(cfg.PortForwardings, size_t(i));
        dlg.refresh(st->list);
    } else if (&c == st->add) {
        // The buttons carry letters as values: L, R or D here, and A, 4 or 6 for the family. With
        // no button chosen, radio_get may give a negative number, which std::max turns into the
        // first button.
        char dir = char(st->direction->buttons[size_t(std::max(0, dlg.radio_get(*st->direction)))].value);
        char fam = char(st->family->buttons[size_t(std::max(0, dlg.radio_get(*st->family)))].value);
        std::string source = dlg.edit_get(*st->source), dest = dlg.edit_get(*st->dest);
        if (source.empty()) {
            dlg.error("You need to specify a source port number");
            return;
        }
        // A dynamic forwarding has no fixed destination, so D skips this test. For the others only
        // the presence of a colon is checked; host and port are not looked at any closer.
        if (dir != 'D' && dest.find(':') == std::string::npos) {
            dlg.error("You need to specify a destination address\nin the form \"host.name:port\"");
            return;
        }
        // Builds the stored form: an optional family digit, the direction, the source, then a tab
        // and the destination. IPv4, Local, 8080 and web:80 give "4L8080", a tab and "web:80";
        // Auto, Dynamic and 1080 give just "D1080".
        std::string entry;
        if (fam != 'A')
            entry += fam;
        entry += dir;
        entry += source;
        if (dir != 'D')
            entry += "\t" + dest;
        // append refuses an entry that does not fit. The boxes are then left filled, so the user
        // can remove another forwarding and press Add again.
        if (!cfg.PortForwardings.append(entry)) {
            dlg.error("Too many forwardings");
            return;
        }
        dlg.edit_set(*st->source, "");
        dlg.edit_set(*st->dest, "");
        dlg.refresh(st->list);
    }
}

// Terminal modes ---------------------------------------------------------------

struct TtyState {
    // Filled by position at the end of the TTY panel's code; keep the order of the members the
    // same in both places.
    const DialogControl *remove = nullptr, *list = nullptr, *mode = nullptr, *add = nullptr, *value_kind = nullptr,
                        *value = nullptr;
};

// Sets the value of one mode, keeping the order of the list.
void set_terminal_mode(SessionConfig& cfg, std::string_view mode, std::string_view value)
{
    // Works on copies, since the views from entries() point into the list that is cleared further
    // down.
    std::vector<std::string> entries;
    bool found = false;
    for (std::string_view e : cfg.TerminalModes.entries()) {
        // Compares the whole name before the tab, so a mode whose name merely begins with
        // another's is not mistaken for it. An entry without a tab counts as a name alone.
        std::string_view name = e.substr(0, e.find('\t'));
        if (name == mode) {
            entries.push_back(std::string(name) + "\t" + std::string(value));
            found = true;
        } else {
            entries.emplace_back(e);
        }
    }
    // A mode not yet in the list goes to its end; one already there was replaced where it stood,
    // so a mode set through here does not gain a second entry.
    if (!found)
        entries.push_back(std::string(mode) + "\t" + std::string(value));
    cfg.TerminalModes.clear();
    for (const std::string& e : entries)
        cfg.TerminalModes.append(e);
}

void ttymodes_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* st = static_cast<TtyState*>(c.context.p);
    if (e == DialogEvent::refresh) {
        if (&c == st->list) {
            dlg.hold_redraw(c);
            dlg.list_clear(c);
            for (std::string_view entry : cfg.TerminalModes.entries()) {
                size_t tab = entry.find('\t');
                std::string_view name = entry.substr(0, tab);
                // An entry without a tab is shown with an empty value; without this test, tab + 1
                // would wrap to 0 and show the name again.
                std::string_view value = tab == std::string_view::npos ? "" : entry.substr(tab + 1);
                // The stored value "A" stands for automatic and is spelled out for the user. Other
                // values are shown as stored.
                std::string line = std::string(name) + "\t" + (value == "A" ? "(auto)" : std::string(value));
                dlg.list_append(c, line);
            }
            dlg.release_redraw(c);
        } else if (&c == st->mode) {
            dlg.list_clear(c);
            // Each row carries its index into config_terminal_mode_names as its value, so Add can
            // find the name without relying on the row's position.
            for (int i = 0; i < CONFIG_TERMINAL_MODES; ++i)
                dlg.list_append_with_value(c, config_terminal_mode_names[i], i);
        } else if (&c == st->value_kind) {
            dlg.radio_set(c, 0);
        }
        return;
    }
    if (e != DialogEvent::action)
        return;
    if (&c == st->remove) {
        int i = dlg.list_selected(*st->list);
        std::vector<std::string_view> entries = cfg.TerminalModes.entries();
        if (i < 0 || size_t(i) >= entries.size()) {
            dlg.beep();
            return;
        }
        // The name must be a string of its own: the entries are views into cfg.TerminalModes,
        // which set_terminal_mode clears while it still needs the name.
        std::string name(entries[size_t(i)].substr(0, entries[size_t(i)].find('\t')));
        // Remove does not take the mode off the list but sets it back to automatic, so the row
        // stays and reads "(auto)".
        set_terminal_mode(cfg, name, "A");
        dlg.refresh(st->list);
    } else if (&c == st->add) {
        int m = dlg.list_selected(*st->mode);
        if (m < 0) {
            dlg.beep();
            return;
        }
        // Button 0 is Auto, and the value box is then ignored. With the other button, the text of
        // the box is stored without being checked here.
        std::string value = dlg.radio_get(*st->value_kind) == 0 ? std::string("A") : dlg.edit_get(*st->value);
        set_terminal_mode(cfg, config_terminal_mode_names[dlg.list_value(*st->mode, m)], value);
        dlg.refresh(st->list);
    }
}

// Draggable preference lists: ciphers and key exchanges -----------------------

struct Preference {
    // Describes one int array in SessionConfig that holds an order of preference: where it starts,
    // how many elements it has, and the text for each value. The order of names does not matter,
    // because the rows follow the array.
    size_t offset;
    int count;
    std::vector<ValueEntry> names;  // by value
};

void preference_handler(const DialogControl& c, DialogServices& dlg, SessionConfig& cfg, DialogEvent e)
{
    auto* p = static_cast<Preference*>(c.context.p);
    // The offset must lead to an array of at least count ints; as in value_list_handler, the
    // compiler cannot check this.
    int* order = reinterpret_cast<int*>(reinterpret_cast<char*>(&cfg) + p->offset);
    if (e == DialogEvent::refresh) {
        dlg.list_clear(c);
        // The outer loop follows the stored order and the inner one finds the text for each value.
        // If the array holds 3, 1, 2, the rows are the names of 3, 1 and 2. A value without a name
        // gets no row.
        for (int i = 0; i < p->count; ++i)
            for (const ValueEntry& n : p->names)
                if (n.value == order[i])
                    dlg.list_append_with_value(c, n.name, n.value);
    } else if (e == DialogEvent::value_change) {
        // After a drag the whole order is read back from the values attached to the rows. The
        // smaller of the two counts keeps the loop inside both the list and the array.
        int n = std::min(dlg.list_count(c), p->count);
        for (int i = 0; i < n; ++i)
            order[i] = dlg.list_value(c, i);
    }
}

// The About and Help buttons.
void window_button_handler(const DialogControl& c, DialogServices&, SessionConfig&, DialogEvent e)
{
    // The front end may supply an empty function, and calling one would throw, so both the pointer
    // and the function are tested.
    if (e == DialogEvent::action)
        if (auto* fn = static_cast<std::function<void()>*>(c.context.p); fn && *fn)
            (*fn)();
}

RadioButton rb(const char* label, char shortcut, int value) { return {label, shortcut, value}; }

// The values behind the texts are what gets stored. Shared by the local echo and local line
// editing controls, which both leave the decision to the program under "Auto".
const std::vector<RadioButton> THREE_WAY = {rb("Auto", 0, AUTO), rb("Force on", 0, FORCE_ON),
                                            rb("Force off", 0, FORCE_OFF)};

}  // namespace

// Builds the panels common to the front ends, in order of their paths. State objects belong to the
// tree; the controls receive a pointer to them first, and the pointers back to the controls are
// filled in afterwards. The handlers compare against those pointers, so no event may be sent until
// this function has finished. In mid-session, controls for settings that cannot change in a
// running session are not made.
void build_config_panels(PanelTree& tree, bool midsession, int protocol, int ssh_version, const PanelEnvironment& env)
{
    const ControlHandler radio = standard_radio_handler, check = standard_checkbox_handler,
                         edit = standard_editbox_handler;
    // Before a session starts the user may still pick SSH, so its panels are offered whatever
    // protocol is given. In mid-session they appear only for a running SSH session.
    const bool ssh_available = !midsession || protocol == PROT_SSH;
    // True only for a running SSH-1 session; before a session starts, ssh_version plays no part.
    const bool ssh1_session = midsession && protocol == PROT_SSH && ssh_version == 1;

    // Dialog buttons.
    auto* sessions = tree.own<SessionsState>();
    // One state object serves both the dialog buttons here and the saved-sessions group further
    // down, because Open has to look at the list and the destination.
    sessions->store = env.store;
    sessions->midsession = midsession;
    {
        ControlGroup& g = tree.group("", "");
        // Open and Cancel take the fourth and fifth of five equal columns. The first two are left
        // free for the About and Help buttons that add_window_panels puts into this same group.
        ctrl_columns(g, {20, 20, 20, 20, 20});
        DialogControl& open = ctrl_button(g, midsession ? "Apply" : "Open", midsession ? 'a' : 'o', {},
                                          sessions_handler, {0, sessions});
        open.default_button = true;
        open.column = column_placement(3, 1);
        DialogControl& cancel = ctrl_button(g, "Cancel", 'c', {}, sessions_handler, {0, sessions});
        cancel.cancel_button = true;
        cancel.column = column_placement(4, 1);
        sessions->open = &open;
        sessions->cancel = &cancel;
    }

    // Session.
    tree.set_title("Session", with_app_name("Basic options for your %s session"));
    // The destination is fixed once a session runs, so this group is missing in mid-session and
    // sessions->hostport stays null.
    if (!midsession) {
        auto* hp = tree.own<HostPortState>();
        sessions->hostport = hp;
        ControlGroup& g = tree.group("Session", "hostport", "Specify the destination you want to connect to");
        ctrl_columns(g, {75, 25});
        // The last argument is 0 because host_handler itself moves the text and judges its length.
        // Controls with the standard edit handler pass a size or a scale there.
        DialogControl& host = ctrl_edit(g, "Host Name (or IP address)", 'n', 100, HOST_HELP, host_handler, {0, hp}, 0);
        host.column = column_placement(0, 1);
        DialogControl& port = ctrl_edit(g, "Port", 'p', 100, HOST_HELP, port_handler, {0, hp}, 0);
        port.column = column_placement(1, 1);
        hp->host = &host;
        hp->port = &port;
        // An empty list of widths ends the columns, and the controls that follow take the full
        // width again.
        ctrl_columns(g, {});
        // add_serial_panels recognises this control by its handler and adds the Serial button to
        // it. Giving protocol_handler to another control of this group would put that button there
        // too.
        ctrl_radio(g, "Connection type:", 0, 4, HOST_HELP, protocol_handler, {0, hp},
                   {rb("Raw", 'r', PROT_RAW), rb("Telnet", 't', PROT_TELNET), rb("Rlogin", 'i', PROT_RLOGIN),
                    rb("SSH", 's', PROT_SSH)});
    }
    {
        // Read before the list is made, since its first refresh fills the rows from names.
        sessions->names = saved_session_names(env.store);
        ControlGroup& g = tree.group("Session", "savedsessions",
                                     midsession ? "Save the current session settings"
                                                : "Load, save or delete a stored session");
        ctrl_columns(g, {75, 25});
        DialogControl& name = ctrl_edit(g, "Saved Sessions", 'e', 100, SAVED_HELP, sessions_handler, {0, sessions}, 0);
        name.column = column_placement(0, 1);
        DialogControl& list = ctrl_list(g, {}, 0, SAVED_HELP, sessions_handler, {0, sessions});
        list.column = column_placement(0, 1);
        list.height = 7;
        sessions->edit = &name;
        sessions->list = &list;
        // In mid-session the group can only save: loading would replace the settings of the
        // running session. The pointers for Load and Delete stay null, which sessions_handler
        // allows for.
        if (!midsession) {
            DialogControl& load = ctrl_button(g, "Load", 'l', SAVED_HELP, sessions_handler, {0, sessions});
            load.column = column_placement(1, 1);
            sessions->load = &load;
        }
        DialogControl& save = ctrl_button(g, "Save", 'v', SAVED_HELP, sessions_handler, {0, sessions});
        save.column = column_placement(1, 1);
        sessions->save = &save;
        if (!midsession) {
            DialogControl& del = ctrl_button(g, "Delete", 'd', SAVED_HELP, sessions_handler, {0, sessions});
            del.column = column_placement(1, 1);
            sessions->remove = &del;
        }
        ctrl_columns(g, {});
    }
    {
        ControlGroup& g = tree.group("Session", "otheropts");
        ctrl_radio(g, "Close window on exit:", 'w', 4, "session.coe:config-closeonexit", radio, FIELD(CloseOnExit),
                   {rb("Always", 0, COE_ALWAYS), rb("Never", 0, COE_NEVER), rb("Only on clean exit", 0, COE_NORMAL)});
    }

    // Session/Logging.
    tree.set_title("Session/Logging", "Options controlling session logging");
    {
        ControlGroup& g = tree.group("Session/Logging", "main");
        std::vector<RadioButton> kinds = {rb("None", 't', 0), rb("Printable output", 'p', 1),
                                          rb("All session output", 'l', 2)};
        // Packet logging has a meaning for SSH only. A stored value of 3 or 4 then finds no
        // button, the case that logtype_handler resets to 0.
        if (ssh_available) {
            kinds.push_back(rb("SSH packets", 's', 3));
            kinds.push_back(rb("SSH packets and raw data", 'r', 4));
        }
        ctrl_radio(g, "Session logging:", 0, 2, "logging.main:config-logging", logtype_handler, FIELD(LogType), kinds);
        ctrl_file(g, "Log file name:", 'f', {}, true, "Select session log file name",
                  "logging.filename:config-logfilename", standard_file_handler, FIELD(LogFileName));
        ctrl_text(g, "(Log file name can contain &Y, &M, &D for date, &T for time, and &H for host name)",
                  "logging.filename:config-logfilename");
        // The stored numbers are not the button positions: overwriting is 1, appending 0 and
        // asking -1. Moving the buttons is harmless as long as each keeps its number.
        ctrl_radio(g, "What to do if the log file already exists:", 'e', 1, "logging.exists:config-logfileexists",
                   radio, FIELD(LogFileClash),
                   {rb("Always overwrite it", 0, 1), rb("Always append to the end of it", 0, 0),
                    rb("Ask the user every time", 0, -1)});
        ctrl_check(g, "Flush log file frequently", 'u', "logging.flush:config-logflush", check, FIELD(LogFlush));
        if (ssh_available) {
            ControlGroup& s = tree.group("Session/Logging", "ssh", "Options specific to SSH packet logging");
            ctrl_check(s, "Omit known password fields", 'k', "logging.ssh.omitpassword:config-logssh", check,
                       FIELD(SSHLogOmitPasswords));
            ctrl_check(s, "Omit session data", 'd', "logging.ssh.omitdata:config-logssh", check, FIELD(SSHLogOmitData));
        }
    }

    // Terminal.
    tree.set_title("Terminal", "Options controlling the terminal emulation");
    {
        ControlGroup& g = tree.group("Terminal", "general", "Set various terminal options");
        ctrl_check(g, "Auto wrap mode initially on", 'w', "terminal.autowrap:config-autowrap", check,
                   FIELD(AutoWrapMode));
        ctrl_check(g, "DEC Origin Mode initially on", 'd', "terminal.decom:config-decom", check, FIELD(DECOriginMode));
        ctrl_check(g, "Implicit CR in every LF", 'r', "terminal.lfhascr:config-crlf", check, FIELD(LFImpliesCR));
        ctrl_check(g, "Use background colour to erase screen", 'e', "terminal.bce:config-erase", check, FIELD(BCE));
        ctrl_check(g, "Enable blinking text", 'n', "terminal.blink:config-blink", check, FIELD(BlinkText));
        // A positive last argument is the size of a text field. Taking it with sizeof keeps the
        // limit right when the field is resized.
        ctrl_edit(g, "Answerback to ^E:", 's', 100, "terminal.answerback:config-answerback", edit, FIELD(Answerback),
                  sizeof(SessionConfig::Answerback));
        ControlGroup& l = tree.group("Terminal", "ldisc", "Line discipline options");
        ctrl_radio(l, "Local echo:", 'l', 3, "terminal.localecho:config-localecho", radio, FIELD(LocalEcho), THREE_WAY);
        ctrl_radio(l, "Local line editing:", 't', 3, "terminal.localedit:config-localedit", radio, FIELD(LocalEdit),
                   THREE_WAY);
        ControlGroup& p = tree.group("Terminal", "printing", "Remote-controlled printing");
        // The tree keeps a copy of the list of printers, as printer_handler reads it on each
        // refresh and env may be gone by then.
        auto* printers = tree.own<std::vector<std::string>>(env.printers);
        ctrl_combo(p, "Printer to send ANSI printer output to:", 'p', 100, "terminal.printing:config-printing",
                   printer_handler, {intptr_t(offsetof(SessionConfig, Printer)), printers}, 0);
    }

    // Terminal/Keyboard.
    tree.set_title("Terminal/Keyboard", "Options controlling the effects of keys");
    {
        ControlGroup& g = tree.group("Terminal/Keyboard", "mappings", "Change the sequences sent by:");
        ctrl_radio(g, "The Backspace key", 'b', 2, "keyboard.backspace:config-backspace", radio,
                   FIELD(BackspaceIsDelete), {rb("Control-H", 0, 0), rb("Control-? (127)", 0, 1)});
        ctrl_radio(g, "The Home and End keys", 'e', 2, "keyboard.homeend:config-homeend", radio, FIELD(RXVTHomeEnd),
                   {rb("Standard", 0, 0), rb("rxvt", 0, 1)});
        ctrl_radio(g, "The Function keys and keypad", 'f', 3, "keyboard.funkeys:config-funkeys", radio,
                   FIELD(LinuxFunctionKeys),
                   {rb("ESC[n~", 0, 0), rb("Linux", 0, 1), rb("Xterm R6", 0, 2), rb("VT400", 0, 3), rb("VT100+", 0, 4),
                    rb("SCO", 0, 5)});
        ControlGroup& a = tree.group("Terminal/Keyboard", "appkeypad", "Application keypad settings:");
        ctrl_radio(a, "Initial state of cursor keys:", 'r', 3, "keyboard.appcursor:config-appcursor", radio,
                   FIELD(ApplicationCursorKeys), {rb("Normal", 0, 0), rb("Application", 0, 1)});
        // The offset in this context is not used: keypad_handler sets two fields and names both
        // directly.
        ctrl_radio(a, "Initial state of numeric keypad:", 'n', 3, "keyboard.appkeypad:config-appkeypad", keypad_handler,
                   FIELD(ApplicationKeypad), {rb("Normal", 0, 0), rb("Application", 0, 1), rb("NetHack", 0, 2)});
    }

    // Terminal/Bell.
    tree.set_title("Terminal/Bell", "Options controlling the terminal bell");
    {
        ControlGroup& g = tree.group("Terminal/Bell", "style", "Set the style of bell");
        // add_window_panels finds this control by its exact label to add more buttons. A change to
        // the label must be made there as well, or those buttons and the sound file box silently
        // disappear.
        ctrl_radio(g, "Action to happen when a bell occurs:", 'b', 1, "bell.style:config-bellstyle", radio, FIELD(Beep),
                   {rb("None (bell disabled)", 0, 0), rb("Make default system alert sound", 0, 1),
                    rb("Visual bell (flash window)", 0, 2)});
        ControlGroup& o = tree.group("Terminal/Bell", "overload", "Control the bell overload behaviour");
        ctrl_check(o, "Bell is temporarily disabled when over-used", 'd', "bell.overload:config-bellovl", check,
                   FIELD(BellOverload));
        // A negative last argument marks a number instead of text, and -1 means that it is stored
        // as typed.
        ctrl_edit(o, "Over-use means this many bells...", 'm', 20, "bell.overload:config-bellovl", edit,
                  FIELD(BellOverloadN), -1);
        // The scale of -1000 stores thousandths: 2 seconds typed is held as 2000.
        ctrl_edit(o, "... in this many seconds", 't', 20, "bell.overload:config-bellovl", edit, FIELD(BellOverloadT),
                  -1000);
        ctrl_text(o, "The bell is re-enabled after a few seconds of silence.", "bell.overload:config-bellovl");
        ctrl_edit(o, "Seconds of silence required", 's', 20, "bell.overload:config-bellovl", edit, FIELD(BellOverloadS),
                  -1000);
    }

    // Terminal/Features.
    tree.set_title("Terminal/Features", "Enabling and disabling advanced terminal features");
    {
        ControlGroup& g = tree.group("Terminal/Features", "main");
        // A table row for a plain checkbox. It stores the offset itself, since the FIELD macro
        // needs the member's name in the source and cannot take it from a variable.
        struct Box {
            const char* label;
            char key;
            const char* help;
            size_t offset;
        };
        const Box boxes[] = {
            {"Disable application cursor keys mode", 'u', "features.application:config-features-application",
             offsetof(SessionConfig, NoApplicationCursors)},
            {"Disable application keypad mode", 'k', "features.application:config-features-application",
             offsetof(SessionConfig, NoApplicationKeys)},
            {"Disable xterm-style mouse reporting", 'x', "features.mouse:config-features-mouse",
             offsetof(SessionConfig, NoMouseReporting)},
            {"Disable remote-controlled terminal resizing", 's', "features.resize:config-features-resize",
             offsetof(SessionConfig, NoRemoteResize)},
            {"Disable switching to alternate terminal screen", 'w', "features.altscreen:config-features-altscreen",
             offsetof(SessionConfig, NoAltScreen)},
            {"Disable remote-controlled window title changing", 't', "features.retitle:config-features-retitle",
             offsetof(SessionConfig, NoRemoteWinTitle)},
        };
        // The boxes appear in the order of the table. The list is split in two tables so that the
        // radio buttons for the title query can stand between them.
        for (const Box& b : boxes)
            ctrl_check(g, b.label, b.key, b.help, check, {intptr_t(b.offset), nullptr});
        ctrl_radio(g, "Response to remote title query (SECURITY):", 'q', 3, "features.qtitle:config-features-qtitle",
                   radio, FIELD(RemoteQTitleAction),
                   {rb("None", 0, 0), rb("Empty string", 0, 1), rb("Window title", 0, 2)});
        const Box more[] = {
            {"Disable destructive backspace on server sending ^?", 'b',
             "features.dbackspace:config-features-dbackspace", offsetof(SessionConfig, NoDBackspace)},
            {"Disable remote-controlled character set configuration", 'r', "features.charset:config-features-charset",
             offsetof(SessionConfig, NoRemoteCharset)},
            {"Disable Arabic text shaping", 'l', "features.arabicshaping:config-features-shaping",
             offsetof(SessionConfig, DisableArabicShaping)},
            {"Disable bidirectional text display", 'd', "features.bidi:config-features-bidi",
             offsetof(SessionConfig, DisableBidi)},
        };
        for (const Box& b : more)
            ctrl_check(g, b.label, b.key, b.help, check, {intptr_t(b.offset), nullptr});
    }

    // Window.
    tree.set_title("Window", with_app_name("Options controlling %s's window"));
    {
        ControlGroup& g = tree.group("Window", "size", "Set the size of the window");
        ctrl_columns(g, {50, 50});
        // Rows and Columns are both numbers with scale 1, placed side by side in the two equal
        // columns.
        DialogControl& rows = ctrl_edit(g, "Rows", 'r', 100, "window.size:config-winsize", edit, FIELD(TermHeight), -1);
        rows.column = column_placement(0, 1);
        DialogControl& cols = ctrl_edit(g, "Columns", 'm', 100, "window.size:config-winsize", edit, FIELD(TermWidth),
                                        -1);
        cols.column = column_placement(1, 1);
        ctrl_columns(g, {});
        ControlGroup& s = tree.group("Window", "scrollback", "Control the scrollback in the window");
        ctrl_edit(s, "Lines of scrollback", 's', 50, "window.scrollback:config-scrollback", edit,
                  FIELD(ScrollbackLines), -1);
        ctrl_check(s, "Display scrollbar", 'd', "window.scrollback:config-scrollback", check, FIELD(ScrollBar));
        ctrl_check(s, "Reset scrollback on keypress", 'k', "window.scrollback:config-scrollback", check,
                   FIELD(ScrollOnKey));
        ctrl_check(s, "Reset scrollback on display activity", 'p', "window.scrollback:config-scrollback", check,
                   FIELD(ScrollOnDisp));
        ctrl_check(s, "Push erased text into scrollback", 'e', "window.erased:config-erasetoscrollback", check,
                   FIELD(EraseToScrollback));
    }

    // Window/Appearance.
    tree.set_title("Window/Appearance", with_app_name("Configure the appearance of %s's window"));
    {
        ControlGroup& g = tree.group("Window/Appearance", "cursor", "Adjust the use of the cursor");
        ctrl_radio(g, "Cursor appearance:", 0, 3, "appearance.cursor:config-cursor", radio, FIELD(CurType),
                   {rb("Block", 'l', 0), rb("Underline", 'u', 1), rb("Vertical line", 'v', 2)});
        ctrl_check(g, "Cursor blinks", 'b', "appearance.cursor:config-cursor", check, FIELD(BlinkCur));
        ControlGroup& f = tree.group("Window/Appearance", "font", "Font settings");
        ctrl_font(f, "Font used in the terminal window", 'n', "appearance.font:config-font", standard_font_handler,
                  FIELD(Font));
        ControlGroup& m = tree.group("Window/Appearance", "mouse", "Adjust the use of the mouse pointer");
        ctrl_check(m, "Hide mouse pointer when typing in window", 'p', "appearance.hidemouse:config-mouseptr", check,
                   FIELD(HideMousePtr));
        ControlGroup& b = tree.group("Window/Appearance", "border", "Adjust the window border");
        ctrl_edit(b, "Gap between text and window edge:", 'e', 20, "appearance.border:config-winborder", edit,
                  FIELD(WindowBorder), -1);
    }

    // Window/Behaviour.
    tree.set_title("Window/Behaviour", with_app_name("Configure the behaviour of %s's window"));
    {
        ControlGroup& g = tree.group("Window/Behaviour", "title", "Adjust the behaviour of the window title");
        ctrl_edit(g, "Window title:", 't', 100, "appearance.title:config-title", edit, FIELD(WinTitle),
                  sizeof(SessionConfig::WinTitle));
        // The label says the opposite of the field, so CHECKBOX_INVERT is put into the offset: the
        // box is ticked when WinNameAlways is 0. This works only while the flag's bit lies above
        // the largest offset in SessionConfig.
        ctrl_check(g, "Separate window and icon titles", 'i', "appearance.title:config-title", check,
                   {intptr_t(offsetof(SessionConfig, WinNameAlways)) | CHECKBOX_INVERT, nullptr});
        ControlGroup& m = tree.group("Window/Behaviour", "main");
        ctrl_check(m, "Warn before closing window", 'w', "behaviour.closewarn:config-warnonclose", check,
                   FIELD(WarnOnClose));
    }

    // Window/Translation.
    tree.set_title("Window/Translation", "Options controlling character set translation");
    {
        ControlGroup& g = tree.group("Window/Translation", "trans", "Character set translation on received data");
        // The combo box gets its rows from codepage_handler, which also rewrites the stored name
        // into its listed form.
        ctrl_combo(g, "Received data assumed to be in which character set:", 'r', 100,
                   "translation.codepage:config-charset", codepage_handler, FIELD(LineCodePage), 0);
        ControlGroup& t = tree.group("Window/Translation", "tweaks");
        ctrl_check(t, "Treat CJK ambiguous characters as wide", 'w', "translation.cjkambigwide:config-cjk-ambig-wide",
                   check, FIELD(CJKAmbigWide));
        ControlGroup& l = tree.group("Window/Translation", "linedraw",
                                     with_app_name("Adjust how %s handles line drawing characters"));
        // The values 4 and 3 belong to the methods that need no special font. The remaining ones,
        // 0 to 2, are added by add_window_panels, which looks this control up by its label.
        ctrl_radio(
            l, "Handling of line drawing characters:", 0, 1, "translation.linedraw:config-linedraw", radio,
            FIELD(FontVTMode),
            {rb("Use Unicode line drawing code points", 'u', 4), rb("Poor man's line drawing (+, - and |)", 'p', 3)});
        ctrl_check(l, "Copy and paste line drawing characters as lqqqk", 'd', "selection.linedraw:config-linedrawpaste",
                   check, FIELD(RawCNP));
    }

    // Window/Selection.
    tree.set_title("Window/Selection", "Options controlling copy and paste");
    {
        ControlGroup& g = tree.group("Window/Selection", "mouse", "Control use of mouse");
        ctrl_check(g, "Shift overrides application's use of mouse", 'p', "selection.shiftdrag:config-mouseshift", check,
                   FIELD(MouseOverride));
        ctrl_radio(g, "Default selection mode (Alt+drag does the other one):", 0, 2, "selection.rect:config-rectselect",
                   radio, FIELD(RectSelect), {rb("Normal", 'n', 0), rb("Rectangular block", 'r', 1)});
        ControlGroup& cc = tree.group("Window/Selection", "charclass", "Control the select-one-word-at-a-time mode");
        auto* st = tree.own<CharClassState>();
        const char* help = "selection.charclasses:config-charclasses";
        DialogControl& list = ctrl_list(cc, "Character classes:", 'e', help, charclass_handler, {0, st});
        list.height = 12;
        // Lets the user mark several characters and give them one class with a single press of
        // Set.
        list.multi_select = true;
        // Four widths, adding up to 100, for the four parts that charclass_handler separates with
        // tabs: number, hexadecimal code, character and class.
        list.list_columns = {15, 25, 20, 40};
        ctrl_columns(cc, {67, 33});
        DialogControl& set_to = ctrl_edit(cc, "Set to class", 't', 50, help, charclass_handler, {0, st}, 0);
        set_to.column = column_placement(0, 1);
        DialogControl& set = ctrl_button(cc, "Set", 's', help, charclass_handler, {0, st});
        set.column = column_placement(1, 1);
        ctrl_columns(cc, {});
        // Only the list and the edit box are recorded; the Set button needs no pointer, because
        // the handler treats it as the remaining case.
        st->list = &list;
        st->edit = &set_to;
    }

    // Window/Colours.
    tree.set_title("Window/Colours", "Options controlling use of colours");
    {
        ControlGroup& g = tree.group("Window/Colours", "general", "General options for colour usage");
        ctrl_check(g, "Allow terminal to specify ANSI colours", 'i', "colours.ansi:config-ansicolour", check,
                   FIELD(ANSIColour));
        ctrl_check(g, "Allow terminal to use xterm 256-colour mode", '2', "colours.xterm256:config-xtermcolour", check,
                   FIELD(Xterm256Colour));
        ctrl_check(g, "Bolded text is a different colour", 'b', "colours.bold:config-boldcolour", check,
                   FIELD(BoldAsColour));
        ControlGroup& a = tree.group("Window/Colours", "adjust", "Adjust the precise colours");
        const char* help = "colours.config:config-colourcfg";
        auto* st = tree.own<ColourState>();
        ctrl_text(a, "Select a colour from the list, and then click the Modify button to change its appearance.", help);
        ctrl_columns(a, {67, 33});
        DialogControl& list = ctrl_list(a, "Select a colour to adjust:", 'u', help, colour_handler, {0, st});
        list.column = column_placement(0, 1);
        list.height = 10;
        DialogControl& rgb_text = ctrl_text(a, "RGB value:", help);
        rgb_text.column = column_placement(1, 1);
        // The order is fixed by cfg.Colour, where index 0 is red, 1 green and 2 blue.
        // colour_handler uses the position in rgb as that index.
        const char* names[3] = {"Red", "Green", "Blue"};
        const char keys[3] = {'r', 'n', 'e'};
        for (int k = 0; k < 3; ++k) {
            DialogControl& e = ctrl_edit(a, names[k], keys[k], 50, help, colour_handler,
                                         {intptr_t(offsetof(SessionConfig, Colour)), st}, 0);
            e.column = column_placement(1, 1);
            // The address of the control is kept, so colour_handler can tell which of the three
            // boxes an event belongs to.
            st->rgb[k] = &e;
        }
        DialogControl& modify = ctrl_button(a, "Modify", 'm', help, colour_handler, {0, st});
        modify.column = column_placement(1, 1);
        ctrl_columns(a, {});
        st->list = &list;
    }

    // Connection.
    tree.set_title("Connection", "Options controlling the connection");
    {
        ControlGroup& k = tree.group("Connection", "keepalive", "Sending of null packets to keep session active");
        ctrl_edit(k, "Seconds between keepalives (0 to turn off)", 'k', 20, "connection.keepalive:config-keepalive",
                  edit, FIELD(PingInterval), -1);
        // These settings are applied to the connection as it is opened, so a running session does
        // not offer them.
        if (!midsession) {
            ControlGroup& t = tree.group("Connection", "tcp", "Low-level TCP connection options");
            ctrl_check(t, "Disable Nagle's algorithm (TCP_NODELAY option)", 'n', "connection.nodelay:config-nodelay",
                       check, FIELD(TCPNoDelay));
            ctrl_check(t, "Enable TCP keepalives (SO_KEEPALIVE option)", 'p',
                       "connection.tcpkeepalive:config-tcp-keepalives", check, FIELD(TCPKeepalives));
            ControlGroup& v = tree.group("Connection", "ipversion", "Internet protocol version");
            ctrl_radio(
                v, {}, 0, 3, "connection.ipversion:config-address-family", radio, FIELD(AddressFamily),
                {rb("Auto", 'u', ADDRTYPE_UNSPEC), rb("IPv4", '4', ADDRTYPE_IPV4), rb("IPv6", '6', ADDRTYPE_IPV6)});
        }
    }

    // Login data and proxy settings are used while connecting, so both panels exist only before a
    // session.
    if (!midsession) {
        // Connection/Data.
        tree.set_title("Connection/Data", "Data to send to the server");
        ControlGroup& l = tree.group("Connection/Data", "login", "Login details");
        ctrl_edit(l, "Auto-login username", 'u', 50, "connection.username:config-username", edit, FIELD(UserName),
                  sizeof(SessionConfig::UserName));
        ControlGroup& t = tree.group("Connection/Data", "term", "Terminal details");
        ctrl_edit(t, "Terminal-type string", 't', 50, "connection.termtype:config-termtype", edit, FIELD(TerminalType),
                  sizeof(SessionConfig::TerminalType));
        ctrl_edit(t, "Terminal speeds", 's', 50, "connection.termspeed:config-termspeed", edit, FIELD(TerminalSpeed),
                  sizeof(SessionConfig::TerminalSpeed));
        ControlGroup& e = tree.group("Connection/Data", "env", "Environment variables");
        const char* help = "telnet.environ:config-environ";
        auto* st = tree.own<EnvState>();
        ctrl_columns(e, {80, 20});
        // These four controls pair up in two columns: Variable with Add, and Value with Remove.
        // The boxes have no field of their own in cfg; environment_handler reads them when Add is
        // pressed.
        DialogControl& var = ctrl_edit(e, "Variable", 'v', 60, help, environment_handler, {0, st}, 0);
        var.column = column_placement(0, 1);
        DialogControl& add = ctrl_button(e, "Add", 'd', help, environment_handler, {0, st});
        add.column = column_placement(1, 1);
        DialogControl& value = ctrl_edit(e, "Value", 'l', 60, help, environment_handler, {0, st}, 0);
        value.column = column_placement(0, 1);
        DialogControl& remove = ctrl_button(e, "Remove", 'r', help, environment_handler, {0, st});
        remove.column = column_placement(1, 1);
        ctrl_columns(e, {});
        DialogControl& list = ctrl_list(e, {}, 0, help, environment_handler,
                                        {intptr_t(offsetof(SessionConfig, Environment)), st});
        list.height = 7;
        // Two columns, for the name and the value of an environment entry.
        list.list_columns = {30, 70};
        *st = {&var, &value, &add, &remove, &list};

        // Connection/Proxy.
        tree.set_title("Connection/Proxy", "Options controlling proxy usage");
        ControlGroup& p = tree.group("Connection/Proxy", "basics");
        // The Local choice is missing here because it depends on the front end; add_window_panels
        // adds it after finding this label.
        ctrl_radio(p, "Proxy type:", 't', 3, "proxy.type:config-proxy-type", radio, FIELD(ProxyMethod),
                   {rb("None", 0, PROXY_NONE), rb("SOCKS 4", 0, PROXY_SOCKS4), rb("SOCKS 5", 0, PROXY_SOCKS5),
                    rb("HTTP", 0, PROXY_HTTP), rb("Telnet", 0, PROXY_TELNET)});
        ctrl_columns(p, {80, 20});
        DialogControl& ph = ctrl_edit(p, "Proxy hostname", 'y', 100, "proxy.main:config-proxy", edit, FIELD(ProxyHost),
                                      sizeof(SessionConfig::ProxyHost));
        ph.column = column_placement(0, 1);
        DialogControl& pp = ctrl_edit(p, "Port", 'p', 100, "proxy.main:config-proxy", edit, FIELD(ProxyPort), -1);
        pp.column = column_placement(1, 1);
        ctrl_columns(p, {});
        ctrl_edit(p, "Exclude Hosts/IPs", 'e', 100, "proxy.exclude:config-proxy-exclude", edit, FIELD(ProxyExcludeList),
                  sizeof(SessionConfig::ProxyExcludeList));
        ctrl_check(p, "Consider proxying local host connections", 'x', "proxy.exclude:config-proxy-exclude", check,
                   FIELD(ProxyLocalhost));
        // Has the same three values as THREE_WAY, but with other texts and in another order, so it
        // lists its own buttons.
        ctrl_radio(p, "Do DNS name lookup at proxy end:", 'd', 3, "proxy.dns:config-proxy-dns", radio, FIELD(ProxyDNS),
                   {rb("No", 0, FORCE_OFF), rb("Auto", 0, AUTO), rb("Yes", 0, FORCE_ON)});
        ctrl_edit(p, "Username", 'u', 60, "proxy.auth:config-proxy-auth", edit, FIELD(ProxyUsername),
                  sizeof(SessionConfig::ProxyUsername));
        // The reference returned is used at once to mark the box as a password field.
        ctrl_edit(p, "Password", 'w', 60, "proxy.auth:config-proxy-auth", edit, FIELD(ProxyPassword),
                  sizeof(SessionConfig::ProxyPassword))
            .password = true;
        ctrl_edit(p, "Telnet command", 'm', 100, "proxy.command:config-proxy-command", edit, FIELD(ProxyTelnetCommand),
                  sizeof(SessionConfig::ProxyTelnetCommand));
    }

    // Connection/Telnet.
    if (!midsession || protocol == PROT_TELNET) {
        tree.set_title("Connection/Telnet", "Options controlling Telnet connections");
        ControlGroup& g = tree.group("Connection/Telnet", "protocol", "Telnet protocol adjustments");
        // These two affect the negotiation at the start of a connection. In a running Telnet
        // session only the keyboard options below are left on the panel.
        if (!midsession) {
            ctrl_radio(g, "Handling of OLD_ENVIRON ambiguity:", 0, 2, "telnet.oldenviron:config-oldenviron", radio,
                       FIELD(RFCEnviron), {rb("BSD (commonplace)", 'b', 0), rb("RFC 1408 (unusual)", 'f', 1)});
            ctrl_radio(g, "Telnet negotiation mode:", 't', 2, "telnet.passive:config-ptelnet", radio,
                       FIELD(PassiveTelnet), {rb("Passive", 0, 1), rb("Active", 0, 0)});
        }
        ctrl_check(g, "Keyboard sends Telnet special commands", 'k', "telnet.specialkeys:config-telnetkey", check,
                   FIELD(TelnetKey));
        ctrl_check(g, "Return key sends Telnet New Line instead of ^M", 'm', "telnet.newline:config-telnetnl", check,
                   FIELD(TelnetRet));
    }

    // Connection/Rlogin.
    if (!midsession) {
        tree.set_title("Connection/Rlogin", "Options controlling Rlogin connections");
        ControlGroup& g = tree.group("Connection/Rlogin", "data", "Data to send to the server");
        ctrl_edit(g, "Local username:", 'l', 50, "rlogin.localuser:config-rlogin-localuser", edit, FIELD(LocalUserName),
                  sizeof(SessionConfig::LocalUserName));
    }

    // What follows is SSH only. A panel for another protocol has to be added above this line, or
    // it will be missing from a mid-session dialog of that protocol.
    if (!ssh_available)
        return;

    // Connection/SSH.
    tree.set_title("Connection/SSH", "Options controlling SSH connections");
    // In a running SSH-1 session none of the groups below goes on this panel, but
    // Connection/SSH/Tunnels still hangs beneath it, so a text explains the otherwise empty page.
    if (ssh1_session) {
        ControlGroup& d = tree.group("Connection/SSH", "disclaimer");
        ctrl_text(d,
                  "Nothing on this panel may be reconfigured in mid-session; it is only here so that sub-panels of it "
                  "can exist without looking strange.",
                  {});
    }
    if (!midsession) {
        ControlGroup& d = tree.group("Connection/SSH", "data", "Data to send to the server");
        ctrl_edit(d, "Remote command:", 'r', 100, "ssh.command:config-command", edit, FIELD(RemoteCommand),
                  sizeof(SessionConfig::RemoteCommand));
    }
    // The group is left out only in a running SSH-1 session. In a running SSH-2 session it holds
    // compression alone, as the controls inside have tests of their own.
    if (!midsession || !ssh1_session) {
        ControlGroup& p = tree.group("Connection/SSH", "protocol", "Protocol options");
        if (!midsession)
            ctrl_check(p, "Don't start a shell or command at all", 'n', "ssh.noshell:config-ssh-noshell", check,
                       FIELD(SshNoShell));
        if (!ssh1_session)
            ctrl_check(p, "Enable compression", 'e', "ssh.compress:config-ssh-comp", check, FIELD(Compression));
        if (!midsession)
            ctrl_radio(p, "Preferred SSH protocol version:", 0, 4, "ssh.protocol:config-ssh-prot", radio,
                       FIELD(SshProt), {rb("1 only", 'l', 0), rb("1", '1', 1), rb("2", '2', 2), rb("2 only", 'y', 3)});
    }
    // Covers the ciphers and the whole key exchange panel. Before a session both are offered even
    // if SSH-1 is preferred, since ssh1_session is false then.
    if (!ssh1_session) {
        ControlGroup& e = tree.group("Connection/SSH", "encryption", "Encryption options");
        // The warning line is a value in the array like the ciphers, so the user drags it like
        // another row, and its position divides the list. A new cipher needs a name here, or
        // preference_handler will show no row for it.
        auto* pref = tree.own<Preference>();
        *pref = {offsetof(SessionConfig, Cipher),
                 CIPHER_MAX,
                 {{"ChaCha20-Poly1305 (SSH-2 only)", CIPHER_CHACHA20},
                  {"AES-GCM (SSH-2 only)", CIPHER_AESGCM},
                  {"3DES", CIPHER_3DES},
                  {"Blowfish", CIPHER_BLOWFISH},
                  {"DES", CIPHER_DES},
                  {"AES (SSH-2 only)", CIPHER_AES},
                  {"Arcfour (SSH-2 only)", CIPHER_ARCFOUR},
                  {"-- warn below here --", CIPHER_WARN}}};
        // The handler works from the Preference object; the offset in the context repeats the one
        // held there.
        ctrl_draglist(e, "Encryption cipher selection policy:", 's', "ssh.ciphers:config-ssh-encryption",
                      preference_handler, {intptr_t(pref->offset), pref});
        ctrl_check(e, "Enable legacy use of single-DES in SSH-2", 'i', "ssh.ciphers:config-ssh-encryption", check,
                   FIELD(SSH2DES));

        tree.set_title("Connection/SSH/Kex", "Options controlling SSH key exchange");
        ControlGroup& m = tree.group("Connection/SSH/Kex", "main", "Key exchange algorithm options");
        // Works like the cipher list, over the KEX array and with a warning line of its own.
        auto* kex = tree.own<Preference>();
        *kex = {offsetof(SessionConfig, KEX),
                KEX_MAX,
                {{"ML-KEM / Curve25519 hybrid", KEX_MLKEM_HYBRID},
                 {"NTRU Prime / Curve25519 hybrid", KEX_NTRU_HYBRID},
                 {"Curve25519 ECDH", KEX_CURVE25519},
                 {"NIST curves ECDH", KEX_ECDH},
                 {"Diffie-Hellman group 1", KEX_DHGROUP1},
                 {"Diffie-Hellman group 14", KEX_DHGROUP14},
                 {"Diffie-Hellman group exchange", KEX_DHGEX},
                 {"-- warn below here --", KEX_WARN}}};
        ctrl_draglist(m, "Algorithm selection policy:", 's', "ssh.kex.order:config-ssh-kex-order", preference_handler,
                      {intptr_t(kex->offset), kex});
        ControlGroup& r = tree.group("Connection/SSH/Kex", "repeat", "Options controlling key re-exchange");
        ctrl_edit(r, "Max minutes before rekey (0 for no limit)", 't', 20, "ssh.kex.repeat:config-ssh-kex-rekey", edit,
                  FIELD(RekeyTime), -1);
        // Kept as text and not as a number, because entries such as 1M carry a unit. That is why
        // it passes a field size where the minutes above pass a scale.
        ctrl_edit(r, "Max data before rekey (0 for no limit)", 'x', 20, "ssh.kex.repeat:config-ssh-kex-rekey", edit,
                  FIELD(RekeyBytes), sizeof(SessionConfig::RekeyBytes));
        ctrl_text(r, "(Use 1M for 1 megabyte, 1G for 1 gigabyte etc)", "ssh.kex.repeat:config-ssh-kex-rekey");
    }

    // Authentication, terminal and X11 settings are used while an SSH session is being set up, so
    // a running one does not show them.
    if (!midsession) {
        // Connection/SSH/Auth.
        tree.set_title("Connection/SSH/Auth", "Options controlling SSH authentication");
        ControlGroup& m = tree.group("Connection/SSH/Auth", "main");
        ctrl_check(m, "Bypass authentication entirely (SSH-2 only)", 'b', "ssh.auth.bypass:config-ssh-noauth", check,
                   FIELD(SshNoAuth));
        ControlGroup& a = tree.group("Connection/SSH/Auth", "methods", "Authentication methods");
        ctrl_check(a, "Attempt authentication using Satchel", 'p', "ssh.auth.satchel:config-ssh-tryagent", check,
                   FIELD(TryAgent));
        ctrl_check(a, "Attempt TIS or CryptoCard auth (SSH-1)", 'm', "ssh.auth.tis:config-ssh-tis", check,
                   FIELD(AuthTIS));
        ctrl_check(a, "Attempt \"keyboard-interactive\" auth (SSH-2)", 'i', "ssh.auth.ki:config-ssh-ki", check,
                   FIELD(AuthKI));
        ControlGroup& p = tree.group("Connection/SSH/Auth", "params", "Authentication parameters");
        ctrl_check(p, "Allow agent forwarding", 'f', "ssh.auth.agentfwd:config-ssh-agentfwd", check, FIELD(AgentFwd));
        ctrl_check(p, "Allow attempted changes of username in SSH-2", 'u', "ssh.auth.changeuser:config-ssh-changeuser",
                   check, FIELD(ChangeUsername));
        // Pairs of description and pattern with zero bytes between them. The length must be given,
        // since a view made from the bare pointer would stop at the first zero. sizeof counts the
        // zero the compiler adds, and subtracting 1 leaves the one written at the end of the last
        // pattern. Being static, the bytes outlive this call.
        static const char key_filter[] = "Vireo Private Key Files (*.vrx)\0*.vrx\0All Files (*.*)\0*\0";
        ctrl_file(p, "Private key file for authentication:", 'k', std::string_view(key_filter, sizeof key_filter - 1),
                  false, "Select private key file", "ssh.auth.privkey:config-ssh-privkey", standard_file_handler,
                  FIELD(PublicKeyFile));

        // Connection/SSH/TTY.
        tree.set_title("Connection/SSH/TTY", "Remote terminal settings");
        ControlGroup& s = tree.group("Connection/SSH/TTY", "sshtty");
        ctrl_check(s, "Don't allocate a pseudo-terminal", 'p', "ssh.nopty:config-ssh-pty", check, FIELD(NoPTY));
        ControlGroup& t = tree.group("Connection/SSH/TTY", "ttymodes", "Terminal modes");
        const char* help = "ssh.ttymodes:config-ttymodes";
        auto* st = tree.own<TtyState>();
        ctrl_columns(t, {75, 25});
        ctrl_text(t, "Terminal modes to send:", help).column = column_placement(0, 1);
        DialogControl& remove = ctrl_button(t, "Remove", 'r', help, ttymodes_handler, {0, st});
        remove.column = column_placement(1, 1);
        ctrl_columns(t, {});
        DialogControl& list = ctrl_list(t, {}, 0, help, ttymodes_handler,
                                        {intptr_t(offsetof(SessionConfig, TerminalModes)), st});
        list.height = 8;
        list.list_columns = {50, 50};
        ctrl_columns(t, {75, 25});
        // The rows come from ttymodes_handler, each with an index into the table of mode names as
        // its value.
        DialogControl& mode = ctrl_droplist(t, "Mode:", 'm', 67, help, ttymodes_handler, {0, st});
        mode.column = column_placement(0, 1);
        DialogControl& add = ctrl_button(t, "Add", 'd', help, ttymodes_handler, {0, st});
        add.column = column_placement(1, 1);
        // The row of Mode and Add is closed before the next row is opened with three other widths.
        ctrl_columns(t, {});
        ctrl_columns(t, {25, 50, 25});
        ctrl_text(t, "Value:", help).column = column_placement(0, 1);
        // ttymodes_handler looks at the position, not the value: button 0 must stay Auto, and the
        // second one makes it read the box to the right.
        DialogControl& kind = ctrl_radio(t, {}, 0, 2, help, ttymodes_handler, {0, st},
                                         {rb("Auto", 0, 0), rb("This:", 0, 1)});
        kind.column = column_placement(1, 1);
        DialogControl& value = ctrl_edit(t, {}, 0, 100, help, ttymodes_handler, {0, st}, 0);
        value.column = column_placement(2, 1);
        ctrl_columns(t, {});
        *st = {&remove, &list, &mode, &add, &kind, &value};

        // Connection/SSH/X11.
        tree.set_title("Connection/SSH/X11", "Options controlling SSH X11 forwarding");
        ControlGroup& x = tree.group("Connection/SSH/X11", "x11", "X11 forwarding");
        ctrl_check(x, "Enable X11 forwarding", 'e', "ssh.tunnels.x11:config-ssh-x11", check, FIELD(X11Forward));
        ctrl_edit(x, "X display location", 'x', 50, "ssh.tunnels.x11:config-ssh-x11", edit, FIELD(X11Display),
                  sizeof(SessionConfig::X11Display));
        ctrl_radio(x, "Remote X11 authentication protocol", 'u', 2, "ssh.tunnels.x11auth:config-ssh-x11auth", radio,
                   FIELD(X11AuthType), {rb("MIT-Magic-Cookie-1", 0, 1), rb("XDM-Authorization-1", 0, 2)});
    }

    // Connection/SSH/Tunnels (also mid-session).
    {
        // Outside the block above, because forwardings can be changed while a session runs, with
        // SSH-1 as well as SSH-2.
        tree.set_title("Connection/SSH/Tunnels", "Options controlling SSH port forwarding");
        ControlGroup& g = tree.group("Connection/SSH/Tunnels", "portfwd", "Port forwarding");
        ctrl_check(g, "Local ports accept connections from other hosts", 't',
                   "ssh.tunnels.portfwd.localhost:config-ssh-portfwd-localhost", check, FIELD(LocalPortAcceptAll));
        ctrl_check(g, "Remote ports do the same (SSH-2 only)", 'p',
                   "ssh.tunnels.portfwd.localhost:config-ssh-portfwd-localhost", check, FIELD(RemotePortAcceptAll));
        const char* help = "ssh.tunnels.portfwd:config-ssh-portfwd";
        auto* st = tree.own<ForwardState>();
        ctrl_columns(g, {55, 20, 25});
        ctrl_text(g, "Forwarded ports:", help).column = column_placement(0, 1);
        DialogControl& remove = ctrl_button(g, "Remove", 'r', help, forwarding_handler, {0, st});
        remove.column = column_placement(2, 1);
        ctrl_columns(g, {});
        DialogControl& list = ctrl_list(g, {}, 0, help, forwarding_handler,
                                        {intptr_t(offsetof(SessionConfig, PortForwardings)), st});
        list.height = 6;
        list.list_columns = {20, 80};
        ctrl_columns(g, {55, 20, 25});
        ctrl_text(g, "Add new forwarded port:", help).column = column_placement(0, 1);
        DialogControl& add = ctrl_button(g, "Add", 'd', help, forwarding_handler, {0, st});
        add.column = column_placement(2, 1);
        ctrl_columns(g, {});
        DialogControl& source = ctrl_edit(g, "Source port", 's', 40, help, forwarding_handler, {0, st}, 0);
        DialogControl& dest = ctrl_edit(g, "Destination", 'i', 67, help, forwarding_handler, {0, st}, 0);
        // The values are the letters that forwarding_handler writes into the stored entry, so they
        // are part of the saved format and not free to change.
        DialogControl& dir = ctrl_radio(g, {}, 0, 3, help, forwarding_handler, {0, st},
                                        {rb("Local", 'l', 'L'), rb("Remote", 'm', 'R'), rb("Dynamic", 'y', 'D')});
        // The value A means that no family was asked for and is left out of the entry; 4 and 6 are
        // put in front of the direction letter.
        DialogControl& fam = ctrl_radio(g, {}, 0, 3, "ssh.tunnels.portfwd.ipversion:config-ssh-portfwd-address-family",
                                        forwarding_handler, {0, st},
                                        {rb("Auto", 0, 'A'), rb("IPv4", 0, '4'), rb("IPv6", 0, '6')});
        *st = {&remove, &list, &add, &source, &dest, &dir, &fam};
    }

    if (!midsession) {
        // Connection/SSH/Bugs.
        tree.set_title("Connection/SSH/Bugs", "Workarounds for SSH server bugs");
        ControlGroup& g = tree.group("Connection/SSH/Bugs", "main", "Detection of known bugs in SSH servers");
        // One workaround: label, shortcut, field and help topic. Each row becomes a drop-down list
        // over an int field.
        struct Bug {
            const char* label;
            char key;
            size_t offset;
            const char* help;
        };
        const Bug bugs[] = {
            {"Chokes on SSH-1 ignore messages", 'i', offsetof(SessionConfig, BugIgnore1),
             "ssh.bugs.ignore1:config-ssh-bug-ignore1"},
            {"Refuses all SSH-1 password camouflage", 's', offsetof(SessionConfig, BugPlainPW1),
             "ssh.bugs.plainpw1:config-ssh-bug-plainpw1"},
            {"Chokes on SSH-1 RSA authentication", 'r', offsetof(SessionConfig, BugRSA1),
             "ssh.bugs.rsa1:config-ssh-bug-rsa1"},
            {"Miscomputes SSH-2 HMAC keys", 'm', offsetof(SessionConfig, BugHMAC2),
             "ssh.bugs.hmac2:config-ssh-bug-hmac2"},
            {"Miscomputes SSH-2 encryption keys", 'e', offsetof(SessionConfig, BugDeriveKey2),
             "ssh.bugs.derivekey2:config-ssh-bug-derivekey2"},
            {"Requires padding on SSH-2 RSA signatures", 'p', offsetof(SessionConfig, BugRSAPad2),
             "ssh.bugs.rsapad2:config-ssh-bug-sig"},
            {"Misuses the session ID in SSH-2 PK auth", 'n', offsetof(SessionConfig, BugPKSessID2),
             "ssh.bugs.pksessid2:config-ssh-bug-pksessid2"},
            {"Handles SSH-2 key re-exchange badly", 'k', offsetof(SessionConfig, BugRekey2),
             "ssh.bugs.rekey2:config-ssh-bug-rekey"},
        };
        for (const Bug& b : bugs) {
            // Each list needs a ValueList of its own, because value_list_handler takes the field's
            // offset from it. A shared one would make all the lists change the same setting.
            ValueList* vl = tree.own<ValueList>();
            *vl = {b.offset, {{"Auto", AUTO}, {"Off", FORCE_OFF}, {"On", FORCE_ON}}};
            ctrl_droplist(g, b.label, b.key, 20, b.help, value_list_handler, {intptr_t(b.offset), vl});
        }
    }
}

namespace {

// Inserts a control right after another of the same group.
DialogControl& move_after(ControlGroup& g, const DialogControl& anchor)
{
    // Takes the control added last, so call it straight after making that control; the group must
    // not be empty. With A, B, C in the group and A as the anchor, the result is A, C, B. Only the
    // owning pointer moves, not the control, so addresses kept in state objects stay good.
    auto last = std::move(g.controls.back());
    // Removed before the search, so the control cannot be taken for its own anchor and the
    // moved-out pointer is not visited.
    g.controls.pop_back();
    for (size_t i = 0; i < g.controls.size(); ++i)
        if (g.controls[i].get() == &anchor) {
            g.controls.insert(g.controls.begin() + std::ptrdiff_t(i + 1), std::move(last));
            return *g.controls[i + 1];
        }
    // The anchor is not in this group, so the control goes back to the end where it was.
    g.controls.push_back(std::move(last));
    return *g.controls.back();
}

// Like move_after, but puts the control added last at the head of the group. The same rule
// applies: the group must hold at least one control.
DialogControl& move_first(ControlGroup& g)
{
    auto last = std::move(g.controls.back());
    g.controls.pop_back();
    g.controls.insert(g.controls.begin(), std::move(last));
    return *g.controls.front();
}

}  // namespace

// Extends the panels made by build_config_panels, so it must run after it. Groups are asked for
// again by path and name to append to them, and single controls are found by path and label. A
// label that is not found skips its additions without an error, so labels here and there have to
// match.
void add_window_panels(PanelTree& tree, bool midsession, int, const PanelEnvironment& env)
{
    const ControlHandler radio = standard_radio_handler, check = standard_checkbox_handler;
    if (!midsession) {
        ControlGroup& g = tree.group("", "");
        // The tree keeps its own copy of the function, as the button holds just an untyped pointer
        // to it and env may be gone when the button is pressed.
        auto* about = tree.own<std::function<void()>>(env.show_about);
        ctrl_button(g, "About", 'a', {}, window_button_handler, {0, about}).column = column_placement(0, 1);
        // Without help no button is made, and the second column of the button row stays empty.
        if (env.help_available) {
            auto* help = tree.own<std::function<void()>>(env.show_help);
            ctrl_button(g, "Help", 'h', {}, window_button_handler, {0, help}).column = column_placement(1, 1);
        }
    }

    // Keyboard features.
    {
        ControlGroup& g = tree.group("Terminal/Keyboard", "features", "Enable extra keyboard features:");
        ctrl_check(g, "AltGr acts as Compose key", 't', "keyboard.compose:config-compose", check, FIELD(ComposeKey));
        ctrl_check(g, "Control-Alt is different from AltGr", 'd', "keyboard.ctrlalt:config-ctrlalt", check,
                   FIELD(CtrlAltKeys));
    }

    // Bell.
    if (DialogControl* beep = tree.find("Terminal/Bell", "Action to happen when a bell occurs:")) {
        // These go behind the buttons already there, with values 4 and 3. The order shown and the
        // numbers stored are independent, so the saved setting does not depend on this order.
        beep->buttons.push_back(rb("Beep using the PC speaker", 0, 4));
        beep->buttons.push_back(rb("Play a custom sound file", 0, 3));
        ControlGroup& g = tree.group("Terminal/Bell", "style");
        // Built like the key file filter: zero bytes separate the parts, so the view is given its
        // length explicitly.
        static const char wave_filter[] = "Wave Files (*.wav)\0*.WAV\0All Files (*.*)\0*\0";
        ctrl_file(g, "Custom sound file to play as a bell:", 0, std::string_view(wave_filter, sizeof wave_filter - 1),
                  false, "Select bell sound file", "bell.style:config-bellstyle", standard_file_handler,
                  FIELD(BellWaveFile));
        ctrl_radio(g, "Taskbar/caption indication on bell:", 'i', 3, "bell.taskbar:config-belltaskbar", radio,
                   FIELD(BeepInd), {rb("Disabled", 0, 0), rb("Flashing", 0, 1), rb("Steady", 0, 2)});
    }

    // Window.
    {
        ControlGroup& g = tree.group("Window", "size");
        // The numbers do not follow the order shown: forbidding a resize is 1 but comes last. They
        // are stored in LockSize and must stay with their texts.
        ctrl_radio(g, "When window is resized:", 'z', 1, "window.resize:config-winsizelock", radio, FIELD(LockSize),
                   {rb("Change the number of rows and columns", 0, 0), rb("Change the size of the font", 0, 2),
                    rb("Change font size only when maximised", 0, 3), rb("Forbid resizing completely", 0, 1)});
        ControlGroup& s = tree.group("Window", "scrollback");
        if (DialogControl* bar = tree.find("Window", "Display scrollbar")) {
            ctrl_check(s, "Display scrollbar in full screen mode", 'i', "window.scrollback:config-scrollback", check,
                       FIELD(ScrollBarFullScreen));
            // The new box was appended to the end of the group; this brings it directly below
            // "Display scrollbar".
            move_after(s, *bar);
        }
    }
    {
        ControlGroup& f = tree.group("Window/Appearance", "font");
        ctrl_radio(f, "Font quality:", 'q', 2, "appearance.font:config-font", radio, FIELD(FontQuality),
                   {rb("Antialiased", 0, 1), rb("Non-Antialiased", 0, 2), rb("ClearType", 0, 3), rb("Default", 0, 0)});
        ControlGroup& b = tree.group("Window/Appearance", "border");
        ctrl_check(b, "Sunken-edge border (slightly thicker)", 's', "appearance.border:config-winborder", check,
                   FIELD(SunkenEdge));
    }
    {
        ControlGroup& m = tree.group("Window/Behaviour", "main");
        ctrl_check(m, "Window closes on ALT-F4", '4', "behaviour.altf4:config-altf4", check, FIELD(AltF4));
        ctrl_check(m, "System menu appears on ALT-Space", 'y', "behaviour.altspace:config-altspace", check,
                   FIELD(AltSpace));
        ctrl_check(m, "System menu appears on ALT alone", 'l', "behaviour.altonly:config-altonly", check,
                   FIELD(AltOnly));
        ctrl_check(m, "Ensure window is always on top", 'e', "behaviour.alwaysontop:config-alwaysontop", check,
                   FIELD(AlwaysOnTop));
        ctrl_check(m, "Full screen on Alt-Enter", 'f', "behaviour.altenter:config-fullscreen", check,
                   FIELD(FullScreenOnAltEnter));
    }
    {
        ControlGroup& t = tree.group("Window/Translation", "trans");
        ctrl_text(t,
                  "(Codepages supported by Windows but not listed here, such as CP866 on many systems, can be "
                  "entered manually)",
                  "translation.codepage:config-charset");
        ControlGroup& w = tree.group("Window/Translation", "tweaks");
        ctrl_check(w, "Caps Lock acts as Cyrillic switch", 's', "translation.cyrillic:config-cyr", check,
                   FIELD(CapsLockCyr));
        if (DialogControl* ld = tree.find("Window/Translation", "Handling of line drawing characters:")) {
            // The three methods that depend on the font take the values 0 to 2, which the two
            // portable choices left free.
            ld->buttons.push_back(rb("Font has XWindows encoding", 'x', 0));
            ld->buttons.push_back(rb("Use font in both ANSI and OEM modes", 'b', 1));
            ld->buttons.push_back(rb("Use font in OEM mode only", 'e', 2));
        }
    }
    {
        ControlGroup& m = tree.group("Window/Selection", "mouse");
        ctrl_radio(m, "Action of mouse buttons:", 'm', 1, "selection.buttons:config-mouse", radio, FIELD(MouseIsXterm),
                   {rb("Windows (Middle extends, Right brings up menu)", 0, 2),
                    rb("Compromise (Middle extends, Right pastes)", 0, 0),
                    rb("xterm (Right extends, Middle pastes)", 0, 1)});
        // The radio buttons were appended behind the portable controls of this group, and this
        // puts them at the top. It has to come before another control is added to m, since it
        // moves whichever is last.
        move_first(m);
        ControlGroup& f = tree.group("Window/Selection", "format", "Formatting of pasted characters");
        ctrl_check(f, "Paste to clipboard in RTF as well as plain text", 'f', "selection.rtf:config-rtfpaste", check,
                   FIELD(PasteRTF));
    }
    {
        ControlGroup& g = tree.group("Window/Colours", "general");
        ctrl_check(g, "Attempt to use logical palettes", 'l', "colours.logpal:config-logpalette", check,
                   FIELD(TryPalette));
        ctrl_check(g, "Use system colours", 's', "colours.system:config-syscolour", check, FIELD(UseSystemColours));
    }
    // The proxy panel is not built in mid-session, so there is nothing to extend then.
    if (!midsession) {
        if (DialogControl* type = tree.find("Connection/Proxy", "Proxy type:"))
            type->buttons.push_back(rb("Local", 0, PROXY_CMD));
        // The same field serves both proxy types, so its label is widened. From here on a search
        // for the old label finds nothing, which matters to code added after this.
        if (DialogControl* cmd = tree.find("Connection/Proxy", "Telnet command"))
            cmd->label = "Telnet command, or local proxy command";
    }
}

// Adds serial connections to panels that already exist: a button among the connection types, and a
// panel for the line's settings. It must run after build_config_panels, or the button has nowhere
// to go.
void add_serial_panels(PanelTree& tree, bool midsession, int protocol)
{
    // Before a session the settings are offered in any case, as the user may still choose a serial
    // line. A running session shows them only when it is a serial one.
    if (midsession && protocol != PROT_SERIAL)
        return;
    // Finds the connection type control by its handler, so the label may change freely. In
    // mid-session the hostport group does not exist and the loops change nothing.
    for (auto& g : tree.groups())
        if (g->path == "Session" && g->name == "hostport")
            for (auto& c : g->controls)
                if (c->handler == protocol_handler)
                    c->buttons.push_back(rb("Serial", 0, PROT_SERIAL));

    tree.set_title("Connection/Serial", "Options controlling local serial lines");
    const ControlHandler edit = standard_editbox_handler;
    // The line itself is fixed once it is open, so a running session shows only its parameters.
    if (!midsession) {
        ControlGroup& l = tree.group("Connection/Serial", "serline", "Select a serial line");
        ctrl_edit(l, "Serial line to connect to", 'l', 40, "serial.line:config-serial-line", edit, FIELD(SerialLine),
                  sizeof(SessionConfig::SerialLine));
    }
    ControlGroup& g = tree.group("Connection/Serial", "sercfg", "Configure the serial line");
    // Edits the same field as the Session panel's port box while serial is chosen there;
    // port_handler reads and writes SerialSpeed then.
    ctrl_edit(g, "Speed (baud)", 's', 40, "serial.speed:config-serial-speed", edit, FIELD(SerialSpeed), -1);
    ctrl_edit(g, "Data bits", 'b', 40, "serial.databits:config-serial-databits", edit, FIELD(SerialDataBits), -1);
    // The scale of -2 stores half bits, so that one and a half can be held in an int: 1 is stored
    // as 2, 1.5 as 3 and 2 as 4.
    ctrl_edit(g, "Stop bits", 't', 40, "serial.stopbits:config-serial-stopbits", edit, FIELD(SerialStopHalfbits), -2);
    // The mask selects the parities to offer by bit number; 0x1F keeps all five. A front end
    // without mark and space would use 0x07.
    ValueList* parity = masked_list(tree, offsetof(SessionConfig, SerialParity),
                                    {{"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4}}, 0x1F);
    ctrl_droplist(g, "Parity", 'p', 40, "serial.parity:config-serial-parity", value_list_handler,
                  {intptr_t(parity->offset), parity});
    // 0x0F keeps all four methods. Clearing bit 3 would drop DSR/DTR and leave the numbers stored
    // for the others unchanged.
    ValueList* flow = masked_list(tree, offsetof(SessionConfig, SerialFlowControl),
                                  {{"None", 0}, {"XON/XOFF", 1}, {"RTS/CTS", 2}, {"DSR/DTR", 3}}, 0x0F);
    ctrl_droplist(g, "Flow control", 'f', 40, "serial.flow:config-serial-flow", value_list_handler,
                  {intptr_t(flow->offset), flow});
}

// The order of the calls is needed: the second and third look up groups and controls made by the
// first and add to them.
void build_full_panels(PanelTree& tree, bool midsession, int protocol, int ssh_version, const PanelEnvironment& env)
{
    build_config_panels(tree, midsession, protocol, ssh_version, env);
    add_window_panels(tree, midsession, protocol, env);
    add_serial_panels(tree, midsession, protocol);
}
