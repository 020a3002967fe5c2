// The SSH transport: the backend operations, the version exchange,
// received bytes to packets to handlers, sending with deferral and
// queueing, flow control, and the ways a connection ends.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "backends/line_discipline.h"
#include "backends/stream_common.h"
#include "crypto/random.h"
#include "ssh/channel.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/peer_text.h"
#include "utils/strings.h"

// Runs one SSH connection between its socket and the front end. Received bytes go through
// ssh_receive_data and process_step, first to the version scan, which settles on protocol 1 or 2,
// then to a packet reader, whose SSH-2 packets reach a handler table or the waiting routines.
// Outgoing SSH-2 packets are encoded at once, gathered into a deferred batch, queued during a key
// exchange or held for a login answer, and leave through ssh_write_raw. All of it shares one
// SshConnection, and since many calls can end the connection, callers look at its closed state
// again before they go on.
#define VIREO_VERSION_TEXT "Vireo-Local: " __DATE__ " " __TIME__

void ssh_write_raw(SshConnection* ssh, const uint8_t* data, size_t len)
{
    // A send after the connection has closed is dropped here, so callers need not check for a
    // socket first.
    if (!ssh->socket)
        return;
    ssh_raw_log_hook(ssh->session_log, 1, data, len);
    size_t buffered = ssh->socket->write(reinterpret_cast<const char*>(data), len);
    // write reports how much is still unsent. Past the limit every local source is stopped;
    // on_sent starts them again when the backlog has fallen below it.
    if (buffered > SSH_MAX_BACKLOG)
        ssh_throttle_everything(ssh, true, buffered);
}

namespace {

// Has to run before the packet is encoded, since encoding works on the packet's own buffer and
// leaves there the bytes for the wire. The blanks have served their purpose once the log has seen
// them.
void log_outgoing(SshConnection* ssh, SshPacket& pkt)
{
    ssh_packet_log_hook(ssh->session_log, 1, pkt.type, ssh2_message_name(pkt.type, ssh->transport.name_context),
                        pkt.body_ptr(), pkt.body_length(), pkt.blanks);
    pkt.blanks.clear();
}

void check_outgoing_rekey(SshConnection* ssh)
{
    // A limit of 0 turns the check off. While an exchange is running no other is asked for,
    // however much has been sent.
    if (!ssh->kex.in_progress && ssh->kex.max_data_size && ssh->kex.max_data_size < ssh->kex.outgoing_data_size)
        ssh2_request_rekey(ssh, "too much data sent");
}

// Version numbers "2.0" and "1.99" as (major, minor) pairs.
std::pair<long, long> parse_version(const std::string& v)
{
    // strtol stops at the first character that is not a digit, so "1.99" gives major 1. Text
    // without a leading number gives 0.
    long major = std::strtol(v.c_str(), nullptr, 10);
    size_t dot = v.find('.');
    // A number without a dot has minor 0: "2" is read as (2, 0).
    long minor = dot == std::string::npos ? 0 : std::strtol(v.c_str() + dot + 1, nullptr, 10);
    return {major, minor};
}

// Declared ahead because process_step hands packets to it before its definition.
void ssh2_protocol(SshConnection* ssh, SshPacket* pkt);

// Default handlers.
void handle_unimplemented(SshConnection* ssh, SshPacket* pkt)
{
    // The reply names the refused packet by its sequence number. It is sent without waiting in the
    // key exchange queue.
    SshPacketPtr reply = ssh2_new_packet(SSH2_MSG_UNIMPLEMENTED);
    reply->put_uint32(pkt->sequence);
    ssh2_send_now(ssh, std::move(reply));
}

// Needs a handler of its own although it does nothing: a null entry in the table would pass the
// message on to the routines.
void handle_ignore(SshConnection*, SshPacket*) {}

// The server did not implement a message of ours. That is allowed: it is
// noted and the connection goes on.
void handle_server_unimplemented(SshConnection* ssh, SshPacket* pkt)
{
    // The fields are read first and checked together afterwards; seq is used only once
    // ssh2_message_read has accepted the message. The handlers below follow the same order.
    WireReader r = pkt->reader();
    uint32_t seq = r.get_u32();
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    ssh->event("Server does not implement our packet %u", unsigned(seq));
}

// Later versions may add fields: bytes after the language are allowed.
void handle_debug(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    // The flag and the language are read only to step over them.
    r.get_bool();
    std::string_view msg = r.get_string();
    r.get_string();
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    ssh->event("Remote debug message: %s", peer_text_safe(msg).c_str());
}

// clang-format off
const char* const disconnect_reasons[] = {
    "host not allowed to connect", "protocol error", "key exchange failed", "host authentication failed",
    "MAC error", "compression error", "service not available", "protocol version not supported",
    "host key not verifiable", "connection lost", "by application", "too many connections",
    "auth cancelled by user", "no more auth methods available", "illegal user name"};

// The language tag is not used, so a server that leaves it out is still
// heard.
void handle_disconnect(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t code = r.get_u32();
    std::string text = peer_text_safe(r.get_string());
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    // The table starts at code 1: code 2 is entry 1, "protocol error". Code 0 and codes above 15
    // have no name.
    const char* name = code >= 1 && code <= 15 ? disconnect_reasons[code - 1] : nullptr;
    if (name)
        ssh->event("Received disconnect message (%s)", name);
    else
        ssh->event("Received disconnect message (unknown type %d)", int(code));
    ssh->event("Disconnection message text: %s", text.c_str());
    // Closes the connection and reports it, so nothing may be sent after this.
    ssh_fatal(ssh, "Server sent disconnect message\ntype %d (%s):\n\"%s\"", int(code), name ? name : "unknown",
              text.c_str());
}
// clang-format on

// RFC 8308: the server lists the signature algorithms it accepts for
// user keys; kept for public-key authentication. Every announced pair
// must be there.
void handle_ext_info(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t n = r.get_u32();
    std::string_view sig_algs;
    bool have_sig_algs = false;
    // The count comes from the server. Stopping when the reader fails keeps a huge count on a
    // short message from running the loop on.
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        std::string_view name = r.get_string();
        std::string_view value = r.get_string();
        // If the name comes twice, the later value counts.
        if (name == "server-sig-algs") {
            sig_algs = value;
            have_sig_algs = true;
        }
    }
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    if (have_sig_algs) {
        // A copy, because sig_algs points into the packet, which goes back to the reader after the
        // handler. It is stored only now that the whole message has been accepted.
        ssh->auth.server_sig_algs = std::string(sig_algs);
        ssh->event("Server accepts user-key signatures: %s", ssh->auth.server_sig_algs.c_str());
    }
}

