/*
 * Follows a prompt set from creation through adding prompts and storing answers to its release.
 * Each test builds its own set and reads the fields directly. The release test fills the answer
 * buffers with a marker and watches freed blocks for it, and is built only where that watch is
 * available.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/freed_memory.h"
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
    // The return value is the new number of prompts, so the prompt just added sits at that value
    // minus one.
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
    // A capacity of 5 counts the terminator, which leaves room for four characters: "0123456789"
    // is stored as "0123" with a zero at index 4.
    prompt_set_add(set.get(), copy_string("Password: "), 0, 5);
    Prompt& p = *set->entries[0];
    p.set_answer("0123456789");
    EXPECT_EQ(p.answer_view(), "0123");
    EXPECT_EQ(p.answer[4], 0);
    p.set_answer("ab");
    EXPECT_EQ(p.answer_view(), "ab");
    // After "ab" replaces "0123", indexes 2 and 3 would still hold '2' and '3' if only a
    // terminator were written.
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
    // Declared before the set so that it outlives the state object, whose destructor writes
    // through the pointer.
    bool gone = false;
    std::unique_ptr<PromptSet> set = prompt_set_new(nullptr);
    set->collector_state = std::make_unique<State>(&gone);
    prompt_set_free(std::move(set));
    EXPECT_TRUE(gone);
}

#if defined(VIREO_FREED_MEMORY_WATCH)
TEST(PromptSet, FreeLeavesNoAnswerInReleasedMemory)
{
    std::unique_ptr<PromptSet> set = prompt_set_new(nullptr);
    prompt_set_add(set.get(), copy_string("Password: "), 0, 100);
    prompt_set_add(set.get(), copy_string("Passphrase: "), 0, 40);
    // A full buffer, and past the terminator too: all of it must go.
    for (auto& p : set->entries)
        std::memset(p->answer.data(), 'S', p->answer_capacity);
    const std::string needle(16, 'S');  // made first: it must not be freed while watched
    // The watch begins after the buffers are filled and just before the release, so the counts
    // below cover the freeing of the set.
    FreedMemoryWatch watch(needle);
    ASSERT_TRUE(watch.installed());
    prompt_set_free(std::move(set));
    // Two answer buffers mean at least two frees; without this check, a watch that saw nothing
    // would also report zero marked blocks.
    EXPECT_GE(watch.blocks_freed(), 2u);
    EXPECT_EQ(watch.blocks_holding_needle(), 0u);
}
#endif
