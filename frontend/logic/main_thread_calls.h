// Records of work handed to the main thread through a window message.
// Any process may post that message with any pointer, so the window only
// runs records that this process queued: each is kept here until the main
// thread takes it, and an unknown pointer is ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

struct MainThreadCall {
    void (*function)(uintptr_t, uintptr_t, uintptr_t) = nullptr;
    uintptr_t a = 0, b = 0, c = 0;
};

class MainThreadCalls {
public:
    // Any thread. Returns the token to post (the record's address).
    uintptr_t queue(void (*function)(uintptr_t, uintptr_t, uintptr_t), uintptr_t a, uintptr_t b, uintptr_t c)
    {
        auto rec = std::make_unique<MainThreadCall>();
        rec->function = function;
        rec->a = a;
        rec->b = b;
        rec->c = c;
        uintptr_t token = reinterpret_cast<uintptr_t>(rec.get());
        std::lock_guard<std::mutex> lock(mutex_);
        records_.emplace(token, std::move(rec));
        return token;
    }

    // The record for a token this process queued, removed from the set;
    // none for anything else (or a token already taken).
    std::unique_ptr<MainThreadCall> take(uintptr_t token)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = records_.find(token);
        if (it == records_.end())
            return nullptr;
        std::unique_ptr<MainThreadCall> rec = std::move(it->second);
        records_.erase(it);
        return rec;
    }

private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, std::unique_ptr<MainThreadCall>> records_;
};
