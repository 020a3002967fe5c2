/*
 * Reads the program's command line into a session configuration. The text is split into words, and
 * each goes through one option handler in two passes: the first acts on options that must come
 * early and queues the rest, the second applies the two queues in order. Queued options therefore
 * override a session loaded by any -load, wherever it stood, and a port given by -P overrides the
 * default port of a protocol option. The state object carries the queues, the password and whether
 * a host was seen; dialogs, files and settings are reached through the host object. A leading @ or
 * & takes the configuration from elsewhere and skips the word parsing.
 */
#include "config/command_line.h"

#include "config/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

namespace {

constexpr const char* kAppName = "Vireo";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal value as the C library reads it: 0 when there is no number.
int c_atoi(std::string_view s)
{
    // A string_view need not end in a zero, which atoi requires, hence the copy.
    std::string t(s);
    return std::atoi(t.c_str());
}

}  // namespace

bool config_port_in_range(long long port) { return port >= 1 && port <= 65535; }

std::optional<int> config_parse_port(std::string_view text)
{
    // Five digits are enough for 65535 and cannot overflow, so "99999" fails on its range and
    // "100000" on its length. Signs and blanks are refused, while leading zeros as in "00022" are
    // accepted.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (!config_port_in_range(v))
        return std::nullopt;
    return int(v);
}