// Fills the table in three passes, each overriding the one before: everything unimplemented, then
// null for the types that ssh2_protocol passes to the routines, then the handlers with fixed work.
// The order matters, since the first pass covers all 256 entries.
void setup_ssh2_dispatch(SshConnection* ssh)
{
    for (int i = 0; i < 256; ++i)
        ssh->transport.dispatch[i] = handle_unimplemented;
    // Types the routines take themselves.
    static const int routine_types[] = {5, 6, 20, 21, 30, 31, 32, 33, 34, 50, 51, 52, 53, 60, 61, 80, 81, 82};
    for (int t : routine_types)
        ssh->transport.dispatch[t] = nullptr;
    // The channel messages, from CHANNEL_OPEN (90) to CHANNEL_FAILURE (100).
    for (int t = 90; t <= 100; ++t)
        ssh->transport.dispatch[t] = nullptr;
    ssh->transport.dispatch[SSH2_MSG_DISCONNECT] = handle_disconnect;
    ssh->transport.dispatch[SSH2_MSG_IGNORE] = handle_ignore;
    ssh->transport.dispatch[SSH2_MSG_UNIMPLEMENTED] = handle_server_unimplemented;
    ssh->transport.dispatch[SSH2_MSG_DEBUG] = handle_debug;
    ssh->transport.dispatch[SSH2_MSG_EXT_INFO] = handle_ext_info;
}

// Feeds one byte of the version exchange. Returns true when it finished.
bool version_byte(SshConnection* ssh, uint8_t c)
{
    static const char prefix[] = "SSH-";
    switch (ssh->transport.version_state) {
    case VersionScan::line_start:
    case VersionScan::matched_s:
    case VersionScan::matched_ss:
    case VersionScan::matched_ssh: {
        // The state doubles as the number of prefix characters matched, so the first values of
        // VersionScan must stay in order with in_line as the fifth. An "S" at line_start is
        // compared with prefix[0] and moves on to matched_s.
        int matched = int(ssh->transport.version_state);
        if (c == uint8_t(prefix[matched])) {
            ssh->transport.version_state = VersionScan(matched + 1);
            if (ssh->transport.version_state == VersionScan::in_line)
                ssh->transport.version_line = "SSH-";
        } else {
            // A line that does not begin with "SSH-" is passed over up to its newline; a server
            // may send such lines before its version. A mismatch that is itself a newline starts
            // the next line at once.
            ssh->transport.version_state = c == '\n' ? VersionScan::line_start : VersionScan::skipping;
        }
        return false;
    }
    case VersionScan::skipping:
        if (c == '\n')
            ssh->transport.version_state = VersionScan::line_start;
        return false;
    case VersionScan::in_line:
    case VersionScan::done:
        break;
    }
    // The four prefix characters were put in when the match completed, so only the rest of the
    // line is added here, newline included.
    ssh->transport.version_line.push_back(char(c));
    // Without a limit, a server that never ends the line could make it grow without end.
    if (ssh->transport.version_line.size() > SSH_MAX_VERSION_LINE) {
        ssh_fatal(ssh, "Server's version line is longer than %d bytes", int(SSH_MAX_VERSION_LINE));
        return true;
    }
    if (c != '\n')
        return false;

    // SSH-2 numbers packets from 0, beginning with the first one after the version lines.
    ssh->transport.reader.sequence = 0;
    ssh->connection.agent_forwarding_enabled = false;
    std::string line = ssh->transport.version_line;
    // Cuts "\r\n" as well as a bare "\n". The version text kept for the key exchange has no line
    // ending.
    size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos)
        line.resize(cut);
    ssh->event("Server version: %s", peer_text_safe(line).c_str());

    // The software version follows the second "-".
    size_t dash = line.find('-', 4);
    // The search began at 4 to pass over the dash of "SSH-". "SSH-2.0-Foo_1" has its second dash
    // at 7, which gives "Foo_1"; without a second dash the software text is empty.
    std::string software = dash == std::string::npos ? std::string() : line.substr(dash + 1);
    std::vector<std::string> quirk_lines;
    ssh->server_quirks = ssh_detect_quirks(ssh->config, software.c_str(), &quirk_lines);
    for (const std::string& q : quirk_lines)
        ssh->event("%s", q.c_str());

    VersionChoice v = ssh_choose_version(line, ssh->config.SshProt);
    // With no version in common the connection ends before our own line is sent.
    if (v.error) {
        ssh_fatal(ssh, "%s", v.error);
        return true;
    }
    ssh->version = v.version;
    std::string ours = v.our_line.substr(0, v.our_line.find_first_of("\r\n"));
    // The table is filled before the scan is marked done, because the next bytes are already
    // packets and will be looked up in it.
    if (v.version == 2) {
        ssh->client_version_text = ours;
        ssh->server_version_text = line;
        setup_ssh2_dispatch(ssh);
    }
    ssh->event("We claim version: %s", ours.c_str());
    ssh_write_raw(ssh, reinterpret_cast<const uint8_t*>(v.our_line.data()), v.our_line.size());
    // From here on process_step gives the bytes to a packet reader. It fed the scan one byte at a
    // time, so none of the first packet was swallowed.
    ssh->transport.version_state = VersionScan::done;
    ssh->event("Using SSH protocol version %d", ssh->version);
    ssh->fe->rebuild_special_menu();
    ssh->state = ConnState::setting_up;
    ssh->keepalive = keepalive_new(ssh->config, &ssh_backend, ssh);
    // SSH-1 goes its own way from here; the key exchange routine below is for SSH-2 only.
    if (v.version == 1) {
        ssh1_start(ssh);
        return true;
    }
    // Our KEXINIT goes out without waiting for the server's.
    ssh->kex.routine.start(ssh2_kex_routine(ssh));
    return true;
}

}  // namespace

const char ssh_software_version[] = VIREO_VERSION_TEXT;

// Weighs the server's version against the user's choice: 0 insists on SSH-1 and 3 on SSH-2, while
// 2 prefers SSH-2 and the remaining values prefer SSH-1, each falling back on the other. Either
// error is set with version and our_line left unfilled, so callers look at it first.
VersionChoice ssh_choose_version(const std::string& line, int ssh_prot)
{
    VersionChoice out;
    std::string number;
    // The number starts after "SSH-" and runs to the next dash, cut at 9 characters.
    for (size_t i = 4; i < line.size() && line[i] != '-' && number.size() < 9; ++i)
        number.push_back(line[i]);
    auto v = parse_version(number);
    // Pairs compare by major, then minor. "1.5" offers only SSH-1, "2.0" only SSH-2, and "1.99"
    // both, being below (2, 0) and not below (1, 99).
    bool offers_ssh1 = v < std::pair<long, long>(2, 0);
    bool offers_ssh2 = v >= std::pair<long, long>(1, 99);
    if (ssh_prot == 0 && !offers_ssh1) {
        out.error = "SSH protocol version 1 required by user but not provided by server";
        return out;
    }
    if (ssh_prot == 3 && !offers_ssh2) {
        out.error = "SSH protocol version 2 required by user but not provided by server";
        return out;
    }
    std::string software = ssh_software_version;
    // A dash separates the fields of the version line and a space starts a comment in it, so
    // neither may stand in the software name: "Vireo-Local: " becomes "Vireo_Local:_".
    for (char& c : software)
        if (c == '-' || c == ' ')
            c = '_';
    if (offers_ssh2 && (ssh_prot == 2 || ssh_prot == 3 || !offers_ssh1)) {
        out.version = 2;
        out.our_line = "SSH-2.0-" + software + "\r\n";
    } else {
        out.version = 1;
        // A server above 1.5, such as 1.99, is answered with 1.5; an older one, such as 1.3, gets
        // its own number back.
        std::string ours = v > std::pair<long, long>(1, 5) ? std::string("1.5") : number;
        out.our_line = "SSH-" + ours + "-" + software + "\n";
    }
    return out;
}

