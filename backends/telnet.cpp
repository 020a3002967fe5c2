// The Telnet backend. Received bytes go through a small state machine that
// separates data from commands; each negotiated option direction has a
// record with a four-state machine, and every negotiation step is logged.
#include "backends/telnet.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "backends/keepalive.h"
#include "backends/line_discipline.h"
#include "backends/stream_common.h"
#include "config/session_config.h"
#include "utils/frontend_services.h"
#include "utils/timers.h"
#include "utils/wire_reader.h"

namespace {

// Commands.
enum : unsigned char {
    // Introduces every command. A data byte of 255 is therefore sent twice, and decode turns the
    // pair back into one.
    IAC = 255,
    DONT = 254,
    DO = 253,
    WONT = 252,
    WILL = 251,
    // Opens a subnegotiation, which runs until IAC SE.
    SB = 250,
    GA = 249,
    EL = 248,
    EC = 247,
    AYT = 246,
    AO = 245,
    IP = 244,
    BRK = 243,
    // The data mark: it ends the discarding of data that an urgent notice starts.
    DM = 242,
    NOP = 241,
    SE = 240,
    EOR = 239,
    ABORT = 238,
    SUSP = 237,
    // The plain name EOF is a macro from <cstdio> and cannot be an enumerator here.
    xEOF = 236,
};
// Subnegotiation codes.
enum : unsigned char { TELQUAL_IS = 0, TELQUAL_SEND = 1 };
// Options.
enum : unsigned char {
    TELOPT_BINARY = 0,
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_TTYPE = 24,
    TELOPT_NAWS = 31,
    TELOPT_TSPEED = 32,
    TELOPT_OLD_ENVIRON = 36,
    TELOPT_NEW_ENVIRON = 39,
};
// Environment subnegotiation codes (the escape byte is the same in both
// codings).
enum : unsigned char { ENV_VAR = 0, ENV_VALUE = 1, ENV_ESC = 2, ENV_USERVAR = 3 };

const char* option_name(int option)
{
    // clang-format off
    static const char* const low[] = {
        "BINARY", "ECHO",    "RCP",     "SGA",         "NAMS",           "STATUS",  "TM",
        "RCTE",   "NAOL",    "NAOP",    "NAOCRD",      "NAOHTS",         "NAOHTD",  "NAOFFD",
        "NAOVTS", "NAOVTD",  "NAOLFD",  "XASCII",      "LOGOUT",         "BM",      "DET",
        "SUPDUP", "SUPDUPOUTPUT", "SNDLOC", "TTYPE",   "EOR",            "TUID",    "OUTMRK",
        "TTYLOC", nullptr,   "X3PAD",   "NAWS",        "TSPEED",         "LFLOW",   "LINEMODE",
        "XDISPLOC", "OLD_ENVIRON", "AUTHENTICATION", "ENCRYPT", "NEW_ENVIRON", "TN3270E", "XAUTH",
        "CHARSET", "RSP",    "COM_PORT_OPTION", "SLE", "STARTTLS",       "KERMIT",  "SEND_URL",
        "FORWARD_X",
    };
    // clang-format on
    const char* name = nullptr;
    // The table covers options 0 to 49, and its position is the option number. Its one empty
    // entry, 29, ends up as "<unknown>" like the numbers without a name.
    if (option >= 0 && option < int(sizeof low / sizeof low[0]))
        name = low[option];
    else if (option == 138)
        name = "PRAGMA_LOGON";
    else if (option == 139)
        name = "SSPI_LOGON";
    else if (option == 140)
        name = "PRAGMA_HEARTBEAT";
    else if (option == 255)
        name = "EXOPL";
    return name ? name : "<unknown>";
}

// Names the four negotiation verbs, the only commands that reach the log through here.
const char* command_name(int cmd)
{
    switch (cmd) {
    case WILL:
        return "WILL";
    case WONT:
        return "WONT";
    case DO:
        return "DO";
    case DONT:
        return "DONT";
    default:
        return "<?"
               "?>";  // split: not a trigraph
    }
}

// Option states.
enum : int { REQUESTED = 0, ACTIVE = 1, INACTIVE = 2, REALLY_INACTIVE = 3 };

// One negotiated direction of an option.
struct OptionRecord {
    unsigned char option;
    // For something we do, such as NAWS, we send WILL and the server answers DO. For something the
    // server does, such as ECHO, we send DO and it answers WILL.
    unsigned char request, refusal;  // what we send to ask for it / to refuse it
    unsigned char yes, no;           // the server's answers
    // Used by telnet_open unless the session is passive; a passive one starts with every option
    // INACTIVE.
    int initial;                     // state in active mode
};

// Indexes into the records; the order is the order of the first requests.
enum : int {
    // These values index both options[] and the state array, so a new entry must go in the same
    // place here and in the table.
    OPT_NAWS,
    OPT_TSPEED,
    OPT_TTYPE,
    OPT_OLD_ENVIRON,
    OPT_NEW_ENVIRON,
    OPT_ECHO,       // the server echoes
    OPT_WE_SGA,     // we suppress go-ahead
    OPT_THEY_SGA,   // the server suppresses go-ahead
    OPT_WE_BINARY,  // we send binary
    OPT_THEY_BINARY,
    // Must stay last, as it gives the size of both arrays.
    OPTION_COUNT,
};

// clang-format off
const OptionRecord options[OPTION_COUNT] = {
    {TELOPT_NAWS, WILL, WONT, DO, DONT, REQUESTED},
    {TELOPT_TSPEED, WILL, WONT, DO, DONT, REQUESTED},
    {TELOPT_TTYPE, WILL, WONT, DO, DONT, REQUESTED},
    {TELOPT_OLD_ENVIRON, WILL, WONT, DO, DONT, INACTIVE},
    {TELOPT_NEW_ENVIRON, WILL, WONT, DO, DONT, REQUESTED},
    {TELOPT_ECHO, DO, DONT, WILL, WONT, REQUESTED},
    {TELOPT_SGA, WILL, WONT, DO, DONT, REQUESTED},
    {TELOPT_SGA, DO, DONT, WILL, WONT, REQUESTED},
    {TELOPT_BINARY, WILL, WONT, DO, DONT, INACTIVE},
    {TELOPT_BINARY, DO, DONT, WILL, WONT, INACTIVE},
};
// clang-format on

enum class ParseState {
    Top,
    // A carriage return has been passed on; a zero byte right after it is padding and is dropped.
    SeenCR,
    SeenIAC,
    SeenWILL,
    SeenWONT,
    SeenDO,
    SeenDONT,
    SeenSB,
    InSubneg,
    // The next byte decides: SE ends the subnegotiation, another byte belongs to its body.
    SeenIACInSubneg,
};

// clang-format off
const SpecialEntry telnet_specials[] = {
    {"Are You There", SPECIAL_ARE_YOU_THERE},
    {"Break", SPECIAL_BREAK},
    {"Synch", SPECIAL_SYNCH},
    {"Erase Character", SPECIAL_ERASE_CHAR},
    {"Erase Line", SPECIAL_ERASE_LINE},
    {"Go Ahead", SPECIAL_GO_AHEAD},
    {"No Operation", SPECIAL_NOP},
    {nullptr, SPECIAL_SEPARATOR},
    {"Abort Process", SPECIAL_ABORT_PROCESS},
    {"Abort Output", SPECIAL_ABORT_OUTPUT},
    {"Interrupt Process", SPECIAL_INTERRUPT},
    {"Suspend Process", SPECIAL_SUSPEND},
    {nullptr, SPECIAL_SEPARATOR},
    {"End Of Record", SPECIAL_END_OF_RECORD},
    {"End Of File", SPECIAL_EOF},
    {nullptr, SPECIAL_SUBMENU_END},
};
// clang-format on

// Appends text to a subnegotiation body: IAC is doubled so the server
// cannot mistake a 255 in our data for the end of the subnegotiation.
void append_sb_text(std::string& out, std::string_view text)
{
    for (char c : text) {
        out += c;
        if ((unsigned char)c == IAC)
            out += char(IAC);
    }
}

// As append_sb_text, also escaping the environment coding bytes, which
// would otherwise start a new name or value in the middle of this one.
void append_env_text(std::string& out, std::string_view text, bool new_environ)
{
    // A byte 1 inside a name goes out as 2 1, so it is not read as the start of a value. Code 3 is
    // escaped in the new coding alone, as the old one is not given that code. A 255 is doubled
    // rather than escaped, because IAC works on the level below.
    for (char c : text) {
        unsigned char b = (unsigned char)c;
        if (b == ENV_VAR || b == ENV_VALUE || b == ENV_ESC || (new_environ && b == ENV_USERVAR))
            out += char(ENV_ESC);
        out += c;
        if (b == IAC)
            out += char(IAC);
    }
}

// Speaks Telnet over the shared stream socket. decode splits the received bytes: data goes to the
// front end, negotiation to process_option and subnegotiations to process_subnegotiation, with the
// parser's position kept between reads. The state array holds one entry for each option direction,
// and changes in it reach the line discipline as the echoing and editing flags. In the other
// direction, telnet_send escapes the user's bytes, and it depends on the same negotiated state.
class TelnetBackend final : public StreamBackend {
public:
    TelnetBackend(FrontEndServices* f, const SessionConfig& c)
        : StreamBackend(f), config(c), columns(c.TermWidth), rows(c.TermHeight)
    {
        // telnet_open replaces these with the initial states after connecting, but in passive mode
        // they stay until someone negotiates.
        for (int& s : state)
            s = INACTIVE;
    }