namespace {

// Remote commands read with -m live for the whole process: records keep a
// pointer to them, and a list never moves its elements.
std::list<std::string>& remote_commands()
{
    static std::list<std::string> commands;
    return commands;
}

// Now acts during the first pass. List0 and List1 wait for the second pass, where all of List0 is
// applied before List1.
enum class When { Now, List0, List1 };

// Whether an option takes a value is known from this table alone, so the words can be stepped over
// before the option is applied.
struct OptionInfo {
    const char* word;
    bool takes_value;
    When when;
};

// clang-format off
const OptionInfo kOptions[] = {
    {"-load", true, When::Now},     {"-ssh", false, When::List0},     {"-telnet", false, When::List0},
    {"-rlogin", false, When::List0}, {"-raw", false, When::List0},    {"-v", false, When::Now},
    {"-l", true, When::List0},      {"-L", true, When::List0},        {"-R", true, When::List0},
    {"-D", true, When::List0},      {"-nc", true, When::List0},       {"-m", true, When::List0},
    {"-P", true, When::List1},      {"-pw", true, When::Now},         {"-agent", false, When::Now},
    {"-satchel", false, When::Now}, {"-satchl", false, When::Now},    {"-noagent", false, When::Now},
    {"-nosatchel", false, When::Now}, {"-nosatchl", false, When::Now}, {"-A", false, When::List0},
    {"-a", false, When::List0},     {"-X", false, When::List0},       {"-x", false, When::List0},
    {"-t", false, When::List0},     {"-T", false, When::List0},       {"-N", false, When::List0},
    {"-C", false, When::List0},     {"-1", false, When::List0},       {"-2", false, When::List0},
    {"-i", true, When::List0},      {"-4", false, When::List1},       {"-ipv4", false, When::List1},
    {"-6", false, When::List1},     {"-ipv6", false, When::List1},    {"-serial", false, When::List0},
    {"-sercfg", true, When::List0},
};
// clang-format on

const OptionInfo* find_option(std::string_view word)
{
    for (const OptionInfo& o : kOptions)
        if (word == o.word)
            return &o;
    return nullptr;
}

void set_protocol(SessionConfig& cfg, CommandLineState& st, int protocol, int port)
{
    // The defaults are changed along with the configuration because load_session() passes them on.
    // The port set here is only a starting value: -P sits in List1 and is applied later.
    cfg.Protocol = protocol;
    cfg.PortNumber = port;
    st.defaults.protocol = protocol;
    st.defaults.port = port;
}

// Applies an option; false after reporting an error.
bool apply_option(std::string_view opt, const char* value, SessionConfig& cfg, CommandLineState& st,
                  CommandLineHost& host)
{
    // Options without a value arrive with a null pointer, which must not reach the string_view
    // constructor. The branches below have to cover each word of kOptions: a word without one
    // would be accepted and do nothing.
    std::string_view v = value ? std::string_view(value) : std::string_view();
    if (opt == "-load") {
        host.load_session(v, cfg, st.defaults);
    } else if (opt == "-ssh") {
        set_protocol(cfg, st, PROT_SSH, 22);
    } else if (opt == "-telnet") {
        set_protocol(cfg, st, PROT_TELNET, 23);
    } else if (opt == "-rlogin") {
        set_protocol(cfg, st, PROT_RLOGIN, 513);
    } else if (opt == "-raw") {
        // Raw and serial set no port, unlike the three protocols above, so the configuration keeps
        // the one it had.
        cfg.Protocol = PROT_RAW;
        st.defaults.protocol = PROT_RAW;
    } else if (opt == "-serial") {
        cfg.Protocol = PROT_SERIAL;
        st.defaults.protocol = PROT_SERIAL;
    } else if (opt == "-sercfg") {
        if (std::string bad = cmdline_serial_config(cfg, v); !bad.empty()) {
            host.command_line_error("invalid serial configuration item \"" + bad + "\" in -sercfg");
            return false;
        }
    } else if (opt == "-v") {
        st.verbose = true;
    } else if (opt == "-l") {
        cfg.UserName.assign(v);
    } else if (opt == "-L" || opt == "-R" || opt == "-D") {
        // opt[1] is the letter itself, L, R or D, which is stored as the first byte of the entry.
        if (!cmdline_add_forwarding(cfg, opt[1], v)) {
            host.command_line_error("out of space for port forwardings");
            return false;
        }
    } else if (opt == "-nc") {
        // The first colon splits the value and the rest must be all digits: "db:5432" is taken
        // apart, but a value with a second colon is refused because its port part is not a number.
        size_t colon = v.find(':');
        if (colon == std::string_view::npos) {
            host.command_line_error("-nc expects argument of form 'host:port'");
            return false;
        }
        std::optional<int> port = config_parse_port(v.substr(colon + 1));
        if (!port) {
            host.command_line_error("-nc expects a port from 1 to 65535 after the ':'");
            return false;
        }
        cfg.connect_target_host.assign(v.substr(0, colon));
        cfg.connect_target_port = *port;
    } else if (opt == "-m") {
        std::optional<std::string> text = host.read_command_file(std::string(v));
        if (!text) {
            host.command_line_error("unable to open command file \"" + std::string(v) + "\"");
            return false;
        }
        // The text goes into the process-wide list before its address is taken, so the pointer
        // stays good after this call and after further -m options.
        remote_commands().push_back(std::move(*text));
        cfg.remote_command_pointer = remote_commands().back().c_str();
        // Both -m and -t are in List0, so their order on the command line matters: "-m file -t"
        // ends with a terminal, "-t -m file" without one.
        cfg.NoPTY = 1;
    } else if (opt == "-P") {
        std::optional<int> port = config_parse_port(v);
        if (!port) {
            host.command_line_error("-P expects a port number from 1 to 65535, not \"" + std::string(v) + "\"");
            return false;
        }
        cfg.PortNumber = *port;
    } else if (opt == "-pw") {
        st.password.set(v);
        // A new password counts as unused, so it can be handed out even if an earlier one has been
        // taken.
        st.password_used = false;
    } else if (opt == "-agent" || opt == "-satchel" || opt == "-satchl") {
        cfg.TryAgent = 1;
    } else if (opt == "-noagent" || opt == "-nosatchel" || opt == "-nosatchl") {
        cfg.TryAgent = 0;
    } else if (opt == "-A") {
        cfg.AgentFwd = 1;
    } else if (opt == "-a") {
        cfg.AgentFwd = 0;
    } else if (opt == "-X") {
        cfg.X11Forward = 1;
    } else if (opt == "-x") {
        cfg.X11Forward = 0;
    } else if (opt == "-t") {
        cfg.NoPTY = 0;
    } else if (opt == "-T") {
        cfg.NoPTY = 1;
    } else if (opt == "-N") {
        cfg.SshNoShell = 1;
    } else if (opt == "-C") {
        cfg.Compression = 1;
    } else if (opt == "-1") {
        cfg.SshProt = 0;
    } else if (opt == "-2") {
        cfg.SshProt = 3;
    } else if (opt == "-i") {
        cfg.PublicKeyFile = filename_from_text(v);
    } else if (opt == "-4" || opt == "-ipv4") {
        cfg.AddressFamily = ADDRTYPE_IPV4;
    } else if (opt == "-6" || opt == "-ipv6") {
        cfg.AddressFamily = ADDRTYPE_IPV6;
    }
    return true;
}

// The first plain word: a host, or a telnet: address.
void take_host_word(std::string_view word, SessionConfig& cfg)
{
    constexpr std::string_view kTelnet = "telnet:";
    if (word.substr(0, kTelnet.size()) == kTelnet) {
        word.remove_prefix(kTelnet.size());
        if (word.substr(0, 2) == "//")
            word.remove_prefix(2);
        cfg.Protocol = PROT_TELNET;
        size_t end = word.find_first_of(":/");
        std::string_view host = word.substr(0, end);
        if (end != std::string_view::npos && word[end] == ':')
            cfg.PortNumber = c_atoi(word.substr(end + 1));
        else
            cfg.PortNumber = -1;
        cfg.HostName.assign(host);
        return;
    }
    size_t i = 0;
    // A quoted word may contain blanks; only the part before the first one is taken as the host.
    while (i < word.size() && !is_space(word[i]))
        i++;
    cfg.HostName.assign(word.substr(0, i));
}

CommandLineOutcome exit_with(int code) { return CommandLineOutcome{true, code}; }

}  // namespace

