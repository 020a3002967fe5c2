// The configuration panels as data: which setting each control reaches,
// help topics and shortcuts, and every handler's load and store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "charset/codepage_names.h"
#include "config/memory_store.h"
#include "config/panels/panels.h"
#include "config/settings.h"
#include "tests/panels/fake_dialog.h"

namespace {

// Name and byte range of one setting, which lets the tests compare two configurations member by
// member without knowing the types.
struct Field {
    const char* name;
    size_t offset, size;
};
#define F(x)                                                                                                           \
    Field { #x, offsetof(SessionConfig, x), sizeof(SessionConfig::x) }
// Changes are looked for in these ranges only, so a new member of SessionConfig needs a line here
// before any test notices what a control does to it.
const Field kFields[] = {
    F(HostName),
    F(PortNumber),
    F(Protocol),
    F(AddressFamily),
    F(CloseOnExit),
    F(WarnOnClose),
    F(PingInterval),
    F(TCPNoDelay),
    F(TCPKeepalives),
    F(ProxyExcludeList),
    F(ProxyDNS),
    F(ProxyLocalhost),
    F(ProxyMethod),
    F(ProxyHost),
    F(ProxyPort),
    F(ProxyUsername),
    F(ProxyPassword),
    F(ProxyTelnetCommand),
    F(RemoteCommand),
    F(remote_command_pointer),
    F(NoPTY),
    F(Compression),
    F(KEX),
    F(RekeyTime),
    F(RekeyBytes),
    F(TryAgent),
    F(AgentFwd),
    F(ChangeUsername),
    F(Cipher),
    F(PublicKeyFile),
    F(SshProt),
    F(SSH2DES),
    F(SshNoAuth),
    F(AuthTIS),
    F(AuthKI),
    F(SshNoShell),
    F(connect_target_host),
    F(connect_target_port),
    F(TerminalType),
    F(TerminalSpeed),
    F(TerminalModes),
    F(Environment),
    F(UserName),
    F(LocalUserName),
    F(RFCEnviron),
    F(PassiveTelnet),
    F(SerialLine),
    F(SerialSpeed),
    F(SerialDataBits),
    F(SerialStopHalfbits),
    F(SerialParity),
    F(SerialFlowControl),
    F(BackspaceIsDelete),
    F(RXVTHomeEnd),
    F(LinuxFunctionKeys),
    F(NoApplicationCursors),
    F(NoApplicationKeys),
    F(NoMouseReporting),
    F(NoRemoteResize),
    F(NoAltScreen),
    F(NoRemoteWinTitle),
    F(NoDBackspace),
    F(NoRemoteCharset),
    F(RemoteQTitleAction),
    F(ApplicationCursorKeys),
    F(ApplicationKeypad),
    F(NetHackKeypad),
    F(TelnetKey),
    F(TelnetRet),
    F(AltF4),
    F(AltSpace),
    F(AltOnly),
    F(LocalEcho),
    F(LocalEdit),
    F(AlwaysOnTop),
    F(FullScreenOnAltEnter),
    F(ScrollOnKey),
    F(ScrollOnDisp),
    F(EraseToScrollback),
    F(ComposeKey),
    F(CtrlAltKeys),
    F(WinTitle),
    F(ScrollbackLines),
    F(DECOriginMode),
    F(AutoWrapMode),
    F(LFImpliesCR),
    F(CurType),
    F(BlinkCur),
    F(Beep),
    F(BeepInd),
    F(BellOverload),
    F(BellOverloadN),
    F(BellOverloadT),
    F(BellOverloadS),
    F(BellWaveFile),
    F(ScrollBar),
    F(ScrollBarFullScreen),
    F(LockSize),
    F(BCE),
    F(BlinkText),
    F(WinNameAlways),
    F(TermWidth),
    F(TermHeight),
    F(Font),
    F(FontQuality),
    F(LogFileName),
    F(LogType),
    F(LogFileClash),
    F(LogFlush),
    F(SSHLogOmitPasswords),
    F(SSHLogOmitData),
    F(HideMousePtr),
    F(SunkenEdge),
    F(WindowBorder),
    F(Answerback),
    F(Printer),
    F(DisableArabicShaping),
    F(DisableBidi),
    F(ANSIColour),
    F(Xterm256Colour),
    F(UseSystemColours),
    F(TryPalette),
    F(BoldAsColour),
    F(Colour),
    F(MouseIsXterm),
    F(RectSelect),
    F(RawCNP),
    F(PasteRTF),
    F(MouseOverride),
    F(Wordness),
    F(FontVTMode),
    F(LineCodePage),
    F(CJKAmbigWide),
    F(UTF8Override),
    F(CapsLockCyr),
    F(X11Forward),
    F(X11Display),
    F(X11AuthType),
    F(LocalPortAcceptAll),
    F(RemotePortAcceptAll),
    F(PortForwardings),
    F(BugIgnore1),
    F(BugPlainPW1),
    F(BugRSA1),
    F(BugHMAC2),
    F(BugDeriveKey2),
    F(BugRSAPad2),
    F(BugPKSessID2),
    F(BugRekey2),
    F(StampUtmp),
    F(LoginShell),
    F(ScrollbarOnLeft),
    F(ShadowBold),
    F(BoldFont),
    F(WideFont),
    F(WideBoldFont),
    F(ShadowBoldOffset),
};
#undef F

// Settings the dialog does not show (command-line only, or other panels'
// business in later work).
const std::set<std::string> kNotInDialog = {"remote_command_pointer", "connect_target_host", "connect_target_port",
                                            "UTF8Override", "StampUtmp", "LoginShell", "ScrollbarOnLeft", "ShadowBold",
                                            "BoldFont", "WideFont", "WideBoldFont", "ShadowBoldOffset",
                                            // Lists edited through Add and Remove buttons: tested by their scenarios.
                                            "Environment", "TerminalModes", "PortForwardings", "Wordness"};

// Fields a second control writes on purpose, with the controls that do.
const std::map<std::string, std::set<std::string>> kShared = {
    {"PortNumber", {"Port", "Connection type:"}},  // choosing a protocol sets its port
    {"Colour", {"Red", "Green", "Blue"}},          // one box per component
};

// Names the settings whose bytes differ, in table order. The comparison is of raw memory: bytes
// left over behind the end of a text count as a change, even when the text reads the same.
std::vector<std::string> changed_fields(const SessionConfig& a, const SessionConfig& b)
{
    std::vector<std::string> out;
    const char* pa = reinterpret_cast<const char*>(&a);
    const char* pb = reinterpret_cast<const char*>(&b);
    for (const Field& f : kFields)
        if (std::memcmp(pa + f.offset, pb + f.offset, f.size) != 0)
            out.push_back(f.name);
    return out;
}

// Controls without a label go by their help text, with the first button's label added where there
// is one, so that failures and the sets of names can still tell them apart.
std::string control_name(const DialogControl& c)
{
    if (!c.label.empty())
        return c.label;
    return c.help + (c.buttons.empty() ? std::string() : "/" + c.buttons[0].label);
}

// A fresh tree with its own store and default configuration. The environment ends with the
// constructor, but the store it points to lives on here, as Save, Load and Delete use it later.
struct Built {
    MemorySettingsStore store;
    PanelTree tree;
    SessionConfig cfg = config_defaults();
    explicit Built(bool mid = false, int protocol = PROT_SSH, int ssh_version = 2)
    {
        PanelEnvironment env;
        env.store = &store;
        // This one printer and the line for none make up the two entries that the printer test
        // expects.
        env.printers = {"Office"};
        env.help_available = true;
        build_full_panels(tree, mid, protocol, ssh_version, env);
    }
    const DialogControl& get(std::string_view path, std::string_view label) const
    {
        const DialogControl* c = tree.find(path, label);
        EXPECT_NE(c, nullptr) << path << " / " << label;
        static DialogControl none;
        return c ? *c : none;
    }
};

// Every way the user can change one control, each applied to a fresh copy.
void each_change(FakeDialog& dlg, const DialogControl& c, const std::function<void()>& after)
{
    // The state as the last refresh left it. Only this control's state is put back afterwards;
    // resetting the configuration is the business of after().
    FakeControl saved = dlg.of(c);
    auto restore = [&] { dlg.of(c) = saved; };
    switch (c.kind) {
    case ControlKind::edit_box: {
        std::string t = saved.text;
        // A box that holds a number gets another number, so "22" becomes "17", while text grows by
        // one letter and an empty box becomes "x". A letter in a number box might not be taken as
        // a value at all.
        bool numeric = !t.empty() && std::all_of(t.begin(), t.end(),
                                                 [](char ch) { return std::isdigit(ch) || ch == '.' || ch == '-'; });
        dlg.of(c).text = numeric ? "17" : t + "x";
        dlg.send(c, DialogEvent::value_change);
        after();
        break;
    }
    case ControlKind::radio_group:
        // Goes through all buttons, the chosen one included; that one may simply change nothing.
        for (size_t i = 0; i < c.buttons.size(); ++i) {
            restore();
            dlg.of(c).radio = int(i);
            dlg.send(c, DialogEvent::value_change);
            after();
        }
        break;
    case ControlKind::check_box:
        dlg.of(c).check = !saved.check;
        dlg.send(c, DialogEvent::value_change);
        after();
        break;
    case ControlKind::list_box:
        // In a draggable list the order is the setting, so swapping the first two lines is the
        // change. Other lists, and draggable ones with fewer than two lines, are tried by
        // selection.
        if (c.draggable && saved.list.size() >= 2) {
            std::swap(dlg.of(c).list[0], dlg.of(c).list[1]);
            dlg.send(c, DialogEvent::value_change);
            after();
        } else {
            // Eight lines are enough to see which setting a list reaches. The saved copy sets the
            // bound, because the handler may rebuild the live list meanwhile.
            for (size_t i = 0; i < saved.list.size() && i < 8; ++i) {
                restore();
                dlg.of(c).selected = int(i);
                dlg.send(c, DialogEvent::selection_change);
                after();
            }
        }
        break;
    case ControlKind::file_selector:
        dlg.of(c).file = filename_from_text("other.file");
        dlg.send(c, DialogEvent::value_change);
        after();
        break;
    case ControlKind::font_selector:
        dlg.of(c).font.face = "Other Mono";
        dlg.send(c, DialogEvent::value_change);
        after();
        break;
    // Other kinds have no value that a user could edit.
    default:
        break;
    }
    restore();
}

}  // namespace

// Changes each control in turn and collects, for every setting, the names of the controls that
// altered it. This finds a setting without a control as well as a control wired to the wrong
// setting.
TEST(PanelTree, EverySettingOfTheDialogIsReachedByOneControl)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    // Loading comes before the copy is taken, because a refresh may itself correct a setting, as
    // the log type test below shows; such a correction would otherwise look like the first
    // control's work.
    dlg.refresh_all();
    const SessionConfig base = b.cfg;
    std::map<std::string, std::set<std::string>> reached;
    for (DialogControl* c : b.tree.controls()) {
        if (!c->handler)
            continue;
        // Called after each single change. Putting the base back keeps one control's changes from
        // being counted for the next.
        each_change(dlg, *c, [&] {
            // The set holds names, so several changes through one control count once.
            for (const std::string& f : changed_fields(base, b.cfg))
                reached[f].insert(control_name(*c));
            b.cfg = base;
        });
    }
    for (const Field& f : kFields) {
        // These must not be reached at all, so a setting that gains a control has to leave
        // kNotInDialog.
        if (kNotInDialog.count(f.name)) {
            EXPECT_EQ(reached.count(f.name), 0u) << f.name;
            continue;
        }
        auto shared = kShared.find(f.name);
        std::set<std::string> expected_count;
        // For a shared setting the exact names count, so both a missing and an additional control
        // fail.
        if (shared != kShared.end())
            EXPECT_EQ(reached[f.name], shared->second) << f.name;
        else
            EXPECT_EQ(reached[f.name].size(), 1u)
                << f.name << " is reached by " << reached[f.name].size() << " controls";
    }
}