SshConnection::SshConnection(FrontEndServices* f, const SessionConfig& c) : fe(f), config(c)
{
    // The configured size stands until the front end reports one through ssh_resize.
    terminal_columns = c.TermWidth;
    terminal_rows = c.TermHeight;
    kex.max_data_size = parse_size(c.RekeyBytes.c_str());
    byte_queue_init(&auth.banner);
    agent = std::make_unique<AgentClient>(agent_platform_transport());
}

SshConnection::~SshConnection()
{
    // Routine frames first: they point into this object.
    kex.routine.reset();
    auth.routine.reset();
    // Done while the rest of the object is still whole, since closing reaches the channels and the
    // forwardings.
    if (socket)
        ssh_close_connection(this, true);
    // Repeated here for a connection that has no socket and so skipped the close above.
    forget_timer_context(this);
    ssh2_free_channels(this);
    if (keepalive)
        keepalive_free(std::move(keepalive));
    byte_queue_clear(&auth.banner);
    // Keeps opens and closes of the pool in pairs: ssh_open opens it only after the connection
    // attempt was accepted.
    if (random_opened)
        random_pool_close();
}

void SshConnection::event(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    fe->log_event(s.c_str());
}

void SshConnection::terminal_note(std::string_view text) { fe->backend_output(1, text.data(), text.size()); }

void SshConnection::on_log(int type, const NetAddress* address, int port, const char* error, int)
{
    stream_backend_log(fe, type, address, port, error);
}

namespace {
// What on_closing and ssh_end_connection share once the text is known.
void finish_close(SshConnection* ssh, const std::string& text, bool notify_due)
{
    // A negative code means the server sent no exit status. A clean, expected end then counts as
    // success.
    if (ssh->closing_expected && ssh->exit_was_clean && ssh->exit_code < 0)
        ssh->exit_code = 0;
    if (notify_due)
        ssh->fe->remote_exit_notice();
    ssh->fe->log_event(text.c_str());
    // A clean, expected end is only logged; any other is also reported as a fatal error.
    if (!(ssh->closing_expected && ssh->exit_was_clean))
        fatal_connection_error("%s", text.c_str());
}
}  // namespace

int SshConnection::on_closing(const char* error, int, int)
{
    std::string text = error              ? error
                       : closing_expected ? "Server closed network connection"
                                          : "Server unexpectedly closed network connection";
    // Has to be noted before the close, which drops the socket. finish_close gives the notice in
    // its turn, so the close itself is told not to.
    bool due = socket != nullptr;
    ssh_close_connection(this, false);
    finish_close(this, text, due);
    return 0;
}

int SshConnection::on_receive(int, const char* data, size_t len)
{
    ssh_receive_data(this, data, len);
    // The data just handled may have ended the connection, through a bad packet or a disconnect
    // message. The result is then 0, otherwise 1.
    if (state == ConnState::closed) {
        ssh_close_connection(this, true);
        return 0;
    }
    return 1;
}

void SshConnection::on_sent(size_t buffered)
{
    // Stopping needs a backlog above the limit and starting one below it; at exactly the limit
    // nothing changes.
    if (buffered < SSH_MAX_BACKLOG)
        ssh_throttle_everything(this, false, buffered);
}

bool ssh_closed(const SshConnection* ssh) { return ssh->state == ConnState::closed; }

// May be called more than once: the exit notice is tied to the socket, which only the first call
// finds. The object itself lives on until ssh_close.
void ssh_close_connection(SshConnection* ssh, bool notify)
{
    // Set first, so that whatever is called from here already sees a closed connection.
    ssh->state = ConnState::closed;
    forget_timer_context(ssh);
    if (ssh->socket) {
        ssh->socket.reset();
        if (notify)
            ssh->fe->remote_exit_notice();
    }
    ssh->connection.main_channel = nullptr;
    // Output still queued on the channels can no longer be sent and is dropped.
    for (auto& c : ssh->connection.channels)
        byte_queue_clear(&c->output_queue);
    ssh2_close_channel_ends(ssh);
    forwarding_close_all(ssh);
}

void ssh_fatal(SshConnection* ssh, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The text is made before the close, while arguments that point into the connection's data are
    // still valid.
    std::string text = vformat(fmt, ap);
    va_end(ap);
    // Read before the close changes it. A second failure, met while the first unwinds, is not
    // reported again.
    bool was_open = ssh->state != ConnState::closed;
    ssh_close_connection(ssh, false);
    if (!was_open)
        return;  // one fatal report per connection
    ssh->fe->log_event(text.c_str());
    fatal_connection_error("%s", text.c_str());
}

// Unlike ssh_fatal, this also tells the server why before closing. The end is marked as not clean,
// so the user gets an error report as well.
void ssh_protocol_error(SshConnection* ssh, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    ssh_end_connection(ssh, nullptr, text.c_str(), SSH2_DISCONNECT_PROTOCOL_ERROR, false);
}

// The closing check of a message's reading: true if the fields were all there and, unless trailing
// bytes are allowed, nothing is left over. On false the connection has already been ended, so the
// caller just returns.
bool ssh2_message_read(SshConnection* ssh, const SshPacket& pkt, const WireReader& r, Trailing trailing,
                       const char* text)
{
    if (trailing == Trailing::allowed ? r.ok() : r.finished())
        return true;
    if (text) {
        ssh_protocol_error(ssh, "%s", text);
        return false;
    }
    const char* name = ssh2_message_name(pkt.type, ssh->transport.name_context);
    // A type without a name is reported by its number instead.
    if (std::strcmp(name, "unknown") == 0)
        ssh_protocol_error(ssh, "Malformed message of type %d from server", pkt.type);
    else
        ssh_protocol_error(ssh, "Malformed %s from server", name);
    return false;
}