    int on_receive(int urgency, const char* data, size_t len) override
    {
        // An urgent notice means that pending output is to be thrown away: decode drops data until
        // it meets the data mark.
        if (urgency == URGENT_BEFORE_MARK || urgency == URGENT_DATA)
            in_synch = true;
        // Data is gathered and delivered once for each read. Commands are answered during decode,
        // so the replies are written before the front end sees the data around them.
        std::string out;
        decode(reinterpret_cast<const unsigned char*>(data), len, out);
        if (!out.empty())
            deliver(out.data(), out.size());
        return still_open();
    }

    using StreamBackend::write;
    // Without the using-declaration above, the overloads here would hide the base's write that
    // this one calls.
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
    void write2(unsigned char a, unsigned char b)
    {
        const char bytes[2] = {char(a), char(b)};
        write(bytes, 2);
    }
    // The format is argument 2 for the attribute, because the hidden this pointer counts as
    // argument 1.
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        fe->log_event(line);
    }

    void send_command(unsigned char cmd, unsigned char option)
    {
        const char bytes[3] = {char(IAC), char(cmd), char(option)};
        write(bytes, 3);
        log("client:\t%s %s", command_name(cmd), option_name(option));
    }
    void send_option(unsigned char cmd, int index) { send_command(cmd, options[index].option); }