// Checks that no two things visible together answer to the same key, and that a help key leads to
// one page wherever it is used.
TEST(PanelTree, HelpTopicsAndShortcuts)
{
    for (bool mid : {false, true}) {
        Built b(mid);
        std::map<std::string, std::string> page_of;  // help key -> page
        std::vector<const DialogControl*> buttons;
        // Groups with an empty path hold the buttons of the dialog itself. They stay visible
        // beside every panel, so their keys are checked against each one.
        for (const auto& g : b.tree.groups())
            if (g->path.empty())
                for (const auto& c : g->controls)
                    buttons.push_back(c.get());
        ASSERT_FALSE(buttons.empty());
        for (const std::string& panel : b.tree.panels()) {
            // Starts empty for each panel, since keys on different panels cannot clash.
            std::map<char, std::string> used;
            auto take = [&](char key, const std::string& who) {
                // Zero means that the control has no shortcut.
                if (!key)
                    return;
                // Case does not matter for a shortcut, so 'A' and 'a' clash. The cast is needed
                // because tolower is undefined for negative char values.
                char k = char(std::tolower(static_cast<unsigned char>(key)));
                EXPECT_EQ(used.count(k), 0u) << panel << ": '" << k << "' of " << who << " and " << used[k];
                used[k] = who;
            };
            auto shortcuts = [&](const DialogControl& c) {
                take(c.shortcut, control_name(c));
                for (const RadioButton& rbtn : c.buttons)
                    take(rbtn.shortcut, rbtn.label);
                // The Browse, Up and Down buttons are not controls of the tree; their keys come
                // with the kind of control and have to be counted by hand.
                if (c.kind == ControlKind::file_selector)
                    take('w', "Browse...");
                if (c.kind == ControlKind::list_box && c.draggable) {
                    take('u', "Up");
                    take('d', "Down");
                }
            };
            // The label above the list of panels has a key too, and it is visible all the time.
            take('g', "Category:");
            for (const DialogControl* c : buttons)
                shortcuts(*c);
            for (const auto& g : b.tree.groups()) {
                if (g->path != panel)
                    continue;
                for (const auto& c : g->controls) {
                    shortcuts(*c);
                    if (!c->handler)
                        continue;
                    ASSERT_FALSE(c->help.empty()) << panel << ": " << control_name(*c);
                    // Help text has the form "key:page", split at the first colon.
                    size_t colon = c->help.find(':');
                    ASSERT_NE(colon, std::string::npos) << c->help;
                    std::string key = c->help.substr(0, colon), page = c->help.substr(colon + 1);
                    // emplace keeps the page first seen for a key, so any later use of that key is
                    // compared with it.
                    auto it = page_of.emplace(key, page).first;
                    EXPECT_EQ(it->second, page) << key << " names two pages";
                }
            }
        }
    }
}

