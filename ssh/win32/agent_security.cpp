// Owner checks of the agent's window and shared area.
#include "ssh/win32/agent_security.h"

#include <aclapi.h>

namespace {

// Returns a byte copy of the SID, since the PSID inside TOKEN_USER points into buf, which is freed
// on return. An empty vector means failure.
std::vector<BYTE> token_user_sid(HANDLE token)
{
    DWORD len = 0;
    // This call passes no buffer, so it fails by design and only reports the needed size in len.
    GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    if (!len)
        return {};
    std::vector<BYTE> buf(len);
    if (!GetTokenInformation(token, TokenUser, buf.data(), len, &len))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    if (!IsValidSid(sid))
        return {};
    const BYTE* p = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(p, p + GetLengthSid(sid));
}

std::vector<BYTE> process_user_sid(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    std::vector<BYTE> sid = token_user_sid(token);
    CloseHandle(token);
    return sid;
}

// An empty a means the lookup failed and matches nothing, so two failed lookups never count as the
// same user.
bool same_sid(const std::vector<BYTE>& a, PSID b)
{
    return !a.empty() && b && IsValidSid(b) && EqualSid(const_cast<BYTE*>(a.data()), b);
}

}  // namespace

std::vector<BYTE> agent_user_sid() { return process_user_sid(GetCurrentProcess()); }

bool agent_process_is_ours(DWORD pid)
{
    if (pid == GetCurrentProcessId())
        return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    std::vector<BYTE> theirs = process_user_sid(process);
    CloseHandle(process);
    return !theirs.empty() && same_sid(agent_user_sid(), theirs.data());
}

bool agent_object_is_ours(HANDLE object)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
        return false;
    // owner points into sd, so the comparison has to come before LocalFree.
    bool ours = same_sid(agent_user_sid(), owner);
    LocalFree(sd);
    return ours;
}

// sd_ stores pointers to sid_ and acl_, not copies, so both buffers must stay in place as long as
// sa_ is in use.
AgentPrivateSecurity::AgentPrivateSecurity() : sid_(agent_user_sid())
{
    if (sid_.empty())
        return;
    PSID sid = sid_.data();
    // ACCESS_ALLOWED_ACE already includes the SID's first four bytes, so this is slightly roomy: a
    // 28-byte SID gives 8 + 12 + 28 = 48, where 44 would do.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    ok_ = InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
          InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorOwner(&sd_, sid, FALSE) && SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE);
    sa_.nLength = sizeof sa_;
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
}
