// SessionConfig: every setting of one session in one flat record.
//
// The record is copied by value (to keep the old settings during a
// reconfiguration), handed to a duplicated session as raw bytes through
// shared memory, and every subsystem keeps its own copy. So it must stay
// trivially copyable: fixed-size texts and packed lists only, no owning
// members. Fields are named by their settings key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// A fixed-size terminated text of N bytes: at most N - 1 characters. The
// bytes after the terminator are always zero, so two texts with the same
// contents are byte-wise equal and a record copy leaks nothing stale.
template <size_t N>
struct ConfigText {
    static_assert(N >= 1);
    static constexpr size_t capacity = N - 1;

    char bytes[N] = {};

    // Stores s cut to the capacity (the cut is silent, as for every
    // text setting). Returns false when s had to be cut.
    bool assign(std::string_view s)
    {
        size_t n = s.size() < capacity ? s.size() : capacity;
        if (n)
            std::memmove(bytes, s.data(), n);
        std::memset(bytes + n, 0, N - n);
        return n == s.size();
    }
    ConfigText& operator=(std::string_view s)
    {
        assign(s);
        return *this;
    }
    void clear() { std::memset(bytes, 0, N); }
    // Restores the invariants after the bytes came from outside.
    void repair()
    {
        size_t n = strnlen(bytes, capacity);
        std::memset(bytes + n, 0, N - n);
    }

    const char* c_str() const { return bytes; }
    size_t size() const { return strnlen(bytes, N); }
    bool empty() const { return bytes[0] == '\0'; }
    std::string_view view() const { return std::string_view(bytes, size()); }
    std::string str() const { return std::string(view()); }

    bool operator==(std::string_view s) const { return view() == s; }
    bool operator==(const ConfigText& o) const { return view() == o.view(); }
};

// A packed list of N bytes: terminated entries ended by an empty entry.
// In TerminalModes and Environment each entry is "name\tvalue"; in
// PortForwardings an entry is "[46]?[LRD][addr:]port" and, except for
// dynamic forwardings, "\thost:port".
template <size_t N>
struct ConfigList {
    static_assert(N >= 2);
    static constexpr size_t capacity = N;

    char bytes[N] = {};

    void clear() { std::memset(bytes, 0, N); }
    bool empty() const { return bytes[0] == '\0'; }
    // Restores the invariants after the bytes came from outside: the list
    // ends with an empty entry inside the field.
    void repair()
    {
        bytes[N - 1] = '\0';
        bytes[N - 2] = '\0';
        size_t p = used();
        std::memset(bytes + p, 0, N - p);
    }

    // Bytes used by the entries, without the final empty entry.
    size_t used() const
    {
        size_t p = 0;
        while (p < N && bytes[p])
            p += strnlen(bytes + p, N - p) + 1;
        return p < N ? p : N - 1;
    }
    // Appends one entry; false (list unchanged) when it does not fit with
    // the final empty entry. Entries may not hold a terminator.
    bool append(std::string_view entry)
    {
        if (entry.empty() || entry.find('\0') != std::string_view::npos)
            return false;
        size_t p = used();
        if (p + entry.size() + 2 > N)
            return false;
        std::memcpy(bytes + p, entry.data(), entry.size());
        bytes[p + entry.size()] = '\0';
        bytes[p + entry.size() + 1] = '\0';
        return true;
    }
    bool append(std::string_view name, std::string_view value)
    {
        std::string e;
        e.reserve(name.size() + 1 + value.size());
        e.append(name).append(1, '\t').append(value);
        return append(std::string_view(e));
    }
    // Every entry, in order.
    std::vector<std::string_view> entries() const
    {
        std::vector<std::string_view> out;
        size_t p = 0;
        while (p < N && bytes[p]) {
            size_t n = strnlen(bytes + p, N - p);
            if (p + n >= N)
                break;  // unterminated tail: not an entry
            out.emplace_back(bytes + p, n);
            p += n + 1;
        }
        return out;
    }
    // Value of the first "name\tvalue" entry with this name.
    bool find(std::string_view name, std::string_view* value = nullptr) const
    {
        for (std::string_view e : entries()) {
            size_t tab = e.find('\t');
            std::string_view n = tab == std::string_view::npos ? e : e.substr(0, tab);
            if (n == name) {
                if (value)
                    *value = tab == std::string_view::npos ? std::string_view() : e.substr(tab + 1);
                return true;
            }
        }
        return false;
    }
    bool operator==(const ConfigList& o) const { return std::memcmp(bytes, o.bytes, N) == 0; }
};