// Load and store of each handler over its range ---------------------------

namespace {

// Values a control's setting can hold, written into cfg one at a time.
std::vector<std::function<void(SessionConfig&)>> values_for(const DialogControl& c)
{
    std::vector<std::function<void(SessionConfig&)>> out;
    // The low 30 bits of context.i are the setting's byte offset in SessionConfig; the mask drops
    // whatever the bits above hold.
    intptr_t off = c.context.i & 0x3FFFFFFF;
    auto int_values = [&](std::vector<int> vs) {
        // Offset and value are captured by copy, since the functions run after this one has
        // returned.
        for (int v : vs)
            out.push_back(
                [off, v](SessionConfig& cfg) { std::memcpy(reinterpret_cast<char*>(&cfg) + off, &v, sizeof v); });
    };
    // The handler tells what type lies at the offset. Controls with a handler not named here yield
    // no values and are covered by tests of their own.
    if (c.handler == standard_radio_handler) {
        std::vector<int> vs;
        for (const RadioButton& b : c.buttons)
            vs.push_back(b.value);
        int_values(vs);
    } else if (c.handler == standard_checkbox_handler) {
        int_values({0, 1});
    } else if (c.handler == standard_editbox_handler) {
        // context2 gives the form of an edit box: -1 is a plain integer, anything lower a number
        // with a fixed scale, and the rest a text buffer of that many bytes.
        if (c.context2 == -1) {
            int_values({0, 1, -1, 22, 65535, INT_MAX, INT_MIN});
        } else if (c.context2 < -1) {
            int s = int(-c.context2);
            // With a scale of 1000 these are 0, 1000, 1501, 123456000 and -7000, the third needing
            // all its decimals. For a scale of 2 the added 1 is left out, giving 3, shown as 1.5;
            // with it the value would be a whole 2. Scales above 17394 would overflow the fourth
            // value.
            int_values({0, s, 3 * s / 2 + (s == 2 ? 0 : 1), 123456 * s, -7 * s});
        } else {
            // One byte is kept for the terminator: a context2 of 32 tries lengths 0, 1 and 31.
            size_t cap = size_t(c.context2) - 1;
            for (size_t n : {size_t(0), size_t(1), cap})
                out.push_back([off, n, cap](SessionConfig& cfg) {
                    char* p = reinterpret_cast<char*>(&cfg) + off;
                    // Clears the whole buffer first, because changed_fields compares every byte
                    // and remains of the default text would count as a difference.
                    std::memset(p, 0, cap + 1);
                    for (size_t i = 0; i < n; ++i)
                        p[i] = char('a' + i % 26);
                });
        }
    } else if (c.handler == standard_file_handler) {
        // An empty path, an ordinary one with a pattern in it, and a very long one.
        for (std::string s : {std::string(), std::string("C:\\logs\\&H.log"), std::string(259, 'f')})
            out.push_back([off, s](SessionConfig& cfg) {
                reinterpret_cast<FileName*>(reinterpret_cast<char*>(&cfg) + off)->path = s;
            });
    } else if (c.handler == standard_font_handler) {
        // Sets several members at once, so a handler that carries only the face through the dialog
        // is found out.
        out.push_back([off](SessionConfig& cfg) {
            FontSpec& f = *reinterpret_cast<FontSpec*>(reinterpret_cast<char*>(&cfg) + off);
            f.face = std::string(63, 'M');
            f.bold = 1;
            f.charset = 204;
            f.height = -13;
        });
    }
    return out;
}

}  // namespace

