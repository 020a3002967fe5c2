// Answering a protocol's prompts (user name, password) typed into the
// terminal window itself.
#include <cstring>

#include "terminal/terminal.h"
#include "utils/prompts.h"

namespace {

struct TerminalPromptState : PromptCollectorState {
    uint32_t index = 0;
    bool shown = false;
    uint32_t length = 0;
};

void feed(TerminalEmulator* t, const char* s) { terminal_feed(t, 0, s, std::strlen(s)); }

void show_untrusted(TerminalEmulator* t, const char* s) { terminal_write_untrusted(t, s, std::strlen(s)); }

// A non-empty text on a line of its own: a newline follows unless it ends
// with one.
void show_untrusted_line(TerminalEmulator* t, const char* s)
{
    show_untrusted(t, s);
    if (s[std::strlen(s) - 1] != '\n')
        show_untrusted(t, "\n");
}

// Takes the last typed character back, from the screen too when typing shows.
void rub_out(TerminalEmulator* t, TerminalPromptState* s, Prompt& pr)
{
    s->length--;
    pr.answer[s->length] = 0;
    if (pr.show_typing)
        feed(t, "\b \b");
}

}  // namespace

int terminal_prompt_input(TerminalEmulator* t, PromptSet* p, const unsigned char* data, size_t len)
{
    if (!p->collector_state) {
        p->collector_state = std::make_unique<TerminalPromptState>();
        if (p->title_required && p->title && *p->title)
            show_untrusted_line(t, p->title);
        if (p->explanation && *p->explanation)
            show_untrusted_line(t, p->explanation);
        for (auto& pr : p->entries)
            pr->set_answer({});
    }
    auto* s = static_cast<TerminalPromptState*>(p->collector_state.get());

    while (s->index < p->entries.size()) {
        Prompt& pr = *p->entries[s->index];
        if (!s->shown) {
            if (pr.prompt_text)
                show_untrusted(t, pr.prompt_text);
            s->shown = true;
        }
        bool finished = false;
        while (!finished) {
            if (len == 0)
                return -1;
            unsigned char c = *data++;
            len--;
            switch (c) {
            case 0x03:
            case 0x04:
                feed(t, "\r\n");
                p->collector_state.reset();
                return 0;
            case 0x08:
            case 0x7F:
                if (s->length > 0)
                    rub_out(t, s, pr);
                break;
            case 0x0A:
            case 0x0D:
                feed(t, "\r\n");
                // Typing stops a byte short of the end, so the answer
                // is already terminated.
                finished = true;
                break;
            case 0x15:
            case 0x1B:
                while (s->length > 0)
                    rub_out(t, s, pr);
                break;
            default:
                if (!pr.show_typing || (c >= 0x20 && c <= 0x7E) || c >= 0xA0) {
                    if (s->length + 1 < pr.answer.size()) {
                        pr.answer[s->length++] = c;
                        if (pr.show_typing)
                            terminal_feed(t, 0, reinterpret_cast<const char*>(&c), 1);
                    }
                }
                break;
            }
        }
        s->index++;
        s->shown = false;
        s->length = 0;
    }
    p->collector_state.reset();
    return 1;
}
