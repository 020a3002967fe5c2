// The password given with -pw answers the first password prompt that has
// no typed input pending and nothing else in it; it is wiped as it is used,
// and later such prompts are refused rather than answered again.
#pragma once

#include <cstddef>

#include "config/secret_text.h"
#include "utils/prompts.h"

// 1 answered, 0 refused, -1 not for the command-line password (ask the user).
inline int command_line_password_answer(PromptSet* set, size_t pending_len, SecretText& password, bool& used)
{
    if (!password.has_value() && !used)
        return -1;
    if (!set || pending_len != 0 || set->entries.size() != 1)
        return -1;
    Prompt* p = set->entries[0].get();
    if (!p || p->show_typing)
        return -1;
    if (used)
        return 0;
    p->set_answer(password.view());
    password.clear();
    used = true;
    return 1;
}