// Each value goes from the configuration into the dialog by a refresh, then back by a value change
// into a configuration that does not hold it. The two must agree in every listed setting, which
// also shows that no neighbour was touched.
TEST(PanelTree, StandardHandlersRoundTripTheirSettings)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    int checked = 0;
    for (DialogControl* c : b.tree.controls()) {
        for (auto& set : values_for(*c)) {
            SessionConfig want = config_defaults();
            set(want);
            b.cfg = want;
            dlg.send(*c, DialogEvent::refresh);
            b.cfg = config_defaults();
            // The setting's old value must not survive the store.
            std::memset(reinterpret_cast<char*>(&b.cfg) + (c->context.i & 0x3FFFFFFF), 0x5A, 4);
            dlg.send(*c, DialogEvent::value_change);
            EXPECT_EQ(changed_fields(want, b.cfg), std::vector<std::string>()) << control_name(*c);
            ++checked;
        }
    }
    // Without this the test would pass on nothing if values_for stopped recognising the handlers.
    EXPECT_GT(checked, 100);
}

TEST(PanelTree, SpecialHandlersRoundTrip)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    // Drop-down lists of values: every entry.
    for (const char* label : {"Handles SSH-2 key re-exchange badly", "Parity", "Flow control"}) {
        // Only the first label starts with 'H'; the other two are on the serial panel.
        const char* path = label[0] == 'H' ? "Connection/SSH/Bugs" : "Connection/Serial";
        const DialogControl& c = b.get(path, label);
        dlg.send(c, DialogEvent::refresh);
        // A copy, because the refresh inside the loop may rebuild the list.
        auto entries = dlg.of(c).list;
        ASSERT_GE(entries.size(), 3u);
        for (size_t i = 0; i < entries.size(); ++i) {
            dlg.of(c).selected = int(i);
            dlg.send(c, DialogEvent::selection_change);
            dlg.send(c, DialogEvent::refresh);
            EXPECT_EQ(dlg.of(c).selected, int(i)) << label << " " << entries[i].first;
        }
    }
    // The loop ended on the last entry of "Flow control", so its value must be what remains
    // stored.
    EXPECT_EQ(b.cfg.SerialFlowControl, 3);
    // Numeric keypad: three states over two settings.
    const DialogControl& keypad = b.get("Terminal/Keyboard", "Initial state of numeric keypad:");
    // The order makes each step leave a different state: going from 2 to 1 has to clear
    // NetHackKeypad as well as set ApplicationKeypad, and 0 has to clear both.
    for (int i : {2, 1, 0, 2}) {
        dlg.of(keypad).radio = i;
        dlg.send(keypad, DialogEvent::value_change);
        EXPECT_EQ(b.cfg.NetHackKeypad, i == 2);
        EXPECT_EQ(b.cfg.ApplicationKeypad, i == 1);
        // Wiped so that the check below sees what the refresh sets and not what the test wrote.
        dlg.of(keypad).radio = -1;
        dlg.send(keypad, DialogEvent::refresh);
        EXPECT_EQ(dlg.of(keypad).radio, i);
    }
    // Printer: the first entry means none.
    const DialogControl& printer = b.get("Terminal", "Printer to send ANSI printer output to:");
    dlg.send(printer, DialogEvent::refresh);
    ASSERT_EQ(dlg.of(printer).list.size(), 2u);
    EXPECT_EQ(dlg.of(printer).text, "None (printing disabled)");
    dlg.of(printer).text = "Office";
    dlg.send(printer, DialogEvent::value_change);
    EXPECT_EQ(b.cfg.Printer, "Office");
    // The text of the first line is stored as an empty name, not as a printer called that.
    dlg.of(printer).text = "None (printing disabled)";
    dlg.send(printer, DialogEvent::value_change);
    EXPECT_TRUE(b.cfg.Printer.empty());
    // Ciphers: the order read back from the list.
    const DialogControl& ciphers = b.get("Connection/SSH", "Encryption cipher selection policy:");
    dlg.send(ciphers, DialogEvent::refresh);
    auto& l = dlg.of(ciphers).list;
    ASSERT_EQ(l.size(), size_t(CIPHER_MAX));
    // Turns whole lines round, each with its value, as dragging them would. The handler must then
    // store the default order backwards: the first place gets the last cipher.
    std::reverse(l.begin(), l.end());
    dlg.send(ciphers, DialogEvent::value_change);
    SessionConfig d = config_defaults();
    for (int i = 0; i < CIPHER_MAX; ++i)
        EXPECT_EQ(b.cfg.Cipher[i], d.Cipher[CIPHER_MAX - 1 - i]);
    // Every key exchange has its line too.
    const DialogControl& kex = b.get("Connection/SSH/Kex", "Algorithm selection policy:");
    dlg.send(kex, DialogEvent::refresh);
    EXPECT_EQ(dlg.of(kex).list.size(), size_t(KEX_MAX));
}