void ssh_end_connection(SshConnection* ssh, const char* local_text, const char* wire_text, int reason, bool clean)
{
    // The first reason stands; later ones neither send nor report anything.
    if (ssh->state == ConnState::closed)
        return;
    // The user sees local_text if there is one, otherwise the text meant for the server.
    std::string shown = local_text  ? std::string("Disconnected: ") + local_text
                        : wire_text ? std::string("Disconnected: ") + wire_text
                                    : std::string("Disconnected");
    // Before a version is agreed ssh->version is 0, and nothing is sent.
    if (wire_text && ssh->version == 1) {
        SshPacketPtr pkt = ssh1_new_packet(SSH1_MSG_DISCONNECT);
        pkt->put_string(wire_text);
        ssh1_send_packet(ssh, std::move(pkt));
    } else if (wire_text && ssh->version == 2) {
        SshPacketPtr pkt = ssh2_new_packet(SSH2_MSG_DISCONNECT);
        pkt->put_uint32(uint32_t(reason));
        pkt->put_string(wire_text);
        pkt->put_string("en");
        // Sent past the key exchange queue, which would be lost in the close below. The hold for a
        // login answer lets a DISCONNECT through too.
        ssh2_send_now(ssh, std::move(pkt));
    }
    // Both flags are set before finish_close, which decides by them between a log line and an
    // error.
    ssh->closing_expected = true;
    ssh->exit_was_clean = clean;
    bool due = ssh->socket != nullptr;
    ssh_close_connection(ssh, false);
    finish_close(ssh, shown, due);
}

void ssh_pause_reading(SshConnection* ssh, bool on)
{
    // The flag also stops bytes already received, because may_process looks at it. Clearing it
    // does not run them: ssh_process_queued_input has to be called for that.
    ssh->transport.frozen = on;
    if (ssh->socket)
        ssh->socket->pause_reading(on ? 1 : 0);
}

void ssh_throttle_everything(SshConnection* ssh, bool on, size_t size)
{
    // Only a change counts, so further writes above the limit leave the size recorded at the
    // switch as it was.
    if (ssh->connection.all_throttled == on)
        return;
    ssh->connection.all_throttled = on;
    // ssh_send_buffer_size adds this to what it reports for as long as the throttle is on.
    ssh->connection.overall_buffer_size = size;
    // Local sources stop by themselves while this is on (they look at
    // all_throttled after each write); they are woken when it goes off.
    if (on)
        return;
    // Goes by index and reads the size on each round, because a woken source may send and bring
    // about changes to the list.
    for (size_t i = 0; i < ssh->connection.channels.size(); ++i) {
        SshChannel* c = ssh->connection.channels[i].get();
        // A channel whose own queue still holds data is left alone: it is waiting for more than
        // the socket.
        if (c->end && c->end->channel && !c->half_open && !c->closing && byte_queue_size(&c->output_queue) == 0)
            c->end->unthrottle();
    }
}

namespace {
// While delayed compression waits, the server turns it on as soon as it
// grants access: anything we sent after the request that succeeded would
// be read as compressed. So from a login request until its answer,
// packets other than the key exchange's wait.
bool hold_for_login_answer(SshConnection* ssh, SshPacketPtr& pkt)
{
    TransportLayer& t = ssh->transport;
    // Nothing is held if no delayed compression was agreed, or once login has succeeded and it is
    // running.
    if (!t.out_comp_waiting || t.authenticated)
        return false;
    // Types 20 to 49 belong to the key exchange and go through, as does DISCONNECT. An IGNORE (2)
    // or a second login request (50) has to wait.
    if (t.login_answer_pending && pkt->type != SSH2_MSG_DISCONNECT &&
        (pkt->type < SSH2_MSG_KEXINIT || pkt->type > 49)) {
        // The packet has been taken over here, so on true the caller must not touch it again.
        t.held.push_back(std::move(pkt));
        return true;
    }
    // The request itself goes out; the hold starts with the packet after it. process_step clears
    // the flag when the answer comes.
    if (pkt->type == SSH2_MSG_USERAUTH_REQUEST || pkt->type == SSH2_MSG_USERAUTH_INFO_RESPONSE)
        t.login_answer_pending = true;
    return false;
}
}  // namespace

void ssh2_send_now(SshConnection* ssh, SshPacketPtr pkt)
{
    // Without a socket the packet is dropped. Unlike ssh2_send_packet, this does not look at the
    // key exchange queue, which lets the exchange's own messages out while others wait.
    if (!ssh->socket || hold_for_login_answer(ssh, pkt))
        return;
    // CBC packets take the deferred way, even singly, so that each batch gets its leading IGNORE.
    if (ssh->transport.writer.cipher && ssh->transport.writer.cipher->is_cbc) {
        ssh2_defer_packet(ssh, std::move(pkt), false);
        ssh2_flush_deferred(ssh);
        return;
    }
    log_outgoing(ssh, *pkt);
    size_t n = ssh->transport.writer.encode(*pkt);
    ssh_write_raw(ssh, pkt->data.data(), n);
    // encrypted_length is read only after encode has run. The rekey check comes last, so a KEXINIT
    // it sets off follows this packet.
    ssh->kex.outgoing_data_size += pkt->encrypted_length;
    check_outgoing_rekey(ssh);
}

namespace {
// Keeps packets unencoded, because they must go out under the keys that the running exchange
// produces.
void queue_during_kex(SshConnection* ssh, SshPacketPtr pkt)
{
    TransportLayer& t = ssh->transport;
    t.queue_bytes += pkt->data.size();
    t.queue.push_back(std::move(pkt));
    // An exchange that never finishes would otherwise let the queue grow without end.
    if (t.queue.size() > SSH_KEX_QUEUE_MAX_PACKETS || t.queue_bytes > SSH_KEX_QUEUE_MAX_BYTES)
        ssh_fatal(ssh,
                  "Too much outgoing data held back while waiting for the key exchange to finish "
                  "(%zu packets, %zu bytes)",
                  t.queue.size(), t.queue_bytes);
}
}  // namespace

// The usual way out for session and login traffic: straight to the socket, or into the queue while
// queueing is on.
void ssh2_send_packet(SshConnection* ssh, SshPacketPtr pkt)
{
    if (ssh->transport.queueing)
        queue_during_kex(ssh, std::move(pkt));
    else
        ssh2_send_now(ssh, std::move(pkt));
}

