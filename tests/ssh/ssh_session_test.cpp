// The client against the scripted server: a whole login and session, the
// algorithm choices, the questions to the user, and how a session ends.
#include <algorithm>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "logging/session_log.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

using SshSession = SshHarness;

// The exit status is checked at two points because it passes through a hidden stage: the server
// reports 3 while the channel is still open, yet exit_code() stays at -1 until the channel close
// has been answered and the socket is gone.
TEST_F(SshSession, PasswordLoginRunsCommandAndReportsExitStatus)
{
    open_session();
    // Received data reaches the terminal; standard error too.
    SshPacketPtr data = channel_reply(SSH2_MSG_CHANNEL_DATA);
    data->put_string("hello\r\n");
    send(std::move(data));
    SshPacketPtr err = channel_reply(SSH2_MSG_CHANNEL_EXTENDED_DATA);
    // Extended data carries a type code before its string, and code 1 means standard error. The
    // two puts must stay in this order or the client would read the text's length as the code.
    err->put_uint32(1);
    err->put_string("oops\r\n");
    send(std::move(err));
    // One search across both pieces proves that they reached the terminal next to each other and
    // in the order sent, which two separate searches would not.
    EXPECT_NE(fe.output.find("hello\r\noops\r\n"), std::string::npos);

    // Keystrokes become channel data.
    ssh_backend.send(ssh.get(), "ls\r", 3);
    SshPacketPtr typed = client_message();
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->type, SSH2_MSG_CHANNEL_DATA);
    WireReader typed_r = typed->reader();
    EXPECT_EQ(typed_r.get_u32(), server_channel);
    EXPECT_EQ(typed_r.get_string(), "ls\r");

    SshPacketPtr status = channel_reply(SSH2_MSG_CHANNEL_REQUEST);
    status->put_string("exit-status");
    // The want-reply flag is false, so the client owes no answer here and the next message read
    // from it must be its channel close.
    status->put_bool(false);
    status->put_uint32(3);
    send(std::move(status));
    EXPECT_EQ(ssh_backend.exit_code(ssh.get()), -1);  // still connected
    // A close needs an answer from the other side: the client sends its own CLOSE, and with no
    // channel left it then drops the connection.
    send(channel_reply(SSH2_MSG_CHANNEL_CLOSE));
    SshPacketPtr close = client_message();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->type, SSH2_MSG_CHANNEL_CLOSE);
    // The last channel closed: a clean end with the command's status.
    EXPECT_FALSE(ssh->socket);
    EXPECT_EQ(ssh_backend.exit_code(ssh.get()), 3);
    EXPECT_TRUE(fe.connection_errors.empty());
    EXPECT_EQ(fe.host_key_questions, std::vector<std::string>{"testhost rsa2"});
    EXPECT_EQ(fe.prompt_texts, std::vector<std::string>{"alice@testhost's password: "});
}

// Each row offers a single algorithm of each kind, so the client has no alternative to fall back
// on and a broken one shows up as a failed login or as garbled data.
TEST_F(SshSession, EveryCipherAndMacTheServerMayChooseWorks)
{
    // clang-format off
    const ServerOffer offers[] = {
        {"diffie-hellman-group14-sha1", "ssh-rsa", "aes256-cbc", "hmac-sha1"},
        {"diffie-hellman-group14-sha256", "rsa-sha2-512", "3des-cbc", "hmac-md5"},
        {"diffie-hellman-group1-sha1", "rsa-sha2-256", "aes192-ctr", "hmac-sha1-96"},
    };
    // clang-format on
    for (const ServerOffer& o : offers) {
        SCOPED_TRACE(o.cipher + " " + o.mac);
        // The front end is shared by all three rounds, so old errors are cleared to keep the check
        // at the end of the round about this connection.
        fe.connection_errors.clear();
        new_connection();
        open_session(o);
        SshPacketPtr data = channel_reply(SSH2_MSG_CHANNEL_DATA);
        data->put_string("through " + o.cipher);
        send(std::move(data));
        // The text holds the cipher's name, so output left over from an earlier round cannot
        // satisfy this search.
        EXPECT_NE(fe.output.find("through " + o.cipher), std::string::npos);
        EXPECT_TRUE(fe.connection_errors.empty());
        ssh.reset();
    }
}

