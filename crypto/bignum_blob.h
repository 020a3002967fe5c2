// Reading and writing of the SSH-2 blob fields that carry keys and
// signatures: 32-bit lengths, strings and mpints. Reading goes through
// WireReader, whose failure sticks, so a sequence of reads needs one check
// at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bignum.h"
#include "utils/secret.h"
#include "utils/wire_reader.h"

// The next field of r as a non-negative mpint of at most
// kBigIntMaxWireBits; a malformed one fails the reader.
BigInt wire_get_mpint(WireReader& r);

void blob_put_u32(std::vector<uint8_t>& out, uint32_t v);
void blob_put_string(std::vector<uint8_t>& out, const void* data, size_t len);
void blob_put_string(std::vector<uint8_t>& out, std::string_view s);
void blob_put_mpint(std::vector<uint8_t>& out, const BigInt& v);
// The same into a wiping buffer, for private key material.
void blob_put_u32(SecretBytes& out, uint32_t v);
void blob_put_string(SecretBytes& out, const void* data, size_t len);
void blob_put_mpint(SecretBytes& out, const BigInt& v);
// The fields as bare mpints one after another (the private part of a key
// in the newer key-file format): written only when size allows; returns
// the size needed either way.
size_t blob_write_mpints(std::initializer_list<const BigInt*> fields, uint8_t* buffer, size_t size);

// The key-fingerprint text: type name, a space, the key size in bits, a
// space, and the MD5 of the public blob as colon-separated hex pairs.
std::string key_fingerprint_text(const char* type, unsigned bits, const uint8_t* blob, size_t len);
// "SHA256:" and the unpadded base64 of the blob's SHA-256, the form other
// SSH tools print.
std::string key_fingerprint_sha256(const uint8_t* blob, size_t len);
// An MD5 digest as 47 characters of colon-separated lowercase hex pairs.
std::string md5_colon_hex(const uint8_t digest[16]);
