// Message boxes of the front end: captions carry the application name;
// and the questions other parts of the program ask the user.
#include <cstdarg>
#include <cstdio>

#include "config/settings_store.h"
#include "config/storage.h"
#include "frontend/core_calls.h"
#include "frontend/frontend.h"

namespace {

// printf into a string of whatever length the text needs.
std::string format_text(const char* format, ...)
{
    // Returns an empty string when the text is empty or vsnprintf reports an error. The format and
    // its arguments must agree in number, order and type, because nothing here checks them.
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring pass uses up the list it walks, so it gets a copy and ap stays fresh for the
    // pass that writes.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // n leaves out the terminator, but vsnprintf needs room to write one: for "abc", n is 3,
        // the buffer grows to 4, and the last resize trims it back to 3.
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(size_t(n));
    }
    va_end(ap);
    return out;
}

// Takes four strings in this order: application name, key type, fingerprint, application name. A
// change to the wording must keep that order or change the call in frontend_confirm_host_key too.
const char* const HOST_KEY_CHANGED_TEXT =
    "WARNING - POTENTIAL SECURITY BREACH!\n\nThe server's host key does not match the one %s has\n"
    "cached in the registry. This means that either the\nserver administrator has changed the host key, "
    "or you\nhave actually connected to another computer pretending\nto be the server.\n"
    "The new %s key fingerprint is:\n%s\nIf you were expecting this change and trust the new key,\n"
    "hit Yes to update %s's cache and continue connecting.\nIf you want to carry on connecting but "
    "without updating\nthe cache, hit No.\nIf you want to abandon the connection completely, hit\n"
    "Cancel. Hitting Cancel is the ONLY guaranteed safe\nchoice.\n";

// Takes key type, fingerprint and application name; unlike the changed-key text, it does not start
// with the application name.
const char* const HOST_KEY_ABSENT_TEXT =
    "The server's host key is not cached in the registry. You\nhave no guarantee that the server is the "
    "computer you\nthink it is.\nThe server's %s key fingerprint is:\n%s\nIf you trust this host, hit Yes "
    "to add the key to\n%s's cache and carry on connecting.\nIf you want to carry on connecting just once, "
    "without\nadding the key to the cache, hit No.\nIf you do not trust this host, hit Cancel to abandon "
    "the\nconnection.\n";

// A key of another type is cached for the host, but the server did not
// offer that type.
const char* const HOST_KEY_OTHER_TYPE_TEXT =
    "The server's host key is not cached in the registry, but\na key of another type (%s) is. The server "
    "did not\noffer that type, so the cached key cannot vouch for it.\nThe server's %s key fingerprint is:\n%s\n"
    "If you trust this host, hit Yes to add the key to\n%s's cache and carry on connecting.\nIf you want to "
    "carry on connecting just once, without\nadding the key to the cache, hit No.\nIf you do not trust this "
    "host, hit Cancel to abandon the\nconnection.\n";

// The algorithm name is cut at 64 bytes, while the kind before it is printed in full.
const char* const WEAK_ALGORITHM_TEXT =
    "The first %s supported by the server\nis %.64s, which is below the configured\nwarning threshold.\n"
    "Do you want to continue with this connection?\n";

// The %.*s takes two arguments, an int limit and then the string; frontend_ask_log_overwrite
// passes 260, so a longer path is cut there.
const char* const LOG_OVERWRITE_TEXT =
    "The session log file \"%.*s\" already exists.\nYou can overwrite it with a new session log,\n"
    "append your session log to the end of it,\nor disable session logging for this session.\n"
    "Hit Yes to wipe the file, No to append to it,\nor Cancel to disable logging.";

const char* const OLD_KEY_FILE_TEXT =
    "You are loading an SSH-2 private key which has an\nold version of the file format. This means your key\n"
    "file is not fully tamperproof. Future versions of\n%s may stop supporting this private key format,\n"
    "so we recommend you convert your key to the new\nformat.\n\nYou can perform this conversion by loading "
    "the key\ninto Keysmith and then saving it again.";