// SSH chains CBC from packet to packet, so the last block already on the wire is the IV for the
// next packet. An IGNORE sent first means that the IV of the packet that matters is not known
// beforehand. This test reads with client_packet() where it must see those IGNOREs, because
// client_message() passes over them.
TEST_F(SshSession, CbcOutputStartsEachBatchWithIgnoreAndPadsPasswords)
{
    ServerOffer o;
    o.cipher = "aes128-cbc";
    // A two-character password, far too short to reach the expected batch size by itself, so the
    // padding has to make up the difference.
    fe.prompt_answers = {"pw"};
    begin_kex(o);
    finish_kex(o);
    size_t before = wire.size();
    SshPacketPtr sr = client_packet();  // the service request follows an IGNORE
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->type, SSH2_MSG_IGNORE);
    sr = client_packet();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
    SshPacketPtr acc = packet(SSH2_MSG_SERVICE_ACCEPT);
    send(std::move(acc));
    client_message();  // "none"
    // Measured after the "none" request has gone out and before the refusal that brings on the
    // password prompt, so the growth of wire counts the password batch alone.
    before = wire.size();
    send_auth_failure("password");
    SshPacketPtr pw = client_message();
    ASSERT_TRUE(pw);
    EXPECT_EQ(pw->type, SSH2_MSG_USERAUTH_REQUEST);
    // The password batch (IGNORE, request, padding IGNORE) is at least
    // 256 bytes, whatever the password's length.
    EXPECT_GE(wire.size() - before, 256u);
    SshPacketPtr pad = client_packet();
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->type, SSH2_MSG_IGNORE);
    // Nothing may follow the padding, so the batch is exactly the leading IGNORE, the request and
    // the trailing IGNORE.
    EXPECT_EQ(client_packet(), nullptr);
}

// The counterpart of the CBC test. It must read with client_packet(), since client_message() would
// skip an unwanted IGNORE and the test would pass regardless.
TEST_F(SshSession, CounterModeSendsNoIgnoreBeforePackets)
{
    begin_kex();
    finish_kex();
    SshPacketPtr sr = client_packet();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
}

TEST_F(SshSession, CipherBelowWarningThresholdAsksAndRefusalEndsCleanly)
{
    // Default order: AES, Blowfish, triple DES, then the warning marker.
    ServerOffer o;
    // This cipher belongs to none of the three families ahead of the marker, so agreeing on it has
    // to raise the question.
    o.cipher = "arcfour128";
    fe.weak_algorithm_answer = 0;
    begin_kex(o);
    // The question comes up as soon as the two offers have been compared, before any key is
    // exchanged. One entry in the list shows that the refusal stopped the client from asking
    // anything further.
    EXPECT_EQ(fe.weak_algorithm_questions, std::vector<std::string>{"client-to-server cipher arcfour128"});
    EXPECT_FALSE(ssh->socket);
    EXPECT_TRUE(fe.connection_errors.empty());  // the user chose: no error box
    EXPECT_EQ(fe.events.back(), "Disconnected: User aborted at cipher warning");
    // No error box does not mean success: a caller that looks at the exit code must still see that
    // no session took place.
    EXPECT_EQ(ssh_backend.exit_code(ssh.get()), BACKEND_EXIT_ERROR);
}

// Triple DES is the last family before the warning marker, so this is the boundary case: one place
// further down and the client would ask.
TEST_F(SshSession, CipherAboveThresholdAsksNothing)
{
    ServerOffer o;
    o.cipher = "3des-ctr";
    begin_kex(o);
    finish_kex(o);
    EXPECT_TRUE(fe.weak_algorithm_questions.empty());
    EXPECT_TRUE(ssh->socket);
}