    // The answer to the server's SEND for an option whose value is a text.
    void send_is(unsigned char option, std::string_view text)
    {
        // Type "XTERM" becomes 255 250 24 0, the five letters, then 255 240.
        std::string msg = {char(IAC), char(SB), char(option), char(TELQUAL_IS)};
        append_sb_text(msg, text);
        msg += char(IAC);
        msg += char(SE);
        const char* name = option_name(option);
        log("server:\tSB %s SEND", name);
        write(msg);
        log("client:\tSB %s IS %.*s", name, int(text.size()), text.data());
    }

    // Columns come first, then rows, each with the high byte first: 80 by 24 gives 0 80 0 24. A
    // byte of 255 is doubled as in any subnegotiation, so 255 columns are sent as 0 255 255.
    void send_naws()
    {
        std::string msg = {char(IAC), char(SB), char(TELOPT_NAWS)};
        const int values[2] = {columns, rows};
        for (int v : values) {
            unsigned char hi = (unsigned char)(v >> 8), lo = (unsigned char)v;
            for (unsigned char b : {hi, lo}) {
                msg += char(b);
                if (b == IAC)
                    msg += char(IAC);
            }
        }
        msg += char(IAC);
        msg += char(SE);
        write(msg);
        log("client:\tSB NAWS %d,%d", columns, rows);
    }