const char* const pgp_fingerprints_caption = "PGP fingerprints";
const char* const pgp_fingerprints_text = "Vireo releases are not yet signed with a release key, so there are\n"
                                          "no key fingerprints to check them against.\n\n"
                                          "Obtain Vireo only from a source you trust.";
const char* const pgp_fingerprints_help_topic = "pgpfingerprints:pgpkeys";

std::string command_line_error_caption()
{
    char buf[100];
    // The precision bounds the result: 70 characters of name, 19 of fixed text and the terminator
    // make 90 bytes, within the buffer.
    std::snprintf(buf, sizeof buf, "%.70s Command Line Error", kAppName);
    return buf;
}

CleanupQuestion cleanup_question(bool during_uninstall)
{
    std::string app = kAppName;
    if (!during_uninstall) {
        return {app + " Warning",
                "This procedure will remove ALL Registry entries\nassociated with " + app +
                    ", and will also remove\nthe random seed file. (This only affects the\n"
                    "currently logged-in user.)\n\nTHIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\n"
                    "Are you really sure you want to continue?",
                "options.cleanup:using-cleanup"};
    }
    return {app + " Uninstallation",
            "Remove saved sessions and random seed file?\n\nIf you hit Yes, ALL Registry entries associated\nwith " +
                app +
                " will be removed, as well as the\nrandom seed file. THIS PROCESS WILL\n"
                "DESTROY YOUR SAVED SESSIONS.\n(This only affects the currently logged-in user.)\n\n"
                "If you hit No, uninstallation will proceed, but\nsaved sessions etc will be left on the machine.",
            "options.cleanup:using-cleanup"};
}

void CommandLineHost::load_session(std::string_view name, SessionConfig& cfg, const ProtocolDefaults& defaults)
{
    // Without a settings store the configuration is left as it was.
    if (SettingsStore* store = settings_store())
        load_settings(*store, name, cfg, defaults);
}

void CommandLineHost::run_cleanup()
{
    if (SettingsStore* store = settings_store())
        cleanup_all(*store);
}

std::optional<std::string> CommandLineHost::read_command_file(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");  // text mode, as the command is text
    if (!f)
        return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // A read that fails part way (a folder, a device error) must not run
    // what was read so far, or nothing, as the command.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    return text;
}

SecretText take_command_line_password(CommandLineState& st)
{
    // The password is handed out once. Later calls get an empty SecretText, so a caller that asks
    // again after a refusal does not send the same password in a loop.
    if (st.password_used || !st.password.has_value())
        return SecretText();
    st.password_used = true;
    return std::move(st.password);
}