// Encodes a packet into the batch that ssh2_flush_deferred writes out. The cipher state and
// sequence numbers move on here, so the batch must reach the socket before anything encoded later.
void ssh2_defer_packet(SshConnection* ssh, SshPacketPtr pkt, bool no_ignore)
{
    // A CBC stream starts each batch with an IGNORE, so the first block of
    // real data does not follow a chaining value an observer knows.
    if (ssh->transport.writer.cipher && ssh->transport.writer.cipher->is_cbc && ssh->transport.deferred.empty() &&
        !no_ignore) {
        // The batch is still empty when the IGNORE is added, so no_ignore has to be true or the
        // call would repeat itself endlessly.
        SshPacketPtr ign = ssh2_new_packet(SSH2_MSG_IGNORE);
        ssh2_defer_packet(ssh, std::move(ign), true);
    }
    log_outgoing(ssh, *pkt);
    size_t n = ssh->transport.writer.encode(*pkt);
    ssh->transport.deferred.insert(ssh->transport.deferred.end(), pkt->data.data(), pkt->data.data() + n);
    // Kept apart until the flush, which adds the whole batch to the rekey count at once.
    ssh->transport.deferred_bytes += pkt->encrypted_length;
}

void ssh2_flush_deferred(SshConnection* ssh)
{
    // An empty batch writes nothing, so a flush without deferred packets does no harm.
    if (!ssh->transport.deferred.empty())
        ssh_write_raw(ssh, ssh->transport.deferred.data(), ssh->transport.deferred.size());
    ssh->transport.deferred.clear();
    ssh->kex.outgoing_data_size += ssh->transport.deferred_bytes;
    ssh->transport.deferred_bytes = 0;
    check_outgoing_rekey(ssh);
}

void ssh2_send_with_padding(SshConnection* ssh, SshPacketPtr pkt)
{
    // Stored rather than compressed: how well a secret compresses would
    // tell something of it.
    pkt->stored = true;
    if (ssh->transport.queueing) {
        queue_during_kex(ssh, std::move(pkt));
        return;
    }
    // The deferred way below bypasses ssh2_send_now, so its two checks are made here as well.
    if (!ssh->socket || hold_for_login_answer(ssh, pkt))
        return;
    // Nothing may follow a login request while delayed compression
    // waits (see above): the packet pads itself.
    if (ssh->transport.login_answer_pending)
        pkt->force_padding = 256;
    ssh2_defer_packet(ssh, std::move(pkt), false);
    // Pad the batch so its length says nothing of the secret's length.
    if (ssh->transport.writer.cipher && !ssh->transport.login_answer_pending) {
        size_t block = ssh->transport.writer.cipher->block_size;
        // With 100 bytes in the batch and a block of 16, 156 are missing, rounded up to 160. A
        // batch of 256 bytes or more gets no padding.
        if (ssh->transport.deferred.size() < 256) {
            size_t k = 256 - ssh->transport.deferred.size();
            k = (k + block - 1) / block * block;
            std::vector<uint8_t> junk(k);
            // Random bytes hardly compress, so the IGNORE keeps its size even with compression on.
            random_pool_fill(junk.data(), k);
            SshPacketPtr ign = ssh2_new_packet(SSH2_MSG_IGNORE);
            ign->put_string(junk.data(), k);
            // Joins the batch already begun, which needs no further IGNORE in front.
            ssh2_defer_packet(ssh, std::move(ign), true);
        }
    }
    ssh2_flush_deferred(ssh);
}

// Sets one direction's compression from what was agreed. A delayed algorithm is only noted while
// login is open; process_step calls again with it once login has succeeded. What was in force
// before is replaced either way, so a delayed algorithm leaves none running until then.
void ssh2_set_compression(SshConnection* ssh, bool outgoing, const CompressorAlg* alg)
{
    TransportLayer& t = ssh->transport;
    const char* direction = outgoing ? "client->server" : "server->client";
    const CompressorAlg** waiting = outgoing ? &t.out_comp_waiting : &t.in_comp_waiting;
    *waiting = nullptr;
    std::unique_ptr<CompressorContext> fresh;
    if (alg->delayed && !t.authenticated) {
        *waiting = alg;
        ssh->event("Agreed %s %s compression, to start after authentication", direction, alg->name);
    } else {
        fresh = outgoing ? alg->compressor_create() : alg->decompress_init();
    }
    // A create function that returns no context means no compression, and the algorithm pointer is
    // then null too, so the pair always agrees.
    const CompressorAlg* in_force = fresh ? alg : nullptr;
    // The writer and the reader hold plain pointers, while the contexts are owned by the
    // transport. The new pointer is put in place before the assignment frees the old context.
    if (outgoing) {
        t.writer.compressor = in_force;
        t.writer.compressor_ctx = fresh.get();
        t.out_comp_ctx = std::move(fresh);
    } else {
        t.reader.compressor = in_force;
        t.reader.compressor_ctx = fresh.get();
        t.in_comp_ctx = std::move(fresh);
    }
    // An algorithm without a display name starts without a log line.
    if (in_force && alg->display_name)
        ssh->event(outgoing ? "Initialised %s compression" : "Initialised %s decompression", alg->display_name);
}

// Sends what waited for the key exchange, in its old order, as one batch with a single write. The
// queueing flag is not changed here.
void ssh2_release_queue(SshConnection* ssh)
{
    // The list is moved out and the count set to 0 first, so packets queued as a result of this
    // sending start a fresh queue.
    std::vector<SshPacketPtr> q = std::move(ssh->transport.queue);
    ssh->transport.queue.clear();
    ssh->transport.queue_bytes = 0;
    for (auto& p : q)
        ssh2_defer_packet(ssh, std::move(p), false);
    ssh2_flush_deferred(ssh);
}

