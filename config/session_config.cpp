/*
 * Supplies the default tables of a session record, builds a record of defaults from them, and
 * makes a record received as raw bytes usable again. config_defaults zeroes the whole record and
 * then sets the fields whose default matters, copying the colour and character-class tables in and
 * generating the terminal-mode list from its name table. config_receive_copy goes the other way:
 * it copies the bytes, drops the foreign pointer and hands the record to config_sanitise, which
 * takes its fallback preference lists from config_defaults. The remaining functions are small
 * queries on file names and on where a session connects.
 */
#include "config/session_config.h"

// clang-format off
const char* const config_colour_names[CONFIG_COLOURS] = {
    "Default Foreground", "Default Bold Foreground", "Default Background", "Default Bold Background",
    "Cursor Text",        "Cursor Colour",           "ANSI Black",         "ANSI Black Bold",
    "ANSI Red",           "ANSI Red Bold",           "ANSI Green",         "ANSI Green Bold",
    "ANSI Yellow",        "ANSI Yellow Bold",        "ANSI Blue",          "ANSI Blue Bold",
    "ANSI Magenta",       "ANSI Magenta Bold",       "ANSI Cyan",          "ANSI Cyan Bold",
    "ANSI White",         "ANSI White Bold",
};
// clang-format on

// clang-format off
const uint8_t config_default_colours[CONFIG_COLOURS][3] = {
    {187, 187, 187}, {255, 255, 255}, {0, 0, 0},     {85, 85, 85},    {0, 0, 0},     {0, 255, 0},
    {0, 0, 0},       {85, 85, 85},    {187, 0, 0},   {255, 85, 85},   {0, 187, 0},   {85, 255, 85},
    {187, 187, 0},   {255, 255, 85},  {0, 0, 187},   {85, 85, 255},   {187, 0, 187}, {255, 85, 255},
    {0, 187, 187},   {85, 255, 255},  {187, 187, 187}, {255, 255, 255},
};
// clang-format on

// clang-format off
const int16_t config_default_wordness[256] = {
    // 0-31: control characters
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 32-63: blank and punctuation are 0/1; "#", "-", ".", "/" and digits are word characters
    0, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
    // 64-95
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 2,
    // 96-127
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1,
    // 128-191
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 192-255: accented letters, except the multiplication and division signs
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2,
};
// clang-format on

// clang-format off
const char* const config_terminal_mode_names[CONFIG_TERMINAL_MODES] = {
    "INTR",   "QUIT",   "ERASE",  "KILL",    "EOF",    "EOL",    "EOL2",   "START",   "STOP",
    "SUSP",   "DSUSP",  "REPRINT", "WERASE", "LNEXT",  "FLUSH",  "SWTCH",  "STATUS",  "DISCARD",
    "IGNPAR", "PARMRK", "INPCK",  "ISTRIP",  "INLCR",  "IGNCR",  "ICRNL",  "IUCLC",   "IXON",
    "IXANY",  "IXOFF",  "IMAXBEL", "ISIG",   "ICANON", "XCASE",  "ECHO",   "ECHOE",   "ECHOK",
    "ECHONL", "NOFLSH", "TOSTOP", "IEXTEN",  "ECHOCTL", "ECHOKE", "PENDIN", "OPOST",  "OLCUC",
    "ONLCR",  "OCRNL",  "ONOCR",  "ONLRET",  "CS7",    "CS8",    "PARENB", "PARODD",
};
// clang-format on

FileName filename_from_text(std::string_view text)
{
    // A path longer than 259 characters is cut without notice, because the result of assign is not
    // passed on.
    FileName f;
    f.path.assign(text);
    return f;
}

// The pointer leads into f itself, so it is valid only while f lives and shows any later change to
// it.
const char* filename_text(const FileName& f) { return f.path.c_str(); }

// Compares characters only: case counts and nothing is normalised, so "a.log" and "./a.log" are
// different files here.
bool filename_same(const FileName& a, const FileName& b) { return a.path == b.path; }

bool filename_is_empty(const FileName& f) { return f.path.empty(); }

