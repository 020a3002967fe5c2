/*
 * Builds a set of prompts, each with an answer buffer that set_answer keeps zero-terminated, and
 * releases the strings and prompts through the destructors.
 */
#include "utils/prompts.h"

#include <cstring>

#include "utils/mem.h"

Prompt::~Prompt() { mem_free(prompt_text); }

std::string_view Prompt::answer_view() const
{
    const char* text = reinterpret_cast<const char*>(answer.data());
    // A buffer that was never sized has no storage; strnlen stops at the buffer's end even if no
    // terminator is there.
    return text ? std::string_view(text, strnlen(text, answer.size())) : std::string_view();
}

void Prompt::set_answer(std::string_view text)
{
    size_t room = answer.size();
    if (!room)
        return;
    // With room 8, a ten-character text is cut to 7, and the wipe below zeroes the last byte as
    // terminator.
    size_t n = text.size() < room - 1 ? text.size() : room - 1;
    if (n)
        std::memcpy(answer.data(), text.data(), n);
    // Also clears what a longer earlier answer left there.
    secure_wipe(answer.data() + n, room - n);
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
    // Fixes the room for good as far as set_answer goes: it cuts text to this size and never grows
    // the buffer.
    prompt->answer.resize(prompt->answer_capacity);  // reads as zeros
    set->entries.push_back(std::move(prompt));
    set->count = uint32_t(set->entries.size());
    return set->count;
}

void prompt_set_free(std::unique_ptr<PromptSet> set) { set.reset(); }
