// Text that held a password: overwritten with zeros when it is used up,
// replaced or destroyed, so no copy lingers in freed memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/secret.h"

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) { set(text); }
    ~SecretText() { clear(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& o) noexcept : bytes_(std::move(o.bytes_)), set_(o.set_)
    {
        o.bytes_.clear();
        o.set_ = false;
    }
    SecretText& operator=(SecretText&& o) noexcept
    {
        if (this != &o) {
            clear();
            bytes_ = std::move(o.bytes_);
            set_ = o.set_;
            o.bytes_.clear();
            o.set_ = false;
        }
        return *this;
    }

    void set(std::string_view text)
    {
        clear();
        // Reserve first so the storage never moves (a move would leave an
        // unwiped copy behind).
        bytes_.reserve(text.size() + 1);
        bytes_.assign(text.begin(), text.end());
        bytes_.push_back('\0');
        set_ = true;
    }
    void clear()
    {
        if (!bytes_.empty())
            secure_wipe(bytes_.data(), bytes_.size());
        bytes_.clear();
        set_ = false;
    }
    bool has_value() const { return set_; }
    const char* c_str() const { return set_ ? bytes_.data() : ""; }
    std::string_view view() const
    {
        return set_ ? std::string_view(bytes_.data(), bytes_.size() - 1) : std::string_view();
    }

private:
    std::vector<char> bytes_;
    bool set_ = false;
};
