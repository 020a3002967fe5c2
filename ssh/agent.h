// The key agent's message layer: requests and replies (a 4-byte length,
// a type byte and the body), the assembler that cuts a byte stream into
// whole messages, and the client that sends a request to the local agent
// over this platform's transport (ssh/win32: the agent window and a shared
// area; ssh/posix: the socket named by SSH_AUTH_SOCK).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum : uint8_t {
    SSH1_AGENTC_REQUEST_RSA_IDENTITIES = 1,
    SSH1_AGENT_RSA_IDENTITIES_ANSWER = 2,
    SSH1_AGENTC_RSA_CHALLENGE = 3,
    SSH1_AGENT_RSA_RESPONSE = 4,
    SSH_AGENT_FAILURE = 5,
    SSH_AGENT_SUCCESS = 6,
    SSH2_AGENTC_REQUEST_IDENTITIES = 11,
    SSH2_AGENT_IDENTITIES_ANSWER = 12,
    SSH2_AGENTC_SIGN_REQUEST = 13,
    SSH2_AGENT_SIGN_RESPONSE = 14,
};
// Sign request flags: which signature an RSA key makes.
constexpr uint32_t SSH_AGENT_RSA_SHA2_256 = 2;
constexpr uint32_t SSH_AGENT_RSA_SHA2_512 = 4;

// No agent message we use comes near this; a length beyond it is refused
// before anything is allocated for it.
constexpr size_t AGENT_MESSAGE_MAX = 256 * 1024;

// The Windows agent: its window's class and title, the copy-data
// identifier of a request, and the shared area the request and the reply
// are written in (named by prefix and the asking thread's id in hex).
constexpr const char* AGENT_WINDOW_NAME = "Satchel";
constexpr unsigned long AGENT_COPYDATA_ID = 0x804e50ba;
constexpr size_t AGENT_AREA_SIZE = 8192;
constexpr const char* AGENT_AREA_PREFIX = "SatchelRequest";

// A whole message, its length field included.
using AgentMessage = std::vector<uint8_t>;
// The agent's answer; none when there was no agent or no usable reply.
using AgentReply = std::optional<AgentMessage>;

// The body's length from a message's first four bytes.
uint32_t agent_length_field(const uint8_t* p);
// The type byte of a whole message (0 when it has none).
uint8_t agent_message_type(std::span<const uint8_t> m);
// A whole message of this type and body.
AgentMessage agent_message(uint8_t type, std::span<const uint8_t> body = {});
// The 5-byte failure reply.
AgentMessage agent_failure_message();

struct AgentIdentity {
    std::vector<uint8_t> blob;
    std::string comment;
    // The type string inside the blob ("ssh-rsa", "ssh-ed25519", ...).
    std::string key_type() const;
};
AgentMessage agent_identities_request();
// The keys of an identities answer; none for any other or malformed reply.
std::optional<std::vector<AgentIdentity>> agent_parse_identities(std::span<const uint8_t> reply);
// The answer a holder of these keys gives.
AgentMessage agent_identities_answer(const std::vector<AgentIdentity>& keys);

AgentMessage agent_sign_request(std::span<const uint8_t> key_blob, std::span<const uint8_t> data, uint32_t flags);
// The signature blob of a sign response; none for any other reply.
std::optional<std::vector<uint8_t>> agent_parse_sign_response(std::span<const uint8_t> reply);
// The flags that ask for the signature of this algorithm name.
uint32_t agent_sign_flags(std::string_view alg_name);

// SSH-1 RSA keys: the identity's blob is the key as SSH-1 agent messages
// carry it (bit count, exponent, modulus). The challenge request asks for
// MD5 of the decrypted challenge and the session id (response type 1);
// its response holds those 16 bytes.
AgentMessage agent_rsa1_identities_request();
std::optional<std::vector<AgentIdentity>> agent_parse_rsa1_identities(std::span<const uint8_t> reply);
AgentMessage agent_rsa1_challenge_request(std::span<const uint8_t> key_blob, std::span<const uint8_t> challenge,
                                          std::span<const uint8_t, 16> session_id);
std::optional<std::array<uint8_t, 16>> agent_parse_rsa1_response(std::span<const uint8_t> reply);

// Cuts a stream into whole messages. Bytes arrive in any pieces; take()
// consumes from `in` up to the end of one message.
class AgentMessageAssembler {
public:
    enum class Result { more, message, too_long };
    // message: the whole message is in message() until the next take().
    // too_long: the length field exceeds AGENT_MESSAGE_MAX; the stream
    // cannot be followed further.
    Result take(std::string_view& in);
    const AgentMessage& message() const { return buf_; }

private:
    uint8_t len_[4] = {};
    size_t got_ = 0;    // bytes of the current message held
    size_t total_ = 0;  // its whole length, once the length field is in
    AgentMessage buf_;
};

// How requests reach the local agent.
class AgentTransport {
public:
    virtual ~AgentTransport() = default;
    // Whether an agent is there to ask.
    virtual bool available() = 0;
    // Sends one whole message; done receives the reply, now (before query
    // returns) or later from the event loop.
    virtual void query(std::span<const uint8_t> request, std::function<void(AgentReply)> done) = 0;
    // How the Event Log names the agent.
    virtual const char* name() const = 0;
};

// This platform's transport.
std::unique_ptr<AgentTransport> agent_platform_transport();

// The SSH side's handle on the agent. A reply that comes after the client
// (or the owner token given with the query) has gone is dropped.
class AgentClient {
public:
    explicit AgentClient(std::unique_ptr<AgentTransport> transport) : transport_(std::move(transport)) {}
    bool available() const { return transport_ && transport_->available(); }
    const char* name() const { return transport_ ? transport_->name() : "Agent"; }
    void query(std::span<const uint8_t> request, std::function<void(AgentReply)> done, std::weak_ptr<void> owner = {});

private:
    std::unique_ptr<AgentTransport> transport_;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// The forwarded agent's end of one channel: cuts the channel's bytes into
// requests and asks the agent one request at a time, so that the answers
// go back in the order of the requests even when they come later. A
// request with a length beyond AGENT_MESSAGE_MAX is answered with the
// failure reply and the channel closed: its stream cannot be followed.
class AgentForwarder {
public:
    using Write = std::function<void(const AgentMessage&)>;
    using Close = std::function<void()>;
    AgentForwarder(AgentClient* agent, Write write, Close close)
        : agent_(agent), write_(std::move(write)), close_(std::move(close))
    {}
    void feed(std::string_view data);

private:
    void ask_next();

    AgentClient* agent_;
    Write write_;
    Close close_;
    AgentMessageAssembler assembler_;
    std::vector<AgentMessage> waiting_;  // whole requests not yet asked
    bool asking_ = false, closed_ = false, in_ask_ = false;
    bool refuse_after_answers_ = false;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// A reply read from a transport: 4 + its length field, no longer than
// `limit` bytes, with the type byte present. False for anything else.
bool agent_reply_length_ok(uint32_t length_field, size_t limit);
