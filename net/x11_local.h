// What X11 forwarding needs from the platform: the display the
// environment names, the user's X authority file, and a connection to a
// display's local socket.
#pragma once

#include <string>

#include "net/net.h"

// The DISPLAY environment variable, or empty.
std::string x11_default_display();
// Whether a display name without a host means the display's local socket
// (POSIX) rather than TCP to localhost (Windows).
bool x11_has_local_sockets();
// The bytes of the user's X authority file (XAUTHORITY, else
// ~/.Xauthority); false when there is none or the platform keeps none.
bool x11_read_authority(std::string* bytes);
// This machine's name, as X authority entries for local displays name it.
std::string x11_local_host_name();
// A connection to the local socket of display number, or none and the
// reason in *error.
NetSocketPtr x11_connect_local(int display, SocketOwner* owner, std::string* error);