namespace {
// Takes the received bytes through the version scan or the packet reader
// as far as one packet, which is handed on; returns the bytes used.
size_t process_step(SshConnection* ssh, const uint8_t* data, size_t len)
{
    // One byte per step, so the bytes after the newline are left for the packet reader. The
    // callers never pass an empty range, which data[0] relies on.
    if (ssh->transport.version_state != VersionScan::done) {
        version_byte(ssh, data[0]);
        return 1;
    }
    SshPacketPtr pkt;
    const char* error = nullptr;
    const bool ssh1 = ssh->version == 1;
    size_t used = ssh1 ? ssh->ssh1.reader.feed(data, len, &pkt, &error)
                       : ssh->transport.reader.feed(data, len, &pkt, &error);
    // Checked before the packet: on an error the connection ends and nothing is handed on.
    if (error) {
        ssh_fatal(ssh, "%s", error);
        return used;
    }
    // The reader has kept the bytes of an unfinished packet; they still count as used.
    if (!pkt)
        return used;
    // Delayed compression starts in both directions with the packet after
    // this one, before anything is sent in answer to it.
    TransportLayer& t = ssh->transport;
    // initial_phase_done is set only in SSH-2 and after the first key exchange, so an SSH-1 packet
    // of the same number, or a success sent too early, does not count. It takes effect once.
    if (pkt->type == SSH2_MSG_USERAUTH_SUCCESS && t.initial_phase_done && !t.authenticated) {
        // Set before the calls below, which would otherwise only note the delayed algorithm again.
        t.authenticated = true;
        if (t.out_comp_waiting)
            ssh2_set_compression(ssh, true, t.out_comp_waiting);
        if (t.in_comp_waiting)
            ssh2_set_compression(ssh, false, t.in_comp_waiting);
    }
    // The login's answer: what waited for it goes now, ahead of anything
    // its handler sends.
    if (t.login_answer_pending && pkt->type > SSH2_MSG_USERAUTH_REQUEST && pkt->type < 80 &&
        pkt->type != SSH2_MSG_USERAUTH_BANNER) {
        // Cleared before the held packets are sent, or they would be held once more. FAILURE (51),
        // SUCCESS (52) and the method replies from 60 count as answers; a banner does not.
        t.login_answer_pending = false;
        // Moved out first, since one of these packets may be another login request, which makes
        // those behind it wait in t.held again.
        std::vector<SshPacketPtr> held = std::move(t.held);
        t.held.clear();
        for (SshPacketPtr& p : held)
            ssh2_send_packet(ssh, std::move(p));
    }
    if (ssh->session_log) {
        // Session data is left out of the log when asked: from this
        // offset of the body on, none for other messages.
        int skip = ssh1 ? ssh1_session_data_offset(pkt->type)
                   : pkt->type == SSH2_MSG_CHANNEL_DATA          ? 4
                   : pkt->type == SSH2_MSG_CHANNEL_EXTENDED_DATA ? 8
                                                                 : -1;
        // The offset keeps the channel number, and the data type of extended data, in the log. A
        // CHANNEL_DATA body of 14 bytes is blanked from 4 on, 10 bytes long; a body with nothing
        // past the offset needs no blank.
        if (skip >= 0 && ssh->config.SSHLogOmitData && pkt->body_length() > size_t(skip))
            pkt->blanks.push_back({size_t(skip), pkt->body_length() - size_t(skip), LOG_BLANK_OMIT});
        ssh_packet_log_hook(ssh->session_log, 0, pkt->type,
                            ssh1 ? ssh1_message_name(pkt->type)
                                 : ssh2_message_name(pkt->type, ssh->transport.name_context),
                            pkt->body_ptr(), pkt->body_length(), pkt->blanks);
    }
    if (ssh1) {
        ssh1_protocol(ssh, pkt.get());
        return used;
    }
    ssh2_protocol(ssh, pkt.get());
    // The packet's storage goes back to the reader for reuse, so handlers and routines must copy
    // whatever they want to keep.
    ssh->transport.reader.recycle(std::move(pkt));
    return used;
}

// The condition of both receive loops, tested before each step because a single packet can close
// or freeze the connection.
bool may_process(const SshConnection* ssh) { return ssh->state != ConnState::closed && !ssh->transport.frozen; }
}  // namespace

void ssh_receive_data(SshConnection* ssh, const char* data, size_t len)
{
    if (ssh->state == ConnState::closed)
        return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    // Logged here, once, on arrival; bytes that are queued and processed later are not logged
    // again.
    ssh_raw_log_hook(ssh->session_log, 0, bytes, len);
    std::vector<uint8_t>& q = ssh->transport.queued_input;
    // Older bytes must go first. If this call came from within a handler, receiving is set, the
    // call below returns at once, and the outer call takes up these bytes.
    if (ssh->transport.receiving || ssh->transport.queued_pos < q.size()) {
        q.insert(q.end(), bytes, bytes + len);
        ssh_process_queued_input(ssh);
        return;
    }
    // Nothing waits: the bytes are read straight from the caller's buffer
    // and only what is left unprocessed is kept, ahead of anything queued
    // meanwhile.
    q.clear();
    ssh->transport.queued_pos = 0;
    ssh->transport.receiving = true;
    size_t pos = 0;
    while (may_process(ssh) && pos < len)
        pos += process_step(ssh, bytes + pos, len - pos);
    ssh->transport.receiving = false;
    if (ssh->state == ConnState::closed) {
        q.clear();
        return;
    }
    // If 60 of 100 bytes were used, the other 40 go in front of whatever a nested call queued in
    // the meantime, which keeps the stream in order.
    q.insert(q.begin(), bytes + pos, bytes + len);
    // On a frozen connection this processes nothing, and the bytes stay for a later call.
    if (!q.empty())
        ssh_process_queued_input(ssh);
}

void ssh_process_queued_input(SshConnection* ssh)
{
    // Handlers may freeze the connection, or resume routines that send
    // and so add to the queue: it is read afresh after every step.
    if (ssh->transport.receiving)
        return;
    // Marks the loop as running, so a handler that gets back here returns and leaves the queue to
    // this loop.
    ssh->transport.receiving = true;
    std::vector<uint8_t>& q = ssh->transport.queued_input;
    while (may_process(ssh) && ssh->transport.queued_pos < q.size())
        ssh->transport.queued_pos += process_step(ssh, q.data() + ssh->transport.queued_pos,
                                                  q.size() - ssh->transport.queued_pos);
    if (ssh->state == ConnState::closed) {
        q.clear();
        ssh->transport.queued_pos = 0;
    } else if (ssh->transport.queued_pos) {
        // Used bytes are removed once at the end instead of after every packet, which would shift
        // the rest each time. Bytes left by a freeze now start at position 0.
        q.erase(q.begin(), q.begin() + long(ssh->transport.queued_pos));
        ssh->transport.queued_pos = 0;
    }
    ssh->transport.receiving = false;
}

namespace {
void ssh2_protocol(SshConnection* ssh, SshPacket* pkt)
{
    if (ssh->state == ConnState::closed)
        return;
    // Counted for every packet, whatever its type, and checked before the packet is handled.
    ssh->kex.incoming_data_size += pkt->encrypted_length;
    if (!ssh->kex.in_progress && ssh->kex.max_data_size && ssh->kex.max_data_size < ssh->kex.incoming_data_size)
        ssh2_request_rekey(ssh, "too much data received");
    // Asking for the new exchange sends a packet, and that may have ended the connection.
    if (ssh->state == ConnState::closed)
        return;
    // A message slipped into the first exchange could shift the sequence
    // numbers unseen; strict key exchange allows only the exchange's own.
    if (ssh->kex.strict_first && pkt->type != SSH2_MSG_DISCONNECT && (pkt->type < 20 || pkt->type > 49)) {
        ssh_protocol_error(ssh, "Strict key exchange: unexpected %s from server during the first key exchange",
                           ssh2_message_name(pkt->type, ssh->transport.name_context));
        return;
    }
    // A handler in the table ends the matter; a null entry means that one of the routines is to
    // have the message.
    if (SshHandler h = ssh->transport.dispatch[pkt->type]) {
        h(ssh, pkt);
        return;
    }
    // After the first exchange, the transport layer's range goes to the
    // key exchange and the rest to login and session set-up, which drop
    // what they do not wait for.
    if (ssh->transport.initial_phase_done && (pkt->type < 20 || pkt->type > 49)) {
        // No message is expected while the login waits for the agent, so one that comes now ends
        // the connection.
        if (ssh->auth.agent_replies.waiting()) {
            ssh_fatal(ssh, "Unexpected data from server while waiting for agent response");
            return;
        }
        // Wakes the routine that waits for a packet and lets it run on from there.
        ssh->auth.packets.offer(pkt);
        return;
    }
    // Before the first exchange is over, messages outside 20 to 49 without a handler come here
    // too.
    ssh2_kex_take_packet(ssh, pkt);
    if (ssh->state == ConnState::closed)
        return;
    // Happens once per connection. The flag is set before the login starts, since from then on its
    // messages are to go to auth.packets.
    if (!ssh->transport.initial_phase_done && ssh2_kex_resident(ssh)) {
        ssh->transport.initial_phase_done = true;
        ssh->auth.routine.start(ssh2_login_and_session(ssh));
    }
}
}  // namespace

