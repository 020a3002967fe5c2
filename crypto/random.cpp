// The random pool. Noise is hashed into an input block whose compressed
// result feeds the pool; stirring runs the SHA-1 compression function as
// a block cipher in a chained pass over the whole pool, twice, keyed by
// the pool's own first 64 bytes.
#include "crypto/random.h"

#include <cstdio>
#include <cstring>

#include "crypto/hash.h"

namespace {

// The compression function on the raw words: the area is read as sixteen
// words in little-endian order. Only this process ever sees the pool, so
// the order matters to nobody else.
void compress(uint32_t chain[5], const uint8_t area[64])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = uint32_t(area[4 * i]) | uint32_t(area[4 * i + 1]) << 8 | uint32_t(area[4 * i + 2]) << 16 |
                   uint32_t(area[4 * i + 3]) << 24;
    sha1_compress(chain, words);
    secure_wipe(words, sizeof words);
}

void words_to_bytes(const uint32_t w[5], uint8_t out[20])
{
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t(w[i] >> (8 * j));
}

void bytes_to_words(const uint8_t in[20], uint32_t w[5])
{
    for (int i = 0; i < 5; ++i)
        w[i] = uint32_t(in[4 * i]) | uint32_t(in[4 * i + 1]) << 8 | uint32_t(in[4 * i + 2]) << 16 |
               uint32_t(in[4 * i + 3]) << 24;
}

}  // namespace

SeedFileAccess seed_file_at(const std::string& path)
{
    SeedFileAccess access;
    if (path.empty())
        return access;
    access.read = [path](const NoiseSink& sink) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        uint8_t piece[1024];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
            sink(piece, n);
        std::fclose(f);
        secure_wipe(piece, sizeof piece);
        return true;
    };
    access.write = [path](const void* data, size_t len) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return false;
        size_t written = std::fwrite(data, 1, len, f);
        int closed = std::fclose(f);
        return written == len && closed == 0;
    };
    return access;
}

void RandomPool::set_seed_file(const std::string& path) { seed_ = seed_file_at(path); }

RandomPool::~RandomPool()
{
    secure_wipe(pool_, sizeof pool_);
    secure_wipe(chain_, sizeof chain_);
    secure_wipe(block_, sizeof block_);
}

void RandomPool::initialise()
{
    secure_wipe(pool_, sizeof pool_);
    secure_wipe(chain_, sizeof chain_);
    secure_wipe(block_, sizeof block_);
    pos_ = 0;
    inpos_ = 0;
    stirring_ = false;
    initialised_ = true;
    startup_sample([this](const void* d, size_t n) { mix_bitwise(d, n); });
    churn();
}

void RandomPool::open()
{
    if (refs_++ == 0) {
        if (!initialised_)
            initialise();
        if (!timer_pending_) {
            timer_pending_ = true;
            source_.schedule(kNoiseInterval, &RandomPool::periodic_timer, this);
        }
    }
}

void RandomPool::close()
{
    if (refs_ > 0)
        --refs_;
}

uint8_t RandomPool::byte()
{
    // A pool nobody opened holds no noise at all; never hand out its bytes.
    if (!initialised_)
        initialise();
    if (pos_ >= kPoolSize)
        churn();
    return pool_[pos_++];
}

void RandomPool::mix(const void* data, size_t len)
{
    if (refs_ == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len >= sizeof block_ - inpos_) {
        size_t take = sizeof block_ - inpos_;
        std::memcpy(block_ + inpos_, p, take);
        p += take;
        len -= take;
        compress(chain_, block_);
        for (size_t i = 0; i < 20; ++i) {
            // byte() leaves the position at the end of the pool after
            // serving its last byte: wrap before writing, not only after.
            if (pos_ >= kPoolSize)
                pos_ = 0;
            pool_[pos_++] ^= block_[i];
        }
        if (pos_ < 20)
            churn();
        inpos_ = 0;
    }
    std::memcpy(block_ + inpos_, p, len);
    inpos_ += len;
}

void RandomPool::mix_bitwise(const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        if (pos_ >= kPoolSize) {
            churn();
            pos_ = 0;
        }
        size_t take = std::min(len, kPoolSize - pos_);
        for (size_t i = 0; i < take; ++i)
            pool_[pos_ + i] ^= p[i];
        pos_ += take;
        p += take;
        len -= take;
    }
}

