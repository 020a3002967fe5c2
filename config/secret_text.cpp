#include "config/secret_text.h"

void secret_wipe_bytes(void* p, size_t n) {
    // Writes through a volatile pointer are never optimised away.
    volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
    while (n--) *q++ = 0;
}

void secret_wipe(std::string& s) {
    // Growing to the capacity (which never reallocates) brings any bytes a
    // shorter earlier value left behind into range.
    s.resize(s.capacity());
    secret_wipe_bytes(s.data(), s.size());
    s.clear();
}
