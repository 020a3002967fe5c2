// Packet MACs for the SSH-2 transport, as MacAlg descriptors.
//
// Every MAC covers the 32-bit big-endian sequence number followed by the
// packet: the plain packet, or for the encrypt-then-MAC forms (etm) the
// packet as sent, its length field in clear and the rest encrypted. generate writes mac_length bytes directly after the
// packet, so the caller's buffer must have that much room; verify compares the same number of bytes after the packet,
// in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class MacContext {
public:
    virtual ~MacContext() = default;
};

struct MacAlg {
    std::unique_ptr<MacContext> (*new_context)();
    void (*release_context)(std::unique_ptr<MacContext> context);
    // key must be key_length bytes; returns an error text otherwise (the
    // context is then left without a key). Bug-compatible descriptors take
    // the full key but use only its first 16 bytes.
    const char* (*set_key)(MacContext* context, const uint8_t* key, size_t len);
    void (*generate)(MacContext* context, uint8_t* packet, size_t len, uint32_t sequence);
    // 1 when the mac_length bytes after the packet are its MAC, else 0.
    int (*verify)(MacContext* context, const uint8_t* packet, size_t len, uint32_t sequence);
    const char* name;
    size_t mac_length;
    const char* display_name;
    // Key bytes the transport derives and hands to set_key.
    size_t key_length;
    bool etm = false;
};

extern const MacAlg mac_hmac_sha1;
extern const MacAlg mac_hmac_sha1_96;
extern const MacAlg mac_hmac_sha1_buggy;
extern const MacAlg mac_hmac_sha1_96_buggy;
extern const MacAlg mac_hmac_md5;
extern const MacAlg mac_hmac_sha2_256;
extern const MacAlg mac_hmac_sha2_512;
extern const MacAlg mac_hmac_sha2_256_etm, mac_hmac_sha2_512_etm, mac_hmac_sha1_etm;

// Preference-ordered offers; buggy_mac_list replaces mac_list for servers
// known to key HMAC-SHA1 with only 16 bytes.
extern const std::span<const MacAlg* const> mac_list;
extern const std::span<const MacAlg* const> buggy_mac_list;

// The descriptor in list named name, or none.
const MacAlg* mac_find(std::span<const MacAlg* const> list, const char* name);
