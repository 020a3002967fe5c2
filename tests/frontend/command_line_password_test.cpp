// The -pw password answers exactly one suitable prompt and is wiped.
#include <gtest/gtest.h>

#include <string>

#include "frontend/logic/command_line_password.h"
#include "utils/strings.h"

namespace {

// Builds a set with one prompt per element, so {0, 0} gives two prompts; 0 hides the typing and 1
// shows it. The capacity is the size of each answer buffer.
std::unique_ptr<PromptSet> prompts(std::initializer_list<int> show_typing, uint32_t capacity = 64)
{
    auto set = prompt_set_new(nullptr);
    for (int echo : show_typing)
        prompt_set_add(set.get(), copy_string("Password: "), echo, capacity);
    return set;
}

}  // namespace

TEST(CommandLinePassword, AnswersTheFirstHiddenPromptOnceAndWipes)
{
    SecretText pw("hunter2");
    bool used = false;
    auto set = prompts({0});
    // The result 1 means the prompt was answered here. The call also sets used and empties pw,
    // which the next calls depend on.
    EXPECT_EQ(command_line_password_answer(set.get(), 0, pw, used), 1);
    EXPECT_EQ(set->entries[0]->answer_view(), "hunter2");
    EXPECT_TRUE(used);
    EXPECT_FALSE(pw.has_value());  // the stored copy is gone

    auto again = prompts({0});
    // With used set the result is 0, not -1, and the answer stays empty: a second prompt is not
    // handed to the user.
    EXPECT_EQ(command_line_password_answer(again.get(), 0, pw, used), 0);
    EXPECT_EQ(again->entries[0]->answer_view(), "");
}

TEST(CommandLinePassword, OtherPromptsAreLeftToTheUser)
{
    struct Case {
        std::initializer_list<int> echo;
        size_t pending;
    };
    // clang-format off
    const Case cases[] = {
        {{1}, 0},     // a visible prompt, such as a user name
        {{0, 0}, 0},  // more than one prompt
        {{0}, 3},     // typed input is waiting
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case gets a fresh password, which must survive the refusal so that a later suitable
        // prompt can still take it.
        SecretText pw("hunter2");
        bool used = false;
        auto set = prompts(c.echo);
        EXPECT_EQ(command_line_password_answer(set.get(), c.pending, pw, used), -1);
        EXPECT_TRUE(pw.has_value());
        EXPECT_FALSE(used);
    }
    SecretText none;
    bool used = false;
    auto set = prompts({0});
    EXPECT_EQ(command_line_password_answer(set.get(), 0, none, used), -1);
}

TEST(CommandLinePassword, TruncatedToTheAnswerBufferAndTerminated)
{
    SecretText pw("0123456789");
    bool used = false;
    auto set = prompts({0}, 5);
    EXPECT_EQ(command_line_password_answer(set.get(), 0, pw, used), 1);
    // A capacity of 5 holds four characters and the terminator.
    EXPECT_EQ(set->entries[0]->answer_view(), "0123");
}