    void side_effects(int index, bool on)
    {
        // When the server echoes, the local side must not, or each character would show twice.
        // Local line editing likewise stops once the server suppresses go-ahead.
        if (index == OPT_ECHO)
            echoing = on ? 0 : 1;
        else if (index == OPT_THEY_SGA)
            editing = on ? 0 : 1;
        // No line discipline may be attached yet; the flags are then simply there for
        // telnet_line_option to read.
        if (ldisc)
            line_discipline_update(ldisc);
        // Passive mode: the server has spoken first, so ask for echo and
        // go-ahead suppression now.
        if (!activated) {
            // Makes this happen once in a session. In active mode telnet_open has already set it.
            activated = 1;
            for (int i : {OPT_ECHO, OPT_WE_SGA, OPT_THEY_SGA}) {
                // Options the server has already settled are not asked for again.
                if (state[i] == INACTIVE) {
                    state[i] = REQUESTED;
                    send_option(options[i].request, i);
                }
            }
        }
    }

    void activate_option(int index)
    {
        if (index == OPT_NAWS) {
            // The server learns the size as soon as it agrees; later changes come from
            // telnet_resize.
            send_naws();
        } else if (index == OPT_NEW_ENVIRON || index == OPT_OLD_ENVIRON) {
            // Only one of the two environment options may be in use, so agreeing on one shuts out
            // the other.
            int other = index == OPT_NEW_ENVIRON ? OPT_OLD_ENVIRON : OPT_NEW_ENVIRON;
            // A refusal is sent only if the server could still count on the other option. If that
            // one was never requested, it is blocked silently.
            if (state[other] == REQUESTED || state[other] == ACTIVE)
                send_option(options[other].refusal, other);
            // Unlike INACTIVE, this state makes process_option refuse a later request from the
            // server.
            state[other] = REALLY_INACTIVE;
        }
        side_effects(index, true);
    }

    void option_refused(int index)
    {
        // The old option is a fallback: it starts INACTIVE and is offered only after the server
        // has refused the new one.
        if (index == OPT_NEW_ENVIRON && state[OPT_OLD_ENVIRON] == INACTIVE) {
            send_option(WILL, OPT_OLD_ENVIRON);
            state[OPT_OLD_ENVIRON] = REQUESTED;
        }
        side_effects(index, false);
    }