// A file path: at most 259 characters.
struct FileName {
    ConfigText<260> path;
    bool operator==(const FileName&) const = default;
};

FileName filename_from_text(std::string_view text);
const char* filename_text(const FileName& f);
bool filename_same(const FileName& a, const FileName& b);
bool filename_is_empty(const FileName& f);

// A terminal font: face, bold flag (1 bold), the platform's character-set
// number (0 the ANSI set) and the height in points.
struct FontSpec {
    ConfigText<64> face;
    int bold = 0;
    int charset = 0;
    int height = 0;
    bool operator==(const FontSpec&) const = default;
};

// Protocol numbers (the BackendTable numbers).
enum : int { PROT_RAW = 0, PROT_TELNET = 1, PROT_RLOGIN = 2, PROT_SSH = 3, PROT_SERIAL = 4 };

// Three-valued settings (LocalEcho, LocalEdit, ProxyDNS, Bug*): the record's
// encoding; the stored numbers differ.
enum : int { FORCE_ON = 0, FORCE_OFF = 1, AUTO = 2 };

// CloseOnExit in the record.
enum : int { COE_ALWAYS = 0, COE_NEVER = 1, COE_NORMAL = 2 };

// ProxyMethod.
enum : int { PROXY_NONE = 0, PROXY_SOCKS4 = 1, PROXY_SOCKS5 = 2, PROXY_HTTP = 3, PROXY_TELNET = 4, PROXY_CMD = 5 };

// AddressFamily.
enum : int { ADDRTYPE_UNSPEC = 0, ADDRTYPE_IPV4 = 1, ADDRTYPE_IPV6 = 2 };

// Entries of the Cipher and KEX preference lists; *_WARN is the threshold
// after which the user is asked before an algorithm is used.
enum : int {
    CIPHER_WARN = 0,
    CIPHER_3DES = 1,
    CIPHER_BLOWFISH = 2,
    CIPHER_AES = 3,
    CIPHER_DES = 4,
    CIPHER_ARCFOUR = 5,
    CIPHER_CHACHA20 = 6,
    CIPHER_AESGCM = 7,
    CIPHER_MAX = 8
};
enum : int {
    KEX_WARN = 0,
    KEX_DHGROUP1 = 1,
    KEX_DHGROUP14 = 2,
    KEX_DHGEX = 3,
    KEX_CURVE25519 = 4,
    KEX_ECDH = 5,
    KEX_NTRU_HYBRID = 6,
    KEX_MLKEM_HYBRID = 7,
    KEX_MAX = 8
};

constexpr int CONFIG_COLOURS = 22;
constexpr int CONFIG_TERMINAL_MODES = 53;

// The configurable colours in order, and their defaults (red, green, blue).
extern const char* const config_colour_names[CONFIG_COLOURS];
extern const uint8_t config_default_colours[CONFIG_COLOURS][3];
// Default character class of each of the 256 codes for word selection.
extern const int16_t config_default_wordness[256];
// SSH terminal mode names of TerminalModes, in order.
extern const char* const config_terminal_mode_names[CONFIG_TERMINAL_MODES];

