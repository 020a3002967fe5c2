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