    void process_option(unsigned char cmd, unsigned char option)
    {
        log("server:\t%s %s", command_name(cmd), option_name(option));
        // SGA and BINARY have two records each, one for each direction, and the verb picks the
        // right one. WILL SGA does not match OPT_WE_SGA, whose answers are DO and DONT, so the
        // loop goes on to OPT_THEY_SGA.
        for (int i = 0; i < OPTION_COUNT; ++i) {
            const OptionRecord& r = options[i];
            if (r.option != option)
                continue;
            if (r.yes == cmd) {
                switch (state[i]) {
                case REQUESTED:
                    state[i] = ACTIVE;
                    activate_option(i);
                    break;
                // Already agreed. Answering a repeated yes could make both sides confirm each
                // other for ever.
                case ACTIVE:
                    break;
                case INACTIVE:
                    // Stored before activate_option, because side_effects may request options that
                    // are still INACTIVE and would ask for this one a second time.
                    state[i] = ACTIVE;
                    // The server asked first, and our request verb serves as the consent: DO TTYPE
                    // is answered with WILL TTYPE.
                    send_option(r.request, i);
                    activate_option(i);
                    break;
                case REALLY_INACTIVE:
                    send_option(r.refusal, i);
                    break;
                }
                return;
            }
            if (r.no == cmd) {
                switch (state[i]) {
                case REQUESTED:
                    // This answers our own request, so nothing is sent back.
                    state[i] = INACTIVE;
                    option_refused(i);
                    break;
                case ACTIVE:
                    state[i] = INACTIVE;
                    // The server ends an option that was in use; the refusal confirms it once.
                    send_option(r.refusal, i);
                    side_effects(i, false);
                    break;
                // The option is off already, and silence keeps the two sides from refusing in a
                // loop.
                default:
                    break;
                }
                return;
            }
        }
        // An option we do not know: refuse what is offered or asked for.
        if (cmd == WILL || cmd == DO)
            send_command(cmd == WILL ? DONT : WONT, option);
    }

    void process_subnegotiation()
    {
        const char* name = option_name(sb_option);
        // A truncated body could be misread, so the whole subnegotiation is skipped and gets no
        // answer.
        if (sb_overflow) {
            log("server:\tSB %s <too long, ignored>", name);
            return;
        }
        WireReader body(sb_buf.data(), sb_buf.size());
        // ok() is asked after get_byte, because it is that read it has to judge.
        const bool send = body.get_byte() == TELQUAL_SEND && body.ok();
        // Terminal type and speed accept nothing after the SEND byte, whereas an environment
        // request may go on with a list of names.
        const bool just_send = send && body.finished();
        switch (sb_option) {
        case TELOPT_TTYPE:
            if (just_send) {
                std::string type = config.TerminalType.str();
                // Changes a to z by hand, so the result does not depend on the locale.
                for (char& c : type)
                    if (c >= 'a' && c <= 'z')
                        c = char(c - 'a' + 'A');
                send_is(TELOPT_TTYPE, type);
            } else {
                log("server:\tSB TTYPE <something weird>\r\n");
            }
            break;
        case TELOPT_TSPEED:
            if (just_send)
                send_is(TELOPT_TSPEED, config.TerminalSpeed.view());
            else
                log("server:\tSB TSPEED <something weird>");
            break;
        case TELOPT_OLD_ENVIRON:
        case TELOPT_NEW_ENVIRON:
            if (send)
                answer_environment(body.get_rest());
            break;
        default:
            break;
        }
    }

    // requested: what the server's SEND asked for, after the SEND byte.
    void answer_environment(std::string_view requested)
    {
        const bool new_environ = sb_option == TELOPT_NEW_ENVIRON;
        const char* name = option_name(sb_option);
        log("server:\tSB %s SEND", name);

        // The new option has this fixed coding; only the old one may swap the two below.
        unsigned char var = ENV_VAR, value = ENV_VALUE;
        if (!new_environ) {
            // The old option's two codes were used both ways round: start
            // from the configured coding and follow what the server used.
            if (!config.RFCEnviron) {
                var = ENV_VALUE;
                value = ENV_VAR;
            }
            // The scan does not stop at the first match, so the last 0 or 1 in the request
            // decides. A request holding just a byte 1 gives var 1 and value 0.
            for (unsigned char c : requested) {
                if (c == ENV_VAR) {
                    var = ENV_VAR;
                    value = ENV_VALUE;
                } else if (c == ENV_VALUE) {
                    var = ENV_VALUE;
                    value = ENV_VAR;
                }
            }
        }

        std::string msg = {char(IAC), char(SB), char(sb_option), char(TELQUAL_IS)};
        bool any = false;
        for (std::string_view e : config.Environment.entries()) {
            // An entry is a name, a tab and a value. Without a tab, substr takes the whole entry
            // as the name, and the value is sent empty.
            size_t tab = e.find('\t');
            msg += char(var);
            append_env_text(msg, e.substr(0, tab), new_environ);
            msg += char(value);
            if (tab != std::string_view::npos)
                append_env_text(msg, e.substr(tab + 1), new_environ);
            any = true;
        }
        const bool user = !config.UserName.empty();
        // The user name comes after the configured entries, as one more variable.
        if (user) {
            msg += char(var);
            msg += "USER";
            msg += char(value);
            append_env_text(msg, config.UserName.view(), new_environ);
            any = true;
        }
        msg += char(IAC);
        msg += char(SE);
        // Sent even if there are no variables, so the server's request always gets its answer.
        write(msg);
        // The user name is written to the log, but the configured variables appear only as
        // "<stuff>".
        log("client:\tSB %s IS %s%s%s%s", name, user ? "USER=" : "", user ? config.UserName.c_str() : "",
            user ? " " : "",
            !any                          ? "<nothing>"
            : !config.Environment.empty() ? "<stuff>"
                                          : "");
    }

