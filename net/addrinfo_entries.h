// The system's address-info list as OsAddressEntry records, written once
// for the WinSock and POSIX system layers. This header sees neither
// system's definitions, so the records are template parameters and the
// family numbers are passed in; entries of other families are skipped.
#pragma once

#include <cstring>
#include <vector>

#include "net/socket_os.h"

template <class SockaddrIn, class SockaddrIn6, class AddrInfo>
void append_address_entries(const AddrInfo* list, int af_inet, int af_inet6, std::vector<OsAddressEntry>* out)
{
    for (const AddrInfo* ai = list; ai; ai = ai->ai_next) {
        OsAddressEntry e;
        if (ai->ai_family == af_inet && ai->ai_addrlen >= sizeof(SockaddrIn)) {
            e.family = NET_FAMILY_IPV4;
            std::memcpy(e.bytes, &reinterpret_cast<const SockaddrIn*>(ai->ai_addr)->sin_addr, 4);
        } else if (ai->ai_family == af_inet6 && ai->ai_addrlen >= sizeof(SockaddrIn6)) {
            auto* s6 = reinterpret_cast<const SockaddrIn6*>(ai->ai_addr);
            e.family = NET_FAMILY_IPV6;
            std::memcpy(e.bytes, &s6->sin6_addr, 16);
            e.flowinfo = s6->sin6_flowinfo;
            e.scope_id = s6->sin6_scope_id;
        } else {
            continue;
        }
        if (ai->ai_canonname)
            e.canonical = ai->ai_canonname;
        out->push_back(std::move(e));
    }
}
