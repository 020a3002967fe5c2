/*
 * Turns a session record into named keys of a settings store and back, and builds the sorted list
 * of saved sessions. One template, walk_settings, names the stored fields and is run with a Saver
 * to write them or a Loader to read them, so both directions share the same keys. Session names
 * pass through session_key before they reach the store. Saving opens a writer, adds the host on
 * request and then walks; loading opens a reader, which may be null, resets the fields that are
 * not stored and then walks. Packed texts such as preference orders, lists, colours and character
 * classes have matching encode and decode steps, whose length limits must stay in agreement.
 */
#include "config/settings.h"

#include "config/command_line.h"
#include "config/secret_text.h"
#include "config/storage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// clang-format off
// The order is the default's; a stored list that lacks an entry gains it
// at its end.
const PreferenceName config_cipher_names[CIPHER_MAX] = {
    {"chacha20", CIPHER_CHACHA20, true}, {"aes", CIPHER_AES},   {"aesgcm", CIPHER_AESGCM, true},      {"blowfish", CIPHER_BLOWFISH},
    {"3des", CIPHER_3DES},         {"WARN", CIPHER_WARN}, {"arcfour", CIPHER_ARCFOUR},    {"des", CIPHER_DES},
};
// clang-format on

// clang-format off
const PreferenceName config_kex_names[KEX_MAX] = {
    {"mlkem-curve25519", KEX_MLKEM_HYBRID, true},
    {"ntru-curve25519", KEX_NTRU_HYBRID, true},
    {"curve25519", KEX_CURVE25519, true},
    {"ecdh", KEX_ECDH, true},
    {"dh-gex-sha1", KEX_DHGEX},
    {"dh-group14-sha1", KEX_DHGROUP14},
    {"dh-group1-sha1", KEX_DHGROUP1},
    {"WARN", KEX_WARN},
};
// clang-format on

const char* config_protocol_name(int protocol)
{
    // The match is on the number alone. A number that is not in the table falls through to the
    // last line, so Saver::protocol always has some name to write.
    for (const ProtocolName& p : config_protocol_names)
        if (p.protocol == protocol)
            return p.name;
    return "raw";
}

// The reverse of config_protocol_name, by exact, case-sensitive comparison. An unknown name gives
// -1, which Loader::protocol takes as a sign to keep the caller's defaults.
int config_protocol_by_name(std::string_view name)
{
    for (const ProtocolName& p : config_protocol_names)
        if (name == p.name)
            return p.protocol;
    return -1;
}

namespace {

// A plain pointer, null until set_settings_store is called. The save, load and list functions
// below do not consult it; they work on the store passed to them.
SettingsStore* g_store = nullptr;

// The stored value of the proxy password when the store can seal it for
// the current user: "ProxyPasswordSealed" holds the sealed text and
// "ProxyPassword" is written empty, so no clear copy is left behind. A
// plain "ProxyPassword" (older sessions, or a store that is itself
// private to the user) is still read.
constexpr const char* kSealedPasswordKey = "ProxyPasswordSealed";

// Preference-list texts are limited to this many characters: room for
// every name of the longest list (the key exchanges, about 100
// characters), so that a saved order comes back whole.
constexpr size_t kPreferenceTextMax = 255;

// Maps an empty name to the default session before escaping. Opening, testing and deleting a
// session go through here, so they agree on the key for a given name.
std::string session_key(std::string_view name)
{
    return settings_escape_name(name.empty() ? std::string_view(kDefaultSettingsName) : name);
}

// Used for the numbers inside colour and character-class texts. "-12,5" gives -12, since the comma
// stops the scan, and a text with no digits gives 0.
int decimal(std::string_view s)
{
    // As the C library's conversion: blanks, a sign, digits; stops at the
    // first other character. Large values wrap rather than overflow.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    // Unsigned arithmetic makes overflow well defined: "4294967297" is 2^32 + 1 and comes out as
    // 1. A signed accumulator would make the same input undefined behaviour.
    uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        v = v * 10 + static_cast<uint32_t>(s[i++] - '0');
    // The negation is done while the value is still unsigned, so the most negative int needs no
    // special case.
    if (neg)
        v = 0u - v;
    return static_cast<int>(v);
}

// Joins the table names of the values with commas, in the order of the values. A value the table
// does not know is left out, and decode_preferences later fills in whatever the text lacks.
std::string encode_preferences(const int* values, int count, const PreferenceName* table, int table_size)
{
    std::string out;
    for (int i = 0; i < count; i++) {
        const char* name = nullptr;
        for (int t = 0; t < table_size; t++)
            if (table[t].value == values[i])
                name = table[t].name;
        if (!name)
            continue;
        // The separating comma counts towards the limit for every name but the first.
        size_t need = std::strlen(name) + (out.empty() ? 0 : 1);
        // Stops at the first name that does not fit, so no name is cut in half and no later,
        // shorter one slips in ahead of it.
        if (out.size() + need > kPreferenceTextMax)
            break;
        if (!out.empty())
            out += ',';
        out += name;
    }
    return out;
}

// Rebuilds a full order from a stored text in two passes: the known words in their stored order,
// then the table entries that were not mentioned. Unknown words and repeats are ignored, so
// "aes,foo,aes" contributes one value. An empty text matches no name and yields the table's own
// order.
void decode_preferences(std::string_view text, int* values, int count, const PreferenceName* table, int table_size)
{
    int n = 0;
    // Looks only at the first n slots, the ones filled so far; the rest of the array may still
    // hold values from before the load.
    auto present = [&](int v) { return std::find(values, values + n, v) != values + n; };
    while (n < count) {
        size_t comma = text.find(',');
        std::string_view word = text.substr(0, comma);
        // The names in a table are distinct, so one word adds at most one value. That is why
        // testing n against count once per word is enough to stay inside the array.
        for (int t = 0; t < table_size; t++)
            if (word == table[t].name && !present(table[t].value))
                values[n++] = table[t].value;
        if (comma == std::string_view::npos)
            break;
        // Drops the word and its comma. After a trailing comma an empty word remains, which
        // matches nothing and ends the loop.
        text.remove_prefix(comma + 1);
    }
    // Missing values follow the table's order at the end; a newer one goes
    // before the first value the table puts after it, so a stored list
    // gains it where a fresh list has it (above the warning threshold
    // when the table puts it there).
    auto table_index = [&](int v) {
        // Gives the value's rank in the default order, or table_size for a value the table lacks,
        // which therefore ranks after every entry.
        for (int t = 0; t < table_size; t++)
            if (table[t].value == v)
                return t;
        return table_size;
    };
    // The test of n against count guarantees a free slot for the shift below. For the cipher text
    // "aes,blowfish,3des,WARN,arcfour,des", chacha20 (index 0) goes before aes (index 1), then
    // aesgcm (index 2) goes before blowfish (index 3), giving chacha20, aes, aesgcm, blowfish and
    // the rest.
    for (int t = 0; t < table_size && n < count; t++) {
        if (present(table[t].value))
            continue;
        // Starting at n means appending. The search below runs only while at is still n, so it
        // stops at the first value that ranks after the new one.
        int at = n;
        if (table[t].newer)
            for (int i = 0; i < n && at == n; i++)
                if (table_index(values[i]) > t)
                    at = i;
        // Moves the tail up one slot. Source and target overlap, so the copy has to run from the
        // back; when at equals n it copies nothing.
        std::copy_backward(values + at, values + n, values + n + 1);
        values[at] = table[t].value;
        n++;
    }
}

// The longest result, "255,255,255", has 11 characters, well inside both this buffer and the
// 30-byte limit that Loader::colours reads with.
std::string colour_text(const uint8_t rgb[3])
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d,%d,%d", rgb[0], rgb[1], rgb[2]);
    return buf;
}

