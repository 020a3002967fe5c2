/*
 * Types keystrokes at the terminal's prompt collector and checks the return code, the stored
 * answers and the echoed rows. A test calls make() first, then add() for each prompt, then type(),
 * which may split the input anywhere because collection resumes where the last call stopped.
 */
#include <cstring>

#include "tests/terminal/terminal_fixture.h"
#include "utils/prompts.h"
#include "utils/strings.h"

namespace {

class PromptInput : public TerminalTest {
public:
    std::unique_ptr<PromptSet> set = prompt_set_new(nullptr);
    void add(const char* text, int show, uint32_t capacity)
    {
        prompt_set_add(set.get(), copy_string(text), show, capacity);
    }
    // Gives -1 while answers are outstanding, 1 once all are in, 0 on Ctrl-C.
    int type(const std::string& s)
    {
        return terminal_prompt_input(term.get(), set.get(), reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
};

TEST_F(PromptInput, CollectsAnswersAcrossCalls)
{
    make(40, 6);
    set->title = copy_string("Login\033[2J");
    set->title_required = 1;
    add("login as: ", 1, 16);
    add("Password: ", 0, 16);
    EXPECT_EQ(type("ro"), -1);
    // Backspace removes the x, so "ro" plus "ot" makes "root"; the password is still due.
    EXPECT_EQ(type("x\bot\r"), -1);
    // Split because \x01c would read as one hex escape.
    EXPECT_EQ(type("se\x01"
                   "cret\n"),
              1);
    EXPECT_EQ(set->entries[0]->answer_view(), "root");
    EXPECT_EQ(set->entries[1]->answer_view(), "se\x01"
                                              "cret");
    // The escape in the title is shown harmlessly; the password is not echoed.
    EXPECT_EQ(row(0), "Login[2J");
    EXPECT_EQ(row(1), "login as: root");
    EXPECT_EQ(row(2), "Password:");
    EXPECT_FALSE(set->collector_state);
}

TEST_F(PromptInput, EditingAndLimits)
{
    make(40, 6);
    add("name: ", 1, 5);
    EXPECT_EQ(type("abcdefg\x15xy\x7fz\x01\r"), 1);  // capacity 5 keeps 4; ^U clears; ^A refused while echoing
    EXPECT_EQ(set->entries[0]->answer_view(), "xz");
    EXPECT_EQ(row(0), "name: xz");
}

TEST_F(PromptInput, ControlCAborts)
{
    make(40, 6);
    add("name: ", 1, 8);
    EXPECT_EQ(type("ab\x03"), 0);
    EXPECT_FALSE(set->collector_state);
    // An abort still moves the cursor off the prompt's row.
    EXPECT_EQ(term->cursor.row, 1);
}

}  // namespace
