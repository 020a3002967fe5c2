// Resumable protocol routines as C++20 coroutines.
//
// A routine is a CoTask. It starts suspended; CoRoutine::start runs it to
// its first waiting point. A waiting point is `co_await co_wait(slot)`: the
// coroutine parks itself in the slot and control returns to whoever fed it.
// The owner stores the next input where the routine can see it (a packet,
// keystrokes, an answer) and calls CoSlot::resume, which continues the
// innermost waiting coroutine. A routine may co_await another CoTask: the
// child runs at once, parks in the same slot when it waits, and on
// finishing hands control straight back to its caller with its result.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

// Where the innermost waiting coroutine of one routine is parked.
struct CoSlot {
    std::coroutine_handle<> waiting;

    bool is_waiting() const { return bool(waiting) && !waiting.done(); }
    // Continues the parked coroutine; false when nothing was waiting.
    bool resume()
    {
        if (!is_waiting())
            return false;
        std::coroutine_handle<> h = std::exchange(waiting, nullptr);
        h.resume();
        return true;
    }
};

class CoTask {
public:
    struct promise_type {
        int result = 0;
        std::coroutine_handle<> continuation;

        CoTask get_return_object() { return CoTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept
            {
                std::coroutine_handle<> next = h.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_value(int v) { result = v; }
        // Routines report errors as values; an escaping exception is a bug.
        void unhandled_exception() { std::terminate(); }
    };

    CoTask() = default;
    explicit CoTask(std::coroutine_handle<promise_type> h) : handle_(h) {}
    CoTask(CoTask&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
    CoTask& operator=(CoTask&& o) noexcept
    {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, nullptr);
        }
        return *this;
    }
    CoTask(const CoTask&) = delete;
    CoTask& operator=(const CoTask&) = delete;
    ~CoTask() { reset(); }

    bool valid() const { return bool(handle_); }
    bool done() const { return !handle_ || handle_.done(); }
    int result() const { return handle_ ? handle_.promise().result : 0; }
    std::coroutine_handle<promise_type> handle() const { return handle_; }
    void reset()
    {
        if (handle_)
            handle_.destroy();
        handle_ = nullptr;
    }

    // Awaiting a child task runs it now; the caller continues when it ends.
    bool await_ready() const noexcept { return done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept
    {
        handle_.promise().continuation = caller;
        return handle_;
    }
    int await_resume() const noexcept { return result(); }

private:
    std::coroutine_handle<promise_type> handle_;
};

// The waiting point: parks the awaiting coroutine in slot.
struct CoWait {
    CoSlot& slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot.waiting = h; }
    void await_resume() const noexcept {}
};
inline CoWait co_wait(CoSlot& slot) { return CoWait{slot}; }

// A waiting point that yields a value: `T v = co_await input;` parks the
// coroutine in the routine's slot until the owner give()s a value. A value
// given while nobody waits here is kept for the next co_await, which then
// does not wait (an answer may come before the question call returns).
// Several inputs may share one slot; each knows whether the routine waits
// at it.
template <class T>
class CoInput {
public:
    explicit CoInput(CoSlot& slot) : slot_(slot) {}
    CoInput(const CoInput&) = delete;
    CoInput& operator=(const CoInput&) = delete;

    // The routine is parked here.
    bool waiting() const { return waiting_ && slot_.is_waiting(); }
    // Hands v over, resuming the routine when it waits here. Returns
    // whether it did.
    bool give(T v)
    {
        value_ = std::move(v);
        if (!waiting())
            return false;
        waiting_ = false;
        slot_.resume();
        return true;
    }
    // Gives v only to a routine waiting here; otherwise nothing is kept
    // (for values that do not outlive the call, such as a packet).
    bool offer(T v) { return waiting() && give(std::move(v)); }
    // Forgets a value nobody took.
    void clear() { value_.reset(); }

    struct Awaiter {
        CoInput& in;
        bool await_ready() const noexcept { return in.value_.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept
        {
            in.slot_.waiting = h;
            in.waiting_ = true;
        }
        T await_resume()
        {
            T v = std::move(*in.value_);
            in.value_.reset();
            return v;
        }
    };
    Awaiter operator co_await() { return Awaiter{*this}; }

private:
    CoSlot& slot_;
    std::optional<T> value_;
    bool waiting_ = false;
};

// A top-level routine: the task and the slot it waits in. A task that has
// not waited yet runs from the top on the first run().
class CoRoutine {
public:
    CoRoutine() = default;
    CoRoutine(const CoRoutine&) = delete;
    CoRoutine& operator=(const CoRoutine&) = delete;

    // Installs task and runs it to its first waiting point (or its end).
    void start(CoTask task)
    {
        task_ = std::move(task);
        slot.waiting = task_.handle();
        slot.resume();
    }
    // Continues the routine where it waits; false when it is not waiting.
    bool run() { return slot.resume(); }
    bool started() const { return task_.valid(); }
    bool finished() const { return task_.valid() && task_.done(); }
    bool waiting() const { return slot.is_waiting(); }
    int result() const { return task_.result(); }
    // Drops the routine wherever it stands (its frames are destroyed).
    void reset()
    {
        slot.waiting = nullptr;
        task_.reset();
    }

    CoSlot slot;

private:
    CoTask task_;
};