// Takes one row of 32 classes, so the caller must pass a pointer with 32 readable entries. The
// longest row is 32 times "-32768" plus 31 commas, 223 characters, which fits the 256-byte limit
// in Loader::wordness.
std::string wordness_text(const int16_t* classes)
{
    std::string out;
    for (int i = 0; i < 32; i++) {
        if (i)
            out += ',';
        out += std::to_string(classes[i]);
    }
    return out;
}

// Walks the stored settings in their stored order; Saver and Loader give
// each kind of field its meaning.
template <class V>
void walk_settings(V& v)
{
    // A setting added here is both saved and loaded; a visitor must offer each method called
    // below, under the same name and signature. The host name is not in the walk, because
    // save_settings and load_settings treat it according to the session and the caller.
    v.file("LogFileName", &SessionConfig::LogFileName);
    v.integer("LogType", &SessionConfig::LogType);
    v.integer("LogFileClash", &SessionConfig::LogFileClash);
    v.integer("LogFlush", &SessionConfig::LogFlush);
    v.integer("SSHLogOmitPasswords", &SessionConfig::SSHLogOmitPasswords);
    v.integer("SSHLogOmitData", &SessionConfig::SSHLogOmitData);
    v.protocol();  // Protocol, then PortNumber
    v.tristate("CloseOnExit", &SessionConfig::CloseOnExit);
    v.boolean("WarnOnClose", &SessionConfig::WarnOnClose);
    v.ping();  // PingInterval, PingIntervalSecs
    v.integer("TCPNoDelay", &SessionConfig::TCPNoDelay);
    v.integer("TCPKeepalives", &SessionConfig::TCPKeepalives);
    v.text("TerminalType", &SessionConfig::TerminalType);
    v.text("TerminalSpeed", &SessionConfig::TerminalSpeed);
    v.list("TerminalModes", &SessionConfig::TerminalModes);
    v.integer("AddressFamily", &SessionConfig::AddressFamily);
    v.text("ProxyExcludeList", &SessionConfig::ProxyExcludeList);
    v.tristate("ProxyDNS", &SessionConfig::ProxyDNS);
    v.integer("ProxyLocalhost", &SessionConfig::ProxyLocalhost);
    // Loading may consult the older keys ProxyType and ProxySOCKSVersion, while saving writes only
    // the one current key.
    v.proxy_method();
    v.text("ProxyHost", &SessionConfig::ProxyHost);
    v.integer("ProxyPort", &SessionConfig::ProxyPort);
    v.text("ProxyUsername", &SessionConfig::ProxyUsername);
    v.password();
    v.text("ProxyTelnetCommand", &SessionConfig::ProxyTelnetCommand);
    v.list("Environment", &SessionConfig::Environment);
    v.text("UserName", &SessionConfig::UserName);
    v.text("LocalUserName", &SessionConfig::LocalUserName);
    v.integer("NoPTY", &SessionConfig::NoPTY);
    v.integer("Compression", &SessionConfig::Compression);
    v.integer("TryAgent", &SessionConfig::TryAgent);
    v.integer("AgentFwd", &SessionConfig::AgentFwd);
    v.integer("ChangeUsername", &SessionConfig::ChangeUsername);
    // Both preference lists are stored as comma-separated names rather than numbers, so the stored
    // text does not depend on the numeric values of the enumerators.
    v.cipher();
    v.kex();
    v.integer("RekeyTime", &SessionConfig::RekeyTime);
    v.text("RekeyBytes", &SessionConfig::RekeyBytes);
    v.integer("SshNoAuth", &SessionConfig::SshNoAuth);
    v.integer("AuthTIS", &SessionConfig::AuthTIS);
    v.integer("AuthKI", &SessionConfig::AuthKI);
    v.integer("SshNoShell", &SessionConfig::SshNoShell);
    v.integer("SshProt", &SessionConfig::SshProt);
    v.integer("SSH2DES", &SessionConfig::SSH2DES);
    v.file("PublicKeyFile", &SessionConfig::PublicKeyFile);
    v.text("RemoteCommand", &SessionConfig::RemoteCommand);
    v.integer("RFCEnviron", &SessionConfig::RFCEnviron);
    v.integer("PassiveTelnet", &SessionConfig::PassiveTelnet);
    v.integer("BackspaceIsDelete", &SessionConfig::BackspaceIsDelete);
    v.integer("RXVTHomeEnd", &SessionConfig::RXVTHomeEnd);
    v.integer("LinuxFunctionKeys", &SessionConfig::LinuxFunctionKeys);
    v.integer("NoApplicationKeys", &SessionConfig::NoApplicationKeys);
    v.integer("NoApplicationCursors", &SessionConfig::NoApplicationCursors);
    v.integer("NoMouseReporting", &SessionConfig::NoMouseReporting);
    v.integer("NoRemoteResize", &SessionConfig::NoRemoteResize);
    v.integer("NoAltScreen", &SessionConfig::NoAltScreen);
    v.integer("NoRemoteWinTitle", &SessionConfig::NoRemoteWinTitle);
    // Has its own method because loading falls back to an older key with a different meaning.
    v.remote_qtitle();
    v.integer("NoDBackspace", &SessionConfig::NoDBackspace);
    v.integer("NoRemoteCharset", &SessionConfig::NoRemoteCharset);
    v.integer("ApplicationCursorKeys", &SessionConfig::ApplicationCursorKeys);
    v.integer("ApplicationKeypad", &SessionConfig::ApplicationKeypad);
    v.integer("NetHackKeypad", &SessionConfig::NetHackKeypad);
    v.integer("AltF4", &SessionConfig::AltF4);
    v.integer("AltSpace", &SessionConfig::AltSpace);
    v.integer("AltOnly", &SessionConfig::AltOnly);
    v.integer("ComposeKey", &SessionConfig::ComposeKey);
    v.integer("CtrlAltKeys", &SessionConfig::CtrlAltKeys);
    v.integer("TelnetKey", &SessionConfig::TelnetKey);
    v.integer("TelnetRet", &SessionConfig::TelnetRet);
    v.integer("LocalEcho", &SessionConfig::LocalEcho);
    v.integer("LocalEdit", &SessionConfig::LocalEdit);
    v.text("Answerback", &SessionConfig::Answerback);
    v.integer("AlwaysOnTop", &SessionConfig::AlwaysOnTop);
    v.integer("FullScreenOnAltEnter", &SessionConfig::FullScreenOnAltEnter);
    v.integer("HideMousePtr", &SessionConfig::HideMousePtr);
    v.integer("SunkenEdge", &SessionConfig::SunkenEdge);
    v.integer("WindowBorder", &SessionConfig::WindowBorder);
    v.integer("CurType", &SessionConfig::CurType);
    v.integer("BlinkCur", &SessionConfig::BlinkCur);
    v.integer("Beep", &SessionConfig::Beep);
    v.integer("BeepInd", &SessionConfig::BeepInd);
    v.file("BellWaveFile", &SessionConfig::BellWaveFile);
    v.integer("BellOverload", &SessionConfig::BellOverload);
    v.integer("BellOverloadN", &SessionConfig::BellOverloadN);
    v.integer("BellOverloadT", &SessionConfig::BellOverloadT);
    v.integer("BellOverloadS", &SessionConfig::BellOverloadS);
    v.integer("ScrollbackLines", &SessionConfig::ScrollbackLines);
    v.integer("DECOriginMode", &SessionConfig::DECOriginMode);
    v.integer("AutoWrapMode", &SessionConfig::AutoWrapMode);
    v.integer("LFImpliesCR", &SessionConfig::LFImpliesCR);
    v.integer("DisableArabicShaping", &SessionConfig::DisableArabicShaping);
    v.integer("DisableBidi", &SessionConfig::DisableBidi);
    v.integer("WinNameAlways", &SessionConfig::WinNameAlways);
    v.text("WinTitle", &SessionConfig::WinTitle);
    v.integer("TermWidth", &SessionConfig::TermWidth);
    v.integer("TermHeight", &SessionConfig::TermHeight);
    // A font takes four keys: the given one for the face, and the same key with "IsBold",
    // "CharSet" and "Height" added.
    v.font("Font", &SessionConfig::Font);
    v.integer("FontQuality", &SessionConfig::FontQuality);
    v.integer("FontVTMode", &SessionConfig::FontVTMode);
    v.integer("UseSystemColours", &SessionConfig::UseSystemColours);
    v.integer("TryPalette", &SessionConfig::TryPalette);
    v.integer("ANSIColour", &SessionConfig::ANSIColour);
    v.integer("Xterm256Colour", &SessionConfig::Xterm256Colour);
    v.integer("BoldAsColour", &SessionConfig::BoldAsColour);
    v.colours();
    v.integer("RawCNP", &SessionConfig::RawCNP);
    v.integer("PasteRTF", &SessionConfig::PasteRTF);
    v.integer("MouseIsXterm", &SessionConfig::MouseIsXterm);
    v.integer("RectSelect", &SessionConfig::RectSelect);
    v.integer("MouseOverride", &SessionConfig::MouseOverride);
    v.wordness();
    v.text("LineCodePage", &SessionConfig::LineCodePage);
    v.integer("CJKAmbigWide", &SessionConfig::CJKAmbigWide);
    v.integer("UTF8Override", &SessionConfig::UTF8Override);
    v.text("Printer", &SessionConfig::Printer);
    v.integer("CapsLockCyr", &SessionConfig::CapsLockCyr);
    v.integer("ScrollBar", &SessionConfig::ScrollBar);
    v.integer("ScrollBarFullScreen", &SessionConfig::ScrollBarFullScreen);
    v.integer("ScrollOnKey", &SessionConfig::ScrollOnKey);
    v.integer("ScrollOnDisp", &SessionConfig::ScrollOnDisp);
    v.integer("EraseToScrollback", &SessionConfig::EraseToScrollback);
    v.integer("LockSize", &SessionConfig::LockSize);
    v.integer("BCE", &SessionConfig::BCE);
    v.integer("BlinkText", &SessionConfig::BlinkText);
    v.integer("X11Forward", &SessionConfig::X11Forward);
    v.text("X11Display", &SessionConfig::X11Display);
    v.integer("X11AuthType", &SessionConfig::X11AuthType);
    v.integer("LocalPortAcceptAll", &SessionConfig::LocalPortAcceptAll);
    v.integer("RemotePortAcceptAll", &SessionConfig::RemotePortAcceptAll);
    v.list("PortForwardings", &SessionConfig::PortForwardings);
    v.bug("BugIgnore1", &SessionConfig::BugIgnore1);
    v.bug("BugPlainPW1", &SessionConfig::BugPlainPW1);
    v.bug("BugRSA1", &SessionConfig::BugRSA1);
    // Stored like the other bug settings, but loading also looks at an older key when the result
    // is automatic.
    v.bug_hmac2();
    v.bug("BugDeriveKey2", &SessionConfig::BugDeriveKey2);
    v.bug("BugRSAPad2", &SessionConfig::BugRSAPad2);
    v.bug("BugPKSessID2", &SessionConfig::BugPKSessID2);
    v.bug("BugRekey2", &SessionConfig::BugRekey2);
    v.integer("StampUtmp", &SessionConfig::StampUtmp);
    v.integer("LoginShell", &SessionConfig::LoginShell);
    v.integer("ScrollbarOnLeft", &SessionConfig::ScrollbarOnLeft);
    v.font("BoldFont", &SessionConfig::BoldFont);
    v.font("WideFont", &SessionConfig::WideFont);
    v.font("WideBoldFont", &SessionConfig::WideBoldFont);
    v.integer("ShadowBold", &SessionConfig::ShadowBold);
    v.integer("ShadowBoldOffset", &SessionConfig::ShadowBoldOffset);
    v.text("SerialLine", &SessionConfig::SerialLine);
    v.integer("SerialSpeed", &SessionConfig::SerialSpeed);
    v.integer("SerialDataBits", &SessionConfig::SerialDataBits);
    v.integer("SerialStopHalfbits", &SessionConfig::SerialStopHalfbits);
    v.integer("SerialParity", &SessionConfig::SerialParity);
    v.integer("SerialFlowControl", &SessionConfig::SerialFlowControl);
}

