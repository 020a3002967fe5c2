// PromptSet: the questions a protocol puts to the user (login name,
// password, passphrase) and the answers collected for them by the front
// end's prompt_user_input. The set owns its strings and prompts; answers
// are held in buffers that wipe themselves when they are released.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "utils/secret.h"

struct Prompt {
    char* prompt_text = nullptr;   // owned (mem_alloc), such as "login as: "
    int show_typing = 0;           // typed characters are shown (1) or hidden (0)
    SecretBytes answer;            // answer_capacity bytes, zero-terminated within them
    uint32_t answer_capacity = 0;  // bytes in answer, terminator included

    // The answer up to its terminator.
    std::string_view answer_view() const;
    // Stores text cut to the capacity less the terminator; the rest of the
    // buffer, terminator included, is zeroed.
    void set_answer(std::string_view text);

    Prompt() = default;
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;
    ~Prompt();  // frees the text; the answer wipes itself
};

// Progress record of the routine collecting the answers; the collector
// derives its own. Owned by the set while collection is under way.
struct PromptCollectorState {
    virtual ~PromptCollectorState() = default;
};

struct PromptSet {
    int answers_go_remote = 1;  // answers are sent to the remote side
    char* title = nullptr;      // owned (copy_string/format_string) or none
    int title_required = 0;
    char* explanation = nullptr;  // owned or none; may hold several lines
    int explanation_required = 0;
    uint32_t count = 0;                            // maintained by prompt_set_add
    std::vector<std::unique_ptr<Prompt>> entries;  // in the order asked
    void* owner = nullptr;                         // front-end handle given at creation
    std::unique_ptr<PromptCollectorState> collector_state;

    PromptSet() = default;
    PromptSet(const PromptSet&) = delete;
    PromptSet& operator=(const PromptSet&) = delete;
    ~PromptSet();  // what prompt_set_free does
};

std::unique_ptr<PromptSet> prompt_set_new(void* owner);
// Appends a prompt that takes ownership of text (a mem_alloc string) with
// an answer buffer of capacity bytes; returns the new number of prompts.
uint32_t prompt_set_add(PromptSet* set, char* text, int show_typing, uint32_t capacity);
// Frees the set; every answer buffer is wiped over its whole capacity.
void prompt_set_free(std::unique_ptr<PromptSet> set);
