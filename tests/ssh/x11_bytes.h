// Bytes X11 tests build: a client's connection set-up, and an X authority
// file record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A connection set-up in the given byte order ('l' or 'B') with this
// authentication, name and data each padded to a multiple of 4.
inline std::string x11_setup_bytes(char order, std::string_view name, const std::string& data)
{
    auto put16 = [&](std::string& s, size_t v) {
        s += char(order == 'B' ? v >> 8 : v);
        s += char(order == 'B' ? v : v >> 8);
    };
    std::string s;
    s += order;
    s += '\0';
    put16(s, 11);  // protocol 11.0
    put16(s, 0);
    put16(s, name.size());
    put16(s, data.size());
    s += std::string(2, '\0');
    s += name;
    s += std::string((4 - name.size() % 4) % 4, '\0');
    s += data;
    s += std::string((4 - data.size() % 4) % 4, '\0');
    return s;
}

// One record of an X authority file.
inline std::string x11_authority_record(uint16_t family, const std::string& address, const std::string& number,
                                        const std::string& name, const std::string& data)
{
    std::string r;
    r += char(family >> 8);
    r += char(family);
    for (const std::string* f : {&address, &number, &name, &data}) {
        r += char(f->size() >> 8);
        r += char(f->size());
        r += *f;
    }
    return r;
}