// The writing visitor for walk_settings. It holds references only, so the store, the writer and
// the record must outlive it; the store itself is needed just for sealing the password.
class Saver {
public:
    Saver(SettingsStore& store, SettingsWriter& w, const SessionConfig& c) : store_(store), w_(w), c_(c) {}

    // The member pointer picks the field of the record, so one method serves all plain integers.
    // The value is written as it stands, without a range check.
    void integer(const char* key, int SessionConfig::*m) { w_.write_int(key, c_.*m); }
    // Any non-zero value is stored as 1. The loader does not repeat this and takes whatever
    // integer it finds.
    void boolean(const char* key, int SessionConfig::*m) { w_.write_int(key, (c_.*m) ? 1 : 0); }
    template <size_t N>
    void text(const char* key, ConfigText<N> SessionConfig::*m)
    {
        w_.write_text(key, (c_.*m).view());
    }
    void file(const char* key, FileName SessionConfig::*m) { w_.write_text(key, (c_.*m).path.view()); }
    void font(const char* key, FontSpec SessionConfig::*m)
    {
        const FontSpec& f = c_.*m;
        std::string k(key);
        w_.write_text(key, f.face.view());
        w_.write_int((k + "IsBold").c_str(), f.bold);
        w_.write_int((k + "CharSet").c_str(), f.charset);
        w_.write_int((k + "Height").c_str(), f.height);
    }
    template <size_t N>
    void list(const char* key, ConfigList<N> SessionConfig::*m)
    {
        // Stored as one text, with separators and escapes added by settings_encode_list;
        // Loader::list allows for the growth.
        w_.write_text(key, settings_encode_list((c_.*m).entries()));
    }
    // A protocol number without a table entry is saved under the fallback name from
    // config_protocol_name, next to the record's own port.
    void protocol()
    {
        w_.write_text("Protocol", config_protocol_name(c_.Protocol));
        w_.write_int("PortNumber", c_.PortNumber);
    }
    // Record 0 on / 1 off / 2 auto; stored as (record + 2) mod 3.
    void tristate(const char* key, int SessionConfig::*m) { w_.write_int(key, ((c_.*m) % 3 + 3 + 2) % 3); }
    // Reverses the scale: record 0, 1, 2 is stored as 2, 1, 0.
    void bug(const char* key, int SessionConfig::*m)
    {
        int v = c_.*m;  // a record from elsewhere may hold anything
        // The value is checked before the subtraction, so a record value of 7 is saved as the
        // default rather than as -5.
        w_.write_int(key, 2 - (v >= 0 && v <= 2 ? v : config_defaults().*m));
    }
    void bug_hmac2() { bug("BugHMAC2", &SessionConfig::BugHMAC2); }
    // Splits the seconds into whole minutes and a remainder: 90 is stored as 1 and 30, and
    // Loader::ping adds them up again as 1 * 60 + 30.
    void ping()
    {
        w_.write_int("PingInterval", c_.PingInterval / 60);
        w_.write_int("PingIntervalSecs", c_.PingInterval % 60);
    }
    void proxy_method() { w_.write_int("ProxyMethod", c_.ProxyMethod); }
    // Both password keys are written on either path, so a value from an earlier save does not stay
    // behind under the one not in use now. This matters because the loader tries the sealed key
    // first.
    void password()
    {
        // An empty password needs no sealing, and a store without protection gets the text as it
        // is.
        if (c_.ProxyPassword.empty() || !store_.secret_protection_available()) {
            w_.write_text("ProxyPassword", c_.ProxyPassword.view());
            w_.write_text(kSealedPasswordKey, "");
            return;
        }
        // Never fall back to the clear text: a password that cannot be
        // sealed is not saved.
        std::optional<std::string> sealed = store_.protect_secret(c_.ProxyPassword.view());
        w_.write_text("ProxyPassword", "");
        w_.write_text(kSealedPasswordKey, sealed ? *sealed : std::string());
    }
    void cipher()
    {
        // The length limit inside encode_preferences matches the one Loader::cipher reads with; a
        // longer text would be rejected as a whole on loading.
        w_.write_text("Cipher", encode_preferences(c_.Cipher, CIPHER_MAX, config_cipher_names, CIPHER_MAX));
    }
    void kex() { w_.write_text("KEX", encode_preferences(c_.KEX, KEX_MAX, config_kex_names, KEX_MAX)); }
    void remote_qtitle() { w_.write_int("RemoteQTitleAction", c_.RemoteQTitleAction); }
    void colours()
    {
        // One text per entry, under Colour0, Colour1 and so on.
        for (int i = 0; i < CONFIG_COLOURS; i++)
            w_.write_text(("Colour" + std::to_string(i)).c_str(), colour_text(c_.Colour[i]));
    }
    void wordness()
    {
        // The 256 classes are split into eight texts of 32, with the first index of each in its
        // key: Wordness0, Wordness32, up to Wordness224.
        for (int row = 0; row < 256; row += 32)
            w_.write_text(("Wordness" + std::to_string(row)).c_str(), wordness_text(c_.Wordness + row));
    }

private:
    SettingsStore& store_;
    SettingsWriter& w_;
    const SessionConfig& c_;
};