// Sends the reply alone instead of calling finish_kex(), because a client that refuses the key
// does not complete the exchange and there are no new keys to install.
TEST_F(SshSession, RefusedHostKeyEndsWithoutLogin)
{
    fe.host_key_answer = 0;
    begin_kex();
    send_kex_reply();
    EXPECT_FALSE(ssh->socket);
    EXPECT_TRUE(fe.connection_errors.empty());
    EXPECT_EQ(fe.events.back(), "Disconnected: User aborted at host key verification");
    // The host key is settled before any login prompt, so no password can be typed for a server
    // the user has turned down.
    EXPECT_TRUE(fe.prompt_texts.empty());
}

// The host-key question may be answered later; packets wait meanwhile.
int pending_host_key_answer = -1;
// The callback and its context are kept outside the class so that a test can give the answer long
// after confirm_host_key() has returned. Both must be passed back together.
AnswerCallback saved_callback = nullptr;
void* saved_context = nullptr;

// Returns -1, which tells the client that the answer is still to come, where 0 would refuse the
// key at once. The later call to the callback carries the real answer, 1 to accept or 0 to refuse.
class LateFrontEnd : public FakeFrontEnd {
public:
    int confirm_host_key(const char*, int, const char*, const char*, const char*, const char*, AnswerCallback cb,
                         void* ctx) override
    {
        saved_callback = cb;
        saved_context = ctx;
        return pending_host_key_answer;
    }
};

// The exchange is taken in two steps here, send_kex_reply() and later install_keys(), so that the
// user's answer can fall between them.
TEST_F(SshSession, LateHostKeyAnswerProcessesQueuedPacketsInOrder)
{
    LateFrontEnd late;
    late.prompt_answers = {"secret"};
    // Must be set before begin_kex(), so that the client puts its host-key question to this front
    // end and not to fe.
    client_fe = &late;
    begin_kex();
    send_kex_reply();  // the reply and the server's NEWKEYS
    ASSERT_TRUE(saved_callback);
    // While the question is open the connection is frozen: our NEWKEYS
    // waits and the server's waits unread.
    EXPECT_EQ(wire_frozen, 1);
    // Nothing may leave while the key is undecided; a NEWKEYS seen here would mean the client had
    // accepted the key by itself.
    EXPECT_EQ(client_packet(), nullptr);
    // Accepting the key does all the held-back work inside this call: the client sends its
    // NEWKEYS, lifts the freeze and takes the server's queued NEWKEYS.
    saved_callback(saved_context, 1);
    EXPECT_EQ(wire_frozen, 0);
    // Comes after the callback because the client changes to the new keys only then; its service
    // request is already encrypted with them and could not be read otherwise.
    install_keys();
    SshPacketPtr sr = client_message();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
    EXPECT_TRUE(late.connection_errors.empty());
    ssh.reset();  // before its front end goes
}

// A front end that answers through the callback before it returns -1.
class EagerFrontEnd : public FakeFrontEnd {
public:
    // The answer 1 arrives while the client is still inside its call, and the -1 comes after it. A
    // client that noted "waiting" on seeing the -1 would overwrite the answer and wait for a
    // second one that never comes.
    int confirm_host_key(const char*, int, const char*, const char*, const char*, const char*, AnswerCallback cb,
                         void* ctx) override
    {
        cb(ctx, 1);
        return -1;
    }
};

TEST_F(SshSession, AnswerGivenDuringTheQuestionIsNotLost)
{
    EagerFrontEnd eager;
    eager.prompt_answers = {"secret"};
    client_fe = &eager;
    begin_kex();
    finish_kex();
    SshPacketPtr sr = client_message();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
    // A count of zero shows that the -1 did not leave the connection frozen after the answer had
    // been taken.
    EXPECT_EQ(wire_frozen, 0);
    EXPECT_TRUE(eager.connection_errors.empty());
    // The local front end is destroyed when the body ends, but the client outlives the body, so it
    // has to be released first.
    ssh.reset();
}

