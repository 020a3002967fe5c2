// The bell in the window: the sound of the configured style, and the
// caption and taskbar flash while the window is in the background.
#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "frontend/frontend.h"
#include "frontend/logic/bell.h"

namespace {

BellClock g_clock;
bool g_flashing = false;

void flash(HWND hwnd, DWORD flags, unsigned count)
{
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = hwnd;
    info.dwFlags = flags;
    info.uCount = count;
    info.dwTimeout = 0;
    FlashWindowEx(&info);
}

// A sound file that cannot be played is said once; the session then uses
// the system's sound.
void play_file(FrontEndState& fe)
{
    const char* file = filename_text(fe.config.BellWaveFile);
    if (file && *file && PlaySoundA(file, nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT))
        return;
    std::string text = std::string("Unable to play sound file\n") + (file ? file : "") + "\nUsing default sound instead";
    frontend_message_box(text.c_str(), "%.70s Sound Error", MB_OK | MB_ICONWARNING);
    fe.config.Beep = 1;
    if (fe.terminal)
        fe.terminal->conf.Beep = 1;
    MessageBeep(MB_OK);
}

}  // namespace

void frontend_sound_bell(int style)
{
    FrontEndState& fe = frontend_state();
    switch (g_clock.sound(style, GetTickCount())) {
    case BellSound::SystemBeep:
        MessageBeep(MB_OK);
        break;
    case BellSound::SoundFile:
        play_file(fe);
        break;
    case BellSound::Speaker:
        Beep(800, 100);
        break;
    case BellSound::None:
        break;
    }
    if (!fe.window)
        return;
    BellFlash f = bell_flash(fe.config.BeepInd, GetForegroundWindow() == fe.window, g_flashing);
    if (f.start) {
        g_flashing = true;
        flash(fe.window, FLASHW_ALL | (f.count == 0 ? FLASHW_TIMER : 0), f.count);
    }
}

void frontend_bell_focus_gained()
{
    FrontEndState& fe = frontend_state();
    if (!g_flashing || !fe.window)
        return;
    g_flashing = false;
    flash(fe.window, FLASHW_STOP, 0);
}