// The reading visitor for walk_settings, filling the record in place. A key that is missing, has
// the wrong type or is too long counts as absent, and each method decides what stands in for it.
// The reader may be null, in which case all keys are absent and a session that does not exist
// still produces a filled record.
class Loader {
public:
    Loader(SettingsStore& store, SettingsReader* r, SessionConfig& c, const ProtocolDefaults& pd)
        : store_(store), r_(r), c_(c), d_(config_defaults()), pd_(pd)
    {}

    // The one place that touches the reader, so the null check here covers all the other methods.
    std::optional<StoredValue> read(const char* key) { return r_ ? r_->read(key) : std::nullopt; }
    // A text that fits a buffer of bufsize bytes with its terminator.
    std::optional<std::string> read_text(const char* key, size_t bufsize)
    {
        std::optional<StoredValue> v = read(key);
        // With a bufsize of 10, nine characters are accepted and ten are not. An overlong text is
        // treated as absent instead of being cut, so no half value gets into the record.
        if (!v || v->type != StoredValue::Text || v->text.size() + 1 > bufsize)
            return std::nullopt;
        return std::move(v->text);
    }
    // A text is not converted to a number; only a value stored as an integer replaces def.
    int read_int(const char* key, int def)
    {
        std::optional<StoredValue> v = read(key);
        return v && v->type == StoredValue::Integer ? v->number : def;
    }

