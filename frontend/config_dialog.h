// The configuration dialog, its reduced form for a running session, and
// the About box. Resource numbers are shared with vireo.rc.
#pragma once

#define CONFIG_DIALOG_RESOURCE 100
#define ABOUT_DIALOG_RESOURCE 110
#define LICENCE_DIALOG_RESOURCE 111
#define EVENT_LOG_DIALOG_RESOURCE 112
#define VIREO_VERSION "0.1"

#ifndef RC_INVOKED
#include <windows.h>

#include "config/session_config.h"

// 1 when the user chose Open, 0 when the dialog was cancelled; cfg is
// the configuration edited.
int run_config_dialog(SessionConfig& cfg);
// 1 Apply, 0 cancelled (cfg then is as before).
int run_reconfig_dialog(SessionConfig& cfg, int protocol, int ssh_version);
void frontend_show_about_box(HWND owner);
// Opens (or activates) the Event Log window.
void frontend_show_event_log(HWND owner);
#endif
