// The Windows agent: a window of a known class and title, sent a copy-data
// message that names a shared area holding the request; the agent writes
// its reply into the same area before the message returns.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "ssh/agent.h"
#include "ssh/win32/agent_security.h"

namespace {

// A reply takes the agent a signature at most; a hung agent must not hold
// the session for ever.
constexpr UINT kAgentTimeoutMs = 30000;

// The agent's window, when it belongs to this user.
HWND find_agent()
{
    HWND w = FindWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME);
    if (!w)
        return nullptr;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    return pid && agent_process_is_ours(pid) ? w : nullptr;
}

AgentReply exchange(std::span<const uint8_t> request)
{
    HWND agent = find_agent();
    // A request the area cannot hold is not sent (the caller answers it
    // with the failure reply).
    if (!agent || request.size() > AGENT_AREA_SIZE)
        return std::nullopt;
    char name[64];
    std::snprintf(name, sizeof name, "%s%08lx", AGENT_AREA_PREFIX, static_cast<unsigned long>(GetCurrentThreadId()));
    AgentPrivateSecurity security;
    HANDLE area = CreateFileMappingA(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE, 0,
                                     DWORD(AGENT_AREA_SIZE), name);
    if (!area)
        return std::nullopt;
    // An area someone else made under our name could be read or rewritten
    // by its maker.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(area);
        return std::nullopt;
    }
    AgentReply reply;
    if (auto* view = static_cast<uint8_t*>(MapViewOfFile(area, FILE_MAP_WRITE, 0, 0, 0))) {
        std::memcpy(view, request.data(), request.size());
        COPYDATASTRUCT cds{};
        cds.dwData = AGENT_COPYDATA_ID;
        cds.cbData = DWORD(std::strlen(name) + 1);
        cds.lpData = name;
        DWORD_PTR result = 0;
        if (SendMessageTimeoutA(agent, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                                kAgentTimeoutMs, &result) &&
            result > 0) {
            uint32_t n = agent_length_field(view);
            if (agent_reply_length_ok(n, AGENT_AREA_SIZE))
                reply.emplace(view, view + 4 + n);
        }
        UnmapViewOfFile(view);
    }
    CloseHandle(area);
    return reply;
}

class AgentWindowTransport final : public AgentTransport {
public:
    bool available() override { return find_agent() != nullptr; }
    void query(std::span<const uint8_t> request, std::function<void(AgentReply)> done) override
    {
        done(exchange(request));
    }
    const char* name() const override { return AGENT_WINDOW_NAME; }
};

}  // namespace

std::unique_ptr<AgentTransport> agent_platform_transport() { return std::make_unique<AgentWindowTransport>(); }
