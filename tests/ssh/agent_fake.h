// An agent for the client's tests: answers from a real key store, at once
// or when the test says, and records every request.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ssh/agent.h"
#include "ssh/agent_keys.h"

class FakeAgent final : public AgentTransport {
public:
    struct Shared {
        AgentKeyStore store;
        bool running = true;
        bool deferred = false;  // replies wait for answer_pending()
        bool silent = false;    // every request goes unanswered
        std::vector<AgentMessage> requests;
        std::vector<std::pair<AgentMessage, std::function<void(AgentReply)>>> pending;

        // Gives every reply held back so far.
        void answer_pending()
        {
            auto held = std::move(pending);
            pending.clear();
            for (auto& [req, done] : held)
                done(store.answer(req));
        }
    };
    explicit FakeAgent(Shared* s) : s_(s) {}
    bool available() override { return s_->running; }
    void query(std::span<const uint8_t> request, std::function<void(AgentReply)> done) override
    {
        s_->requests.emplace_back(request.begin(), request.end());
        if (!s_->running || s_->silent)
            done(std::nullopt);
        else if (s_->deferred)
            s_->pending.emplace_back(s_->requests.back(), std::move(done));
        else
            done(s_->store.answer(request));
    }
    const char* name() const override { return "Satchel"; }

private:
    Shared* s_;
};

// A key of the fixtures loaded into the store (no passphrase).
inline void agent_hold(AgentKeyStore& store, std::string_view key_text)
{
    KeyFileResult r = keyfile_load(key_text, "");
    ASSERT_EQ(r.status, KeyLoadStatus::ok) << r.error;
    auto error = store.add(r.key);
    ASSERT_FALSE(error) << *error;
}