// Fields not named below keep the zero from the memset: texts and lists are empty, numbers are 0.
// A new field whose default is not zero must therefore be set here, after the memset.
SessionConfig config_defaults()
{
    SessionConfig c;
    // Padding too: the record travels as bytes to other processes, and
    // whole-record comparisons must see only the fields.
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    c.PortNumber = 22;
    c.Protocol = PROT_SSH;
    c.AddressFamily = ADDRTYPE_UNSPEC;
    c.CloseOnExit = COE_NORMAL;
    c.WarnOnClose = 1;
    c.PingInterval = 0;
    c.TCPNoDelay = 1;
    c.TCPKeepalives = 0;
    // Three-valued settings need an explicit AUTO (2): the zero left by the memset would read as
    // FORCE_ON.
    c.ProxyDNS = AUTO;
    c.ProxyLocalhost = 0;
    c.ProxyMethod = PROXY_NONE;
    c.ProxyHost = "proxy";
    c.ProxyPort = 80;
    // The doubled backslash stores the two characters "\" and "n", not a line feed.
    c.ProxyTelnetCommand = "connect %host %port\\n";
    c.remote_command_pointer = nullptr;
    c.NoPTY = 0;
    c.Compression = 0;
    // The list runs from most to least preferred and must name each of the 8 values once, or
    // repair_preferences would reject it as a fallback. KEX_WARN stands last, so no method falls
    // behind the threshold.
    c.KEX[0] = KEX_MLKEM_HYBRID;
    c.KEX[1] = KEX_NTRU_HYBRID;
    c.KEX[2] = KEX_CURVE25519;
    c.KEX[3] = KEX_ECDH;
    c.KEX[4] = KEX_DHGEX;
    c.KEX[5] = KEX_DHGROUP14;
    c.KEX[6] = KEX_DHGROUP1;
    c.KEX[7] = KEX_WARN;
    c.RekeyTime = 60;
    c.RekeyBytes = "1G";
    c.TryAgent = 1;
    c.AgentFwd = 0;
    c.ChangeUsername = 0;
    // Here the threshold is at index 5, so CIPHER_ARCFOUR and CIPHER_DES, which follow it, are
    // used only after the user has been asked.
    c.Cipher[0] = CIPHER_CHACHA20;
    c.Cipher[1] = CIPHER_AES;
    c.Cipher[2] = CIPHER_AESGCM;
    c.Cipher[3] = CIPHER_BLOWFISH;
    c.Cipher[4] = CIPHER_3DES;
    c.Cipher[5] = CIPHER_WARN;
    c.Cipher[6] = CIPHER_ARCFOUR;
    c.Cipher[7] = CIPHER_DES;
    c.SshProt = 2;
    c.SSH2DES = 0;
    c.SshNoAuth = 0;
    c.AuthTIS = 0;
    c.AuthKI = 1;
    c.SshNoShell = 0;
    c.connect_target_port = 0;
    c.TerminalType = "xterm";
    c.TerminalSpeed = "38400,38400";
    // Each entry becomes the name, a tab and "A", for example "INTR\tA". The 53 entries with their
    // terminators take 430 bytes, plus one for the final empty entry, out of 768. An entry that
    // did not fit would be left out silently, since the result of append is not looked at.
    for (const char* mode : config_terminal_mode_names)
        c.TerminalModes.append(mode, "A");
    c.RFCEnviron = 0;
    c.PassiveTelnet = 0;
    c.SerialLine = "COM1";
    c.SerialSpeed = 9600;
    c.SerialDataBits = 8;
    c.SerialStopHalfbits = 2;
    c.SerialParity = 0;
    c.SerialFlowControl = 1;
    c.BackspaceIsDelete = 1;
    c.RXVTHomeEnd = 0;
    c.LinuxFunctionKeys = 0;
    c.RemoteQTitleAction = 2;
    c.TelnetRet = 1;
    c.AltF4 = 1;
    c.LocalEcho = AUTO;
    c.LocalEdit = AUTO;
    c.ScrollOnDisp = 1;
    c.EraseToScrollback = 1;
    c.CtrlAltKeys = 1;
    c.ScrollbackLines = 200;
    c.AutoWrapMode = 1;
    c.CurType = 0;
    c.Beep = 1;
    c.BeepInd = 0;
    c.BellOverload = 1;
    c.BellOverloadN = 5;
    c.BellOverloadT = 2000;
    c.BellOverloadS = 5000;
    c.ScrollBar = 1;
    c.LockSize = 0;
    c.BCE = 1;
    c.WinNameAlways = 1;
    c.TermWidth = 80;
    c.TermHeight = 24;
    c.Font.face = "Courier New";
    c.Font.bold = 0;
    c.Font.charset = 0;
    c.Font.height = 10;
    c.FontQuality = 0;
    c.LogFileName = filename_from_text("vireo.log");
    c.LogType = 0;
    c.LogFileClash = -1;
    c.LogFlush = 1;
    c.SSHLogOmitPasswords = 1;
    c.SSHLogOmitData = 0;
    c.WindowBorder = 1;
    c.Answerback = "Vireo";
    c.ANSIColour = 1;
    c.Xterm256Colour = 1;
    c.BoldAsColour = 1;
    // The size comes from the destination, so table and field must keep the same dimensions: 22
    // colours of 3 bytes, 66 bytes in all.
    std::memcpy(c.Colour, config_default_colours, sizeof c.Colour);
    c.MouseIsXterm = 0;
    c.MouseOverride = 1;
    std::memcpy(c.Wordness, config_default_wordness, sizeof c.Wordness);
    c.FontVTMode = 4;
    // Servers send UTF-8 today. A stored session keeps what it names, and
    // a stored empty name still means the system code page: the loader
    // only falls back to this default when the key is not stored at all.
    c.LineCodePage = "UTF-8";
    c.UTF8Override = 1;
    c.X11Forward = 0;
    c.X11AuthType = 1;
    c.BugIgnore1 = AUTO;
    c.BugPlainPW1 = AUTO;
    c.BugRSA1 = AUTO;
    c.BugHMAC2 = AUTO;
    c.BugDeriveKey2 = AUTO;
    c.BugRSAPad2 = AUTO;
    c.BugPKSessID2 = AUTO;
    c.BugRekey2 = AUTO;
    c.StampUtmp = 1;
    c.LoginShell = 1;
    c.ScrollbarOnLeft = 0;
    c.ShadowBold = 0;
    c.ShadowBoldOffset = 1;
    return c;
}