TEST(PanelTree, EditBoxForms)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    const DialogControl& t = b.get("Terminal/Bell", "... in this many seconds");
    // The setting counts thousandths and the box shows whole units: 2000 loads as "2", and "2.5"
    // is stored as 2500.
    b.cfg.BellOverloadT = 2000;
    dlg.send(t, DialogEvent::refresh);
    EXPECT_EQ(dlg.of(t).text, "2");
    dlg.of(t).text = "2.5";
    dlg.send(t, DialogEvent::value_change);
    EXPECT_EQ(b.cfg.BellOverloadT, 2500);
    const DialogControl& stop = b.get("Connection/Serial", "Stop bits");
    // Stored in halves, so 3 loads as "1.5" and "2" is stored as 4.
    b.cfg.SerialStopHalfbits = 3;
    dlg.send(stop, DialogEvent::refresh);
    EXPECT_EQ(dlg.of(stop).text, "1.5");
    dlg.of(stop).text = "2";
    dlg.send(stop, DialogEvent::value_change);
    EXPECT_EQ(b.cfg.SerialStopHalfbits, 4);
    const DialogControl& sep = b.get("Window/Behaviour", "Separate window and icon titles");
    // The box says the opposite of the setting: ticked means WinNameAlways is 0.
    dlg.of(sep).check = true;
    dlg.send(sep, DialogEvent::value_change);
    EXPECT_EQ(b.cfg.WinNameAlways, 0);
    const DialogControl& cp = b.get("Window/Translation", "Received data assumed to be in which character set:");
    // The typed name is stored in its standard spelling, whatever case the user wrote.
    dlg.of(cp).text = "utf-8";
    dlg.send(cp, DialogEvent::value_change);
    EXPECT_EQ(b.cfg.LineCodePage, "UTF-8");
    dlg.send(cp, DialogEvent::refresh);
    EXPECT_EQ(dlg.of(cp).list.size(), size_t(CODEPAGE_LIST_SIZE));
}

TEST(PanelTree, ConnectionTypeSetsTheStandardPort)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    const DialogControl& type = b.get("Session", "Connection type:");
    const DialogControl& port = b.get("Session", "Port");
    const DialogControl& host = b.get("Session", "Host Name (or IP address)");
    // The radio state is a button's index and not its protocol number, so the button is looked up
    // by its value first.
    auto choose = [&](int protocol) {
        for (size_t i = 0; i < type.buttons.size(); ++i)
            if (type.buttons[i].value == protocol)
                dlg.of(type).radio = int(i);
        dlg.send(type, DialogEvent::value_change);
    };
    b.cfg.Protocol = PROT_RAW;
    // A port that belongs to no protocol here, so that the 22 below can only come from the choice
    // of SSH.
    b.cfg.PortNumber = 2323;
    choose(PROT_SSH);
    EXPECT_EQ(b.cfg.PortNumber, 22);
    EXPECT_EQ(dlg.of(port).text, "22");
    choose(PROT_RAW);
    // Raw has no port of its own, so the one in use stays.
    EXPECT_EQ(b.cfg.PortNumber, 22);
    choose(PROT_RLOGIN);
    EXPECT_EQ(dlg.of(port).text, "513");
    // For a serial line the same two boxes change their labels and show other settings: the line
    // in place of the host, and the speed in place of the port.
    b.cfg.SerialLine = "COM3";
    choose(PROT_SERIAL);
    EXPECT_EQ(dlg.of(host).label, "Serial line");
    EXPECT_EQ(dlg.of(host).text, "COM3");
    EXPECT_EQ(dlg.of(port).label, "Speed");
    EXPECT_EQ(dlg.of(port).text, "9600");
}

TEST(PanelTree, MidSessionTrees)
{
    // Returns the names by value, since the tree ends with this call.
    auto panels_of = [](bool mid, int protocol, int version) {
        Built b(mid, protocol, version);
        return b.tree.panels();
    };
    using V = std::vector<std::string>;
    // The complete list in order, so a panel that wrongly appears during a session fails just like
    // one that is missing.
    EXPECT_EQ(panels_of(true, PROT_SSH, 2),
              (V{"Session", "Session/Logging", "Terminal", "Terminal/Keyboard", "Terminal/Bell", "Terminal/Features",
                 "Window", "Window/Appearance", "Window/Behaviour", "Window/Translation", "Window/Selection",
                 "Window/Colours", "Connection", "Connection/SSH", "Connection/SSH/Kex", "Connection/SSH/Tunnels"}));
    V ssh1 = panels_of(true, PROT_SSH, 1);
    EXPECT_EQ(std::count(ssh1.begin(), ssh1.end(), "Connection/SSH/Kex"), 0);
    {
        Built b(true, PROT_SSH, 1);
        // With SSH-1 the panel keeps nothing adjustable: its one kind of named group is the
        // disclaimer, a single text. Groups without a name are passed over.
        for (const auto& g : b.tree.groups())
            if (g->path == "Connection/SSH" && !g->name.empty()) {
                EXPECT_EQ(g->name, "disclaimer");
                ASSERT_EQ(g->controls.size(), 1u);
                EXPECT_EQ(g->controls[0]->kind, ControlKind::text);
            }
        // During a session the main button is Apply, and what belongs to choosing a session, such
        // as the host name and Load, is gone.
        EXPECT_EQ(b.tree.find("", "Apply")->shortcut, 'a');
        EXPECT_EQ(b.tree.find("", "About"), nullptr);
        EXPECT_EQ(b.tree.find("Session", "Host Name (or IP address)"), nullptr);
        EXPECT_EQ(b.tree.find("Session", "Load"), nullptr);
    }
    V telnet = panels_of(true, PROT_TELNET, 0);
    EXPECT_EQ(std::count(telnet.begin(), telnet.end(), "Connection/Telnet"), 1);
    EXPECT_EQ(std::count(telnet.begin(), telnet.end(), "Connection/SSH"), 0);
    V serial = panels_of(true, PROT_SERIAL, 0);
    EXPECT_EQ(serial.back(), "Connection/Serial");
    V full = panels_of(false, PROT_SSH, 0);
    // The full tree has a fixed number of panels; adding or removing one means changing this
    // figure.
    EXPECT_EQ(full.size(), 25u);
    // Sub-panels follow their parent.
    auto at = [&](const char* p) { return std::find(full.begin(), full.end(), p) - full.begin(); };
    EXPECT_LT(at("Connection/SSH"), at("Connection/SSH/Auth"));
    EXPECT_LT(at("Connection/SSH/Bugs"), at("Connection/Serial"));
    EXPECT_EQ(at("Session") + 1, at("Session/Logging"));
}

