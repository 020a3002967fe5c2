// Socket notifications arrive as window messages. A read notification is
// held back until the message queue has been drained once; every other
// kind is delivered at once, older ones first. The socket layer is never
// re-entered: notifications that arrive while one is being delivered (a
// modal box inside the socket layer runs a message loop) wait in order
// instead of replacing one another, so no close or connect is lost.
#pragma once

#include <cstdint>
#include <deque>

class NetEventQueue {
public:
    // The event code (low 16 bits of the event word) of "data has arrived".
    static constexpr uint32_t read_event = 0x01;

    // A notification message arrived. deliver(handle, word) runs the
    // socket layer.
    template <class Deliver>
    void on_message(uintptr_t handle, uint32_t word, Deliver&& deliver)
    {
        deliver_pending(deliver);
        pending_.push_back({handle, word});
        if ((word & 0xFFFFu) != read_event)
            deliver_pending(deliver);
    }

    bool has_pending() const { return !pending_.empty(); }

    // Delivers everything pending, in arrival order; does nothing while a
    // delivery is running.
    template <class Deliver>
    void deliver_pending(Deliver&& deliver)
    {
        if (busy_)
            return;
        busy_ = true;
        while (!pending_.empty()) {
            Item it = pending_.front();
            pending_.pop_front();
            deliver(it.handle, it.word);
        }
        busy_ = false;
    }

private:
    struct Item {
        uintptr_t handle;
        uint32_t word;
    };
    std::deque<Item> pending_;
    bool busy_ = false;
};