TEST_F(SshSession, PacketWhileHostKeyQuestionOpenIsNotProcessedEarly)
{
    LateFrontEnd late;
    client_fe = &late;
    begin_kex();
    send_kex_reply();
    // Arrives behind the server's NEWKEYS while the question is open, so it has to join the queue
    // instead of being handled ahead of it.
    send(packet(SSH2_MSG_IGNORE));
    // Answering no: the queued packets are never processed.
    saved_callback(saved_context, 0);
    // A late refusal must end just like an immediate one: socket gone and the same event text as
    // in RefusedHostKeyEndsWithoutLogin.
    EXPECT_FALSE(ssh->socket);
    EXPECT_EQ(late.events.back(), "Disconnected: User aborted at host key verification");
    ssh.reset();
}

// The disconnect arrives in the middle of the key exchange, so the client must accept it at a
// point where it is expecting a key exchange reply.
TEST_F(SshSession, ServerDisconnectIsReportedWithItsReason)
{
    begin_kex();
    SshPacketPtr d = packet(SSH2_MSG_DISCONNECT);
    // The protocol's order is reason code, description, language tag. Code 11 must come out both
    // as a number and in words in the error text.
    d->put_uint32(11);
    d->put_string("bye now");
    d->put_string("en");
    send(std::move(d));
    expect_fatal("type 11 (by application):\n\"bye now\"");
}

TEST_F(SshSession, SocketClosedByServerBeforeEnd)
{
    begin_kex();
    // No message and error code 0 stand for an orderly close of the socket. It still counts as
    // fatal because the session had not finished.
    ssh->on_closing(nullptr, 0, 0);
    expect_fatal("Server unexpectedly closed network connection");
    EXPECT_EQ(ssh_backend.exit_code(ssh.get()), BACKEND_EXIT_ERROR);
    // Exactly one notice: closing must not tell the front end twice that the remote side has gone.
    EXPECT_EQ(fe.remote_exits, 1);
}

TEST_F(SshSession, NoAuthAsksForConnectionServiceDirectly)
{
    // Options are set before begin_kex() so that they are in force when the client decides which
    // service to ask for.
    cfg.SshNoAuth = 1;
    cfg.NoPTY = 1;
    begin_kex();
    finish_kex();
    SshPacketPtr sr = client_message();
    ASSERT_TRUE(sr);
    WireReader sr_r = sr->reader();
    // With a login the first service asked for would be ssh-userauth. Naming the connection
    // service instead skips the whole user authentication stage, so the next message is already a
    // channel open.
    EXPECT_EQ(sr_r.get_string(), "ssh-connection");
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->type, SSH2_MSG_CHANNEL_OPEN);
}

TEST_F(SshSession, KeyboardInteractiveAnswersPromptsAndZeroPromptRequests)
{
    fe.prompt_answers = {"4"};
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    client_message();  // none
    // The refusal of "none" lists the methods that may continue. Both are possible here, and the
    // client is expected to try keyboard-interactive before password.
    send_auth_failure("keyboard-interactive,password");
    SshPacketPtr req = client_message();
    ASSERT_TRUE(req);
    WireReader req_r = req->reader();
    // An authentication request starts with user name, service and method, so two strings are
    // skipped to reach the method.
    req_r.get_string();
    req_r.get_string();
    EXPECT_EQ(req_r.get_string(), "keyboard-interactive");
    SshPacketPtr info = packet(SSH2_MSG_USERAUTH_INFO_REQUEST);
    // The three empty strings are the name, the instruction and the language tag. After them come
    // the number of prompts and, for each, its text and an echo flag.
    info->put_string("");
    info->put_string("");
    info->put_string("");
    info->put_uint32(1);
    info->put_string("2+2? ");
    info->put_bool(true);
    send(std::move(info));
    SshPacketPtr resp = client_message();
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->type, SSH2_MSG_USERAUTH_INFO_RESPONSE);
    WireReader resp_r = resp->reader();
    // The response repeats the number of answers, which must equal the number of prompts asked.
    EXPECT_EQ(resp_r.get_u32(), 1u);
    EXPECT_EQ(resp_r.get_string(), "4");
    SshPacketPtr empty = packet(SSH2_MSG_USERAUTH_INFO_REQUEST);
    for (int i = 0; i < 3; ++i)
        empty->put_string("");
    // A request without prompts still has to be answered, with a count of 0; a client that stayed
    // silent would leave the server waiting and the login stuck.
    empty->put_uint32(0);
    send(std::move(empty));
    SshPacketPtr resp0 = client_message();
    ASSERT_TRUE(resp0);
    WireReader resp0_r = resp0->reader();
    EXPECT_EQ(resp0_r.get_u32(), 0u);
    send(packet(SSH2_MSG_USERAUTH_SUCCESS));
    EXPECT_TRUE(fe.connection_errors.empty());
    // A single entry shows that the empty request was answered without troubling the user.
    EXPECT_EQ(fe.prompt_texts, std::vector<std::string>{"2+2? "});
}

