// Texts for the WinSock error numbers the layer reports.
#include "net/net.h"

namespace {
// Pairs one error number with its complete message. The table made of these is constant and each
// number appears in it once, so the order of entries does not affect the result.
struct ErrorText {
    int code;
    // Points to a string literal, which lasts as long as the program.
    const char* text;
};

// clang-format off
const ErrorText error_texts[] = {
    {10004, "Network error: Interrupted function call"},
    {10013, "Network error: Permission denied"},
    {10014, "Network error: Bad address"},
    {10022, "Network error: Invalid argument"},
    {10024, "Network error: Too many open files"},
    {10035, "Network error: Resource temporarily unavailable"},
    {10036, "Network error: Operation now in progress"},
    {10037, "Network error: Operation already in progress"},
    {10038, "Network error: Socket operation on non-socket"},
    {10039, "Network error: Destination address required"},
    {10040, "Network error: Message too long"},
    {10041, "Network error: Protocol wrong type for socket"},
    {10042, "Network error: Bad protocol option"},
    {10043, "Network error: Protocol not supported"},
    {10044, "Network error: Socket type not supported"},
    {10045, "Network error: Operation not supported"},
    {10046, "Network error: Protocol family not supported"},
    {10047, "Network error: Address family not supported by protocol family"},
    {10048, "Network error: Address already in use"},
    {10049, "Network error: Cannot assign requested address"},
    {10050, "Network error: Network is down"},
    {10051, "Network error: Network is unreachable"},
    {10052, "Network error: Network dropped connection on reset"},
    {10053, "Network error: Software caused connection abort"},
    {10054, "Network error: Connection reset by peer"},
    {10055, "Network error: No buffer space available"},
    {10056, "Network error: Socket is already connected"},
    {10057, "Network error: Socket is not connected"},
    {10058, "Network error: Cannot send after socket shutdown"},
    {10060, "Network error: Connection timed out"},
    {10061, "Network error: Connection refused"},
    {10064, "Network error: Host is down"},
    {10065, "Network error: No route to host"},
    {10067, "Network error: Too many processes"},
    {10101, "Network error: Graceful shutdown in progress"},
};
// clang-format on
}  // namespace

// Looks the number up in the table and returns its text: 10061 gives "Network error: Connection
// refused". Callers may keep the pointer but must not free it.
const char* net_error_text(int code)
{
    // A plain scan from the start is enough for a table this short, and new entries can be added
    // anywhere.
    for (const ErrorText& e : error_texts)
        if (e.code == code)
            return e.text;
    // Numbers without an entry, 0 among them, end here, so the result is never null and can be
    // used as a string without a check.
    return "Unknown network error";
}