void ssh_answer_arrived(SshConnection* ssh, int answer)
{
    if (ssh->state == ConnState::closed)
        return;
    // A routine still inside the question finds the answer when it returns.
    if (ssh->version == 1)
        ssh->ssh1.answers.give(answer);
    else
        ssh->kex.answers.give(answer);
    // The answer may have led to a close. If not, the server's bytes that piled up during the
    // question are worked through now.
    if (ssh->state != ConnState::closed)
        ssh_process_queued_input(ssh);
}

void ssh_enter_session(SshConnection* ssh)
{
    // Set before the two calls below: outside the session state ssh_resize would not send the
    // size, and ssh_special would only mark the EOF as pending again.
    ssh->state = ConnState::session;
    if (ssh->resize_pending) {
        ssh->resize_pending = false;
        ssh_backend.resize(ssh, ssh->terminal_columns, ssh->terminal_rows);
    }
    if (ssh->eof_pending) {
        ssh->eof_pending = false;
        ssh_backend.special(ssh, SPECIAL_EOF);
    }
    // The line discipline re-reads our echo and editing wishes.
    if (ssh->line_discipline)
        line_discipline_update(ssh->line_discipline);
    // Only with a main channel is there somewhere for typed input to go.
    if (ssh->connection.main_channel)
        ssh->send_ok_flag = true;
}

// Backend operations ------------------------------------------------------

