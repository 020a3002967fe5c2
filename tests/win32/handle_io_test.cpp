// The handle threads on a real pipe: bytes written through a writer come
// out of a reader in order, end of file reaches the owner once, and an
// owner may release its reader from inside its own callback.
#include <gtest/gtest.h>

#include <string>

#include "net/win32/handle_io.h"

namespace {

struct Owner {
    std::string got;
    int eofs = 0;
    int errors = 0;
    long last_backlog = -2;
    HandleIo* release_in_callback = nullptr;
};

size_t on_data(void* o, const char* data, long len)
{
    auto* owner = static_cast<Owner*>(o);
    if (len > 0)
        owner->got.append(data, size_t(len));
    else if (len == 0)
        owner->eofs++;
    else
        owner->errors++;
    if (owner->release_in_callback) {
        handle_release(owner->release_in_callback);
        owner->release_in_callback = nullptr;
    }
    return 0;
}

void on_sent(void* o, long backlog) { static_cast<Owner*>(o)->last_backlog = backlog; }

// Runs the main thread's side until done() or 10 s.
template <typename Done>
bool pump(Done done)
{
    DWORD start = GetTickCount();
    while (!done()) {
        std::vector<HANDLE> events = handle_wait_events();
        if (GetTickCount() - start > 10000)
            return false;
        if (events.empty())
            continue;
        DWORD r = WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, 100);
        if (r < WAIT_OBJECT_0 + events.size())
            handle_signalled(events[r - WAIT_OBJECT_0]);
    }
    return true;
}

TEST(HandleIo, PipeRoundTripEndOfFileAndReleaseInCallback)
{
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    Owner owner;
    HandleIo* reader = handle_reader_create(read_end, on_data, &owner, 0);
    HandleIo* writer = handle_writer_create(write_end, on_sent, &owner, 0);

    std::string sent;
    for (int i = 0; i < 2000; i++)
        sent += "line " + std::to_string(i) + "\n";
    for (size_t off = 0; off < sent.size(); off += 777)
        handle_writer_send(writer, sent.data() + off, std::min<size_t>(777, sent.size() - off));
    EXPECT_TRUE(pump([&] { return owner.got.size() >= sent.size() && handle_writer_backlog(writer) == 0; }));
    EXPECT_EQ(owner.got, sent);
    EXPECT_EQ(owner.last_backlog, 0);

    // The writer goes and its end closes: the reader sees end of file once,
    // not a read error.
    handle_release(writer);
    CloseHandle(write_end);
    EXPECT_TRUE(pump([&] { return owner.eofs + owner.errors > 0 && handle_wait_events().empty(); }));
    EXPECT_EQ(owner.eofs, 1);
    EXPECT_EQ(owner.errors, 0);
    handle_release(reader);
    CloseHandle(read_end);
    EXPECT_TRUE(handle_wait_events().empty());

    // Released from inside its own data callback, while the other end
    // goes on writing: no further callbacks, and the object goes.
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    Owner second;
    reader = handle_reader_create(read_end, on_data, &second, 0);
    second.release_in_callback = reader;
    DWORD n;
    WriteFile(write_end, "first", 5, &n, nullptr);
    EXPECT_TRUE(pump([&] { return !second.got.empty(); }));
    WriteFile(write_end, "more", 4, &n, nullptr);
    EXPECT_TRUE(pump([&] { return handle_wait_events().empty(); }));
    EXPECT_EQ(second.got, "first");
    CloseHandle(write_end);
    CloseHandle(read_end);
}

}  // namespace
