/*
 * Drives the command line parser through a fake host that records errors, dialogs and loaded
 * sessions and supplies files from memory. process_command_line splits a line into words, applies
 * them to a SessionConfig and a CommandLineState, and reports whether to exit and with what code.
 * The state outlives a call and carries protocol defaults and the password, so several tests reset
 * it together with the configuration before a second line. Other tests call the helpers directly:
 * word splitting, serial items, forwardings, host name clean-up, secret storage and command file
 * reading.
 */
#include "config/command_line.h"
#include "config/memory_store.h"
#include "tests/support/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Callbacks record what they were given and answer from fields the test sets beforehand. Reporting
// an error here does not stop anything, so the exit has to come from the parser's own outcome.
class FakeHost : public CommandLineHost {
public:
    MemorySettingsStore store;
    std::vector<std::string> errors;
    std::vector<std::string> loaded;
    int dialogs = 0;
    bool dialog_answer = true;
    bool cleanup_answer = false;
    std::string asked_caption, asked_text, asked_topic;
    bool cleaned = false;
    std::string pgp_caption, pgp_text;
    // Left empty, it makes read_shared_config fail, which is how a test plays a handle that cannot
    // be read.
    std::optional<SessionConfig> shared;
    std::string shared_handle;
    std::map<std::string, std::string> files;

    void command_line_error(const std::string& text) override { errors.push_back(text); }
    bool read_shared_config(std::string_view handle, SessionConfig& cfg) override
    {
        // Recorded before the check below, so a test can see the handle even when nothing is
        // shared.
        shared_handle = std::string(handle);
        if (!shared)
            return false;
        // Goes through the real receiving function with the structure's size, so its rules, such
        // as clearing remote_command_pointer, are tested as well.
        return config_receive_copy(cfg, &*shared, sizeof *shared);
    }
    bool run_config_dialog(SessionConfig&) override
    {
        dialogs++;
        return dialog_answer;
    }
    bool ask_cleanup(const char* caption, const char* text, const char* topic) override
    {
        asked_caption = caption;
        asked_text = text;
        asked_topic = topic;
        return cleanup_answer;
    }
    void show_pgp_fingerprints(const char* caption, const char* text, const char*) override
    {
        pgp_caption = caption;
        pgp_text = text;
    }
    void load_session(std::string_view name, SessionConfig& cfg, const ProtocolDefaults& d) override
    {
        loaded.emplace_back(name);
        load_settings(store, name, cfg, d);
    }
    void run_cleanup() override { cleaned = true; }
    std::optional<std::string> read_command_file(const std::string& path) override
    {
        auto it = files.find(path);
        // A path the test did not fill in counts as a file that cannot be opened.
        if (it == files.end())
            return std::nullopt;
        return it->second;
    }
};

class CommandLineTest : public ::testing::Test {
protected:
    FakeHost host;
    CommandLineState state;
    SessionConfig cfg = config_defaults();

    // Works on the fixture's own cfg and state, so effects add up over several calls in one test
    // until the test resets them.
    CommandLineOutcome run(const char* line) { return process_command_line(line, cfg, state, host); }
};

TEST(SplitCommandLine, QuotingRules)
{
    // A backslash before a quote makes that quote literal, so a\"b becomes a"b; backslashes not
    // followed by a quote stay as typed. An empty pair of quotes still makes one empty word, while
    // blanks alone make none.
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // clang-format off
    const Case cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"\"\"", {""}},
        {"a\\\"b", {"a\"b"}},
        {"trail\\", {"trail\\"}},
        {"c:\\dir\\file", {"c:\\dir\\file"}},
        {"\\\\\"x y\"", {"\\x y"}},            // 2 backslashes + quote: one backslash, quoting on
        {"\"in \"\" side\"", {"in \"", "side"}},  // two quotes inside: literal quote, section closed
        {"\"a\"\"\"b c\"", {"a\"b c"}},         // three inside: literal quote, still quoting
        {"x\"\"\"y", {"x\"y"}},                 // three outside: one literal quote
        {"\"unterminated words", {"unterminated words"}},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

