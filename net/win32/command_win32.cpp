// The local proxy command needs the handle threads of the Windows build,
// which are not part of it yet: none, and the caller says so.
#include "net/proxy.h"

NetSocketPtr command_connect(const NetAddress*, int, SocketOwner*, const SessionConfig&) { return nullptr; }
