// The random pool on a fixed noise source: reference counting, stirring
// points, snapshots, the seed file and the periodic timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/random.h"

namespace {

// Noise source with fixed, repeatable contents, so that a test controls what reaches a pool. Only
// ticks moves by itself, by one per tick() call, which also shifts perf_counter. Tests change
// os_byte or clock_bytes before the pool is opened, and read the call counters and the list of
// scheduled delays afterwards. No real timer runs: schedule() just records the request, and the
// test plays the timer by calling fire().
class FixedNoise : public NoiseSource {
public:
    uint32_t ticks = 1000;
    uint8_t os_byte = 0x5a;
    size_t clock_bytes = 24;
    int periodic_calls = 0, os_calls = 0;
    std::vector<int32_t> scheduled;
    TimerCallback callback = nullptr;
    void* context = nullptr;

    uint32_t tick() override { return ticks++; }
    bool perf_counter(uint64_t* v) override
    {
        *v = 0x0102030405060708ull + ticks;
        return true;
    }
    void periodic_sample(const NoiseSink& sink) override
    {
        ++periodic_calls;
        uint8_t state[200];
        std::memset(state, 0x33, sizeof state);
        sink(state, sizeof state);
    }
    void clock_sample(const NoiseSink& sink) override
    {
        std::vector<uint8_t> t(clock_bytes, 0x44);
        sink(t.data(), t.size());
    }
    void startup_sample(const NoiseSink& sink) override
    {
        uint8_t entries[3 * 320];
        for (size_t i = 0; i < sizeof entries; ++i)
            entries[i] = uint8_t(i * 7);
        sink(entries, sizeof entries);
    }
    size_t os_random(uint8_t* buf, size_t len) override
    {
        ++os_calls;
        std::memset(buf, os_byte, len);
        return len;
    }
    // Every delay is kept, but only the latest callback and context, so fire() runs the most
    // recent request.
    void schedule(int32_t delay, TimerCallback cb, void* ctx) override
    {
        scheduled.push_back(delay);
        callback = cb;
        context = ctx;
    }
    // Needs an earlier schedule() call, since callback starts out null. The stored request is not
    // cleared, so a test can fire it again.
    void fire() { callback(context, 0); }
};

// Also deletes what an earlier run left under that name, so each test starts without the file.
std::string temp_path(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
#ifdef _WIN32
    if (!dir)
        dir = std::getenv("TEMP");
#endif
    std::string p = std::string(dir ? dir : "/tmp") + "/vireo_random_test_" + name;
    std::remove(p.c_str());
    return p;
}

// Draws one byte at a time through byte(), so a stir that falls due in the middle of the run
// happens just as it would for a real caller.
std::vector<uint8_t> take(RandomPool& pool, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = pool.byte();
    return v;
}

TEST(RandomPool, NoiseIsIgnoredWithoutAReference)
{
    FixedNoise noise;
    RandomPool pool(noise);
    pool.open();
    // The pool's contents are copied out because raw_pool() shows the live buffer, which the next
    // samples change.
    std::vector<uint8_t> before(pool.raw_pool(), pool.raw_pool() + RandomPool::kPoolSize);
    for (int i = 0; i < 100; ++i)
        pool.event_sample(uint32_t(i));
    std::vector<uint8_t> mixed(pool.raw_pool(), pool.raw_pool() + RandomPool::kPoolSize);
    EXPECT_NE(before, mixed);

    pool.close();
    EXPECT_EQ(pool.references(), 0);
    // Both position and contents are compared after close(): ignored noise must neither alter
    // bytes nor move the place where the next noise goes.
    size_t pos = pool.position();
    for (int i = 0; i < 100; ++i)
        pool.event_sample(uint32_t(i));
    pool.mix("abcdefgh", 8);
    EXPECT_EQ(std::vector<uint8_t>(pool.raw_pool(), pool.raw_pool() + RandomPool::kPoolSize), mixed);
    EXPECT_EQ(pool.position(), pos);
}

TEST(RandomPool, FreshPoolServes1180BytesThenStirs)
{
    FixedNoise noise;
    RandomPool pool(noise);
    pool.open();
    pool.churn();
    // A stir leaves the position at 20, not 0. Serving 1180 bytes brings it to 1200 without
    // another stir; the next byte finds the pool used up, forces one, and is itself served from
    // position 20, which leaves 21.
    ASSERT_EQ(pool.position(), 20u);
    unsigned stirs = pool.stir_count();
    take(pool, 1180);
    EXPECT_EQ(pool.stir_count(), stirs);
    pool.byte();
    EXPECT_EQ(pool.stir_count(), stirs + 1);
    EXPECT_EQ(pool.position(), 21u);
}

TEST(RandomPool, NoiseAfterTheLastByteWasServedStaysInsideThePool)
{
    FixedNoise noise;
    RandomPool pool(noise);
    pool.open();
    pool.churn();
    take(pool, RandomPool::kPoolSize - 20);
    // The position now equals the pool size, one past the last valid index. Noise arriving at this
    // moment has to wrap before it is written.
    ASSERT_EQ(pool.position(), RandomPool::kPoolSize);
    std::vector<uint8_t> noise_block(200, 0x77);
    pool.mix(noise_block.data(), noise_block.size());  // ASan/UBSan catch a write past the pool
    EXPECT_LE(pool.position(), RandomPool::kPoolSize);
    take(pool, 10);
}

TEST(RandomPool, StirThatFeedsItselfNoiseDoesNotRecurse)
{
    FixedNoise noise;
    noise.clock_bytes = 5000;  // enough to wrap the pool several times
    RandomPool pool(noise);
    pool.open();
    unsigned stirs = pool.stir_count();
    pool.churn();
    // Exactly one more: noise that wraps the pool during a stir must not start a further stir
    // inside it.
    EXPECT_EQ(pool.stir_count(), stirs + 1);
}

TEST(RandomPool, SnapshotsDifferAndOutputVaries)
{
    FixedNoise noise;
    RandomPool pool(noise);
    pool.open();
    // Taken back to back with no bytes drawn between them, and still required to differ.
    SecretBytes a = pool.snapshot(), b = pool.snapshot();
    ASSERT_EQ(a.size(), RandomPool::kSnapshotSize);
    EXPECT_FALSE(a == b);
    std::vector<uint8_t> out = take(pool, 4000);
    int counts[256] = {};
    for (uint8_t x : out)
        ++counts[x];
    // 4000 bytes over 256 values is 15.6 each on average, so a limit of 60 leaves wide room for
    // chance and still catches a value that keeps coming back.
    for (int c : counts)
        EXPECT_LT(c, 60);  // about 16 expected; no stuck value
}

TEST(RandomPool, OsGeneratorIsMixedIn)
{
    FixedNoise n1, n2;
    // Set before open(), because opening already draws from the system generator, as the os_calls
    // check below shows. The two sources are otherwise alike.
    n2.os_byte = 0xa5;
    RandomPool p1(n1), p2(n2);
    p1.open();
    p2.open();
    EXPECT_GT(n1.os_calls, 0);
    EXPECT_NE(take(p1, 64), take(p2, 64));
}

TEST(RandomPool, UnopenedPoolStillGathersNoiseBeforeServing)
{
    FixedNoise noise;
    RandomPool pool(noise);
    // No open() here: the first byte() call has to collect noise by itself, or the output would
    // come from a pool that was never filled.
    std::vector<uint8_t> out = take(pool, 32);
    EXPECT_NE(out, std::vector<uint8_t>(32, 0));
    EXPECT_GT(noise.os_calls, 0);
}

TEST(RandomPool, SeedFileIsReadAndReplaced)
{
    std::string path = temp_path("seed");
    {
        FixedNoise noise;
        RandomPool pool(noise);
        // The seed source has to be set before open(), which is when the seed is read and
        // replaced.
        pool.set_seed_file(path);
        pool.open();  // no seed file yet: still opens, and writes one
        // save() returns an error text, so an empty string means success.
        EXPECT_TRUE(pool.save().empty());
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    // Larger than a snapshot on purpose, so that a file that is too long shows up in n instead of
    // being cut to the expected size.
    std::vector<uint8_t> seed(2000);
    size_t n = std::fread(seed.data(), 1, seed.size(), f);
    std::fclose(f);
    EXPECT_EQ(n, RandomPool::kSnapshotSize);
    seed.resize(n);

    // The same fixed noise with and without the seed gives different pools;
    // and opening replaces the seed at once.
    FixedNoise n1, n2;
    RandomPool seeded(n1), plain(n2);
    seeded.set_seed_file(path);
    seeded.open();
    plain.open();
    EXPECT_NE(take(seeded, 64), take(plain, 64));
    // No save() was called on this pool, so a changed file can only come from open(). A seed left
    // in place could be used again by the next run.
    f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<uint8_t> replaced(RandomPool::kSnapshotSize);
    EXPECT_EQ(std::fread(replaced.data(), 1, replaced.size(), f), replaced.size());
    std::fclose(f);
    EXPECT_NE(replaced, seed);
    std::remove(path.c_str());
}

TEST(RandomPool, UnwritableSeedFileIsReportedNotFatal)
{
    FixedNoise noise;
    RandomPool pool(noise);
    // temp_path() has removed the name, so the folders below it do not exist and the file cannot
    // be created. Opening and drawing bytes must work all the same.
    pool.set_seed_file(temp_path("missing_dir") + "/no/such/dir/seed");
    pool.open();
    pool.byte();
    EXPECT_FALSE(pool.save().empty());
    pool.close();
    EXPECT_TRUE(pool.save().empty());  // closed: nothing to do
}

TEST(RandomPool, SeedAccessCanBeRoutedElsewhere)
{
    // As the front end does with the settings store's reader and writer.
    std::string stored(RandomPool::kSnapshotSize, 'x');
    // The counters and stored are captured by reference and declared before the pool, so they
    // outlive it.
    int reads = 0, writes = 0;
    SeedFileAccess access;
    access.read = [&](const NoiseSink& sink) {
        ++reads;
        // The seed is handed over in pieces of 256 bytes, the last one shorter if need be, so the
        // pool must accept a seed spread over several sink calls.
        for (size_t at = 0; at < stored.size(); at += 256)
            sink(stored.data() + at, std::min<size_t>(256, stored.size() - at));
        return true;
    };
    access.write = [&](const void* data, size_t len) {
        ++writes;
        stored.assign(static_cast<const char*>(data), len);
        return true;
    };
    FixedNoise noise;
    RandomPool pool(noise);
    pool.set_seed_access(access);
    pool.open();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 1);
    EXPECT_NE(stored, std::string(RandomPool::kSnapshotSize, 'x'));
    EXPECT_TRUE(pool.save().empty());
    EXPECT_EQ(writes, 2);
    // A writer that returns false must surface as an error text from save().
    access.write = [](const void*, size_t) { return false; };
    pool.set_seed_access(access);
    EXPECT_FALSE(pool.save().empty());
}

TEST(RandomPool, PlatformGeneratorAndCountersWork)
{
    // The real sources of this build (getrandom, or the Windows generator
    // found at run time).
    NoiseSource& source = platform_noise_source();
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(source.os_random(a, sizeof a), sizeof a);
    ASSERT_EQ(source.os_random(b, sizeof b), sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    uint64_t c1 = 0, c2 = 0;
    ASSERT_TRUE(source.perf_counter(&c1));
    ASSERT_TRUE(source.perf_counter(&c2));
    // Equality is allowed, as two quick reads may fall on the same counter value.
    EXPECT_GE(c2, c1);
    size_t startup = 0, periodic = 0, clock = 0;
    // Sizes are added up because a source may call the sink more than once for one sample.
    source.startup_sample([&](const void*, size_t n) { startup += n; });
    source.periodic_sample([&](const void*, size_t n) { periodic += n; });
    source.clock_sample([&](const void*, size_t n) { clock += n; });
    EXPECT_GT(startup, 0u);
    EXPECT_GT(periodic, 0u);
    EXPECT_GT(clock, 0u);
}

TEST(RandomPool, PeriodicTimerRunsWhileOpenAndLapsesAfterClose)
{
    FixedNoise noise;
    RandomPool pool(noise);
    pool.open();
    pool.open();
    // Two opens but one request: only the first reference starts the timer, otherwise each open
    // would add its own chain of samples.
    ASSERT_EQ(noise.scheduled, std::vector<int32_t>{RandomPool::kNoiseInterval});
    noise.fire();
    EXPECT_EQ(noise.periodic_calls, 1);
    // The callback took one sample and asked for the next run, which keeps the timer going while
    // the pool is open.
    EXPECT_EQ(noise.scheduled.size(), 2u);
    pool.close();
    pool.close();
    // Closing does not withdraw the pending request. When it fires with no references left, it
    // neither samples nor schedules again, so the chain ends there.
    noise.fire();
    EXPECT_EQ(noise.periodic_calls, 1);
    EXPECT_EQ(noise.scheduled.size(), 2u);
    pool.open();
    // With the old chain ended, a new first reference has to start another.
    EXPECT_EQ(noise.scheduled.size(), 3u);
}

}  // namespace