bool cmdline_add_forwarding(SessionConfig& cfg, char letter, std::string_view arg)
{
    // The list is one byte array of zero-terminated entries, closed by an empty entry. used()
    // gives the offset at which the next entry starts.
    ConfigList<1024>& pf = cfg.PortForwardings;
    constexpr size_t size = sizeof pf.bytes;
    size_t used = pf.used();
    // The letter, the text, its terminator and the list's final empty entry.
    if (arg.size() + 3 > size - used)
        return false;
    char* entry = pf.bytes + used;
    entry[0] = letter;
    std::memcpy(entry + 1, arg.data(), arg.size());
    entry[1 + arg.size()] = '\0';
    // This second zero is the empty entry that closes the list; the next forwarding is written
    // over it.
    entry[2 + arg.size()] = '\0';
    if (letter == 'L' || letter == 'R') {
        // The ":" between listening part and destination: the second to
        // last one, or the only one.
        std::string_view text(entry + 1, arg.size());
        size_t last = text.rfind(':');
        if (last != std::string_view::npos) {
            size_t split = last;
            // With the only colon at position 0, last - 1 would wrap round and rfind would find
            // the same colon again.
            if (last > 0) {
                size_t before = text.rfind(':', last - 1);
                if (before != std::string_view::npos)
                    split = before;
            }
            entry[1 + split] = '\t';
        }
    }
    // The size check leaves these two bytes either unused or already zero, so no entry is cut; the
    // array ends in a closing pair of zeros in either case.
    pf.bytes[size - 1] = '\0';
    pf.bytes[size - 2] = '\0';
    return true;
}

