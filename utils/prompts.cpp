#include "utils/prompts.h"

#include "utils/mem.h"
#include "utils/secret.h"

Prompt::~Prompt()
{
    // The answer may be a password: wipe the whole buffer, not just the
    // text in it, before it goes back to the allocator.
    if (answer)
        secure_wipe(answer, answer_capacity);
    mem_free(answer);
    mem_free(prompt_text);
}

PromptSet::~PromptSet()
{
    entries.clear();
    count = 0;
    mem_free(explanation);
    mem_free(title);
}

std::unique_ptr<PromptSet> prompt_set_new(void* owner)
{
    auto set = std::make_unique<PromptSet>();
    set->owner = owner;
    return set;
}

uint32_t prompt_set_add(PromptSet* set, char* text, int show_typing, uint32_t capacity)
{
    auto prompt = std::make_unique<Prompt>();
    prompt->prompt_text = text;
    prompt->show_typing = show_typing;
    // Room for the terminator at least.
    prompt->answer_capacity = capacity ? capacity : 1;
    prompt->answer = static_cast<char*>(mem_alloc(prompt->answer_capacity, 1));
    secure_wipe(prompt->answer, prompt->answer_capacity);
    set->entries.push_back(std::move(prompt));
    set->count = uint32_t(set->entries.size());
    return set->count;
}

void prompt_set_free(std::unique_ptr<PromptSet> set)
{
    set.reset();
}
