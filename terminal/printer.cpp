// Printer pass-through: received bytes copied to a print job.
#include "terminal/interpreter.h"
#include "utils/frontend_services.h"

// Copies received bytes into a buffer and from there to a print job, from printer_start until
// printer_stop. In print-only mode printer_take also watches for the end sequence, ESC [ 4 i or
// its form with 0x9B, and stops the job itself. A tail of the buffer is held back so that the end
// sequence is not printed.
void printer_start(TerminalEmulator* t, bool only)
{
    t->printer.buf.clear();
    t->printer.state = PrintState::Ground;
    t->printer.printing = true;
    t->printer.only_printing = only;
    if (t->frontend)
        t->printer.job = t->frontend->open_print_job(t->conf.Printer.c_str());
}

void printer_flush(TerminalEmulator* t)
{
    // The last five bytes may be the start of the end sequence.
    if (t->printer.buf.size() > 5) {
        // With 12 bytes held, 7 are written and 5 stay.
        size_t n = t->printer.buf.size() - 5;
        if (t->printer.job && t->frontend)
            t->frontend->write_print_job(t->printer.job, t->printer.buf.data(), n);
        t->printer.buf.erase(t->printer.buf.begin(), t->printer.buf.begin() + long(n));
    }
}

void printer_stop(TerminalEmulator* t)
{
    // Resets and reconfiguration call this whether or not a job is running.
    if (!t->printer.printing)
        return;
    printer_flush(t);
    // Drop the end sequence and anything after it.
    size_t n = 0;
    // At most five bytes are left after the flush. For b ESC [ 4 i, n is 1 and just the b is
    // printed.
    while (n < t->printer.buf.size() && t->printer.buf[n] != 0x1B && t->printer.buf[n] != 0x9B)
        n++;
    if (t->printer.job && t->frontend) {
        for (size_t i = 0; i < n; i++)
            t->frontend->write_print_job(t->printer.job, &t->printer.buf[i], 1);
        t->frontend->close_print_job(t->printer.job);
    }
    t->printer.job = nullptr;
    t->printer.buf.clear();
    t->printer.printing = t->printer.only_printing = false;
}

bool printer_take(TerminalEmulator* t, unsigned char c)
{
    t->printer.buf.push_back(c);
    // Outside print-only mode the byte is merely copied, and false tells the caller so.
    if (!t->printer.only_printing)
        return false;
    PrintState& ps = t->printer.state;
    if (c == 0x1B)
        ps = PrintState::SeenEsc;
    else if (c == 0x9B)
        ps = PrintState::SeenCsi;
    else if (c == '[' && ps == PrintState::SeenEsc)
        ps = PrintState::SeenCsi;
    else if (c == '4' && ps == PrintState::SeenCsi)
        ps = PrintState::SeenFour;
    else if (c == 'i' && ps == PrintState::SeenFour)
        ps = PrintState::Done;
    else
        ps = PrintState::Ground;
    if (ps == PrintState::Done)
        printer_stop(t);
    return true;
}
