// Shared pieces of the key-file readers (crypto/keyfile*.cpp).
#pragma once

#include <string>
#include <string_view>

#include "crypto/keyfile.h"

// The readers of the "-----BEGIN " formats (crypto/keyfile_foreign.cpp).
// With passphrase none only the public half is wanted.
KeyFileResult foreign_keyfile_read(std::string_view contents, const std::string_view* passphrase);

KeyFileResult keyfile_failure(std::string text);
KeyFileResult keyfile_wrong_passphrase();

// ed25519 and ECDSA keys (crypto/keyfile_curves.cpp), as results in the
// openssh layout: from openssh-key-v1 fields at *cursor (advanced past
// them), or from a private value and the point the file states (empty
// when it states none).
KeyFileResult curve_key_from_openssh(std::string_view type, const uint8_t** cursor, size_t* len);
KeyFileResult curve_key_from_stated(std::string_view type, std::string_view priv, std::string_view stated_point);
KeyFileResult curve_key_result(const CurveKeyPair& pair);
// The ECDSA key type of a named curve's OID, or none.
const char* ecdsa_type_for_oid(std::string_view oid);
