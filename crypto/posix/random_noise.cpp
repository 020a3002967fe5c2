// Noise for the host build: clocks, resource usage, the process id and
// the kernel's generator through getrandom.
#include <sys/random.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/random.h"

namespace {

class PosixNoiseSource : public NoiseSource {
public:
    uint32_t tick() override
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Milliseconds cut to 32 bits, so the value wraps after about 49.7 days; widening first
        // keeps the product from overflowing.
        return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
    }
    // On failure *value is left unset, so callers must check the result.
    bool perf_counter(uint64_t* value) override
    {
        timespec ts;
        if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
            return false;
        *value = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
        return true;
    }
    void periodic_sample(const NoiseSink& sink) override
    {
        // Structures go to the sink as raw bytes, and only after a successful call, so
        // uninitialised memory is not fed in.
        rusage ru;
        if (getrusage(RUSAGE_SELF, &ru) == 0)
            sink(&ru, sizeof ru);
        timespec ts;
        if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0)
            sink(&ts, sizeof ts);
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
            sink(&ts, sizeof ts);
    }
    void clock_sample(const NoiseSink& sink) override
    {
        timespec ts;
        if (clock_gettime(CLOCK_REALTIME, &ts) == 0)
            sink(&ts, sizeof ts);
    }
    void startup_sample(const NoiseSink& sink) override
    {
        pid_t pid = getpid();
        sink(&pid, sizeof pid);
        timespec ts;
        if (clock_gettime(CLOCK_REALTIME, &ts) == 0)
            sink(&ts, sizeof ts);
    }
    size_t os_random(uint8_t* buf, size_t len) override
    {
        size_t got = 0;
        while (got < len) {
            // With flags 0 this blocks until the kernel generator is ready, and it may return
            // fewer bytes than asked.
            ssize_t n = getrandom(buf + got, len - got, 0);
            if (n < 0) {
                // An interrupted call is retried; another error ends the loop with a short count,
                // so callers must use only the returned number of bytes.
                if (errno == EINTR)
                    continue;
                break;
            }
            got += size_t(n);
        }
        return got;
    }
    // RandomPool::periodic_timer calls this again after each sample to keep the sampling going.
    void schedule(int32_t delay, TimerCallback callback, void* context) override
    {
        timer_queue_add(delay, callback, context);
    }
};

}  // namespace

NoiseSource& platform_noise_source()
{
    // Built on the first call and shared by later callers.
    static PosixNoiseSource source;
    return source;
}
