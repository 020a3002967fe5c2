// SSH-2 user authentication (ssh/userauth.cpp).
#pragma once

#include <cstddef>

#include "utils/coroutine.h"

class SshConnection;

// Banners stop growing beyond this.
constexpr size_t SSH_BANNER_LIMIT = 131072;

// User authentication, then the connection set-up: the login routine.
CoTask ssh2_login_and_session(SshConnection* ssh);
CoTask ssh2_userauth(SshConnection* ssh);