// Fields in the record's order. Booleans are ints holding 0 or 1. Start
// from config_defaults(); a plain `SessionConfig c;` leaves numbers unset.
struct SessionConfig {
    ConfigText<512> HostName;
    int PortNumber;
    int Protocol;
    int AddressFamily;
    int CloseOnExit;
    int WarnOnClose;
    int PingInterval;  // seconds
    int TCPNoDelay;
    int TCPKeepalives;
    ConfigText<512> ProxyExcludeList;
    int ProxyDNS;
    int ProxyLocalhost;
    int ProxyMethod;
    ConfigText<512> ProxyHost;
    int ProxyPort;
    ConfigText<128> ProxyUsername;
    ConfigText<128> ProxyPassword;
    ConfigText<512> ProxyTelnetCommand;
    ConfigText<512> RemoteCommand;
    // Remote command read from the -m file; owned by whoever set it, which
    // keeps it alive for the process. Cleared on every load and whenever a
    // record arrives from another process (a pointer would be meaningless).
    const char* remote_command_pointer;
    int NoPTY;
    int Compression;
    int KEX[KEX_MAX];
    int RekeyTime;  // minutes
    ConfigText<16> RekeyBytes;
    int TryAgent;
    int AgentFwd;
    int ChangeUsername;
    int Cipher[CIPHER_MAX];
    FileName PublicKeyFile;
    int SshProt;
    int SSH2DES;
    int SshNoAuth;
    int AuthTIS;
    int AuthKI;
    int SshNoShell;
    ConfigText<512> connect_target_host;  // -nc
    int connect_target_port;
    ConfigText<32> TerminalType;
    ConfigText<32> TerminalSpeed;
    ConfigList<768> TerminalModes;
    ConfigList<1024> Environment;
    ConfigText<100> UserName;
    ConfigText<100> LocalUserName;
    int RFCEnviron;
    int PassiveTelnet;
    ConfigText<256> SerialLine;
    int SerialSpeed;
    int SerialDataBits;
    int SerialStopHalfbits;
    int SerialParity;
    int SerialFlowControl;
    int BackspaceIsDelete;
    int RXVTHomeEnd;
    int LinuxFunctionKeys;
    int NoApplicationCursors;
    int NoApplicationKeys;
    int NoMouseReporting;
    int NoRemoteResize;
    int NoAltScreen;
    int NoRemoteWinTitle;
    int NoDBackspace;
    int NoRemoteCharset;
    int RemoteQTitleAction;
    int ApplicationCursorKeys;
    int ApplicationKeypad;
    int NetHackKeypad;
    int TelnetKey;
    int TelnetRet;
    int AltF4;
    int AltSpace;
    int AltOnly;
    int LocalEcho;
    int LocalEdit;
    int AlwaysOnTop;
    int FullScreenOnAltEnter;
    int ScrollOnKey;
    int ScrollOnDisp;
    int EraseToScrollback;
    int ComposeKey;
    int CtrlAltKeys;
    ConfigText<256> WinTitle;
    int ScrollbackLines;
    int DECOriginMode;
    int AutoWrapMode;
    int LFImpliesCR;
    int CurType;
    int BlinkCur;
    int Beep;
    int BeepInd;
    int BellOverload;
    int BellOverloadN;
    int BellOverloadT;  // milliseconds
    int BellOverloadS;  // milliseconds
    FileName BellWaveFile;
    int ScrollBar;
    int ScrollBarFullScreen;
    int LockSize;
    int BCE;
    int BlinkText;
    int WinNameAlways;
    int TermWidth;
    int TermHeight;
    FontSpec Font;
    int FontQuality;
    FileName LogFileName;
    int LogType;
    int LogFileClash;
    int LogFlush;
    int SSHLogOmitPasswords;
    int SSHLogOmitData;
    int HideMousePtr;
    int SunkenEdge;
    int WindowBorder;
    ConfigText<256> Answerback;
    ConfigText<128> Printer;
    int DisableArabicShaping;
    int DisableBidi;
    int ANSIColour;
    int Xterm256Colour;
    int UseSystemColours;
    int TryPalette;
    int BoldAsColour;
    uint8_t Colour[CONFIG_COLOURS][3];  // Colour0 .. Colour21
    int MouseIsXterm;
    int RectSelect;
    int RawCNP;
    int PasteRTF;
    int MouseOverride;
    int16_t Wordness[256];  // Wordness0 .. Wordness224
    int FontVTMode;
    ConfigText<128> LineCodePage;
    int CJKAmbigWide;
    int UTF8Override;
    int CapsLockCyr;
    int X11Forward;
    ConfigText<128> X11Display;
    int X11AuthType;
    int LocalPortAcceptAll;
    int RemotePortAcceptAll;
    ConfigList<1024> PortForwardings;
    int BugIgnore1;
    int BugPlainPW1;
    int BugRSA1;
    int BugHMAC2;
    int BugDeriveKey2;
    int BugRSAPad2;
    int BugPKSessID2;
    int BugRekey2;
    int StampUtmp;
    int LoginShell;
    int ScrollbarOnLeft;
    int ShadowBold;
    FontSpec BoldFont;
    FontSpec WideFont;
    FontSpec WideBoldFont;
    int ShadowBoldOffset;
};

static_assert(std::is_trivially_copyable_v<SessionConfig>, "SessionConfig is copied as bytes between processes");

// A record holding every default, platform defaults included (face
// "Courier New", log file "vireo.log", serial line "COM1"): what a session
// gets when nothing is stored for it.
SessionConfig config_defaults();

// Serial sessions need a line name, every other protocol a host name.
bool config_is_launchable(const SessionConfig& cfg);
// The line name for serial sessions, else the host name.
const char* config_destination(const SessionConfig& cfg);

// Takes a record that arrived as bytes from another process; the pointer
// into the sender's memory is cleared. False (dst untouched) when len is
// not the size of a record.
bool config_receive_copy(SessionConfig& dst, const void* bytes, size_t len);
// Terminates every text and list of a record whose bytes came from outside.
void config_sanitise(SessionConfig& cfg);