TEST_F(CommandLineTest, HostAndPortWords)
{
    // The first bare word is the host and the later ones are ports, the last of which wins: 2222
    // replaces 2022.
    EXPECT_FALSE(run("example.org 2022 2222").exit);
    EXPECT_TRUE(cfg.HostName == "example.org");
    EXPECT_EQ(cfg.PortNumber, 2222);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(CommandLineTest, PortOptionsWinOverProtocolOptions)
{
    // -P stands before -ssh, yet the port stays 2222, so the order on the line does not let a
    // protocol's default port override an explicit one.
    run("-P 2222 -ssh host");
    EXPECT_EQ(cfg.PortNumber, 2222);
    EXPECT_EQ(cfg.Protocol, PROT_SSH);

    cfg = config_defaults();
    state = CommandLineState();
    // Any port other than 23 would do; it shows that -telnet replaces a port already in the
    // configuration.
    cfg.PortNumber = 9;
    run("-telnet host");
    EXPECT_EQ(cfg.Protocol, PROT_TELNET);
    EXPECT_EQ(cfg.PortNumber, 23);
    // The choice is kept in the state as well as in cfg, so it is still known when a session load
    // replaces cfg.
    EXPECT_EQ(state.defaults.protocol, PROT_TELNET);
    EXPECT_EQ(state.defaults.port, 23);

    cfg = config_defaults();
    state = CommandLineState();
    run("-raw -rlogin -raw host");
    EXPECT_EQ(cfg.Protocol, PROT_RAW);
    EXPECT_EQ(cfg.PortNumber, 513);  // -raw leaves the port alone
    EXPECT_EQ(state.defaults.protocol, PROT_RAW);
}

TEST_F(CommandLineTest, LoadActsInPlaceAndDeferredOptionsComeAfter)
{
    // The stored 0 is the opposite of what -agent sets, so the final value tells which of the two
    // was applied last.
    host.store.sessions["saved"]["TryAgent"] = MemorySettingsStore::integer(0);
    host.store.sessions["saved"]["UserName"] = MemorySettingsStore::text("stored");
    host.store.sessions["saved"]["HostName"] = MemorySettingsStore::text("saved.example");

    // -agent acts where it stands on the line, while -l is held back until after the load. The
    // user name is therefore "cmd" in both orders, but TryAgent ends as 0 here and as 1 in the
    // second run.
    run("-agent -load saved -l cmd");
    EXPECT_EQ(cfg.TryAgent, 0);  // -load came later and replaced it
    EXPECT_TRUE(cfg.UserName == "cmd");
    EXPECT_TRUE(cfg.HostName == "saved.example");

    cfg = config_defaults();
    state = CommandLineState();
    run("-l cmd -load saved -agent");
    EXPECT_EQ(cfg.TryAgent, 1);
    EXPECT_TRUE(cfg.UserName == "cmd");
    EXPECT_EQ(host.loaded, (std::vector<std::string>{"saved", "saved"}));
}

TEST_F(CommandLineTest, EveryOptionSetsItsField)
{
    host.files["cmd.txt"] = "uptime\n";
    // A single rejected word would set exit, so this also shows that the whole line is accepted.
    ASSERT_FALSE(run("-v -l u -nc db:5432 -m cmd.txt -pw secret -noagent -A -X -t -N -C -2 -i k.key -6 h").exit);
    EXPECT_TRUE(state.verbose);
    EXPECT_TRUE(cfg.UserName == "u");
    EXPECT_TRUE(cfg.connect_target_host == "db");
    EXPECT_EQ(cfg.connect_target_port, 5432);
    ASSERT_NE(cfg.remote_command_pointer, nullptr);
    EXPECT_STREQ(cfg.remote_command_pointer, "uptime\n");
    EXPECT_EQ(cfg.NoPTY, 0);  // -m sets it, but the later -t clears it
    // Taking the password moves it out of the state, which is left without a value; a second call
    // then gets an empty SecretText instead of the same password.
    SecretText pw = take_command_line_password(state);
    EXPECT_EQ(pw.view(), "secret");
    EXPECT_FALSE(state.password.has_value());
    EXPECT_FALSE(take_command_line_password(state).has_value());  // used once only
    EXPECT_EQ(cfg.TryAgent, 0);
    EXPECT_EQ(cfg.AgentFwd, 1);
    EXPECT_EQ(cfg.X11Forward, 1);
    EXPECT_EQ(cfg.SshNoShell, 1);
    EXPECT_EQ(cfg.Compression, 1);
    // The stored numbers are not the version numbers: -2 stores 3, and -1 in the second run stores
    // 0.
    EXPECT_EQ(cfg.SshProt, 3);
    EXPECT_STREQ(filename_text(cfg.PublicKeyFile), "k.key");
    EXPECT_EQ(cfg.AddressFamily, ADDRTYPE_IPV6);

    cfg = config_defaults();
    state = CommandLineState();
    // Mostly the opposite switches, with -satchel ending at the same TryAgent value as -agent. No
    // -t follows this time, so the NoPTY that -m and -T set stays at 1.
    run("-m cmd.txt -satchel -a -x -T -1 -ipv4 h");
    EXPECT_EQ(cfg.NoPTY, 1);
    EXPECT_EQ(cfg.TryAgent, 1);
    EXPECT_EQ(cfg.AgentFwd, 0);
    EXPECT_EQ(cfg.X11Forward, 0);
    EXPECT_EQ(cfg.SshProt, 0);
    EXPECT_EQ(cfg.AddressFamily, ADDRTYPE_IPV4);

    // The result is the number of words the option takes: 2 for -load with its argument, 1 for -C,
    // and 0 for a word this function does not handle. Names are compared with their case, so
    // "-Load" gives 0, and none of these calls reports an error.
    EXPECT_EQ(cmdline_process_param("-load", nullptr, -1, cfg, state, host), 2);
    EXPECT_EQ(cmdline_process_param("-C", nullptr, -1, cfg, state, host), 1);
    EXPECT_EQ(cmdline_process_param("-cleanup", nullptr, -1, cfg, state, host), 0);
    EXPECT_EQ(cmdline_process_param("-Load", "x", 1, cfg, state, host), 0);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(CommandLineTest, Errors)
{
    // The port check must see the full number before it is narrowed: 108086 would turn into 42550
    // in 16 bits (108086 - 65536) and 4294967297 into 1 in 32 bits, both of which look like valid
    // ports. A bare port word takes the same path as -P, which is why its message names that
    // option too. In a serial list an empty item is an error, and 3 is refused because it is no
    // data bit count, stop bit count or accepted speed.
    struct Case {
        const char* line;
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {"host -l", "option \"-l\" requires an argument"},
        {"-frobnicate", "unknown option \"-frobnicate\""},
        {"-nc dbonly", "-nc expects argument of form 'host:port'"},
        {"-m missing.txt", "unable to open command file \"missing.txt\""},
        // Ports that would wrap, or are not numbers at all.
        {"-P 108086 host", "-P expects a port number from 1 to 65535, not \"108086\""},
        {"-P -1 host", "-P expects a port number from 1 to 65535, not \"-1\""},
        {"-P abc host", "-P expects a port number from 1 to 65535, not \"abc\""},
        {"-P 4294967297 host", "-P expects a port number from 1 to 65535, not \"4294967297\""},
        {"-P 0 host", "-P expects a port number from 1 to 65535, not \"0\""},
        {"-P 22x host", "-P expects a port number from 1 to 65535, not \"22x\""},
        {"host 65536", "-P expects a port number from 1 to 65535, not \"65536\""},
        {"-nc far:99999", "-nc expects a port from 1 to 65535 after the ':'"},
        {"-serial -sercfg 9600,8,q COM1", "invalid serial configuration item \"q\" in -sercfg"},
        {"-serial -sercfg 9600,,8 COM1", "invalid serial configuration item \"(empty)\" in -sercfg"},
        {"-serial -sercfg 3 COM1", "invalid serial configuration item \"3\" in -sercfg"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A new host, state and configuration for each line, so the one recorded error can only
        // come from that line.
        FakeHost h;
        CommandLineState st;
        SessionConfig conf = config_defaults();
        CommandLineOutcome out = process_command_line(c.line, conf, st, h);
        EXPECT_TRUE(out.exit) << c.line;
        EXPECT_EQ(out.exit_code, 1) << c.line;
        // Must hold before errors[0] is read below; it also shows that a bad line is reported
        // once, not again by a caller further up.
        ASSERT_EQ(h.errors.size(), 1u) << c.line;
        EXPECT_EQ(h.errors[0], c.error);
    }
    EXPECT_EQ(command_line_error_caption(), "Vireo Command Line Error");
}

TEST_F(CommandLineTest, SerialLineAndItsSettings)
{
    // With -serial the bare word names the serial line instead of a host. The setting items are
    // told apart by their look: small numbers are data or stop bits, larger ones the speed,
    // lower-case letters parity and upper-case letters flow control.
    ASSERT_FALSE(run("-serial -sercfg 19200,7,e,2,R /dev/ttyUSB0").exit);
    EXPECT_EQ(cfg.Protocol, PROT_SERIAL);
    EXPECT_EQ(state.defaults.protocol, PROT_SERIAL);
    EXPECT_TRUE(cfg.SerialLine == "/dev/ttyUSB0");
    EXPECT_EQ(cfg.SerialSpeed, 19200);
    EXPECT_EQ(cfg.SerialDataBits, 7);
    EXPECT_EQ(cfg.SerialParity, 2);
    // Stop bits are counted in halves so that 1.5 can be stored as a whole number: 1 gives 2, 1.5
    // gives 3 and 2 gives 4.
    EXPECT_EQ(cfg.SerialStopHalfbits, 4);
    EXPECT_EQ(cfg.SerialFlowControl, 2);
    EXPECT_TRUE(config_is_launchable(cfg));

    // Items in any order; the ones not named keep their values.
    SessionConfig c = config_defaults();
    // The result is the text of the item that was refused, or empty when the whole list was taken.
    // Case matters here: N turns flow control off, while m is a parity.
    ASSERT_EQ(cmdline_serial_config(c, "N,1.5,m,5"), "");
    EXPECT_EQ(c.SerialStopHalfbits, 3);
    EXPECT_EQ(c.SerialParity, 3);
    EXPECT_EQ(c.SerialDataBits, 5);
    EXPECT_EQ(c.SerialFlowControl, 0);
    EXPECT_EQ(c.SerialSpeed, 9600);
    ASSERT_EQ(cmdline_serial_config(c, "s,X,1,300"), "");
    EXPECT_EQ(c.SerialParity, 4);
    EXPECT_EQ(c.SerialFlowControl, 1);
    EXPECT_EQ(c.SerialStopHalfbits, 2);
    EXPECT_EQ(c.SerialSpeed, 300);
    // A bad item changes nothing, also where good ones came before it.
    ASSERT_EQ(cmdline_serial_config(c, "115200,D,x"), "x");
    // 115200 and D are good items on their own, yet the speed stays 300 and the flow control 1
    // from the call before. Values reach the configuration only once the whole list has been
    // accepted.
    EXPECT_EQ(c.SerialSpeed, 300);
    EXPECT_EQ(c.SerialFlowControl, 1);

    // Without -serial the host word stays a host name.
    SessionConfig other = config_defaults();
    CommandLineState st;
    ASSERT_FALSE(process_command_line("-raw COM5", other, st, host).exit);
    // COM1 is the default value, so it shows that the word COM5 did not touch the serial line.
    EXPECT_TRUE(other.SerialLine == "COM1");
    EXPECT_TRUE(other.HostName == "COM5");
}

TEST_F(CommandLineTest, TelnetAddresses)
{
    // The host ends at a colon or slash, and the "//" in front is optional. An address without a
    // port gives -1, which differs from the 0 that a port without digits gives.
    struct Case {
        const char* word;
        const char* host;
        int port;
    };
    // clang-format off
    const Case cases[] = {
        {"telnet://example:2323/", "example", 2323},
        {"telnet:example", "example", -1},
        {"telnet:example/path", "example", -1},
        {"telnet://h:x", "h", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SessionConfig conf = config_defaults();
        CommandLineState st;
        process_command_line(c.word, conf, st, host);
        EXPECT_EQ(conf.Protocol, PROT_TELNET) << c.word;
        EXPECT_TRUE(conf.HostName == c.host) << c.word;
        EXPECT_EQ(conf.PortNumber, c.port) << c.word;
    }
    // The quotes keep this one word, but the host name taken from it stops at the first blank.
    run("\"host with blank\"");
    EXPECT_TRUE(cfg.HostName == "host");
}

TEST_F(CommandLineTest, PortForwardings)
{
    // The last two fields of -L and -R are the destination, and the colon before them is stored as
    // a tab: 8080:server:80 becomes "L8080", a tab and "server:80". With four fields the listening
    // address stays in front of the port. A lone port has no destination and so no tab.
    run("-L 8080:server:80 -L addr:8081:server:81 -R 9000:localhost:22 -D 1080 -L 7000 h");
    auto e = cfg.PortForwardings.entries();
    std::vector<std::string> got(e.begin(), e.end());
    std::vector<std::string> want = {"L8080\tserver:80", "Laddr:8081\tserver:81", "R9000\tlocalhost:22", "D1080",
                                     "L7000"};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(CommandLineTest, PortForwardingSpaceRunsOutAtTheExactBoundary)
{
    // 1000 bytes used; an argument of n characters needs n + 3 more bytes.
    cfg.PortForwardings.append(std::string(999, 'D'));
    // 999 characters and their terminating null. This precondition matters because the byte counts
    // below start from it.
    ASSERT_EQ(cfg.PortForwardings.used(), 1000u);
    // Filled as a copy, so that cfg still has its 24 free bytes for the failing case further down.
    SessionConfig fits = cfg;
    ASSERT_TRUE(cmdline_add_forwarding(fits, 'D', std::string(21, '1')));
    EXPECT_EQ(fits.PortForwardings.entries().back(), "D" + std::string(21, '1'));
    // The type letter and 21 digits take bytes 1000 to 1021. Byte 1022 ends the entry and byte
    // 1023 ends the list, which fills the 1024 bytes exactly.
    EXPECT_EQ(fits.PortForwardings.bytes[1022], '\0');
    EXPECT_EQ(fits.PortForwardings.bytes[1023], '\0');

    // One digit more needs 22 + 3 = 25 bytes where 24 are free, so the entry is refused as a
    // whole, not cut short, and the list keeps its single entry.
    std::string line = "-D " + std::string(22, '1');
    CommandLineOutcome out = run(line.c_str());
    EXPECT_TRUE(out.exit);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "out of space for port forwardings");
    EXPECT_EQ(cfg.PortForwardings.entries().size(), 1u);
}

TEST_F(CommandLineTest, SessionAndSharedForms)
{
    // The store's keys are escaped, so the session " name" has to be filled in as "%20name" to be
    // found.
    host.store.sessions["%20name"]["HostName"] = MemorySettingsStore::text("h.example");
    host.store.sessions["%20name"]["PortNumber"] = MemorySettingsStore::integer(1);
    // All the text after the @ is the session name, blanks included, but those at the end are
    // dropped. The leading blank belongs to the name.
    EXPECT_FALSE(run("@ name  \t").exit);
    EXPECT_EQ(host.loaded, std::vector<std::string>{" name"});
    EXPECT_TRUE(cfg.HostName == "h.example");
    EXPECT_EQ(host.dialogs, 0);

    // A session without a destination opens the dialog; cancelling ends.
    host.dialog_answer = false;
    // Nothing is stored under this name, so loading it also replaces the h.example left by the
    // first run and no destination remains.
    EXPECT_TRUE(run("@empty").exit);
    EXPECT_EQ(host.dialogs, 1);
    // Cancelling is a normal end with code 0, unlike the 1 of a bad command line.
    EXPECT_EQ(run("@empty").exit_code, 0);

    SessionConfig sent = config_defaults();
    sent.HostName = "dup.example";
    static const char cmd[] = "ls";
    // A non-null pointer is sent on purpose: an address from the sender means nothing to the
    // receiver, so the null checked below has to come from the receiving code.
    sent.remote_command_pointer = cmd;
    host.shared = sent;
    cfg = config_defaults();
    host.dialogs = 0;
    // The whole rest of the line is the handle, so "-ignored" is neither parsed nor reported as an
    // unknown option.
    EXPECT_FALSE(run("&0x1f4 -ignored").exit);
    EXPECT_EQ(host.shared_handle, "0x1f4 -ignored");
    EXPECT_TRUE(cfg.HostName == "dup.example");
    EXPECT_EQ(cfg.remote_command_pointer, nullptr);
    EXPECT_EQ(host.dialogs, 0);

    host.shared.reset();
    host.dialog_answer = true;
    // A handle that cannot be read is not an error: the dialog opens instead, and the program goes
    // on if the user accepts it.
    EXPECT_FALSE(run("&bad").exit);
    EXPECT_EQ(host.dialogs, 1);
}

TEST_F(CommandLineTest, CleanupAndFingerprints)
{
    // The cleanup option ends the program with code 0 whatever the answer; only a Yes leads to
    // run_cleanup.
    CommandLineOutcome out = run("-cleanup");
    EXPECT_TRUE(out.exit);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_FALSE(host.cleaned);  // answered No
    EXPECT_EQ(host.asked_caption, "Vireo Warning");
    EXPECT_EQ(host.asked_topic, "options.cleanup:using-cleanup");
    EXPECT_EQ(host.asked_text,
              "This procedure will remove ALL Registry entries\nassociated with Vireo, and will also remove\n"
              "the random seed file. (This only affects the\ncurrently logged-in user.)\n\n"
              "THIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\nAre you really sure you want to continue?");

    host.cleanup_answer = true;
    // The uninstall form asks its own question but ends in the same run_cleanup, and the host word
    // before it does not matter.
    out = run("host -cleanup-during-uninstall -frob");
    EXPECT_TRUE(out.exit);
    EXPECT_TRUE(host.cleaned);
    EXPECT_TRUE(host.errors.empty());  // nothing after it is looked at
    EXPECT_EQ(host.asked_caption, "Vireo Uninstallation");
    EXPECT_EQ(host.asked_text,
              "Remove saved sessions and random seed file?\n\nIf you hit Yes, ALL Registry entries associated\n"
              "with Vireo will be removed, as well as the\nrandom seed file. THIS PROCESS WILL\n"
              "DESTROY YOUR SAVED SESSIONS.\n(This only affects the currently logged-in user.)\n\n"
              "If you hit No, uninstallation will proceed, but\nsaved sessions etc will be left on the machine.");

    // Showing the fingerprints also ends the program, but with code 1 where cleanup gives 0.
    out = run("-pgpfp");
    EXPECT_TRUE(out.exit);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(host.pgp_caption, "PGP fingerprints");
    EXPECT_NE(host.pgp_text.find("not yet signed"), std::string::npos);
}

#if defined(VIREO_FREED_MEMORY_WATCH)
TEST_F(CommandLineTest, PasswordLeavesNoCopyInFreedMemory)
{
    // The second needle is the start of the password, because a buffer given up while the word is
    // still growing holds only its first characters.
    struct Case {
        const char* line;
        const char* password;
        const char* needle;
    };
    // clang-format off
    const Case cases[] = {
        // Short enough to sit inside a word as the words list grows; a
        // moved-from word may keep all but its first byte.
        {"-ssh -l u -P 22 -pw Zq8Wv3xy -v -C -A -X -t -N host", "Zq8Wv3xy", "q8Wv3xy"},
        // A word that grows past its first buffer as it is split.
        {"-ssh -pw \"Xk4-long pass phrase that grows\" -v -C host", "Xk4-long pass phrase that grows", "Xk4-long"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Reset before the watch starts, so that blocks freed while dropping the previous case's
        // values are not counted.
        cfg = config_defaults();
        state = CommandLineState();
        FreedMemoryWatch watch(c.needle);
        ASSERT_TRUE(watch.installed());
        ASSERT_FALSE(run(c.line).exit);
        // If no block had been freed, the zero checked next would prove nothing.
        EXPECT_GT(watch.blocks_freed(), 0u);
        EXPECT_EQ(watch.blocks_holding_needle(), 0u) << c.line;
        // The wiping must hit only the temporary copies; the password itself has to arrive
        // unchanged.
        EXPECT_EQ(state.password.view(), c.password);
    }
}
#endif

TEST(SecretText, WipesOnClearAndMove)
{
    SecretText s("hunter2");
    EXPECT_EQ(s.view(), "hunter2");
    // Moving must leave the source without a value, so that the secret has one owner at a time and
    // is not kept in two places.
    SecretText t = std::move(s);
    EXPECT_FALSE(s.has_value());
    EXPECT_STREQ(t.c_str(), "hunter2");
    t.clear();
    EXPECT_FALSE(t.has_value());
    // A cleared secret still gives a valid empty string, so callers need no null check.
    EXPECT_STREQ(t.c_str(), "");

    std::string plain = "password";
    plain.reserve(64);
    // The pointer is kept to look at the bytes after the wipe. This counts on the string keeping
    // its buffer when it is emptied; the loop below covers the 8 characters of "password".
    const char* storage = plain.data();
    secure_wipe(plain);
    EXPECT_TRUE(plain.empty());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(storage[i], '\0');
}

TEST(NormaliseHostName, Table)
{
    // The user name ends at the last @, so "a@b@host" gives the user "a@b". A single colon starts
    // a port, which is cut off, while several mean an IPv6 address that stays whole. Blanks are
    // removed everywhere, also inside the name.
    struct Case {
        const char* in;
        const char* host;
        const char* user;
    };
    // clang-format off
    const Case cases[] = {
        {"  \thost", "host", ""},
        {"me@host", "host", "me"},
        {"a@b@host", "host", "a@b"},
        {"host:22", "host", ""},
        {"fe80::1", "fe80::1", ""},
        {" ho st\t", "host", ""},
        {"me@ ho st :22", "host", "me"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SessionConfig cfg = config_defaults();
        cfg.HostName = c.in;
        normalise_host_name(cfg);
        EXPECT_TRUE(cfg.HostName == c.host) << c.in << " -> " << cfg.HostName.c_str();
        EXPECT_TRUE(cfg.UserName == c.user) << c.in;
    }
    SessionConfig cfg = config_defaults();
    cfg.UserName = "kept";
    // The host is still separated when the user part does not fit, and the user name already set
    // is left alone instead of being replaced by a shortened one.
    cfg.HostName = std::string(100, 'u') + "@host";
    normalise_host_name(cfg);
    EXPECT_TRUE(cfg.HostName == "host");
    EXPECT_TRUE(cfg.UserName == "kept");  // too long for a user name
}

TEST(CommandFile, PortableReaderReadsTheWholeFile)
{
    std::string path = ::testing::TempDir() + "vireo_cmd_test.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    // Longer than a small read buffer, so a reader that stops after one block would return too
    // little.
    std::string big(10000, 'x');
    std::fputs(big.c_str(), f);
    std::fclose(f);
    // FakeHost answers from its map, so this type calls the base class's reader by its full name
    // to reach real files.
    struct Portable : FakeHost {
        std::optional<std::string> read_command_file(const std::string& p) override
        {
            return CommandLineHost::read_command_file(p);
        }
    } h;
    std::optional<std::string> text = h.read_command_file(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, big);
    // Deleted first, so that the same path now tests a missing file.
    std::remove(path.c_str());
    EXPECT_FALSE(h.read_command_file(path));
    // A folder opens on some systems but cannot be read: no command.
    EXPECT_FALSE(h.read_command_file(::testing::TempDir()));
}

}  // namespace