TEST_F(SshSession, PasswordChangeRequestAsksAgainWhenNewPasswordsDiffer)
{
    // The answers are used up in order: "old" is the login password, then "", "new1", "new2" is
    // the first attempt, which fails because the two new ones differ, and "", "new", "new" is the
    // second, which is sent.
    fe.prompt_answers = {"old", "", "new1", "new2", "", "new", "new"};
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    client_message();
    send_auth_failure("password");
    client_message();  // the password
    SshPacketPtr change = packet(SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ);
    change->put_string("Password expired");
    change->put_string("en");
    send(std::move(change));
    SshPacketPtr req = client_message();
    ASSERT_TRUE(req);
    WireReader req_r = req->reader();
    req_r.get_string();
    req_r.get_string();
    EXPECT_EQ(req_r.get_string(), "password");
    // The flag after the method is true when the request changes the password; the old and the new
    // password then follow, in that order.
    EXPECT_TRUE(req_r.get_bool());
    // A blank current password keeps the one typed first.
    EXPECT_EQ(req_r.get_string(), "old");
    EXPECT_EQ(req_r.get_string(), "new");
    EXPECT_NE(fe.output.find("Passwords do not match\r\n"), std::string::npos);
    EXPECT_NE(fe.output.find("Server requested password change\r\n"), std::string::npos);
}

TEST_F(SshSession, NoUsableMethodDisconnectsWithError)
{
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    client_message();
    // The client has no use for either of these methods with the settings of this test, so after
    // "none" it has nothing left to try.
    send_auth_failure("publickey,hostbased");
    SshPacketPtr d = client_message();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->type, SSH2_MSG_DISCONNECT);
    WireReader d_r = d->reader();
    // Reason 14 is the protocol's code for having no more authentication methods. The server is
    // told before the error is shown locally.
    EXPECT_EQ(d_r.get_u32(), 14u);
    expect_fatal("No supported authentication methods available");
}

TEST_F(SshSession, BannerIsShownBeforeTheAnswerItPreceded)
{
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    client_message();
    SshPacketPtr banner = packet(SSH2_MSG_USERAUTH_BANNER);
    banner->put_string("Welcome\r\n");
    banner->put_string("en");
    send(std::move(banner));
    // The client holds the banner back until the server's next authentication answer, so the text
    // shows up only after the success below has been sent.
    EXPECT_EQ(fe.output.find("Welcome"), std::string::npos);  // not yet
    send(packet(SSH2_MSG_USERAUTH_SUCCESS));
    EXPECT_NE(fe.output.find("Welcome\r\n"), std::string::npos);
}

