// The Event Log's lines, kept within bounds: the first lines of the
// process (connection set-up: host key, algorithms, authentication) and a
// long window of the latest ones, with one line saying how many were left
// out between them. A server that floods the log cannot grow it without
// limit, while a normal long session loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class EventLogStore {
public:
    static constexpr size_t kFirstLines = 500;
    static constexpr size_t kLatestLines = 20000;
    static constexpr size_t kLineBytes = 2048;  // a longer line is cut

    explicit EventLogStore(size_t first = kFirstLines, size_t latest = kLatestLines)
        : first_max_(first), latest_max_(latest)
    {}

    // What the window must do to follow one add.
    struct Change {
        bool evicted = false;  // the oldest of the latest lines went
    };
    Change add(std::string line);

    uint64_t omitted() const { return omitted_; }
    // Lines as shown, the omission line included once anything was left out.
    size_t size() const { return first_.size() + latest_.size() + (omitted_ ? 1 : 0); }
    std::string line(size_t i) const;
    // Index of the omission line (valid when omitted() > 0).
    size_t omission_index() const { return first_.size(); }
    std::string omission_text() const;

private:
    size_t first_max_, latest_max_;
    std::vector<std::string> first_;
    std::deque<std::string> latest_;
    uint64_t omitted_ = 0;
};
