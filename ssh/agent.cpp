// Agent messages, the stream assembler and the client's reply guard.
#include "ssh/agent.h"

#include <algorithm>
#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/rsa.h"
#include "utils/wire_reader.h"

uint32_t agent_length_field(const uint8_t* p)
{
    // The most significant byte comes first: 00 00 01 02 gives 258. The casts come before the
    // shifts because a plain byte would widen to a signed int, and shifting by 24 could reach its
    // sign bit. The caller must have four readable bytes.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint8_t agent_message_type(std::span<const uint8_t> m) { return m.size() > 4 ? m[4] : 0; }

AgentMessage agent_message(uint8_t type, std::span<const uint8_t> body)
{
    AgentMessage m;
    // The length counts the type byte but not itself, so an empty body gives length 1 and a
    // message of five bytes.
    blob_put_u32(m, uint32_t(body.size() + 1));
    m.push_back(type);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

AgentMessage agent_failure_message() { return agent_message(SSH_AGENT_FAILURE); }

AgentMessage agent_identities_request() { return agent_message(SSH2_AGENTC_REQUEST_IDENTITIES); }

std::string AgentIdentity::key_type() const
{
    WireReader r(blob.data(), blob.size());
    std::string_view t = r.get_string();
    return r.ok() ? std::string(t) : std::string();
}

namespace {
// The body of a whole message of the given type, or none.
std::optional<WireReader> body_of(std::span<const uint8_t> reply, uint8_t type)
{
    // The size test comes first, since the other two read the first five bytes. The length must
    // match exactly: a reply cut short or with bytes after its end is refused.
    if (reply.size() < 5 || agent_length_field(reply.data()) != reply.size() - 4 || reply[4] != type)
        return std::nullopt;
    return WireReader(reply.data() + 5, reply.size() - 5);
}
}  // namespace

std::optional<std::vector<AgentIdentity>> agent_parse_identities(std::span<const uint8_t> reply)
{
    auto r = body_of(reply, SSH2_AGENT_IDENTITIES_ANSWER);
    if (!r)
        return std::nullopt;
    uint32_t count = r->get_u32();
    // Each key takes at least eight bytes: a count the reply cannot hold
    // sizes nothing.
    if (count > r->remaining() / 8)
        return std::nullopt;
    std::vector<AgentIdentity> keys;
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view blob = r->get_string();
        std::string_view comment = r->get_string();
        if (!r->ok())
            return std::nullopt;
        // The strings read are only views, so they are copied into identities that can outlive the
        // reply.
        keys.push_back({std::vector<uint8_t>(blob.begin(), blob.end()), std::string(comment)});
    }
    return keys;
}

AgentMessage agent_identities_answer(const std::vector<AgentIdentity>& keys)
{
    std::vector<uint8_t> body;
    blob_put_u32(body, uint32_t(keys.size()));
    for (const AgentIdentity& k : keys) {
        blob_put_string(body, k.blob.data(), k.blob.size());
        blob_put_string(body, k.comment);
    }
    return agent_message(SSH2_AGENT_IDENTITIES_ANSWER, body);
}

AgentMessage agent_rsa1_identities_request() { return agent_message(SSH1_AGENTC_REQUEST_RSA_IDENTITIES); }

std::optional<std::vector<AgentIdentity>> agent_parse_rsa1_identities(std::span<const uint8_t> reply)
{
    auto r = body_of(reply, SSH1_AGENT_RSA_IDENTITIES_ANSWER);
    if (!r)
        return std::nullopt;
    uint32_t count = r->get_u32();
    // A key takes at least 4 + 2 + 2 + 4 bytes.
    if (!r->ok() || count > r->remaining() / 12)
        return std::nullopt;
    std::vector<AgentIdentity> keys;
    for (uint32_t i = 0; i < count; ++i) {
        RsaKey key;
        // An SSH-1 key has no length in front of it, so it has to be parsed to find where it ends.
        // The parsed key is then dropped and its n raw bytes become the blob.
        int n = rsa_read_ssh1_public(r->position(), r->remaining(), &key, nullptr, 0);
        if (n < 0)
            return std::nullopt;
        std::vector<uint8_t> blob(r->position(), r->position() + n);
        r->skip(size_t(n));
        std::string_view comment = r->get_string();
        if (!r->ok())
            return std::nullopt;
        keys.push_back({std::move(blob), std::string(comment)});
    }
    return keys;
}

AgentMessage agent_rsa1_challenge_request(std::span<const uint8_t> key_blob, std::span<const uint8_t> challenge,
                                          std::span<const uint8_t, 16> session_id)
{
    // Key and challenge are joined with no length prefixes, so the challenge must already be in
    // SSH-1 number form, as the key's parts are.
    std::vector<uint8_t> body(key_blob.begin(), key_blob.end());
    body.insert(body.end(), challenge.begin(), challenge.end());
    body.insert(body.end(), session_id.begin(), session_id.end());
    // The response type, which is the one value that AgentKeyStore accepts.
    blob_put_u32(body, 1);
    return agent_message(SSH1_AGENTC_RSA_CHALLENGE, body);
}

std::optional<std::array<uint8_t, 16>> agent_parse_rsa1_response(std::span<const uint8_t> reply)
{
    auto r = body_of(reply, SSH1_AGENT_RSA_RESPONSE);
    if (!r || r->remaining() != 16)
        return std::nullopt;
    std::array<uint8_t, 16> out;
    std::memcpy(out.data(), r->position(), 16);
    return out;
}

AgentMessage agent_sign_request(std::span<const uint8_t> key_blob, std::span<const uint8_t> data, uint32_t flags)
{
    std::vector<uint8_t> body;
    blob_put_string(body, key_blob.data(), key_blob.size());
    blob_put_string(body, data.data(), data.size());
    blob_put_u32(body, flags);
    return agent_message(SSH2_AGENTC_SIGN_REQUEST, body);
}

std::optional<std::vector<uint8_t>> agent_parse_sign_response(std::span<const uint8_t> reply)
{
    auto r = body_of(reply, SSH2_AGENT_SIGN_RESPONSE);
    if (!r)
        return std::nullopt;
    std::string_view sig = r->get_string();
    // The signature must fill the body; anything after it makes the response malformed.
    if (!r->finished())
        return std::nullopt;
    return std::vector<uint8_t>(sig.begin(), sig.end());
}

uint32_t agent_sign_flags(std::string_view alg_name)
{
    if (alg_name == "rsa-sha2-256")
        return SSH_AGENT_RSA_SHA2_256;
    if (alg_name == "rsa-sha2-512")
        return SSH_AGENT_RSA_SHA2_512;
    // Zero covers plain "ssh-rsa" as well as the key types that have no choice of hash.
    return 0;
}

bool agent_reply_length_ok(uint32_t length_field, size_t limit)
{
    // Testing the limit first keeps limit - 4 from wrapping round. With a limit of 8192 the
    // largest length accepted is 8188.
    return limit >= 5 && length_field >= 1 && length_field <= AGENT_MESSAGE_MAX && size_t(length_field) <= limit - 4;
}

AgentMessageAssembler::Result AgentMessageAssembler::take(std::string_view& in)
{
    // A finished message stays in the buffer until this call, which is what keeps message() valid
    // between calls.
    if (total_ && got_ == total_) {
        // The last message was handed out: start the next one.
        got_ = total_ = 0;
        buf_.clear();
    }
    // The length field itself may arrive in pieces, so its bytes are gathered one at a time across
    // calls.
    while (got_ < 4 && !in.empty()) {
        len_[got_++] = uint8_t(in[0]);
        in.remove_prefix(1);
    }
    if (got_ < 4)
        return Result::more;
    if (!total_) {
        uint32_t n = agent_length_field(len_);
        // Nothing is reset here, so a further call would read the same four bytes and report
        // too_long again.
        if (n > AGENT_MESSAGE_MAX)
            return Result::too_long;
        total_ = size_t(n) + 4;
        buf_.assign(len_, len_ + 4);
        buf_.reserve(total_);
    }
    // Takes no more than this message lacks and leaves the rest in the input for the next call.
    // With length 5 the total is 9: if 7 bytes follow the length field, 5 are taken and 2 stay. A
    // length of 0 is complete at once, as a message of four bytes.
    size_t want = std::min(total_ - got_, in.size());
    buf_.insert(buf_.end(), in.begin(), in.begin() + long(want));
    in.remove_prefix(want);
    got_ += want;
    return got_ == total_ ? Result::message : Result::more;
}

void AgentClient::query(std::span<const uint8_t> request, std::function<void(AgentReply)> done,
                        std::weak_ptr<void> owner)
{
    // With no transport the callback still runs, before this call returns, so a caller must be
    // ready for that.
    if (!transport_) {
        done(std::nullopt);
        return;
    }
    // A default weak_ptr also reads as expired. Whether an owner was given is therefore noted now;
    // otherwise each reply to a query without one would be dropped.
    bool has_owner = !owner.expired();
    std::weak_ptr<char> alive = alive_;
    transport_->query(request, [done = std::move(done), alive, owner, has_owner](AgentReply reply) {
        if (alive.expired() || (has_owner && owner.expired()))
            return;
        done(std::move(reply));
    });
}

void AgentForwarder::feed(std::string_view data)
{
    // One piece of data may hold several requests, or only part of one. After too_long the
    // remaining bytes are ignored, because closed_ ends the loop.
    while (!data.empty() && !closed_) {
        auto r = assembler_.take(data);
        if (r == AgentMessageAssembler::Result::message) {
            waiting_.push_back(assembler_.message());
        } else if (r == AgentMessageAssembler::Result::too_long) {
            closed_ = true;
            // Answers still owed go first, then the failure, then the end.
            refuse_after_answers_ = true;
        }
    }
    ask_next();
}

void AgentForwarder::ask_next()
{
    if (in_ask_)
        return;  // a reply that came at once: the loop below goes on
    // The transport may reply before query() returns. The nested call then returns at once and
    // this loop takes the next request, so a long queue of instant replies does not deepen the
    // stack.
    in_ask_ = true;
    while (!asking_ && !waiting_.empty()) {
        AgentMessage request = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        asking_ = true;
        agent_->query(
            request,
            [this](AgentReply reply) {
                // Cleared before ask_next(), which would otherwise see a request still in progress
                // and stop. A missing reply is written as a failure, so that each answer still
                // lines up with its request.
                asking_ = false;
                write_(reply ? *reply : agent_failure_message());
                ask_next();
            },
            alive_);
    }
    in_ask_ = false;
    // Reached with the queue empty and no reply outstanding, either from feed() or from a late
    // reply. The flag is cleared first so that the refusal and the close happen once.
    if (!asking_ && refuse_after_answers_) {
        refuse_after_answers_ = false;
        write_(agent_failure_message());
        close_();
    }
}