    void sb_append(unsigned char b)
    {
        // Caps the memory a server can make us hold for one subnegotiation. The byte is dropped
        // and the flag makes process_subnegotiation ignore the body.
        if (sb_buf.size() >= TELNET_SUBNEG_LIMIT) {
            sb_overflow = true;
            return;
        }
        // Asks for room in steps of 1024 bytes instead of leaving the growth to the vector.
        if (sb_buf.size() == sb_buf.capacity())
            sb_buf.reserve(sb_buf.size() + 1024);
        sb_buf.push_back(b);
    }

    // Everything it must remember lives in members, so a command cut in two by the network goes on
    // correctly with the next read.
    void decode(const unsigned char* data, size_t len, std::string& out)
    {
        for (size_t i = 0; i < len; ++i) {
            unsigned char b = data[i];
            switch (parse) {
            case ParseState::Top:
            case ParseState::SeenCR:
                // CR followed by 0 is Telnet's form of a lone carriage return. The CR is already
                // in out, so just the zero goes.
                if (parse == ParseState::SeenCR && b == 0) {
                    parse = ParseState::Top;
                    break;
                }
                // Tested before in_synch, so commands are still carried out while data is being
                // discarded.
                if (b == IAC) {
                    parse = ParseState::SeenIAC;
                    break;
                }
                if (in_synch) {
                    if (b == DM)
                        in_synch = false;
                } else {
                    out += char(b);
                }
                // In binary mode a zero after CR is real data and must be kept, so SeenCR is not
                // entered.
                parse = (b == '\r' && state[OPT_THEY_BINARY] != ACTIVE) ? ParseState::SeenCR : ParseState::Top;
                break;
            case ParseState::SeenIAC:
                // The default for commands with no further byte: NOP or GA, for example, is
                // swallowed here without any effect.
                parse = ParseState::Top;
                if (b == DM)
                    in_synch = false;
                else if (b == SB)
                    parse = ParseState::SeenSB;
                else if (b == WILL)
                    parse = ParseState::SeenWILL;
                else if (b == WONT)
                    parse = ParseState::SeenWONT;
                else if (b == DO)
                    parse = ParseState::SeenDO;
                else if (b == DONT)
                    parse = ParseState::SeenDONT;
                else if (b == IAC)
                    out += char(IAC);
                break;
            case ParseState::SeenWILL:
            case ParseState::SeenWONT:
            case ParseState::SeenDO:
            case ParseState::SeenDONT: {
                // The verb exists only in the parser state, so it is read out before the state is
                // reset.
                unsigned char cmd = parse == ParseState::SeenWILL   ? WILL
                                    : parse == ParseState::SeenWONT ? WONT
                                    : parse == ParseState::SeenDO   ? DO
                                                                    : DONT;
                parse = ParseState::Top;
                process_option(cmd, b);
                break;
            }
            case ParseState::SeenSB:
                // Starts afresh, so neither bytes nor the overflow mark of an earlier
                // subnegotiation carry over.
                sb_option = b;
                sb_buf.clear();
                sb_overflow = false;
                parse = ParseState::InSubneg;
                break;
            case ParseState::InSubneg:
                if (b == IAC)
                    parse = ParseState::SeenIACInSubneg;
                else
                    sb_append(b);
                break;
            case ParseState::SeenIACInSubneg:
                // Another byte is stored without the IAC before it, so a doubled 255 in the body
                // becomes one.
                if (b == SE) {
                    parse = ParseState::Top;
                    process_subnegotiation();
                    sb_buf.clear();
                    // Lets go of the memory, since subnegotiations are rare after the start of a
                    // session.
                    sb_buf.shrink_to_fit();
                } else {
                    sb_append(b);
                    parse = ParseState::InSubneg;
                }
                break;
            }
        }
    }