TEST_F(SshSession, RekeyOnRequestKeepsSessionIdAndQueuesSessionData)
{
    open_session();
    // Copied before the exchange because the session id is the hash of the first key exchange and
    // must outlive later ones; taking the new hash instead would break anything bound to the id.
    std::vector<uint8_t> sid(ssh->kex.session_id, ssh->kex.session_id + ssh->kex.session_id_len);
    ssh_backend.special(ssh.get(), SPECIAL_REKEY);
    SshPacketPtr ck = client_message();
    ASSERT_TRUE(ck);
    ASSERT_EQ(ck->type, SSH2_MSG_KEXINIT);
    EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), "Initiating key re-exchange (at user request)"),
              fe.events.end());
    // Data typed during the exchange waits for the new keys.
    ssh_backend.send(ssh.get(), "x", 1);
    // The "x" typed above must not go out between the client's KEXINIT and its NEWKEYS, where the
    // protocol allows no session data.
    EXPECT_EQ(client_packet(), nullptr);
    // The exchange hash covers the KEXINIT payloads of both sides, so both are stored before
    // finish_kex() or the two ends would compute different hashes.
    client_kexinit = payload(*ck);
    SshPacketPtr sk = server_kexinit(ServerOffer());
    server_kexinit_payload = payload(*sk);
    send(std::move(sk));
    finish_kex();
    EXPECT_FALSE(ssh->kex.in_progress);
    EXPECT_EQ(std::vector<uint8_t>(ssh->kex.session_id, ssh->kex.session_id + ssh->kex.session_id_len), sid);
    SshPacketPtr data = client_message();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, SSH2_MSG_CHANNEL_DATA);
    WireReader data_r = data->reader();
    data_r.get_u32();
    EXPECT_EQ(data_r.get_string(), "x");
    // The session goes on under the new keys.
    SshPacketPtr more = channel_reply(SSH2_MSG_CHANNEL_DATA);
    more->put_string("after rekey");
    send(std::move(more));
    EXPECT_NE(fe.output.find("after rekey"), std::string::npos);
    EXPECT_TRUE(fe.connection_errors.empty());
}

// Here the server's KEXINIT comes first and the client has to answer with its own, unasked by the
// user. The payloads are stored in the opposite order to the test above, but both must still be in
// place before finish_kex().
TEST_F(SshSession, ServerInitiatedRekeyWhileSessionRuns)
{
    open_session();
    SshPacketPtr sk = server_kexinit(ServerOffer());
    server_kexinit_payload = payload(*sk);
    send(std::move(sk));
    SshPacketPtr ck = client_message();
    ASSERT_TRUE(ck);
    ASSERT_EQ(ck->type, SSH2_MSG_KEXINIT);
    client_kexinit = payload(*ck);
    finish_kex();
    SshPacketPtr more = channel_reply(SSH2_MSG_CHANNEL_DATA);
    more->put_string("still here");
    send(std::move(more));
    EXPECT_NE(fe.output.find("still here"), std::string::npos);
    EXPECT_TRUE(fe.connection_errors.empty());
}

TEST_F(SshSession, PacketLogBlanksThePasswordAndLeavesOutSessionData)
{
    // The password is blanked whatever the setting; session data is left
    // out when asked.
    for (int omit : {1, 0}) {
        SCOPED_TRACE(omit);
        new_connection();
        std::string path = ::testing::TempDir() + "vireo_ssh_packet_test.log";
        std::remove(path.c_str());
        cfg.LogType = LGTYP_PACKETS;
        cfg.LogFileName = filename_from_text(path);
        cfg.LogFileClash = LGXF_OVERWRITE;
        cfg.SSHLogOmitPasswords = omit;
        cfg.SSHLogOmitData = omit;
        std::unique_ptr<SessionLog> log = session_log_create(&fe, cfg);
        // Set before open_session() so that the login itself is logged; the password request is
        // what this test looks for.
        client_log = log.get();
        open_session();
        SshPacketPtr data = channel_reply(SSH2_MSG_CHANNEL_DATA);
        // Q is 0x51, and twenty in a row make the run of "51" in the hex dump easy to tell from
        // other packet contents.
        data->put_string("QQQQQQQQQQQQQQQQQQQQ");
        send(std::move(data));
        // The client goes first because it writes to the log, and the log is closed before the
        // file is read so that everything is on disk.
        ssh.reset();
        session_log_close(log.get());
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string dump = text.str();
        std::remove(path.c_str());
        EXPECT_NE(dump.find("Outgoing packet type 50 / 0x32 (SSH2_MSG_USERAUTH_REQUEST)"), std::string::npos);
        EXPECT_NE(dump.find("Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)"), std::string::npos);
        EXPECT_NE(dump.find("XX"), std::string::npos);
        // The user name is shown; "secret" would show as its hex bytes.
        EXPECT_NE(dump.find("61 6c 69 63 65"), std::string::npos);
        // These four bytes are "secr", the start of the password, and must be absent in both
        // rounds.
        EXPECT_EQ(dump.find("73 65 63 72"), std::string::npos);
        // One comparison serves both rounds: with omit 1 the data must be missing, with omit 0 it
        // must be there.
        EXPECT_EQ(dump.find("51 51 51 51") == std::string::npos, omit == 1);
    }
}

