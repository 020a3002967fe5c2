// Asks the running agent for its key list in a shared area whose owner is
// this user (`user`) or the Everyone group (`world`), the way a process of
// another user would. Prints what came back; exits 0 when the agent
// answered with a key list, 1 when it did not answer, 2 on a local error.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "ssh/agent.h"
#include "ssh/win32/agent_security.h"

int main(int argc, char** argv)
{
    bool world = argc > 1 && std::strcmp(argv[1], "world") == 0;
    HWND agent = FindWindowA(AGENT_WINDOW_NAME, AGENT_WINDOW_NAME);
    if (!agent)
        return 2;
    std::vector<BYTE> owner = agent_user_sid();
    SID_IDENTIFIER_AUTHORITY world_authority = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world_authority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
        owner.empty())
        return 2;
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&sd, world ? everyone : owner.data(), FALSE);
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    char name[64];
    std::snprintf(name, sizeof name, "%sprobe%08lx", AGENT_AREA_PREFIX, GetCurrentThreadId());
    HANDLE area = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, DWORD(AGENT_AREA_SIZE), name);
    if (!area)
        return 2;
    auto* view = static_cast<uint8_t*>(MapViewOfFile(area, FILE_MAP_WRITE, 0, 0, 0));
    if (!view)
        return 2;
    AgentMessage request = agent_identities_request();
    std::memcpy(view, request.data(), request.size());
    COPYDATASTRUCT cds{AGENT_COPYDATA_ID, DWORD(std::strlen(name) + 1), name};
    LRESULT answered = SendMessageA(agent, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    std::printf("owner %s: answered %ld, type %d\n", world ? "world" : "user", long(answered), view[4]);
    return answered > 0 && view[4] == SSH2_AGENT_IDENTITIES_ANSWER ? 0 : 1;
}
