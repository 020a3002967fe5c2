// Who owns the other end of an agent request: the agent's process and the
// shared area must belong to the user this program runs as, so that no
// other user's process can answer our requests or make the agent sign.
#pragma once

#include <windows.h>

#include <vector>

// The SID of the user this process runs as (empty when it cannot be read).
std::vector<BYTE> agent_user_sid();
// Whether the process runs as that user.
bool agent_process_is_ours(DWORD pid);
// Whether the kernel object's owner is that user.
bool agent_object_is_ours(HANDLE object);

// A security descriptor that makes this user the owner and gives only this
// user access, for the shared area of a request.
class AgentPrivateSecurity {
public:
    AgentPrivateSecurity();
    // None when it could not be built.
    SECURITY_ATTRIBUTES* attributes() { return ok_ ? &sa_ : nullptr; }

private:
    std::vector<BYTE> sid_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
    bool ok_ = false;
};