// Returns the id of the button pressed, or 0 when the box could not be shown, so callers must let
// 0 fall on their refusing or neutral side. A null owner leaves the main window enabled while the
// box is open.
int question_box(HWND owner, const std::string& text, const char* caption_format, UINT type)
{
    std::string caption = frontend_caption(caption_format);
    return MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

}  // namespace

std::string frontend_caption(const char* format)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, APP_NAME);
    return buf;
}

// The text is shown as it stands, so percent signs in it are harmless; the caption alone is a
// format.
void frontend_message_box(const char* text, const char* caption_format, UINT type)
{
    std::string caption = frontend_caption(caption_format);
    MessageBoxA(frontend_state().window, text, caption.c_str(), type);
}

// Returns 1 to carry on connecting and 0 to abandon. A key that matches the cache passes without a
// question; otherwise the choice of text follows the lookup result and other_types, which must be
// an empty string rather than null when no other type is cached.
int frontend_confirm_host_key(const char* host, int port, const char* key_type, const char* key_text,
                              const char* fingerprint, const char* other_types)
{
    SettingsStore* store = settings_store();
    // Without a cache nothing is known: the key counts as not cached.
    int known = store ? verify_host_key(*store, host, port, key_type, key_text) : 1;
    // Result 0 is a match and 2 a different key of this type; whatever else comes back is treated
    // as not cached.
    if (known == 0)
        return 1;
    std::string text = known == 2 ? format_text(HOST_KEY_CHANGED_TEXT, APP_NAME, key_type, fingerprint, APP_NAME)
                       : *other_types
                           ? format_text(HOST_KEY_OTHER_TYPE_TEXT, other_types, key_type, fingerprint, APP_NAME)
                           : format_text(HOST_KEY_ABSENT_TEXT, key_type, fingerprint, APP_NAME);
    // The box's Help button reaches the window (WM_HELP), which opens this page.
    UINT type = MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3;
    // Help is added as a fourth button, so MB_DEFBUTTON3 still makes Cancel the default, and
    // pressing Enter by reflex abandons the connection.
    if (frontend_state().help_available)
        type |= MB_HELP;
    // The topic must be set before the box opens, since MessageBoxA does not return until it
    // closes and Help can be pressed meanwhile. It is cleared afterwards so that it does not
    // outlast this question.
    frontend_state().box_help_topic = known == 2 ? "errors.hostkey.changed:errors-hostkey-wrong"
                                                 : "errors.hostkey.absent:errors-hostkey-absent";
    int r = question_box(frontend_state().window, text, "%s Security Alert", type);
    frontend_state().box_help_topic.clear();
    if (r == IDYES) {
        // Yes without a store still connects, but nothing is remembered.
        if (store)
            store_host_key(*store, host, port, key_type, key_text);
        return 1;
    }
    return r == IDNO ? 1 : 0;  // Cancel, or a box that could not be shown
}

// Returns 1 for Yes and 0 for No or a box that failed to open; No is the default button.
int frontend_confirm_weak_algorithm(const char* kind, const char* name)
{
    std::string text = format_text(WEAK_ALGORITHM_TEXT, kind, name);
    int r = question_box(nullptr, text, "%s Security Alert", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    // This comes after the box has closed and before the answer goes back, as in the other
    // questions here that have no owner window.
    frontend_net_reenable_events();
    return r == IDYES ? 1 : 0;
}

// Returns 2 to wipe the file, 1 to append and 0 to disable logging. These differ from the button
// ids, so the switch translates them.
int frontend_ask_log_overwrite(const char* filename)
{
    std::string text = format_text(LOG_OVERWRITE_TEXT, 260, filename);
    int r = question_box(nullptr, text, "%s Log to File", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3);
    frontend_net_reenable_events();
    switch (r) {
    case IDYES:
        return 2;
    case IDNO:
        return 1;
    // Cancel, closing the box and a failed box all end here, leaving the existing file alone.
    default:
        return 0;
    }
}

// There is only an OK button, so the result of the box is dropped.
void frontend_old_key_file_warning()
{
    question_box(nullptr, format_text(OLD_KEY_FILE_TEXT, APP_NAME), "%s Key File Warning", MB_OK);
    frontend_net_reenable_events();
}