// A record fresh from config_defaults is not launchable as SSH, because HostName is empty, but
// becomes so once Protocol is PROT_SERIAL, because SerialLine already holds "COM1".
bool config_is_launchable(const SessionConfig& cfg)
{
    if (cfg.Protocol == PROT_SERIAL)
        return !cfg.SerialLine.empty();
    return !cfg.HostName.empty();
}

// Returns a pointer into cfg, so the record must outlive its use. When nothing is set the result
// is an empty string, not null.
const char* config_destination(const SessionConfig& cfg)
{
    return cfg.Protocol == PROT_SERIAL ? cfg.SerialLine.c_str() : cfg.HostName.c_str();
}

bool config_receive_copy(SessionConfig& dst, const void* bytes, size_t len)
{
    if (!bytes || len != sizeof(SessionConfig))
        return false;
    // The copy brings in the sender's pointer value and unchecked texts, so the two steps after it
    // must run before anything reads dst.
    std::memcpy(static_cast<void*>(&dst), bytes, sizeof dst);
    dst.remote_command_pointer = nullptr;
    // A record from outside may be malformed: force every text and list
    // to end inside its field so later reads stay in bounds.
    config_sanitise(dst);
    return true;
}

namespace {

// A preference list must hold each value exactly once: users of it index
// tables by these values.
template <int N>
void repair_preferences(int (&list)[N], const int (&fallback)[N])
{
    // N values that are all within 0 to N - 1 and never repeat must cover the whole range, so no
    // separate check for missing ones is needed. A list starting 6, 3, 6 fails at the second 6 and
    // is replaced as a whole, not patched. The range test comes first because v then indexes seen.
    bool seen[N] = {};
    for (int v : list) {
        if (v < 0 || v >= N || seen[v]) {
            std::memcpy(list, fallback, sizeof list);
            return;
        }
        seen[v] = true;
    }
}

}  // namespace

// Can be run again on a repaired record without changing it. Every new text or list field of
// SessionConfig needs its own repair call here. Plain numbers pass through as they are, and
// remote_command_pointer is left to config_receive_copy.
void config_sanitise(SessionConfig& c)
{
    const SessionConfig d = config_defaults();
    repair_preferences(c.Cipher, d.Cipher);
    repair_preferences(c.KEX, d.KEX);
    // A text without a terminator loses its last byte: 512 filled bytes become 511 characters and
    // a zero. Bytes after the first terminator are zeroed too, which keeps equal texts equal byte
    // for byte.
    c.HostName.repair();
    c.ProxyExcludeList.repair();
    c.ProxyHost.repair();
    c.ProxyUsername.repair();
    c.ProxyPassword.repair();
    c.ProxyTelnetCommand.repair();
    c.RemoteCommand.repair();
    c.RekeyBytes.repair();
    c.PublicKeyFile.path.repair();
    c.connect_target_host.repair();
    c.TerminalType.repair();
    c.TerminalSpeed.repair();
    // For a list, repair forces the last two bytes to zero, so an entry running to the end of the
    // field is shortened rather than dropped, and whatever follows the first empty entry is wiped.
    c.TerminalModes.repair();
    c.Environment.repair();
    c.UserName.repair();
    c.LocalUserName.repair();
    c.SerialLine.repair();
    c.WinTitle.repair();
    c.BellWaveFile.path.repair();
    c.Font.face.repair();
    c.LogFileName.path.repair();
    c.Answerback.repair();
    c.Printer.repair();
    c.LineCodePage.repair();
    c.X11Display.repair();
    c.PortForwardings.repair();
    c.BoldFont.face.repair();
    c.WideFont.face.repair();
    c.WideBoldFont.face.repair();
}