// During a Telnet session only three kinds of log are offered, and 3 is not among them. The
// refresh selects the first button and also writes 0 back, so the setting agrees with what is
// shown.
TEST(PanelTree, LogTypeNotOfferedBecomesNone)
{
    Built b(true, PROT_TELNET, 0);
    FakeDialog dlg(b.tree, b.cfg);
    const DialogControl& log = b.get("Session/Logging", "Session logging:");
    EXPECT_EQ(log.buttons.size(), 3u);
    b.cfg.LogType = 3;
    dlg.send(log, DialogEvent::refresh);
    EXPECT_EQ(dlg.of(log).radio, 0);
    EXPECT_EQ(b.cfg.LogType, 0);
}

TEST(PanelTree, ListsEditedWithButtons)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    // The lists must be filled before the buttons act on them.
    dlg.refresh_all();
    // Environment.
    const DialogControl& var = b.get("Connection/Data", "Variable");
    const DialogControl& val = b.get("Connection/Data", "Value");
    const DialogControl& add = b.get("Connection/Data", "Add");
    const DialogControl& remove = b.get("Connection/Data", "Remove");
    dlg.of(var).text = "LANG";
    dlg.of(val).text = "C";
    dlg.send(add, DialogEvent::action);
    dlg.of(var).text = "TZ";
    dlg.of(val).text = "UTC";
    dlg.send(add, DialogEvent::action);
    // An entry is name, tab, value, and the second Add goes behind the first.
    EXPECT_EQ(b.cfg.Environment.entries(), (std::vector<std::string_view>{"LANG\tC", "TZ\tUTC"}));
    EXPECT_EQ(dlg.of(var).text, "");
    // The list has no label to look up, so it is found as the last control of its group.
    const DialogControl* env_list = nullptr;
    for (const auto& g : b.tree.groups())
        if (g->name == "env")
            env_list = g->controls.back().get();
    ASSERT_NE(env_list, nullptr);
    EXPECT_EQ(dlg.of(*env_list).list.size(), 2u);
    dlg.of(*env_list).selected = 0;
    dlg.send(remove, DialogEvent::action);
    EXPECT_EQ(b.cfg.Environment.entries(), (std::vector<std::string_view>{"TZ\tUTC"}));
    // Remove without a selection beeps and leaves the entries alone.
    dlg.of(*env_list).selected = -1;
    dlg.send(remove, DialogEvent::action);
    EXPECT_EQ(dlg.beeps, 1);
    // 600 and 500 characters exceed what the setting can hold. Add must then report it and keep
    // the one entry that is left.
    dlg.of(var).text = std::string(600, 'V');
    dlg.of(val).text = std::string(500, 'v');
    dlg.send(add, DialogEvent::action);
    EXPECT_EQ(dlg.errors, std::vector<std::string>{"Environment too big"});
    EXPECT_EQ(b.cfg.Environment.entries().size(), 1u);

    // Port forwardings.
    dlg.errors.clear();
    const char* fwd = "Connection/SSH/Tunnels";
    const DialogControl& source = b.get(fwd, "Source port");
    const DialogControl& dest = b.get(fwd, "Destination");
    const DialogControl* fadd = nullptr;
    const DialogControl* dir = nullptr;
    const DialogControl* fam = nullptr;
    for (const auto& g : b.tree.groups())
        if (g->path == fwd)
            for (const auto& c : g->controls) {
                if (c->label == "Add")
                    fadd = c.get();
                // The first radio group met on the panel is the direction and a later one the
                // address family, so this depends on their order in the tree.
                if (c->kind == ControlKind::radio_group)
                    (dir ? fam : dir) = c.get();
            }
    ASSERT_TRUE(fadd && dir && fam);
    // With no source port the first error comes up; after that "nowhere" lacks its port and brings
    // the second. Neither attempt may add an entry.
    dlg.send(*fadd, DialogEvent::action);
    dlg.of(source).text = "8080";
    dlg.of(dest).text = "nowhere";
    dlg.send(*fadd, DialogEvent::action);
    EXPECT_EQ(dlg.errors, (std::vector<std::string>{"You need to specify a source port number",
                                                    "You need to specify a destination address\nin the form "
                                                    "\"host.name:port\""}));
    dlg.of(dest).text = "web:80";
    dlg.send(*fadd, DialogEvent::action);
    dlg.of(source).text = "1080";
    // Button 2 gives D and family button 1 the leading 4. Such an entry has no destination, hence
    // "4D1080" without a tab.
    dlg.of(*dir).radio = 2;
    dlg.of(*fam).radio = 1;
    dlg.send(*fadd, DialogEvent::action);
    EXPECT_EQ(b.cfg.PortForwardings.entries(), (std::vector<std::string_view>{"L8080\tweb:80", "4D1080"}));

    // Terminal modes: add a value, then remove it back to automatic.
    const char* tty = "Connection/SSH/TTY";
    const DialogControl& mode = b.get(tty, "Mode:");
    const DialogControl* tadd = nullptr;
    const DialogControl* tremove = nullptr;
    const DialogControl* tlist = nullptr;
    const DialogControl* tkind = nullptr;
    const DialogControl* tvalue = nullptr;
    for (const auto& g : b.tree.groups())
        if (g->path == tty)
            for (const auto& c : g->controls) {
                if (c->label == "Add")
                    tadd = c.get();
                if (c->label == "Remove")
                    tremove = c.get();
                // Only a list box with a height counts here; the last one that fits stays in
                // tlist.
                if (c->kind == ControlKind::list_box && c->height > 0)
                    tlist = c.get();
                if (c->kind == ControlKind::radio_group)
                    tkind = c.get();
                if (c->kind == ControlKind::edit_box)
                    tvalue = c.get();
            }
    ASSERT_TRUE(tadd && tremove && tlist && tkind && tvalue);
    ASSERT_EQ(dlg.of(mode).list.size(), size_t(CONFIG_TERMINAL_MODES));
    dlg.of(mode).selected = 1;
    dlg.of(*tkind).radio = 1;
    dlg.of(*tvalue).text = "^C";
    dlg.send(*tadd, DialogEvent::action);
    std::string_view v;
    ASSERT_TRUE(b.cfg.TerminalModes.find(config_terminal_mode_names[1], &v));
    EXPECT_EQ(v, "^C");
    EXPECT_EQ(dlg.of(*tlist).list[1].first, std::string(config_terminal_mode_names[1]) + "\t^C");
    EXPECT_EQ(dlg.of(*tlist).list[0].first, std::string(config_terminal_mode_names[0]) + "\t(auto)");
    dlg.of(*tlist).selected = 1;
    dlg.send(*tremove, DialogEvent::action);
    // Remove does not delete the mode but puts it back to automatic, which equals the default
    // setting as a whole.
    EXPECT_TRUE(b.cfg.TerminalModes == config_defaults().TerminalModes);

    // Character classes: every selected line takes the typed class.
    const char* sel = "Window/Selection";
    const DialogControl& classes = b.get(sel, "Character classes:");
    dlg.of(classes).multi = {65, 66};
    dlg.of(b.get(sel, "Set to class")).text = "9";
    dlg.send(b.get(sel, "Set"), DialogEvent::action);
    EXPECT_EQ(b.cfg.Wordness[65], 9);
    EXPECT_EQ(b.cfg.Wordness[66], 9);
    EXPECT_EQ(b.cfg.Wordness[67], config_defaults().Wordness[67]);
    // The columns are the code in decimal, in hexadecimal, the character and its class.
    EXPECT_EQ(dlg.of(classes).list[65].first, "65\t(0x41)\tA\t9");
    // A control character is shown as a blank, so that it cannot break the line. The twelve
    // characters compared stop before the class.
    EXPECT_EQ(dlg.of(classes).list[10].first.substr(0, 12), "10\t(0x0A)\t \t");

    // Colours: the boxes clamp; the chooser's answer lands in the selected colour.
    const char* col = "Window/Colours";
    const DialogControl& colours = b.get(col, "Select a colour to adjust:");
    dlg.of(colours).selected = 5;
    dlg.send(colours, DialogEvent::selection_change);
    // A component ends at 255, so 300 is stored as 255.
    dlg.of(b.get(col, "Red")).text = "300";
    dlg.send(b.get(col, "Red"), DialogEvent::value_change);
    EXPECT_EQ(b.cfg.Colour[5][0], 255);
    dlg.colour_chosen = true;
    dlg.colour[0] = 1, dlg.colour[1] = 2, dlg.colour[2] = 3;
    // The choice takes two events: the action opens the question, and the callback fetches the
    // answer and stores it. The Green box shows 2 without a refresh sent from here.
    dlg.send(b.get(col, "Modify"), DialogEvent::action);
    EXPECT_EQ(dlg.colour_asked, &b.get(col, "Modify"));
    dlg.send(b.get(col, "Modify"), DialogEvent::callback);
    EXPECT_EQ(b.cfg.Colour[5][2], 3);
    EXPECT_EQ(dlg.of(b.get(col, "Green")).text, "2");
}