    // No range check is made here, so code that uses the field may see any int that was stored.
    void integer(const char* key, int SessionConfig::*m) { c_.*m = read_int(key, d_.*m); }
    void boolean(const char* key, int SessionConfig::*m) { integer(key, m); }
    template <size_t N>
    void text(const char* key, ConfigText<N> SessionConfig::*m)
    {
        // N is the field's size in bytes, so a text that passes the check fits together with its
        // terminator.
        std::optional<std::string> t = read_text(key, N);
        if (t)
            (c_.*m).assign(*t);
        else
            c_.*m = d_.*m;
    }
    void file(const char* key, FileName SessionConfig::*m)
    {
        std::optional<std::string> t = read_text(key, sizeof(FileName::path.bytes));
        c_.*m = t ? filename_from_text(*t) : d_.*m;
    }
    // Takes all four parts or none. If one is missing or has the wrong type the whole default font
    // is used, so a stored face is not combined with a default height or character set.
    void font(const char* key, FontSpec SessionConfig::*m)
    {
        std::string k(key);
        std::optional<std::string> face = read_text(key, sizeof(FontSpec::face.bytes));
        std::optional<StoredValue> bold = read((k + "IsBold").c_str());
        std::optional<StoredValue> charset = read((k + "CharSet").c_str());
        std::optional<StoredValue> height = read((k + "Height").c_str());
        auto is_int = [](const std::optional<StoredValue>& v) { return v && v->type == StoredValue::Integer; };
        if (!face || !is_int(bold) || !is_int(charset) || !is_int(height)) {
            c_.*m = d_.*m;
            return;
        }
        FontSpec& f = c_.*m;
        f.face.assign(*face);
        f.bold = bold->number;
        f.charset = charset->number;
        f.height = height->number;
    }
    template <size_t N>
    void list(const char* key, ConfigList<N> SessionConfig::*m)
    {
        // Escaping can turn one character into two, so the packed text may be up to about twice as
        // long as the list it came from.
        std::optional<std::string> t = read_text(key, 2 * N);
        if (t)
            settings_decode_list(*t, c_.*m);
        else
            c_.*m = d_.*m;
    }
    void protocol()
    {
        // The caller's defaults go in first and stay unless the stored name is known. The stored
        // port is read only after that, since it belongs to the stored protocol.
        c_.Protocol = pd_.protocol;
        c_.PortNumber = pd_.port;
        std::optional<std::string> name = read_text("Protocol", 10);
        int number = config_protocol_by_name(name ? *name : "default");
        if (number >= 0) {
            c_.Protocol = number;
            c_.PortNumber = read_int("PortNumber", pd_.port);
            // A serial line has no port and stores 0.
            if (number != PROT_SERIAL && !config_port_in_range(c_.PortNumber))
                c_.PortNumber = pd_.port;
        }
    }
    // Stored (record + 2) mod 3; the record is (stored + 1) mod 3.
    void tristate(const char* key, int SessionConfig::*m)
    {
        // The default is put into stored form first, so the line below decodes both cases alike: a
        // default of 0 becomes 2, and (2 + 1) mod 3 is 0 again.
        int stored = read_int(key, ((d_.*m) + 2) % 3);
        // Adding 3 keeps the result within 0 to 2 for negative input, because the remainder in C++
        // takes the sign of the dividend: a stored -1 gives (-1 + 3 + 1) mod 3, which is 0.
        c_.*m = ((stored % 3) + 3 + 1) % 3;
    }
    // Stored 2 - record, for records 0 to 2; anything else is the default.
    void bug(const char* key, int SessionConfig::*m)
    {
        // As in tristate, the default is converted to stored form so that an absent key decodes
        // back to it. A stored 7 fails the range test below and gives the default too.
        int stored = read_int(key, 2 - (d_.*m));
        c_.*m = stored >= 0 && stored <= 2 ? 2 - stored : d_.*m;
    }
    void bug_hmac2()
    {
        bug("BugHMAC2", &SessionConfig::BugHMAC2);
        // The older key counts only while the current one leaves the choice automatic, so an
        // explicit setting under the current name wins.
        if (c_.BugHMAC2 == AUTO && read_int("BuggyMAC", 0) == 1)
            c_.BugHMAC2 = FORCE_ON;
    }
    void ping()
    {
        int minutes = read_int("PingInterval", 0);
        int seconds = read_int("PingIntervalSecs", 0);
        // Computed in 64 bits because the product can exceed an int: 40,000,000 minutes are
        // 2,400,000,000 seconds. A negative or too large sum gives the default, while two absent
        // keys add up to 0.
        int64_t total = static_cast<int64_t>(minutes) * 60 + seconds;
        c_.PingInterval = total >= 0 && total <= INT32_MAX ? static_cast<int>(total) : d_.PingInterval;
    }
    void proxy_method()
    {
        // -1 stands for an absent key, so a stored -1 also leads to the older keys.
        int method = read_int("ProxyMethod", -1);
        if (method == -1) {
            switch (read_int("ProxyType", 0)) {
            case 0:
                method = PROXY_NONE;
                break;
            case 1:
                method = PROXY_HTTP;
                break;
            case 3:
                method = PROXY_TELNET;
                break;
            case 4:
                method = PROXY_CMD;
                break;
            default:
                // Any other ProxyType means SOCKS, with the version in a key of its own; an absent
                // version counts as 5.
                method = read_int("ProxySOCKSVersion", 5) == 5 ? PROXY_SOCKS5 : PROXY_SOCKS4;
                break;
            }
        }
        c_.ProxyMethod = method;
    }
    // Tries the sealed text first and falls back to the plain key if it is absent, cannot be
    // unsealed or is too long for the field. The temporary strings holding the clear password are
    // wiped after use.
    void password()
    {
        std::optional<std::string> sealed = read_text(kSealedPasswordKey, 4096);
        if (sealed && !sealed->empty()) {
            std::optional<std::string> plain = store_.unprotect_secret(*sealed);
            // Strictly less than the field's size, which leaves a byte for the terminator.
            if (plain && plain->size() < sizeof c_.ProxyPassword.bytes) {
                c_.ProxyPassword.assign(*plain);
                secure_wipe(*plain);
                return;
            }
            // Reached when the unsealed text is too long: it is not used, but it is still a clear
            // password and is wiped before the plain key is tried.
            if (plain)
                secure_wipe(*plain);
        }
        std::optional<std::string> t = read_text("ProxyPassword", sizeof c_.ProxyPassword.bytes);
        if (t) {
            c_.ProxyPassword.assign(*t);
            secure_wipe(*t);
        } else {
            c_.ProxyPassword = d_.ProxyPassword;
        }
    }
    void cipher()
    {
        // The added 1 is the terminator that read_text counts, so a text of exactly
        // kPreferenceTextMax characters, the longest that encode_preferences makes, is still
        // accepted.
        std::optional<std::string> t = read_text("Cipher", kPreferenceTextMax + 1);
        decode_preferences(t ? *t : std::string(), c_.Cipher, CIPHER_MAX, config_cipher_names, CIPHER_MAX);
    }
    void kex()
    {
        // A server whose group exchange was known to be broken: an older
        // key put the other methods first.
        bool gex_broken = read_int("BugDHGEx2", 0) == 2 - FORCE_ON;
        // Used only when no KEX text is stored. The comparison above is with 2 - FORCE_ON because
        // the older key holds the reversed value described at bug; in that case dh-gex-sha1 moves
        // behind WARN. Both texts name every table entry, so decode_preferences has nothing to add
        // and keeps the order as written.
        const char* def =
            gex_broken
                ? "mlkem-curve25519,ntru-curve25519,curve25519,ecdh,dh-group14-sha1,dh-group1-sha1,WARN,dh-gex-sha1"
                : "mlkem-curve25519,ntru-curve25519,curve25519,ecdh,dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,WARN";
        std::optional<std::string> t = read_text("KEX", kPreferenceTextMax + 1);
        decode_preferences(t ? *t : std::string(def), c_.KEX, KEX_MAX, config_kex_names, KEX_MAX);
    }
    void remote_qtitle()
    {
        // The older key was a plain switch: non-zero, or absent, maps to action 1 and zero to
        // action 2. It serves only as the default, so a stored RemoteQTitleAction takes
        // precedence.
        int old = read_int("NoRemoteQTitle", 1);
        c_.RemoteQTitleAction = read_int("RemoteQTitleAction", old ? 1 : 2);
    }
    void colours()
    {
        for (int i = 0; i < CONFIG_COLOURS; i++) {
            std::optional<std::string> t = read_text(("Colour" + std::to_string(i)).c_str(), 30);
            // The default goes through the same text form as a stored colour, so there is a single
            // path for parsing.
            std::string s = t ? *t : colour_text(d_.Colour[i]);
            int rgb[3];
            // The numbers are collected in a temporary first, so a text that fails halfway does
            // not change part of a colour. The cast below keeps the low eight bits: 256 becomes 0.
            if (parse_colour(s, rgb))
                for (int k = 0; k < 3; k++)
                    c_.Colour[i][k] = static_cast<uint8_t>(rgb[k]);
        }
    }
    void wordness()
    {
        for (int row = 0; row < 256; row += 32) {
            std::optional<std::string> t = read_text(("Wordness" + std::to_string(row)).c_str(), 256);
            std::string s = t ? *t : wordness_text(d_.Wordness + row);
            std::string_view rest = s;
            // Runs for all 32 entries even if the text has fewer. Once it is used up, rest is
            // empty and decimal gives 0, so "0,1" yields 0, 1 and then thirty zeros; numbers
            // beyond the 32nd are ignored.
            for (int i = 0; i < 32; i++) {
                size_t comma = rest.find(',');
                c_.Wordness[row + i] = static_cast<int16_t>(decimal(rest.substr(0, comma)));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }

private:
    // Three decimal numbers separated by ","; false unless all three are there.
    static bool parse_colour(std::string_view s, int rgb[3])
    {
        // Each round takes one number off the front of s. "10, 20,30" gives 10, 20 and 30: blanks
        // before a number are skipped, a blank before a comma fails the test for the separator,
        // and text after the third number is not looked at.
        for (int k = 0; k < 3; k++) {
            size_t i = 0;
            while (i < s.size() && s[i] == ' ')
                i++;
            size_t start = i;
            if (i < s.size() && (s[i] == '-' || s[i] == '+'))
                i++;
            size_t digits = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                i++;
            // At least one digit is required, so a lone sign or an empty part is refused instead
            // of being read as 0.
            if (i == digits)
                return false;
            // Starts from the sign, not from the first digit, so that decimal sees it.
            rgb[k] = decimal(s.substr(start, i - start));
            s.remove_prefix(i);
            if (k < 2) {
                if (s.empty() || s[0] != ',')
                    return false;
                s.remove_prefix(1);
            }
        }
        return true;
    }

    SettingsStore& store_;
    // Not owned, and null when the session could not be opened.
    SettingsReader* r_;
    SessionConfig& c_;
    // Held by value, so the defaults are fetched once and stay the same while the record is being
    // filled.
    SessionConfig d_;
    ProtocolDefaults pd_;
};

}  // namespace

SettingsStore* settings_store() { return g_store; }
// Only the pointer is kept: a store set earlier is not released, and the new one must stay alive
// for as long as callers may fetch it.
void set_settings_store(SettingsStore* store) { g_store = store; }

// Packs entries into one text, ending each with a comma. A tab between key and value becomes "=",
// and a literal comma, "=" or backslash gets a backslash in front: the entry A, tab, b=c is
// written as A=b\=c followed by a comma.
std::string settings_encode_list(const std::vector<std::string_view>& entries)
{
    std::string out;
    for (std::string_view e : entries) {
        for (char ch : e) {
            if (ch == '\t') {
                out += '=';
                continue;
            }
            if (ch == ',' || ch == '=' || ch == '\\')
                out += '\\';
            out += ch;
        }
        out += ',';
    }
    return out;
}

// The reverse of settings_encode_list: A=b\=c becomes A, tab, b=c again. The comma after the last
// entry is optional, so a text that ends without one still gives its last entry.
std::vector<std::string> settings_decode_entries(std::string_view text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        std::string e;
        // An escaped comma is consumed together with its backslash in the body, so the comma this
        // test finds is a real separator.
        while (i < text.size() && text[i] != ',') {
            char ch = text[i++];
            if (ch == '=')
                ch = '\t';
            else if (ch == '\\' && i < text.size())
                ch = text[i++];
            e += ch;
        }
        if (i < text.size())
            i++;  // the ","
        // An empty entry ends a packed list.
        if (e.empty())
            break;
        out.push_back(std::move(e));
    }
    return out;
}