    // Our own copy, because the server may ask for the terminal type, speed or environment long
    // after telnet_open has returned.
    SessionConfig config;
    LineDiscipline* ldisc = nullptr;
    int columns, rows;
    int state[OPTION_COUNT];
    // Local echo and editing stay on until the server takes them over through ECHO and SGA.
    int echoing = 1, editing = 1;
    int activated = 0;
    bool in_synch = false;
    ParseState parse = ParseState::Top;
    unsigned char sb_option = 0;
    std::vector<unsigned char> sb_buf;
    bool sb_overflow = false;
    // Declared last and so destroyed first, while the rest of the object it was given is still
    // there.
    std::unique_ptr<KeepaliveTimer> keepalive;
};

TelnetBackend* tn(BackendInstance* b) { return static_cast<TelnetBackend*>(b); }

const char* telnet_open(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                        const SessionConfig& config, const char* host, int port, std::string* canonical_host,
                        int no_delay, int keepalive)
{
    FrontEndServices* fe = frontend ? frontend : frontend_services();
    auto b = std::make_unique<TelnetBackend>(fe, config);
    TelnetBackend* t = b.get();
    *instance = std::move(b);
    if (port < 0)
        port = 23;
    // Urgent data is asked for in line here, unlike in Rlogin, so the data mark stays at its place
    // in the stream where decode looks for it.
    if (const char* err = t->connect(t->config, host, port, canonical_host, 0, 1, no_delay, keepalive))
        return err;
    t->keepalive = keepalive_new(t->config, &telnet_backend, t);

    if (!t->config.PassiveTelnet) {
        for (int i = 0; i < OPTION_COUNT; ++i) {
            // Seven of the ten directions are requested at once. The old environment option and
            // both binary ones start INACTIVE and are not mentioned.
            t->state[i] = options[i].initial;
            if (t->state[i] == REQUESTED)
                t->send_option(options[i].request, i);
        }
        // The requests are out, so side_effects must not send its passive-mode ones.
        t->activated = 1;
    }
    t->in_synch = false;
    fe->rebuild_special_menu();
    return nullptr;
}

void telnet_reconfigure(BackendInstance* b, const SessionConfig& config)
{
    TelnetBackend* t = tn(b);
    // Needs the old settings as well as the new, so it runs before the copy is overwritten.
    if (t->keepalive)
        keepalive_reconfigure(t->keepalive.get(), t->config, config);
    t->config = config;
}

size_t telnet_send(BackendInstance* b, const char* data, size_t len)
{
    TelnetBackend* t = tn(b);
    if (!t->socket)
        return 0;
    const bool binary = t->state[OPT_WE_BINARY] == ACTIVE;
    std::string out;
    out.reserve(len + len / 8 + 1);
    // Outside binary mode CR is sent as CR 0, so "a" and CR become 97 13 0 and the server does not
    // wait for a line feed. A 255 is doubled in both modes.
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)data[i];
        out += char(c);
        if (c == IAC)
            out += char(IAC);
        else if (c == '\r' && !binary)
            out += '\0';
    }
    t->write(out);
    return t->bufsize;
}

