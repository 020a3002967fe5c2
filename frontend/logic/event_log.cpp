/*
 * Fills a fixed head first and a sliding tail afterwards, and maps a shown index back onto head,
 * omission line and tail.
 */
#include "frontend/logic/event_log.h"

EventLogStore::Change EventLogStore::add(std::string line)
{
    if (line.size() > kLineBytes)
        line.resize(kLineBytes);
    Change c;
    if (first_.size() < first_max_) {
        first_.push_back(std::move(line));
        return c;
    }
    latest_.push_back(std::move(line));
    // Evicting after the push also covers a tail limit of zero: the new line itself goes and is
    // counted.
    if (latest_.size() > latest_max_) {
        latest_.pop_front();
        ++omitted_;
        c.evicted = true;
    }
    return c;
}

std::string EventLogStore::omission_text() const
{
    return "(" + std::to_string(omitted_) + (omitted_ == 1 ? " line" : " lines") + " left out here)";
}

std::string EventLogStore::line(size_t i) const
{
    if (i < first_.size())
        return first_[i];
    i -= first_.size();
    // With 500 head lines, index 500 is the omission line and 501 the oldest tail line.
    if (omitted_) {
        if (i == 0)
            return omission_text();
        --i;
    }
    return i < latest_.size() ? latest_[i] : std::string();
}