TEST_F(SshSession, UserNamePromptAndChangeUsernameAfterRefusedPassword)
{
    cfg.UserName = "";
    cfg.ChangeUsername = 1;
    // "bob" answers the name prompt and "pw1" the first password prompt; "carol" answers the
    // second name prompt. The test stops at the new "none" request, so "pw2" is not reached.
    fe.prompt_answers = {"bob", "pw1", "carol", "pw2"};
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    SshPacketPtr none = client_message();
    ASSERT_TRUE(none);
    WireReader none_r = none->reader();
    EXPECT_EQ(none_r.get_string(), "bob");
    // The same refusal is sent twice with different effects: after "none" it leads to the password
    // prompt, after a password it leads back to the name prompt because ChangeUsername is set.
    auto refuse = [&]() { send_auth_failure("password"); };
    refuse();
    SshPacketPtr pw = client_message();
    ASSERT_TRUE(pw);
    WireReader pw_r = pw->reader();
    EXPECT_EQ(pw_r.get_string(), "bob");
    refuse();
    // A new name and a fresh "none" request.
    SshPacketPtr none2 = client_message();
    ASSERT_TRUE(none2);
    WireReader none2_r = none2->reader();
    EXPECT_EQ(none2_r.get_string(), "carol");
    none2_r.get_string();
    EXPECT_EQ(none2_r.get_string(), "none");
    EXPECT_NE(fe.output.find("Access denied\r\n"), std::string::npos);
    EXPECT_EQ(fe.prompt_texts, (std::vector<std::string>{"login as: ", "bob@testhost's password: ", "login as: "}));
}

TEST_F(SshSession, CancelledPromptsEndTheSessionWithoutAnErrorBox)
{
    struct Case {
        const char* user;
        const char* event;
    };
    // clang-format off
    const Case cases[] = {
        {"", "Disconnected: No username provided"},
        {"alice", "Disconnected: Unable to authenticate"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        cfg.UserName = c.user;
        // With no answers left, the first prompt that appears counts as cancelled by the user.
        fe.prompt_answers.clear();
        fe.connection_errors.clear();
        new_connection();
        begin_kex();
        finish_kex();
        client_message();
        send(packet(SSH2_MSG_SERVICE_ACCEPT));
        // Without a configured name the prompt appears right after the service is accepted, and
        // the session has already ended here. With "alice" the client first sends "none", and it
        // takes a refusal to bring up the password prompt that is then cancelled.
        if (*c.user) {
            client_message();
            send_auth_failure("password");
        }
        EXPECT_FALSE(ssh->socket);
        EXPECT_TRUE(fe.connection_errors.empty());
        EXPECT_EQ(fe.events.back(), c.event);
        // The session never ran: this is not a successful exit.
        EXPECT_EQ(ssh_backend.exit_code(ssh.get()), BACKEND_EXIT_ERROR);
        ssh.reset();
    }
}

}  // namespace
