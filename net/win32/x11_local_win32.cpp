// X11 displays on Windows: the display comes from DISPLAY and is always
// reached over TCP; no X authority file is read, so the local X server
// gets no authentication.
#include <cstdlib>

#include "net/x11_local.h"

std::string x11_default_display()
{
    const char* d = std::getenv("DISPLAY");
    return d ? d : "";
}

bool x11_has_local_sockets() { return false; }

bool x11_read_authority(std::string*) { return false; }

std::string x11_local_host_name() { return ""; }

NetSocketPtr x11_connect_local(int, SocketOwner*, std::string* error)
{
    *error = "unix sockets not supported on this platform";
    return nullptr;
}