// Returns nothing on success and a message when the session cannot be opened for writing. The
// message is the store's own if it supplied one.
std::optional<std::string> save_settings(SettingsStore& store, std::string_view name, bool write_host,
                                         const SessionConfig& cfg)
{
    std::string error;
    std::unique_ptr<SettingsWriter> w = store.open_session_write(session_key(name), &error);
    if (!w)
        return error.empty() ? std::string("Unable to save session") : error;
    w->write_int("Present", 1);
    // Without write_host the HostName key is left alone by this call, which lets a caller save the
    // settings without the host.
    if (write_host)
        w->write_text("HostName", cfg.HostName.view());
    Saver saver(store, *w, cfg);
    walk_settings(saver);
    return std::nullopt;
}

void load_settings(SettingsStore& store, std::string_view name, SessionConfig& cfg, const ProtocolDefaults& defaults)
{
    // A null reader is not an error here; the Loader then works from defaults alone.
    std::unique_ptr<SettingsReader> r = store.open_session_read(session_key(name));
    // These three fields are not part of the stored settings, so they are reset by hand; otherwise
    // a reused record would carry them over from its previous session.
    cfg.remote_command_pointer = nullptr;
    cfg.connect_target_host.clear();
    cfg.connect_target_port = 0;
    Loader loader(store, r.get(), cfg, defaults);
    std::optional<std::string> host;
    // "Default Settings" never carries a host, however it is named.
    if (!name.empty() && name != kDefaultSettingsName)
        host = loader.read_text("HostName", sizeof cfg.HostName.bytes);
    // Assigned in either case, so a host left in the record by an earlier load does not survive
    // one that finds none.
    cfg.HostName.assign(host ? *host : std::string());
    walk_settings(loader);
}

