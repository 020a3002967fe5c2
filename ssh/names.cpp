// Message names for the packet log, name lists, and the server quirk
// detection.
#include <cstring>

#include "ssh/ssh.h"
#include "utils/strings.h"

// Walks the list one comma-separated item at a time and compares whole items, so "aes" is not
// found in "aes128-ctr,aes256-ctr". Case and spaces count, as nothing is folded or trimmed. An
// empty list holds no item, not even an empty name.
bool ssh_name_in_list(std::string_view name, std::string_view list)
{
    while (!list.empty()) {
        size_t comma = list.find(',');
        // On the last item comma is npos, and substr then yields all that remains, so that item
        // needs no case of its own.
        if (list.substr(0, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        // Skips the item and its comma. A list that ends in a comma becomes empty here and ends
        // the loop, so no empty last item is compared.
        list.remove_prefix(comma + 1);
    }
    return false;
}

// clang-format off
const char* ssh2_message_name(int type, unsigned ctx)
{
    // The numbers 30 to 34, 60 and 61 are reused by different methods, so the type alone does not
    // settle their name and ctx decides. The key exchange methods OR their bit into name_context
    // before they send, which lets their own first packet be named correctly.
    switch (type) {
    case 1: return "SSH2_MSG_DISCONNECT";
    case 2: return "SSH2_MSG_IGNORE";
    case 3: return "SSH2_MSG_UNIMPLEMENTED";
    case 4: return "SSH2_MSG_DEBUG";
    case 5: return "SSH2_MSG_SERVICE_REQUEST";
    case 6: return "SSH2_MSG_SERVICE_ACCEPT";
    case 7: return "SSH2_MSG_EXT_INFO";
    case 20: return "SSH2_MSG_KEXINIT";
    case 21: return "SSH2_MSG_NEWKEYS";
    // The tests run in a fixed order, so when several bits are set the first one tested wins:
    // DH_GROUP, then DH_GEX, then ECDH. The hybrid methods set DH_GROUP and so appear here as
    // KEXDH_INIT.
    case 30:
        if (ctx & NAME_KEX_DH_GROUP) return "SSH2_MSG_KEXDH_INIT";
        if (ctx & NAME_KEX_DH_GEX) return "SSH2_MSG_KEX_DH_GEX_REQUEST_OLD";
        if (ctx & NAME_KEX_ECDH) return "SSH2_MSG_KEX_ECDH_INIT";
        return "unknown";
    case 31:
        if (ctx & NAME_KEX_DH_GROUP) return "SSH2_MSG_KEXDH_REPLY";
        if (ctx & NAME_KEX_DH_GEX) return "SSH2_MSG_KEX_DH_GEX_GROUP";
        if (ctx & NAME_KEX_ECDH) return "SSH2_MSG_KEX_ECDH_REPLY";
        return "unknown";
    case 32: return (ctx & NAME_KEX_DH_GEX) ? "SSH2_MSG_KEX_DH_GEX_INIT" : "unknown";
    case 33: return (ctx & NAME_KEX_DH_GEX) ? "SSH2_MSG_KEX_DH_GEX_REPLY" : "unknown";
    case 34: return (ctx & NAME_KEX_DH_GEX) ? "SSH2_MSG_KEX_DH_GEX_REQUEST" : "unknown";
    case 50: return "SSH2_MSG_USERAUTH_REQUEST";
    case 51: return "SSH2_MSG_USERAUTH_FAILURE";
    case 52: return "SSH2_MSG_USERAUTH_SUCCESS";
    case 53: return "SSH2_MSG_USERAUTH_BANNER";
    // Order matters here too. With ctx 0x60 (password and keyboard-interactive), 60 is named
    // PASSWD_CHANGEREQ, while 61 is still named INFO_RESPONSE because it tests only its own bit.
    case 60:
        if (ctx & NAME_AUTH_PUBLICKEY) return "SSH2_MSG_USERAUTH_PK_OK";
        if (ctx & NAME_AUTH_PASSWORD) return "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ";
        if (ctx & NAME_AUTH_KBDINT) return "SSH2_MSG_USERAUTH_INFO_REQUEST";
        return "unknown";
    case 61: return (ctx & NAME_AUTH_KBDINT) ? "SSH2_MSG_USERAUTH_INFO_RESPONSE" : "unknown";
    case 80: return "SSH2_MSG_GLOBAL_REQUEST";
    case 81: return "SSH2_MSG_REQUEST_SUCCESS";
    case 82: return "SSH2_MSG_REQUEST_FAILURE";
    case 90: return "SSH2_MSG_CHANNEL_OPEN";
    case 91: return "SSH2_MSG_CHANNEL_OPEN_CONFIRMATION";
    case 92: return "SSH2_MSG_CHANNEL_OPEN_FAILURE";
    case 93: return "SSH2_MSG_CHANNEL_WINDOW_ADJUST";
    case 94: return "SSH2_MSG_CHANNEL_DATA";
    case 95: return "SSH2_MSG_CHANNEL_EXTENDED_DATA";
    case 96: return "SSH2_MSG_CHANNEL_EOF";
    case 97: return "SSH2_MSG_CHANNEL_CLOSE";
    case 98: return "SSH2_MSG_CHANNEL_REQUEST";
    case 99: return "SSH2_MSG_CHANNEL_SUCCESS";
    case 100: return "SSH2_MSG_CHANNEL_FAILURE";
    default: return "unknown";
    }
}

// Looks the type up in a table whose index is the message number, so an entry may not be moved or
// dropped without shifting the names after it. The result is a string literal that the caller must
// not free.
const char* ssh1_message_name(int type)
{
    // clang-format off
    static const char* const names[] = {
        nullptr, "SSH1_MSG_DISCONNECT", "SSH1_SMSG_PUBLIC_KEY", "SSH1_CMSG_SESSION_KEY", "SSH1_CMSG_USER",
        nullptr, "SSH1_CMSG_AUTH_RSA", "SSH1_SMSG_AUTH_RSA_CHALLENGE", "SSH1_CMSG_AUTH_RSA_RESPONSE",
        "SSH1_CMSG_AUTH_PASSWORD", "SSH1_CMSG_REQUEST_PTY", "SSH1_CMSG_WINDOW_SIZE", "SSH1_CMSG_EXEC_SHELL",
        "SSH1_CMSG_EXEC_CMD", "SSH1_SMSG_SUCCESS", "SSH1_SMSG_FAILURE", "SSH1_CMSG_STDIN_DATA",
        "SSH1_SMSG_STDOUT_DATA", "SSH1_SMSG_STDERR_DATA", "SSH1_CMSG_EOF", "SSH1_SMSG_EXIT_STATUS",
        "SSH1_MSG_CHANNEL_OPEN_CONFIRMATION", "SSH1_MSG_CHANNEL_OPEN_FAILURE", "SSH1_MSG_CHANNEL_DATA",
        "SSH1_MSG_CHANNEL_CLOSE", "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION", nullptr, "SSH1_SMSG_X11_OPEN",
        "SSH1_CMSG_PORT_FORWARD_REQUEST", "SSH1_MSG_PORT_OPEN", "SSH1_CMSG_AGENT_REQUEST_FORWARDING",
        "SSH1_SMSG_AGENT_OPEN", "SSH1_MSG_IGNORE", "SSH1_CMSG_EXIT_CONFIRMATION",
        "SSH1_CMSG_X11_REQUEST_FORWARDING", "SSH1_CMSG_AUTH_RHOSTS_RSA", "SSH1_MSG_DEBUG",
        "SSH1_CMSG_REQUEST_COMPRESSION", nullptr, "SSH1_CMSG_AUTH_TIS", "SSH1_SMSG_AUTH_TIS_CHALLENGE",
        "SSH1_CMSG_AUTH_TIS_RESPONSE"};
    // The table covers 0 to 41. Numbers without a name hold nullptr and fall through to the
    // switch, as does anything out of range, so the result is never null.
    if (type >= 0 && type < int(sizeof names / sizeof names[0]) && names[type])
        return names[type];
    // These three lie well past the table's end; handling them apart saves filling 42 to 69 with
    // nullptr.
    switch (type) {
    case 70: return "SSH1_CMSG_AUTH_CCARD";
    case 71: return "SSH1_SMSG_AUTH_CCARD_CHALLENGE";
    case 72: return "SSH1_CMSG_AUTH_CCARD_RESPONSE";
    default: return "unknown";
    }
    // clang-format on
}
// clang-format on

namespace {
// Tries the patterns in turn and stops at the first match. With exact set, characters such as *
// have no special meaning; otherwise only a result of 1 from wildcard_match counts, and any other
// value is taken as no match.
bool matches_any(const char* text, std::initializer_list<const char*> patterns, bool exact)
{
    for (const char* p : patterns)
        if (exact ? std::strcmp(p, text) == 0 : wildcard_match(p, text) == 1)
            return true;
    return false;
}
}  // namespace

// Builds one row per quirk, pairing the user's setting with what the version string v suggests,
// then folds the rows into a bit mask. With every setting on AUTO, "Cisco-1.25" turns on the three
// SSH-1 quirks and adds three lines to log. log may be null; v may not, since it goes to strcmp.
RemoteBugs ssh_detect_quirks(const SessionConfig& c, const char* v, std::vector<std::string>* log)
{
    // automatic is worked out for every row as the array is built, whatever the setting; the loop
    // below decides whether it counts.
    struct Row {
        int setting;
        unsigned bit;
        bool automatic;
        const char* line;
    };
    // Version strings ending in " VShell" can also fit the numeric patterns below, as "2.1.0
    // VShell" fits "2.1.0*". This flag keeps them out of the HMAC and key-derivation rows.
    bool vshell = wildcard_match("* VShell", v) == 1;
    // clang-format off
    const Row rows[] = {
        {c.BugIgnore1, bug_ssh1_ignore,
         matches_any(v, {"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25", "OSU_1.4alpha3",
                         "OSU_1.5alpha4"}, true),
         "We believe remote version has SSH-1 ignore bug"},
        {c.BugPlainPW1, bug_ssh1_plain_password, matches_any(v, {"Cisco-1.25", "OSU_1.4alpha3"}, true),
         "We believe remote version needs a plain SSH-1 password"},
        {c.BugRSA1, bug_ssh1_rsa, matches_any(v, {"Cisco-1.25"}, true),
         "We believe remote version can't handle SSH-1 RSA authentication"},
        {c.BugHMAC2, bug_ssh2_hmac,
         !vshell && matches_any(v, {"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"}, false),
         "We believe remote version has SSH-2 HMAC bug"},
        {c.BugDeriveKey2, bug_ssh2_derive_key, !vshell && matches_any(v, {"2.0.0*", "2.0.10*"}, false),
         "We believe remote version has SSH-2 key-derivation bug"},
        {c.BugRSAPad2, bug_ssh2_rsa_padding, matches_any(v, {"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"}, false),
         "We believe remote version has SSH-2 RSA padding bug"},
        {c.BugPKSessID2, bug_ssh2_pk_session_id, matches_any(v, {"OpenSSH_2.[0-2]*"}, false),
         "We believe remote version has SSH-2 public-key-session-ID bug"},
        {c.BugRekey2, bug_ssh2_rekey,
         matches_any(v, {"DigiSSH_2.0", "OpenSSH_2.[0-4]*", "OpenSSH_2.5.[0-3]*", "Sun_SSH_1.0", "Sun_SSH_1.0.1",
                         "WeOnlyDo-*"}, false),
         "We believe remote version has SSH-2 rekey bug"},
    };
    // clang-format on
    RemoteBugs bugs = 0;
    for (const Row& r : rows) {
        // FORCE_ON sets the bit even when the version does not match, and AUTO follows the match.
        // Any other setting leaves the quirk off however well the version fits. A forced quirk
        // logs the same line as a detected one.
        if (r.setting == FORCE_ON || (r.setting == AUTO && r.automatic)) {
            bugs |= r.bit;
            if (log)
                log->emplace_back(r.line);
        }
    }
    return bugs;
}
