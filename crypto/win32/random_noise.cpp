// Noise for the Windows build: tick and performance counters, window and
// process state, the Windows directory listing, and the system generator
// (RtlGenRandom, else BCryptGenRandom), both looked up at run time so the
// executable's imports stay as they are.
#include <windows.h>

#include <string>

#include "crypto/random.h"

namespace {

using RtlGenRandomFn = BOOLEAN(WINAPI*)(PVOID, ULONG);
using BCryptGenRandomFn = LONG(WINAPI*)(PVOID, PUCHAR, ULONG, ULONG);
constexpr ULONG kUseSystemPreferredRng = 0x00000002;

// Returns null when either the library or the function is absent. Nothing here frees the module,
// so the pointer stays valid for the statics that keep it. The step through void* avoids a
// compiler warning about casting between unrelated function types.
template <class F>
F lookup(const char* dll, const char* name)
{
    HMODULE module = LoadLibraryA(dll);
    if (!module)
        return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class Win32NoiseSource : public NoiseSource {
public:
    // Milliseconds since the system started, in 32 bits, so the value wraps after about 49.7 days.
    uint32_t tick() override { return GetTickCount(); }
    bool perf_counter(uint64_t* value) override
    {
        LARGE_INTEGER li;
        if (!QueryPerformanceCounter(&li))
            return false;
        *value = uint64_t(li.QuadPart);
        return true;
    }
    void periodic_sample(const NoiseSink& sink) override
    {
        // The handle values themselves are the noise; a null one is passed on like any other.
        HWND w = GetForegroundWindow();
        sink(&w, sizeof w);
        w = GetCapture();
        sink(&w, sizeof w);
        w = GetClipboardOwner();
        sink(&w, sizeof w);
        DWORD status = GetQueueStatus(QS_ALLEVENTS);
        sink(&status, sizeof status);
        POINT pt;
        // Sampled only on success, since pt is otherwise uninitialised. The time queries below
        // follow the same rule.
        if (GetCursorPos(&pt))
            sink(&pt, sizeof pt);
        MEMORYSTATUS mem;
        // The API expects the structure's size to be filled in before the call.
        mem.dwLength = sizeof mem;
        GlobalMemoryStatus(&mem);
        sink(&mem, sizeof mem);
        // Creation, exit, kernel and user times, in that order; the array is used first for the
        // thread and then for the process.
        FILETIME t[4];
        if (GetThreadTimes(GetCurrentThread(), &t[0], &t[1], &t[2], &t[3]))
            sink(t, sizeof t);
        if (GetProcessTimes(GetCurrentProcess(), &t[0], &t[1], &t[2], &t[3]))
            sink(t, sizeof t);
    }
    void clock_sample(const NoiseSink& sink) override
    {
        SYSTEMTIME st;
        GetSystemTime(&st);
        sink(&st, sizeof st);
        DWORD adjustment = 0, increment = 0;
        BOOL disabled = FALSE;
        if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) {
            sink(&adjustment, sizeof adjustment);
            sink(&increment, sizeof increment);
        }
    }
    void startup_sample(const NoiseSink& sink) override
    {
        char dir[MAX_PATH + 4];
        UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
        // On success n is the length without the terminator. A buffer that is too small gives the
        // size needed instead, which the upper bound rejects.
        if (n > 0 && n < MAX_PATH) {
            std::string pattern = std::string(dir, n) + "\\*";
            WIN32_FIND_DATAA entry;
            HANDLE h = FindFirstFileA(pattern.c_str(), &entry);
            if (h != INVALID_HANDLE_VALUE) {
                // FindFirstFileA has already filled the first entry, so it is sampled before
                // asking for the next.
                do
                    sink(&entry, sizeof entry);
                while (FindNextFileA(h, &entry));
                FindClose(h);
            }
        }
        DWORD pid = GetCurrentProcessId();
        sink(&pid, sizeof pid);
    }
    // All or nothing: returns len when one generator filled the buffer and 0 when neither did.
    // Each lookup runs once and its result is kept, even a null one; the second library is loaded
    // only if the first generator is missing or fails.
    size_t os_random(uint8_t* buf, size_t len) override
    {
        // SystemFunction036 is the name under which advapi32 exports RtlGenRandom.
        static RtlGenRandomFn rtl = lookup<RtlGenRandomFn>("advapi32.dll", "SystemFunction036");
        if (rtl && rtl(buf, ULONG(len)))
            return len;
        static BCryptGenRandomFn bcrypt = lookup<BCryptGenRandomFn>("bcrypt.dll", "BCryptGenRandom");
        // A null algorithm handle is accepted only together with this flag, and status 0 means
        // success.
        if (bcrypt && bcrypt(nullptr, buf, ULONG(len), kUseSystemPreferredRng) == 0)
            return len;
        return 0;
    }
    void schedule(int32_t delay, TimerCallback callback, void* context) override
    {
        timer_queue_add(delay, callback, context);
    }
};

}  // namespace

NoiseSource& platform_noise_source()
{
    // Built on the first call and shared by every caller, who must not delete it.
    static Win32NoiseSource source;
    return source;
}