void load_default_settings(SettingsStore& store, SessionConfig& cfg, const ProtocolDefaults& defaults)
{
    // The empty name selects the default session in session_key and also skips the host in
    // load_settings.
    load_settings(store, std::string_view(), cfg, defaults);
}

// Opens the session only to see whether a reader comes back, and drops the reader at once. An
// empty name asks about the default session.
bool settings_session_exists(SettingsStore& store, std::string_view name)
{
    return store.open_session_read(session_key(name)) != nullptr;
}

// An empty name resolves to the default session here as well, so callers that do not mean to
// delete it must check for that first.
void delete_settings(SettingsStore& store, std::string_view name) { store.delete_session(session_key(name)); }

// Fills the list with the default session first and the others in byte order. The names lie one
// after another in a single buffer, each with a terminator, and list.names holds pointers into it,
// so those pointers are good only until the list is rebuilt, freed or its buffer changes.
void session_list_build(SettingsStore& store, SessionList& list)
{
    session_list_free(list);
    std::vector<std::string> names;
    for (const std::string& escaped : store.enumerate_sessions()) {
        std::string n = settings_unescape_name(escaped, 2048);
        // Left out here because it is put at the front below, whether or not the store holds it;
        // otherwise it could appear twice.
        if (n != kDefaultSettingsName)
            names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Compares as unsigned char because plain char may be signed, which would place bytes from
        // 0x80 up before the ASCII letters.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    // The exact size is added up first, one extra byte per name for the terminator: names "ab" and
    // "c" add 3 and 2 bytes to the default's share.
    size_t total = std::strlen(kDefaultSettingsName) + 1;
    for (const std::string& n : names)
        total += n.size() + 1;
    // The buffer gets its final size before any pointer into it is taken. Growing it later could
    // move the data and leave the earlier entries of list.names dangling.
    list.buffer.resize(total);
    char* p = list.buffer.data();
    auto put = [&](std::string_view n) {
        std::memcpy(p, n.data(), n.size());
        p[n.size()] = '\0';
        list.names.push_back(p);
        p += n.size() + 1;
    };
    put(kDefaultSettingsName);
    for (const std::string& n : names)
        put(n);
}

void session_list_free(SessionList& list)
{
    // The pointers are cleared along with the buffer they point into. Any copy of such a pointer
    // kept by a caller must not be used after this.
    list.names.clear();
    list.buffer.clear();
}
