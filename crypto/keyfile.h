// Private key files: what kind a file is, its public half (read without a
// passphrase where the format allows), and its private half.
//
// Formats read: our own SSH-2 key file (versions 2 and 1), the SSH-1 key
// file, "openssh-key-v1", PEM RSA, DSA and EC (SEC1) keys (plain and with
// legacy Proc-Type/DEK-Info encryption) and PKCS #8 (plain and
// PBES2-encrypted). Key types: RSA, DSA, ed25519 and ECDSA on the three
// NIST curves.
// Readers work on the file's bytes, so each can be tested and mutated
// without files; keyfile_read_file does the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/rsa.h"
#include "utils/secret.h"

// keyfile_detect_type values.
enum : int {
    KEYFILE_UNOPENABLE = 0,
    KEYFILE_NOT_A_KEY = 1,
    KEYFILE_SSH1 = 2,
    KEYFILE_OWN_SSH2 = 3,
    KEYFILE_FOREIGN_SSH2 = 4,  // "-----BEGIN ": openssh-key-v1, PEM, PKCS #8
    KEYFILE_COMMERCIAL = 5,
};
int keyfile_detect_type(const std::string& path);
// The same decision on the first bytes of a file.
int keyfile_detect_bytes(std::string_view head);
const char* keyfile_type_text(int type);

// Largest key file read at all.
constexpr size_t kKeyFileMaxBytes = 256 * 1024;
// Work limits against hostile files, since a load runs on the event loop:
// bcrypt rounds (16, ssh-keygen's default, take about 0.13 s in an
// optimised build; 256 about 2 s) and PBKDF2 iterations (about 1 s).
constexpr uint32_t kKeyFileMaxBcryptRounds = 256;
constexpr uint32_t kKeyFileMaxPbkdf2Iterations = 1000000;
struct KeyFileWorkLimits {
    uint32_t bcrypt_rounds = kKeyFileMaxBcryptRounds;
    uint32_t pbkdf2_iterations = kKeyFileMaxPbkdf2Iterations;
};
// The limits in force, for the whole process. The fuzz targets lower them
// so that every input stays quick; nothing else changes them.
KeyFileWorkLimits& keyfile_work_limits();

// The whole file, or none with an error text.
std::optional<std::string> keyfile_read_file(const std::string& path, std::string* error);

// How the private part of a loaded key is laid out.
enum class KeyPrivateLayout {
    // Our own file: public blob plus private blob (mpints d p q iqmp for
    // RSA, x for DSA, the scalar for ECDSA; the 32-byte seed as a string
    // for ed25519).
    blobs,
    // The key's fields in the openssh-key-v1 order (ed25519: point, then
    // seed and point as one string; ECDSA: curve name, point, scalar).
    openssh,
};

struct KeyFileKey {
    std::string type;  // "ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256"...
    std::string comment;
    std::vector<uint8_t> public_blob;  // empty when the file hides it until decrypted
    bool encrypted = false;
    bool old_format = false;  // our own version 1 file
    KeyPrivateLayout layout = KeyPrivateLayout::blobs;
    SecretBytes private_part;  // filled by keyfile_load only
};

enum class KeyLoadStatus { ok, wrong_passphrase, failed };
struct KeyFileResult {
    KeyLoadStatus status = KeyLoadStatus::failed;
    std::string error;  // for wrong_passphrase and failed
    KeyFileKey key;
};

// The public half, comment and whether a passphrase is needed; no
// passphrase is used. A public_blob left empty means the format gives
// the public key only after decryption.
KeyFileResult keyfile_read_public(std::string_view contents);
// The whole key. The passphrase is ignored for an unencrypted file.
KeyFileResult keyfile_load(std::string_view contents, std::string_view passphrase);

// The public line written next to a key ("ssh-rsa AAAA... comment"): its
// blob and comment, or none.
std::optional<KeyFileKey> keyfile_parse_public_line(std::string_view text);

// ed25519 and ECDSA keys from a key file: the private value (the 32-byte
// seed, or the scalar as big-endian bytes of the group order's length) and
// the public point as the public blob carries it.
struct EcCurve;
struct CurveKeyPair {
    std::string type;
    const EcCurve* curve = nullptr;  // none for ed25519
    SecretBytes priv;
    std::vector<uint8_t> point;
};
bool keyfile_is_curve_type(std::string_view type);
// The pair in a loaded key's parts (either layout), checked: the point
// must be the private value's, and the public blob's when there is one.
std::optional<CurveKeyPair> curve_key_from_parts(const KeyFileKey& parts);
// A checked pair from a private value alone; an ECDSA scalar may carry
// leading zeros or lack them.
std::optional<CurveKeyPair> curve_pair_from_private(std::string_view type, std::string_view priv);
std::vector<uint8_t> curve_key_public_blob(const CurveKeyPair& pair);

// SSH-1 key files (binary).
bool ssh1_keyfile_is_encrypted(std::string_view contents);
// 1 loaded (key filled, with comment), -1 wrong passphrase, 0 any other
// failure with *error set.
int ssh1_keyfile_load(std::string_view contents, std::string_view passphrase, RsaKey* key, std::string* error);

// Base64 of text lines (the standard alphabet with '=' padding). False for
// any character outside it or a length that is not a multiple of 4.
bool base64_decode_append(std::string_view text, std::vector<uint8_t>& out);
bool base64_decode_append(std::string_view text, SecretBytes& out);
