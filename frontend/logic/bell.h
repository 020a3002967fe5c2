// The window's bell decisions that need no platform: which sound a bell
// makes given the style and when the last one sounded, and how the caption
// and taskbar button flash when the window is in the background.
#pragma once

#include <cstdint>

// Beep: 0 none, 1 the system's alert sound, 2 visual (drawn by the
// terminal), 3 a sound file, 4 the PC speaker.
enum class BellSound { None, SystemBeep, SoundFile, Speaker };

struct BellClock {
    // Sounds closer together than this are one sound.
    static constexpr uint32_t kMinGap = 50;
    bool system_sounded = false, speaker_sounded = false;
    uint32_t last_system = 0, last_speaker = 0;

    BellSound sound(int style, uint32_t now)
    {
        switch (style) {
        case 1:
            return take(system_sounded, last_system, now) ? BellSound::SystemBeep : BellSound::None;
        case 3:
            return BellSound::SoundFile;
        case 4:
            return take(speaker_sounded, last_speaker, now) ? BellSound::Speaker : BellSound::None;
        default:
            return BellSound::None;
        }
    }

private:
    static bool take(bool& sounded, uint32_t& last, uint32_t now)
    {
        if (sounded && now - last < kMinGap)
            return false;
        sounded = true;
        last = now;
        return true;
    }
};

// How a bell in the background shows on the caption and taskbar button
// (BeepInd: 0 not at all, 1 flashing until the window is focused, 2 a
// couple of flashes that leave the button lit).
struct BellFlash {
    bool start = false;
    unsigned count = 0;  // flashes; 0 until stopped
};

inline BellFlash bell_flash(int beep_ind, bool focused, bool already_flashing)
{
    if (focused || already_flashing || (beep_ind != 1 && beep_ind != 2))
        return {};
    return {true, beep_ind == 1 ? 0u : 2u};
}