// Takes sessions through saving, refusal, loading and deleting against the memory store. The steps
// build on each other, so their order matters.
TEST(PanelTree, SavedSessions)
{
    Built b;
    FakeDialog dlg(b.tree, b.cfg);
    dlg.refresh_all();
    const DialogControl& name = b.get("Session", "Saved Sessions");
    const DialogControl* list = nullptr;
    // The list of sessions has no label, so it is found by its group and kind.
    for (const auto& g : b.tree.groups())
        if (g->name == "savedsessions")
            for (const auto& c : g->controls)
                if (c->kind == ControlKind::list_box)
                    list = c.get();
    ASSERT_NE(list, nullptr);
    const DialogControl& save = b.get("Session", "Save");
    const DialogControl& load = b.get("Session", "Load");
    const DialogControl& del = b.get("Session", "Delete");
    const DialogControl& open = b.get("", "Open");
    const DialogControl& host = b.get("Session", "Host Name (or IP address)");
    const DialogControl& port = b.get("Session", "Port");
    // Puts text in a box and tells the handler, as typing would; setting the text alone would not
    // reach the configuration.
    auto type = [&](const DialogControl& c, std::string t) {
        dlg.of(c).text = std::move(t);
        dlg.send(c, DialogEvent::value_change);
    };

    // Open without a destination beeps.
    dlg.send(open, DialogEvent::action);
    EXPECT_EQ(dlg.beeps, 1);
    EXPECT_EQ(dlg.finished, -1);

    type(host, "server.example");
    type(port, "2222");
    // A setting of another panel, written directly, to show further down that a session carries
    // more than the boxes on this one.
    b.cfg.TermWidth = 132;
    type(name, "work");
    dlg.send(save, DialogEvent::action);
    EXPECT_TRUE(dlg.errors.empty());
    // The default settings take the first line, so the new session is the second.
    EXPECT_EQ(dlg.of(*list).list.size(), 2u);
    EXPECT_EQ(dlg.of(*list).list[1].first, "work");

    // What cannot be stored is refused with a message and nothing saved.
    struct Bad {
        std::string name, host, port;
    };
    // In turn: a name of 256 characters, a host of 600, and the ports 0, 70000 and "22a". Each
    // must give one message and leave the two sessions as they were.
    for (const Bad& bad : {Bad{std::string(256, 'n'), "h", "22"}, Bad{"x y", std::string(600, 'h'), "22"},
                           Bad{"p0", "h", "0"}, Bad{"p70000", "h", "70000"}, Bad{"pabc", "h", "22a"}}) {
        dlg.errors.clear();
        type(host, bad.host);
        type(port, bad.port);
        type(name, bad.name);
        dlg.send(save, DialogEvent::action);
        EXPECT_EQ(dlg.errors.size(), 1u) << bad.name;
        EXPECT_EQ(saved_session_names(&b.store).size(), 2u) << bad.name;
        // Here only the name is bad. Host and port would do for opening, so the check that Open
        // refuses does not apply.
        if (bad.name.size() > 255)
            continue;
        dlg.finished = -1;
        dlg.send(open, DialogEvent::action);
        EXPECT_EQ(dlg.finished, -1) << bad.name;
    }
    // A name with blanks and special characters is fine.
    dlg.errors.clear();
    type(host, "h2");
    type(port, "23");
    // Contains a separator, wildcards and a percent sign, which must come back unchanged in the
    // list of names after the deletion below.
    type(name, "a b/c*?%");
    dlg.send(save, DialogEvent::action);
    EXPECT_TRUE(dlg.errors.empty()) << dlg.errors[0];
    EXPECT_EQ(saved_session_names(&b.store).size(), 3u);

    // Load fills every field back.
    b.cfg = config_defaults();
    // Typing the start of a name selects the session that fits, so "wo" finds "work"; Load then
    // takes that line and completes the name box.
    type(name, "wo");
    EXPECT_EQ(dlg.of(*list).list.at(size_t(dlg.of(*list).selected)).first, "work");
    dlg.send(load, DialogEvent::action);
    EXPECT_EQ(b.cfg.HostName, "server.example");
    EXPECT_EQ(b.cfg.PortNumber, 2222);
    EXPECT_EQ(b.cfg.TermWidth, 132);
    EXPECT_EQ(dlg.of(host).text, "server.example");
    EXPECT_EQ(dlg.of(name).text, "work");

    // Double-click loads and opens.
    dlg.finished = -1;
    // Emptied again, so the dialog can end with 1 only if the double-click loads the session: Open
    // refuses without a host.
    b.cfg = config_defaults();
    dlg.send(*list, DialogEvent::action);
    EXPECT_EQ(dlg.finished, 1);

    // Delete: never the defaults.
    dlg.beeps = 0;
    dlg.of(*list).selected = 0;
    dlg.send(del, DialogEvent::action);
    EXPECT_EQ(dlg.beeps, 1);
    // Looked up by name, as the position depends on the other sessions in the list.
    int work = -1;
    for (size_t i = 0; i < dlg.of(*list).list.size(); ++i)
        if (dlg.of(*list).list[i].first == "work")
            work = int(i);
    dlg.of(*list).selected = work;
    dlg.send(del, DialogEvent::action);
    EXPECT_EQ(saved_session_names(&b.store), (std::vector<std::string>{"Default Settings", "a b/c*?%"}));

    // Open with a destination ends the dialog with 1; Cancel with 0.
    dlg.finished = -1;
    // Any host will do as a destination; it is written straight into the configuration, without an
    // event.
    b.cfg.HostName = "h";
    dlg.send(open, DialogEvent::action);
    EXPECT_EQ(dlg.finished, 1);
    dlg.send(b.get("", "Cancel"), DialogEvent::action);
    EXPECT_EQ(dlg.finished, 0);
}