void RandomPool::churn()
{
    if (stirring_)
        return;
    stirring_ = true;
    ++stirs_;
    clock_sample();

    compress(chain_, block_);
    inpos_ = 0;
    uint32_t digest[5];
    std::memcpy(digest, chain_, sizeof digest);
    uint8_t key[64], section[20];
    for (int round = 0; round < 2; ++round) {
        std::memcpy(key, pool_, sizeof key);
        for (size_t off = kPoolSize - 20;; off -= 20) {
            uint32_t w[5];
            bytes_to_words(pool_ + off, w);
            for (int i = 0; i < 5; ++i)
                digest[i] ^= w[i];
            compress(digest, key);
            words_to_bytes(digest, section);
            std::memcpy(pool_ + off, section, 20);
            if (off == 0)
                break;
        }
    }
    compress(digest, key);
    std::memcpy(chain_, digest, sizeof chain_);
    pos_ = 20;
    secure_wipe(digest, sizeof digest);
    secure_wipe(key, sizeof key);
    secure_wipe(section, sizeof section);
    stirring_ = false;
}

SecretBytes RandomPool::snapshot()
{
    churn();
    SecretBytes out(kSnapshotSize);
    for (size_t i = 0; i < kSnapshotSize; ++i)
        out[i] = pool_[(pos_ + i) % kPoolSize];
    churn();
    return out;
}

std::string RandomPool::save()
{
    if (refs_ == 0 || !seed_.write)
        return std::string();
    SecretBytes seed = snapshot();
    if (!seed_.write(seed.data(), seed.size()))
        return "Unable to write the random seed file";
    return std::string();
}

void RandomPool::event_sample(uint32_t value)
{
    if (refs_ == 0)
        return;
    mix(&value, sizeof value);
    uint32_t t = source_.tick();
    mix(&t, sizeof t);
    uint64_t pc;
    if (source_.perf_counter(&pc))
        mix(&pc, sizeof pc);
}

void RandomPool::periodic_sample()
{
    source_.periodic_sample([this](const void* d, size_t n) { mix(d, n); });
    uint8_t buf[kOsRandomBytes];
    size_t got = source_.os_random(buf, sizeof buf);
    mix(buf, got);
    secure_wipe(buf, sizeof buf);
}

void RandomPool::clock_sample()
{
    source_.clock_sample([this](const void* d, size_t n) { mix(d, n); });
}

void RandomPool::startup_sample(const NoiseSink& sink)
{
    source_.startup_sample(sink);
    uint8_t buf[2 * kOsRandomBytes];
    size_t got = source_.os_random(buf, sizeof buf);
    sink(buf, got);
    secure_wipe(buf, sizeof buf);
    // A missing or unreadable seed file only means no seed bytes.
    if (seed_.read)
        seed_.read(sink);
    // Replace the seed at once, so that a second process started right
    // after this one does not begin from the same seed.
    int held = refs_;
    if (held == 0)
        refs_ = 1;
    save();
    refs_ = held;
}

void RandomPool::periodic_timer(void* context, int32_t)
{
    RandomPool* pool = static_cast<RandomPool*>(context);
    if (pool->refs_ == 0) {
        pool->timer_pending_ = false;  // lapses; the next open starts it again
        return;
    }
    pool->periodic_sample();
    pool->source_.schedule(kNoiseInterval, &RandomPool::periodic_timer, pool);
}

RandomPool& random_pool()
{
    static RandomPool pool(platform_noise_source());
    return pool;
}

void random_pool_set_seed_file(const std::string& path) { random_pool().set_seed_file(path); }
void random_pool_set_seed_access(SeedFileAccess access) { random_pool().set_seed_access(std::move(access)); }
void random_pool_open() { random_pool().open(); }
void random_pool_close() { random_pool().close(); }
uint8_t random_pool_byte() { return random_pool().byte(); }
void random_pool_mix(const void* data, size_t len) { random_pool().mix(data, len); }
SecretBytes random_pool_snapshot() { return random_pool().snapshot(); }
std::string random_pool_save() { return random_pool().save(); }
void random_pool_churn() { random_pool().churn(); }
void noise_event_sample(uint32_t value) { random_pool().event_sample(value); }

void random_pool_fill(uint8_t* buf, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        buf[i] = random_pool_byte();
}