std::string cmdline_serial_config(SessionConfig& cfg, std::string_view text)
{
    // Changes are made to a copy and stored only when every item was understood, so a bad item
    // leaves the caller's configuration untouched.
    SessionConfig c = cfg;
    while (true) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // Nine digits fit an int, so c_atoi cannot overflow. Longer numbers are not treated as
        // numbers and are reported as bad items.
        bool number = !item.empty() && item.size() <= 9 && item.find_first_not_of("0123456789") == std::string_view::npos;
        int value = number ? c_atoi(item) : 0;
        const char* parities = "noems";
        const char* flows = "NXRD";
        // The value alone decides what a number means: "1" and "2" are stop bits, 5 to 9 data
        // bits, larger ones the speed. "9600,8,n,1,X" thus sets all five fields in any order,
        // while 0, 3 and 4 are refused.
        if (item == "1" || item == "2") {
            // Counted in half bits so that 1.5 stays an integer: 1, 1.5 and 2 are stored as 2, 3
            // and 4.
            c.SerialStopHalfbits = 2 * value;
        } else if (item == "1.5") {
            c.SerialStopHalfbits = 3;
        } else if (number && value >= 5 && value <= 9) {
            c.SerialDataBits = value;
        } else if (number && value > 9) {
            c.SerialSpeed = value;
        } else if (item.size() == 1 && std::strchr(parities, item[0])) {
            // The position in the string is the stored value: n is 0, o is 1, e is 2. Case tells
            // the settings apart, as "n" is a parity and "N" a flow control.
            c.SerialParity = int(std::strchr(parities, item[0]) - parities);
        } else if (item.size() == 1 && std::strchr(flows, item[0])) {
            c.SerialFlowControl = int(std::strchr(flows, item[0]) - flows);
        } else {
            // An empty result means success, so an empty item, as in "9600,,n", needs a visible
            // text of its own.
            return item.empty() ? std::string("(empty)") : std::string(item);
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    cfg = c;
    return {};
}

int cmdline_process_param(std::string_view option, const char* value, int stage, SessionConfig& cfg,
                          CommandLineState& st, CommandLineHost& host)
{
    const OptionInfo* o = find_option(option);
    // The result is the number of words used, 1 or 2; 0 means not an option of the table, -1 an
    // error already reported and -2 a missing value, which the caller reports.
    if (!o)
        return 0;
    // A negative stage only asks how many words the option takes; nothing is applied.
    if (stage < 0)
        return o->takes_value ? 2 : 1;
    if (o->takes_value && !value)
        return -2;
    int used = o->takes_value ? 2 : 1;
    // Stage 1 is the first pass and queues what can wait; stage 0 applies the option at once. The
    // value's presence was checked above, so a missing one is noticed before anything is queued.
    if (stage == 1 && o->when != When::Now) {
        // Option and value are copied as strings, because the words they come from are wiped
        // before the queues are applied.
        st.deferred[o->when == When::List1 ? 1 : 0].emplace_back(
            std::string(option), o->takes_value ? std::optional<std::string>(value) : std::nullopt);
        return used;
    }
    if (!apply_option(option, o->takes_value ? value : nullptr, cfg, st, host))
        return -1;
    return used;
}

CommandLineOutcome process_command_line(std::string_view line, SessionConfig& cfg, CommandLineState& st,
                                        CommandLineHost& host)
{
    size_t start = 0;
    while (start < line.size() && is_space(line[start]))
        start++;
    line.remove_prefix(start);

    if (!line.empty() && line[0] == '@') {
        size_t end = line.size();
        while (end > 1 && is_space(line[end - 1]))
            end--;
        // The name runs from after the @ to the last non-blank: in "@work  " end is 5, so four
        // characters are taken. Blanks inside the name are kept, as no word splitting takes place.
        host.load_session(line.substr(1, end - 1), cfg, st.defaults);
        if (!config_is_launchable(cfg) && !host.run_config_dialog(cfg))
            return exit_with(0);
    } else if (!line.empty() && line[0] == '&') {
        if (!host.read_shared_config(line.substr(1), cfg)) {
            if (!host.run_config_dialog(cfg))
                return exit_with(0);
        } else {
            // The field is an address and this branch parses no -m, so there is no command text
            // here that it could point to.
            cfg.remote_command_pointer = nullptr;
        }
    } else {
        std::vector<std::string> words = split_command_line(line);
        CommandLineOutcome outcome;
        for (size_t i = 0; i < words.size() && !outcome.exit; i++) {
            const std::string& w = words[i];
            // The next word is offered to each option, and only a result of 2 consumes it. An
            // option that takes a value takes whatever follows: in "-l -P" the user name is "-P".
            const char* next = i + 1 < words.size() ? words[i + 1].c_str() : nullptr;
            int r = cmdline_process_param(w, next, 1, cfg, st, host);
            if (r == -2) {
                host.command_line_error("option \"" + w + "\" requires an argument");
                outcome = exit_with(1);
            } else if (r == -1) {
                outcome = exit_with(1);
            } else if (r == 2) {
                i++;
            } else if (r == 0) {
                // These words are missing from kOptions because they end the program and do not
                // configure a session. Answering no to the cleanup question also exits with 0.
                if (w == "-cleanup" || w == "-cleanup-during-uninstall") {
                    CleanupQuestion q = cleanup_question(w == "-cleanup-during-uninstall");
                    if (host.ask_cleanup(q.caption.c_str(), q.text.c_str(), q.help_topic))
                        host.run_cleanup();
                    outcome = exit_with(0);
                } else if (w == "-pgpfp") {
                    host.show_pgp_fingerprints(pgp_fingerprints_caption, pgp_fingerprints_text,
                                               pgp_fingerprints_help_topic);
                    outcome = exit_with(1);
                } else if (!w.empty() && w[0] == '-') {
                    host.command_line_error("unknown option \"" + w + "\"");
                    outcome = exit_with(1);
                } else if (st.host_seen) {
                    // The second plain word is the port. It is queued like a typed -P, so "box
                    // 2222 -ssh" still ends with 2222, and a bad number is reported when the
                    // queues are applied.
                    cmdline_process_param("-P", w.c_str(), 1, cfg, st, host);
                } else {
                    take_host_word(w, cfg);
                    st.host_seen = true;
                }
            }
        }
        // The words held the -pw password too.
        for (std::string& w : words)
            secure_wipe(w);
        if (outcome.exit)
            return outcome;
    }

    // The queues run for the @ and & forms too, since a caller may have queued options in st
    // beforehand. Each queue is cleared once applied, so a second call does not repeat it.
    for (int list = 0; list < 2; list++) {
        for (auto& [option, value] : st.deferred[list]) {
            int r = cmdline_process_param(option, value ? value->c_str() : nullptr, 0, cfg, st, host);
            if (r < 0)
                return exit_with(1);
        }
        st.deferred[list].clear();
    }
    // For a serial session the host word names the line.
    if (cfg.Protocol == PROT_SERIAL && st.host_seen && !cfg.HostName.empty() &&
        !cfg.SerialLine.assign(cfg.HostName.view())) {
        host.command_line_error("serial line name too long");
        return exit_with(1);
    }
    return CommandLineOutcome{};
}

std::vector<std::string> split_command_line(std::string_view text)
{
    const size_t n = text.size();
    // The text may hold the -pw password. No buffer here may move while it
    // grows (that would leave a copy in freed memory): a word is never
    // longer than the text, nor are there more words than runs of
    // non-blanks.
    size_t runs = 0;
    for (size_t k = 0; k < n; k++)
        if (!is_space(text[k]) && (k == 0 || is_space(text[k - 1])))
            runs++;
    std::vector<std::string> words;
    words.reserve(runs);
    std::string word;
    word.reserve(n);
    size_t i = 0;
    for (;;) {
        while (i < n && is_space(text[i]))
            i++;
        if (i >= n)
            break;
        word.clear();
        bool quoting = false;
        while (i < n && (quoting || !is_space(text[i]))) {
            char c = text[i];
            if (c != '\\' && c != '"') {
                word += c;
                i++;
                continue;
            }
            // A run of backslashes and the quotes after it are read as a unit, since what the
            // backslashes mean depends on whether a quote follows. In "C:\dir\x" none does, and
            // they are kept as they are.
            size_t b = 0, q = 0;
            while (i < n && text[i] == '\\')
                b++, i++;
            while (i < n && text[i] == '"')
                q++, i++;
            if (q == 0) {
                word.append(b, '\\');
                continue;
            }
            // Before a quote each pair of backslashes gives one, and an odd one left over makes
            // the first quote a plain character: \" gives a quote, while \\" gives one backslash
            // and a quote that still opens or closes.
            word.append(b / 2, '\\');
            if (b % 2) {
                word += '"';
                q--;
            }
            if (q > 0) {
                // Outside quotes the first quote only opens them and adds nothing to the word.
                if (!quoting) {
                    quoting = true;
                    q--;
                }
                // Inside quotes, one quote closes them (q = 1 adds 0), two add a quote and close
                // (q = 2 adds 1), and three add one and stay open or not by the remainder: q = 3
                // adds 1 and keeps quoting. With q = 0, just after opening, quoting stays on.
                word.append((q + 1) / 3, '"');
                quoting = q % 3 == 0;
            }
        }
        // An empty pair of quotes gets here as an empty word, which is how an empty value can be
        // passed to an option.
        words.emplace_back(word);
    }
    // The scratch buffer has held each word in turn, so it is wiped like the words themselves,
    // which are left to the caller to wipe.
    secure_wipe(word);
    return words;
}

void normalise_host_name(SessionConfig& cfg)
{
    std::string host = cfg.HostName.str();
    size_t lead = host.find_first_not_of(" \t");
    host.erase(0, lead == std::string::npos ? host.size() : lead);
    // The last @ splits, so a user name may contain one: "ann@corp@box" gives user "ann@corp" and
    // host "box". This comes before the colon step, so a colon in the user part is not mistaken
    // for a port separator.
    size_t at = host.rfind('@');
    if (at != std::string::npos) {
        // A user part of 100 characters or more is not stored, but it is still cut off the host.
        if (at < 100)
            cfg.UserName.assign(std::string_view(host).substr(0, at));
        host.erase(0, at + 1);
    }
    size_t colon = host.find(':');
    // Exactly one colon means a port suffix, so "box:22" becomes "box". Two or more mean an IPv6
    // address such as "::1", which is left whole.
    if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos)
        host.erase(colon);
    std::string out;
    // Blanks are removed everywhere in the host, but only here, after the user name was taken, so
    // blanks inside that name survive.
    for (char c : host)
        if (c != ' ' && c != '\t')
            out += c;
    cfg.HostName.assign(out);
}
