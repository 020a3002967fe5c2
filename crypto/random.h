// The process-wide random pool: 1200 bytes stirred with the SHA-1
// compression function, fed with cheap event noise, periodic system-state
// noise, the operating system's generator and the saved seed file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "utils/secret.h"
#include "utils/timers.h"

using NoiseSink = std::function<void(const void* data, size_t len)>;

// Where noise comes from: the system in the real program, fixed values in
// tests. Every sample must be cheap; none needs to be secret on its own.
class NoiseSource {
public:
    virtual ~NoiseSource() = default;
    // Millisecond tick count.
    virtual uint32_t tick() = 0;
    // High-resolution counter; false when the system has none.
    virtual bool perf_counter(uint64_t* value) = 0;
    // Window, cursor, memory and process-time state.
    virtual void periodic_sample(const NoiseSink& sink) = 0;
    // System time and its adjustment.
    virtual void clock_sample(const NoiseSink& sink) = 0;
    // Start-up state (directory entries, process id), seed file excluded.
    virtual void startup_sample(const NoiseSink& sink) = 0;
    // Fills buf from the system's generator; returns the bytes it could
    // fill (0 when there is none).
    virtual size_t os_random(uint8_t* buf, size_t len) = 0;
    // Arranges callback(context, due) after delay ticks.
    virtual void schedule(int32_t delay, TimerCallback callback, void* context) = 0;
};

// How the pool reaches its seed file. The front end may route this through
// the settings store's seed-file reader and writer; set_seed_file gives
// plain file access to one path.
struct SeedFileAccess {
    // Passes the contents in pieces; false when there is no readable file.
    std::function<bool(const NoiseSink& sink)> read;
    // Replaces the contents; false on failure.
    std::function<bool(const void* data, size_t len)> write;
};
SeedFileAccess seed_file_at(const std::string& path);

// The system's noise source (crypto/posix or crypto/win32).
NoiseSource& platform_noise_source();

class RandomPool {
public:
    static constexpr size_t kPoolSize = 1200;
    static constexpr size_t kSnapshotSize = 600;
    static constexpr int32_t kNoiseInterval = 300000;  // five minutes
    static constexpr size_t kOsRandomBytes = 32;

    explicit RandomPool(NoiseSource& source) : source_(source) {}
    ~RandomPool();
    RandomPool(const RandomPool&) = delete;
    RandomPool& operator=(const RandomPool&) = delete;

    // Seed file; empty means none. Read at the first open, written by save.
    void set_seed_file(const std::string& path);
    void set_seed_access(SeedFileAccess access) { seed_ = std::move(access); }

    void open();
    void close();
    int references() const { return refs_; }
    uint8_t byte();
    void mix(const void* data, size_t len);
    SecretBytes snapshot();
    // Writes a snapshot to the seed file; returns an error text or empty.
    std::string save();
    void churn();

    void event_sample(uint32_t value);
    void periodic_sample();
    void clock_sample();
    void startup_sample(const NoiseSink& sink);

    // Observers for tests.
    size_t position() const { return pos_; }
    unsigned stir_count() const { return stirs_; }
    const uint8_t* raw_pool() const { return pool_; }

private:
    void initialise();
    void mix_bitwise(const void* data, size_t len);
    static void periodic_timer(void* context, int32_t due);

    NoiseSource& source_;
    SeedFileAccess seed_;
    uint8_t pool_[kPoolSize] = {};
    size_t pos_ = 0;
    uint32_t chain_[5] = {};
    uint8_t block_[64] = {};
    size_t inpos_ = 0;
    bool stirring_ = false;
    bool initialised_ = false;
    bool timer_pending_ = false;
    int refs_ = 0;
    unsigned stirs_ = 0;
};

// The process's pool, on the platform noise source.
RandomPool& random_pool();
void random_pool_set_seed_file(const std::string& path);
void random_pool_set_seed_access(SeedFileAccess access);
void random_pool_open();
void random_pool_close();
uint8_t random_pool_byte();
void random_pool_mix(const void* data, size_t len);
SecretBytes random_pool_snapshot();
std::string random_pool_save();
void random_pool_churn();
void noise_event_sample(uint32_t value);
// Fills buf with bytes from random_pool_byte.
void random_pool_fill(uint8_t* buf, size_t len);