void telnet_resize(BackendInstance* b, int columns, int rows)
{
    TelnetBackend* t = tn(b);
    // Kept even when no report can go out, so that send_naws has the current size once the server
    // agrees.
    t->columns = columns;
    t->rows = rows;
    if (t->socket && t->state[OPT_NAWS] == ACTIVE)
        t->send_naws();
}

void telnet_special(BackendInstance* b, int code)
{
    TelnetBackend* t = tn(b);
    if (!t->socket)
        return;
    switch (code) {
    case SPECIAL_ARE_YOU_THERE:
        t->write2(IAC, AYT);
        break;
    case SPECIAL_BREAK:
        t->write2(IAC, BRK);
        break;
    case SPECIAL_ERASE_CHAR:
        t->write2(IAC, EC);
        break;
    case SPECIAL_ERASE_LINE:
        t->write2(IAC, EL);
        break;
    case SPECIAL_GO_AHEAD:
        t->write2(IAC, GA);
        break;
    case SPECIAL_NOP:
        t->write2(IAC, NOP);
        break;
    case SPECIAL_ABORT_PROCESS:
        t->write2(IAC, ABORT);
        break;
    case SPECIAL_ABORT_OUTPUT:
        t->write2(IAC, AO);
        break;
    case SPECIAL_INTERRUPT:
        t->write2(IAC, IP);
        break;
    case SPECIAL_SUSPEND:
        t->write2(IAC, SUSP);
        break;
    case SPECIAL_END_OF_RECORD:
        t->write2(IAC, EOR);
        break;
    case SPECIAL_EOF:
        t->write2(IAC, xEOF);
        break;
    case SPECIAL_SYNCH: {
        // The IAC goes in the normal stream; the data mark is the urgent byte.
        const char iac = char(IAC), dm = char(DM);
        t->bufsize = t->socket->write(&iac, 1);
        t->bufsize = t->socket->write_urgent(&dm, 1);
        break;
    }
    case SPECIAL_PING:
        // A NOP is only safe while the server is not waiting for go-aheads.
        if (t->state[OPT_THEY_SGA] == ACTIVE)
            t->write2(IAC, NOP);
        break;
    // Written directly, because telnet_send would put a zero between the CR and the LF.
    case SPECIAL_END_OF_LINE:
        if (t->state[OPT_WE_BINARY] == ACTIVE)
            t->write(std::string("\r"));
        else
            t->write(std::string("\r\n"));
        break;
    default:
        break;
    }
}

const SpecialEntry* telnet_list_specials(BackendInstance*) { return telnet_specials; }
int telnet_send_ok(BackendInstance*) { return 1; }

int telnet_line_option(BackendInstance* b, int option)
{
    TelnetBackend* t = tn(b);
    // These flags follow the negotiation: side_effects changes them and then tells the line
    // discipline to ask again.
    if (option == LINE_OPTION_ECHO)
        return t->echoing;
    if (option == LINE_OPTION_EDITING)
        return t->editing;
    return 0;
}

void telnet_attach_line_discipline(BackendInstance* b, LineDiscipline* ldisc) { tn(b)->ldisc = ldisc; }
void telnet_attach_log(BackendInstance*, SessionLog*) {}

int telnet_config_info(BackendInstance*) { return 0; }

}  // namespace

const ProtocolBackend telnet_backend = {
    telnet_open,
    stream_backend_close,
    telnet_reconfigure,
    telnet_send,
    stream_backend_send_buffer_size,
    telnet_resize,
    telnet_special,
    telnet_list_specials,
    stream_backend_is_connected,
    stream_backend_exit_code,
    telnet_send_ok,
    telnet_line_option,
    telnet_attach_line_discipline,
    telnet_attach_log,
    stream_backend_output_drained,
    telnet_config_info,
    23,
};
