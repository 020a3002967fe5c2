// The front end's calls into the rest of the program, gathered in one
// place: the socket layer, the timer queue, the settings store and the
// saved-session list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SessionConfig;
struct ProtocolBackend;

// The backend of a protocol number, or none.
const ProtocolBackend* frontend_backend_for(int protocol);

void frontend_net_init();
void frontend_net_event(uintptr_t handle, uint32_t event_word);
void frontend_net_report_pending_errors();
void frontend_net_reenable_events();
void frontend_net_cleanup();

// Runs the timers due at `now`; true with *next set when another is pending.
bool frontend_timer_queue_run(uint32_t now, uint32_t* next);

// Installs this build's settings store (the registry) for the process and
// routes the random pool's seed file through it.
void frontend_install_settings_store();

// Writes the random pool's seed file.
void frontend_save_random_seed();

// Saved-session names, "Default Settings" first.
std::vector<std::string> frontend_session_names();
