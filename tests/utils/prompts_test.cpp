#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "utils/mem.h"
#include "utils/prompts.h"
#include "utils/strings.h"

TEST(PromptSet, NewSetAndAddedPrompts)
{
    int window = 0;
    std::unique_ptr<PromptSet> set = prompt_set_new(&window);
    EXPECT_EQ(set->answers_go_remote, 1);
    EXPECT_EQ(set->title, nullptr);
    EXPECT_EQ(set->explanation, nullptr);
    EXPECT_EQ(set->title_required, 0);
    EXPECT_EQ(set->explanation_required, 0);
    EXPECT_EQ(set->count, 0u);
    EXPECT_EQ(set->owner, &window);
    EXPECT_EQ(set->collector_state, nullptr);

    set->title = copy_string("SSH login name");
    EXPECT_EQ(prompt_set_add(set.get(), copy_string("login as: "), 1, 100), 1u);
    EXPECT_EQ(prompt_set_add(set.get(), copy_string("Password: "), 0, 100), 2u);
    ASSERT_EQ(set->entries.size(), 2u);
    EXPECT_STREQ(set->entries[1]->prompt_text, "Password: ");
    EXPECT_EQ(set->entries[1]->show_typing, 0);
    EXPECT_EQ(set->entries[1]->answer_capacity, 100u);
    EXPECT_EQ(set->entries[1]->answer.size(), 100u);
    EXPECT_EQ(set->entries[1]->answer_view(), "");
    prompt_set_free(std::move(set));
}

TEST(PromptSet, SetAnswerIsCutTerminatedAndClearsWhatWasThere)
{
    std::unique_ptr<PromptSet> set = prompt_set_new(nullptr);
    prompt_set_add(set.get(), copy_string("Password: "), 0, 5);
    Prompt& p = *set->entries[0];
    p.set_answer("0123456789");
    EXPECT_EQ(p.answer_view(), "0123");
    EXPECT_EQ(p.answer[4], 0);
    p.set_answer("ab");
    EXPECT_EQ(p.answer_view(), "ab");
    for (size_t i = 2; i < p.answer.size(); i++)
        EXPECT_EQ(p.answer[i], 0) << i;
}

TEST(PromptSet, CollectorStateGoesWithTheSet)
{
    struct State : PromptCollectorState {
        bool* gone;
        explicit State(bool* g) : gone(g) {}
        ~State() override { *gone = true; }
    };
    bool gone = false;
    std::unique_ptr<PromptSet> set = prompt_set_new(nullptr);
    set->collector_state = std::make_unique<State>(&gone);
    prompt_set_free(std::move(set));
    EXPECT_TRUE(gone);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
struct Watched {
    const volatile unsigned char* block;
    size_t len;
    bool freed = false;
    bool wiped = false;
};
std::vector<Watched>* watched = nullptr;

void on_malloc(const volatile void*, size_t) {}

// Runs before the allocator takes the block back, so its bytes are still
// those the program left there.
void on_free(const volatile void* p)
{
    if (!watched)
        return;
    for (Watched& w : *watched) {
        if (w.block != p)
            continue;
        w.freed = true;
        w.wiped = true;
        for (size_t i = 0; i < w.len; i++)
            if (w.block[i])
                w.wiped = false;
    }
}
}

TEST(PromptSet, FreeLeavesNoAnswerInReleasedMemory)
{
    static bool installed = false;
    if (!installed)
        installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    ASSERT_TRUE(installed);

    std::unique_ptr<PromptSet> set = prompt_set_new(nullptr);
    prompt_set_add(set.get(), copy_string("Password: "), 0, 100);
    prompt_set_add(set.get(), copy_string("Passphrase: "), 0, 40);
    std::vector<Watched> blocks;
    for (auto& p : set->entries) {
        // A full buffer, and past the terminator too: all of it must go.
        std::memset(p->answer.data(), 'S', p->answer_capacity);
        blocks.push_back({p->answer.data(), p->answer_capacity});
    }
    watched = &blocks;
    prompt_set_free(std::move(set));
    watched = nullptr;
    for (const Watched& w : blocks) {
        EXPECT_TRUE(w.freed);
        EXPECT_TRUE(w.wiped);
    }
}
#endif