TEST(PanelTree, EveryHelpTopicHasAPage)
{
    // The test run has to set this variable to the source tree; without it the test fails rather
    // than being skipped.
    const char* src = std::getenv("VIREO_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::ifstream f(std::string(src) + "/help/topics.txt");
    ASSERT_TRUE(f.good());
    std::set<std::string> pages;
    // Each line holds a page name, a tab and its text; blank lines and those starting with '#' are
    // passed over.
    for (std::string line; std::getline(f, line);)
        if (!line.empty() && line[0] != '#') {
            std::string page = line.substr(0, line.find('\t'));
            EXPECT_TRUE(pages.insert(page).second) << "two pages named " << page;
            // More than 40 characters must follow the name, the tab included, so a bare title is
            // not enough.
            EXPECT_GT(line.size(), page.size() + 40) << page << " says almost nothing";
        }
    EXPECT_EQ(pages.count("index"), 1u);
    // Both trees are looked at, since controls shown during a session may have topics of their
    // own.
    for (bool mid : {false, true}) {
        Built b(mid);
        for (DialogControl* c : b.tree.controls()) {
            if (!c->help.empty()) {
                // Takes the page behind the colon. Without a colon, find gives npos, which wraps
                // to 0 with the added 1, and the whole text is looked up as a page.
                EXPECT_EQ(pages.count(c->help.substr(c->help.find(':') + 1)), 1u) << c->help;
            }
        }
    }
}