namespace {

// The cast holds because each instance passed to these operations was made by ssh_open as an
// SshConnection.
SshConnection* conn(BackendInstance* b) { return static_cast<SshConnection*>(b); }

const char* ssh_open(FrontEndServices* frontend, std::unique_ptr<BackendInstance>* instance,
                     const SessionConfig& config, const char* host, int port, std::string* canonical_host, int no_delay,
                     int keepalive)
{
    FrontEndServices* fe = frontend ? frontend : frontend_services();
    auto b = std::make_unique<SshConnection>(fe, config);
    SshConnection* ssh = b.get();
    *instance = std::move(b);
    ssh->host_name = host ? host : "";
    // A negative port stands for the default, 22.
    ssh->port = port < 0 ? 22 : port;
    std::string canonical;
    const char* err = stream_backend_connect(fe, config, host, ssh->port, &canonical, 0, 1, no_delay, keepalive, ssh,
                                             &ssh->socket);
    if (canonical_host)
        *canonical_host = canonical;
    // The instance stays with the caller on failure too and has to be closed as usual.
    // random_opened is still false then, so its destructor leaves the pool alone.
    if (err) {
        ssh->socket.reset();
        fe->remote_exit_notice();
        return err;
    }
    random_pool_open();
    ssh->random_opened = true;
    return nullptr;
}

void ssh_close(std::unique_ptr<BackendInstance>& instance) { instance.reset(); }

void ssh_reconfigure(BackendInstance* b, const SessionConfig& config)
{
    SshConnection* ssh = conn(b);
    // The old and new settings are compared here and below, which is why ssh->config is
    // overwritten only at the end.
    if (ssh->version == 2 && ssh->state != ConnState::closed)
        ssh2_kex_reconfigure(ssh, ssh->config, config);
    if (ssh->keepalive)
        keepalive_reconfigure(ssh->keepalive.get(), ssh->config, config);
    // Forwardings follow the new list once the first set-up has run.
    if (ssh->connection.forwardings && ssh->state != ConnState::closed)
        forwarding_setup(ssh, config);
    ssh->config = config;
}

size_t ssh_send_buffer_size(BackendInstance* b)
{
    SshConnection* ssh = conn(b);
    if (!ssh->socket || ssh->version == 0)
        return 0;
    // While everything is throttled, the socket's backlog counts as well: 40000 recorded at the
    // switch and 1000 waiting in the main channel are reported as 41000.
    size_t override_size = ssh->connection.all_throttled ? ssh->connection.overall_buffer_size : 0;
    return override_size + ssh2_main_channel_buffered(ssh);
}

size_t ssh_send(BackendInstance* b, const char* data, size_t len)
{
    SshConnection* ssh = conn(b);
    if (!ssh->socket || ssh->version == 0)
        return 0;
    // A login question that waits for typing gets it first. Input that comes while there is
    // neither a question nor a session is dropped.
    if (ssh->auth.keys.waiting())
        ssh->auth.keys.offer(std::string_view(data, len));
    else if (ssh->state == ConnState::session && ssh->version == 1)
        ssh1_session_input(ssh, data, len);
    else if (ssh->state == ConnState::session)
        ssh2_session_input(ssh, data, len);
    // Tells the caller how much is waiting, so it can hold back more input.
    return ssh_send_buffer_size(b);
}

void ssh_resize(BackendInstance* b, int columns, int rows)
{
    SshConnection* ssh = conn(b);
    // Kept in every state, since ssh_enter_session sends these values when a change came too
    // early.
    ssh->terminal_columns = columns;
    ssh->terminal_rows = rows;
    // The size has changed while the terminal request is awaiting its answer; the new one is sent
    // on entering the session.
    if (ssh->state == ConnState::awaiting_pty) {
        ssh->resize_pending = true;
    } else if (ssh->state == ConnState::session && !ssh->config.NoPTY && ssh->version == 1) {
        ssh1_send_window_size(ssh);
    } else if (ssh->state == ConnState::session && !ssh->config.NoPTY && ssh->connection.main_channel) {
        // The two zeros are the width and height in pixels, which are not given.
        uint32_t v[4] = {uint32_t(columns), uint32_t(rows), 0, 0};
        ssh2_channel_request_simple(ssh, "window-change", v, 4, nullptr);
    }
}

// Must stay in the order of the codes from SPECIAL_SIGNAL_ABRT to SPECIAL_SIGNAL_USR2, because
// ssh_special uses the distance from the first as the index. SSH sends signal names without "SIG".
const char* const signal_names[] = {"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT", "KILL",
                                    "PIPE", "QUIT", "SEGV", "TERM", "USR1", "USR2"};

void ssh_special(BackendInstance* b, int code)
{
    SshConnection* ssh = conn(b);
    bool live = ssh->state != ConnState::connecting && ssh->state != ConnState::closed;
    // SSH-1, and a connection whose version is not settled yet, take only the EOF.
    if (ssh->version != 2 && code != SPECIAL_EOF)
        return;
    switch (code) {
    case SPECIAL_BREAK:
        if (live && ssh->connection.main_channel) {
            // A break length of 0 leaves the duration to the server.
            uint32_t v = 0;
            ssh2_channel_request_simple(ssh, "break", &v, 1, nullptr);
        }
        break;
    case SPECIAL_NOP:
    case SPECIAL_PING:
        if (live) {
            SshPacketPtr pkt = ssh2_new_packet(SSH2_MSG_IGNORE);
            pkt->put_string("");
            ssh2_send_now(ssh, std::move(pkt));
        }
        break;
    case SPECIAL_EOF:
        if (ssh->state == ConnState::session) {
            if (ssh->version == 2) {
                ssh2_send_channel_eof(ssh);
                // After the EOF nothing more may be sent on the channel, so the front end is told
                // to stop taking input.
                ssh->send_ok_flag = false;
            } else {
                ssh1_send_eof(ssh);
            }
            ssh->event("Sent EOF message");
        } else {
            // Too early to send: ssh_enter_session makes up for it.
            ssh->eof_pending = true;
        }
        break;
    case SPECIAL_REKEY:
        // A second exchange cannot begin inside a running one, so the request is then passed over.
        if (!ssh->kex.in_progress && live)
            ssh2_request_rekey(ssh, "at user request");
        break;
    default:
        // The range test guards the table index. SPECIAL_SIGNAL_ABRT gives entry 0, and codes
        // outside the range do nothing.
        if (code >= SPECIAL_SIGNAL_ABRT && code <= SPECIAL_SIGNAL_USR2 && ssh->connection.main_channel && live) {
            const char* name = signal_names[code - SPECIAL_SIGNAL_ABRT];
            ssh2_channel_request_simple(ssh, "signal", nullptr, 0, name);
            ssh->event("Sent signal SIG%s", name);
        }
        break;
    }
}

// clang-format off
const SpecialEntry ssh2_specials_basic[] = {
    {"IGNORE message", SPECIAL_NOP},
    {"Repeat key exchange", SPECIAL_REKEY},
    {nullptr, SPECIAL_SUBMENU_END},
};
// clang-format on
// clang-format off
const SpecialEntry ssh2_specials_session[] = {
    {"IGNORE message", SPECIAL_NOP},
    {"Repeat key exchange", SPECIAL_REKEY},
    {nullptr, SPECIAL_SEPARATOR},
    {"Break", SPECIAL_BREAK},
    {"SIGINT (Interrupt)", SPECIAL_SIGNAL_INT},
    {"SIGTERM (Terminate)", SPECIAL_SIGNAL_TERM},
    {"SIGKILL (Kill)", SPECIAL_SIGNAL_KILL},
    {"SIGQUIT (Quit)", SPECIAL_SIGNAL_QUIT},
    {"SIGHUP (Hangup)", SPECIAL_SIGNAL_HUP},
    {"More signals", SPECIAL_SUBMENU},
    {"SIGABRT", SPECIAL_SIGNAL_ABRT},
    {"SIGALRM", SPECIAL_SIGNAL_ALRM},
    {"SIGFPE", SPECIAL_SIGNAL_FPE},
    {"SIGILL", SPECIAL_SIGNAL_ILL},
    {"SIGPIPE", SPECIAL_SIGNAL_PIPE},
    {"SIGSEGV", SPECIAL_SIGNAL_SEGV},
    {"SIGUSR1", SPECIAL_SIGNAL_USR1},
    {"SIGUSR2", SPECIAL_SIGNAL_USR2},
    {nullptr, SPECIAL_SUBMENU_END},
    {nullptr, SPECIAL_SUBMENU_END},
};
// clang-format on

const SpecialEntry* ssh_list_specials(BackendInstance* b)
{
    SshConnection* ssh = conn(b);
    if (ssh->version != 2)
        return nullptr;
    // Break and the signals need a main channel to act on; without one only the connection-wide
    // entries are offered. The menu has to be rebuilt when this changes.
    return ssh->connection.main_channel ? ssh2_specials_session : ssh2_specials_basic;
}

int ssh_is_connected(BackendInstance* b) { return conn(b)->socket ? 1 : 0; }

int ssh_exit_code(BackendInstance* b)
{
    SshConnection* ssh = conn(b);
    // -1 means still connected. Afterwards it is the server's exit status, or the error code if
    // none came and the end was not a clean one.
    if (ssh->socket)
        return -1;
    return ssh->exit_code >= 0 ? ssh->exit_code : BACKEND_EXIT_ERROR;
}

int ssh_send_ok(BackendInstance* b) { return conn(b)->send_ok_flag ? 1 : 0; }

int ssh_line_option(BackendInstance* b, int option)
{
    SshConnection* ssh = conn(b);
    if (option == LINE_OPTION_ECHO)
        return ssh->echoing ? 1 : 0;
    if (option == LINE_OPTION_EDITING)
        return ssh->editing ? 1 : 0;
    // Options other than echo and editing are reported as off.
    return 0;
}

void ssh_attach_line_discipline(BackendInstance* b, LineDiscipline* ld) { conn(b)->line_discipline = ld; }
void ssh_attach_log(BackendInstance* b, SessionLog* log) { conn(b)->session_log = log; }

// The front end reports how much output it still has to show, and the protocol in use adjusts how
// much more it lets the server send.
void ssh_output_drained(BackendInstance* b, size_t backlog)
{
    SshConnection* ssh = conn(b);
    if (ssh->version == 2)
        ssh2_main_channel_set_window(ssh, backlog);
    else if (ssh->version == 1)
        ssh1_output_drained(ssh, backlog);
}

// 0 until the version exchange has settled on 1 or 2.
int ssh_config_info(BackendInstance* b) { return conn(b)->version; }

}  // namespace

// Filled by position, so the entries must keep the order of the members of ProtocolBackend.
const ProtocolBackend ssh_backend = {
    ssh_open,
    ssh_close,
    ssh_reconfigure,
    ssh_send,
    ssh_send_buffer_size,
    ssh_resize,
    ssh_special,
    ssh_list_specials,
    ssh_is_connected,
    ssh_exit_code,
    ssh_send_ok,
    ssh_line_option,
    ssh_attach_line_discipline,
    ssh_attach_log,
    ssh_output_drained,
    ssh_config_info,
    22,
};
