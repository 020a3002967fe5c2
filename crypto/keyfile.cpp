// Key-file type detection, file reading, Base64, our own SSH-2 key file
// and the SSH-1 key file.
#include "crypto/keyfile.h"

#include <cstdio>
#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/byteorder.h"
#include "crypto/cipher.h"
#include "crypto/dsa.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/keyfile_internal.h"
#include "utils/wire_reader.h"

namespace {

constexpr char kSsh1Header[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";  // 32 characters
constexpr char kOwnPrefix[] = "Vireo-User-Key-File-";
constexpr char kCommercialHeader[] = "---- BEGIN SSH2 ENCRYPTED PRIVAT";
// The MAC key label of our own format: 30 bytes, fixed for all time.
constexpr char kMacLabel[] = "vireo-private-key-file-mac-key";
// The views built with an explicit length of 32 must leave out the terminating zero. The label
// feeds the MAC key, so changing it would make existing files fail their MAC check.
static_assert(sizeof kSsh1Header - 1 == 32 && sizeof kCommercialHeader - 1 == 32 && sizeof kMacLabel - 1 == 30);

// substr clamps to the length of s, so a text shorter than the prefix compares unequal and nothing
// is read past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

KeyFileResult keyfile_failure(std::string text)
{
    KeyFileResult r;
    r.status = KeyLoadStatus::failed;
    r.error = std::move(text);
    return r;
}

KeyFileResult keyfile_wrong_passphrase()
{
    KeyFileResult r;
    r.status = KeyLoadStatus::wrong_passphrase;
    r.error = "wrong passphrase";
    return r;
}

int keyfile_detect_bytes(std::string_view head)
{
    // Two of the prefixes are 32 bytes long. The minimum applies to the shorter ones too: a
    // 20-byte text starting with "-----BEGIN " is not a key.
    if (head.size() < 32)
        return KEYFILE_NOT_A_KEY;
    if (starts_with(head, std::string_view(kSsh1Header, 32)))
        return KEYFILE_SSH1;
    if (starts_with(head, kOwnPrefix))
        return KEYFILE_OWN_SSH2;
    if (starts_with(head, "-----BEGIN "))
        return KEYFILE_FOREIGN_SSH2;
    if (starts_with(head, kCommercialHeader))
        return KEYFILE_COMMERCIAL;
    return KEYFILE_NOT_A_KEY;
}

int keyfile_detect_type(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return KEYFILE_UNOPENABLE;
    char head[32];
    // A short read passes on its true count, so an empty file, or one that opens but cannot be
    // read, comes out as KEYFILE_NOT_A_KEY rather than KEYFILE_UNOPENABLE.
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return keyfile_detect_bytes(std::string_view(head, n));
}

const char* keyfile_type_text(int type)
{
    switch (type) {
    case KEYFILE_UNOPENABLE:
        return "unable to open file";
    case KEYFILE_NOT_A_KEY:
        return "not a private key";
    case KEYFILE_SSH1:
        return "SSH-1 private key";
    case KEYFILE_OWN_SSH2:
        return "Vireo SSH-2 private key";
    case KEYFILE_FOREIGN_SSH2:
        return "OpenSSH SSH-2 private key";
    case KEYFILE_COMMERCIAL:
        return "commercial SSH-2 private key";
    default:
        return "INTERNAL ERROR";
    }
}

KeyFileWorkLimits& keyfile_work_limits()
{
    // There is one instance, handed out by reference: an assignment through it holds for all later
    // callers.
    static KeyFileWorkLimits limits;
    return limits;
}

// The error pointer is written on failure without a null test, so callers must pass a real string.
// It is left untouched on success.
std::optional<std::string> keyfile_read_file(const std::string& path, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "unable to open file";
        return std::nullopt;
    }
    // Sized once, so no reallocation leaves a copy of the key behind.
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    // Besides going back to the start, rewind clears the stream's error flag, so the ferror below
    // speaks for the read alone.
    std::rewind(f);
    // The sign is tested before the cast, because -1 as a size_t would be a huge number. A file of
    // exactly kKeyFileMaxBytes is still accepted.
    if (size < 0 || size_t(size) > kKeyFileMaxBytes) {
        std::fclose(f);
        *error = size < 0 ? "error reading file" : "file too large to be a key";
        return std::nullopt;
    }
    std::string data(size_t(size), '\0');
    size_t n = std::fread(data.data(), 1, data.size(), f);
    // A file that shrank after it was sized gives a short count and is refused. An empty file
    // passes, as 0 bytes were asked for and 0 were read.
    bool bad = std::ferror(f) || n != data.size();
    std::fclose(f);
    if (bad) {
        // Even a failed read may have put part of a key in the buffer.
        secure_wipe(data);
        *error = "error reading file";
        return std::nullopt;
    }
    return data;
}

namespace {

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // '=' also ends here, so the decoder has to deal with padding before it asks for a value.
    return -1;
}

// Turns each group of four characters into 24 bits and appends up to three bytes. For "TWE=" the
// values 19, 22, 4 and 0 make 0x4D6100; one pad drops the last byte and leaves "Ma". Groups
// decoded before a bad one stay in out, so a caller must discard it on false.
template <class Out>
bool base64_decode_into(std::string_view text, Out& out)
{
    if (text.size() % 4)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            // Padding counts only in the last two places of the final group. A '=' anywhere else
            // falls through to base64_value and fails.
            if (c == '=' && j >= 2 && i + 4 == text.size()) {
                v[j] = 0;
                ++pad;
            } else if (pad) {
                return false;  // data after padding
            } else if ((v[j] = base64_value(c)) < 0) {
                return false;
            }
        }
        uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        uint8_t b[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        for (int j = 0; j < 3 - pad; ++j)
            out.push_back(b[j]);
    }
    return true;
}

}  // namespace

bool base64_decode_append(std::string_view text, std::vector<uint8_t>& out) { return base64_decode_into(text, out); }
bool base64_decode_append(std::string_view text, SecretBytes& out) { return base64_decode_into(text, out); }

namespace {

// Lines of a text file; a break is CR or LF, and a CR LF or LF CR pair is
// one break.
class LineReader {
public:
    explicit LineReader(std::string_view text) : t_(text) {}
    // Lines are returned without their break. A last line with no break is still returned, and a
    // break at the very end adds no empty line.
    std::optional<std::string_view> next()
    {
        if (pos_ >= t_.size())
            return std::nullopt;
        size_t start = pos_;
        while (pos_ < t_.size() && t_[pos_] != '\r' && t_[pos_] != '\n')
            ++pos_;
        std::string_view line = t_.substr(start, pos_ - start);
        if (pos_ < t_.size()) {
            char first = t_[pos_++];
            // Only two different characters pair up, so blank lines survive: "a\r\n\nb" gives "a",
            // an empty line and "b".
            if (pos_ < t_.size() && (t_[pos_] == '\r' || t_[pos_] == '\n') && t_[pos_] != first)
                ++pos_;
        }
        return line;
    }

private:
    // Returned lines are views into this text, which must outlive both the reader and the lines.
    std::string_view t_;
    size_t pos_ = 0;
};

constexpr size_t kMaxNameLength = 39;
constexpr size_t kMaxBase64Line = 64;
// With 64 characters, or 48 bytes, to a line, a blob can decode to at most 4096 * 48 = 196608
// bytes.
constexpr unsigned kMaxLineCount = 4096;

// The fields of our own format as parsed. private_blob starts as it stands in the file and is
// decrypted in place by read_own; mac_name keeps which of the two header names the MAC line
// carried.
struct OwnFile {
    int version = 0;
    std::string algorithm, encryption, comment, mac_name, mac_value;
    std::vector<uint8_t> public_blob;
    SecretBytes private_blob;
};

// "name: value"; the name given must match (any of two when alt is set).
bool header(LineReader& lr, std::string_view name, std::string* value, std::string_view alt = {},
            std::string* got_name = nullptr)
{
    // The line is consumed even when it does not match, so a failed header cannot be retried on
    // the same reader.
    auto line = lr.next();
    if (!line)
        return false;
    // The first ": " ends the name, so a value such as a comment may itself contain ": ".
    size_t colon = line->find(": ");
    if (colon == std::string_view::npos || colon > kMaxNameLength)
        return false;
    std::string_view n = line->substr(0, colon);
    // Without the test for an empty alt, a line that starts with ": " would have an empty name and
    // match the default.
    if (n != name && (alt.empty() || n != alt))
        return false;
    if (got_name)
        *got_name = std::string(n);
    *value = std::string(line->substr(colon + 2));
    return true;
}

// Reads a "name: count" line and then that many Base64 lines. Returns null on success, otherwise
// the error text. Each line is decoded on its own, so its length must be a multiple of 4.
template <class Out>
const char* base64_lines(LineReader& lr, std::string_view name, Out& out)
{
    std::string count_text;
    if (!header(lr, name, &count_text))
        return "file format error";
    // Digits only, and at most five of them: stoul can then neither throw nor exceed 99999, which
    // fits the unsigned.
    if (count_text.empty() || count_text.size() > 5 || count_text.find_first_not_of("0123456789") != std::string::npos)
        return "file format error (bad line count)";
    unsigned count = unsigned(std::stoul(count_text));
    if (count > kMaxLineCount)
        return "file format error (bad line count)";
    // A copy of the reader counts the lines first, so a count that is too high is refused before
    // anything is decoded. lr itself does not move.
    LineReader ahead = lr;
    for (unsigned i = 0; i < count; ++i)
        if (!ahead.next())
            return "file format error (fewer lines than the line count)";
    for (unsigned i = 0; i < count; ++i) {
        auto line = lr.next();
        if (!line)
            return "file format error (fewer lines than the line count)";
        if (line->size() > kMaxBase64Line)
            return "file format error (Base64 line too long)";
        if (!base64_decode_append(*line, out))
            return "file format error (bad Base64 line)";
    }
    return nullptr;
}

// The headers must come in exactly this order. Lines after the MAC are not looked at.
const char* parse_own(std::string_view text, OwnFile& f, bool public_only)
{
    LineReader lr(text);
    std::string first;
    if (!header(lr, "Vireo-User-Key-File-2", &f.algorithm, "Vireo-User-Key-File-1", &first))
        return "not a Vireo SSH-2 private key";
    // header accepted one of two names, so the last character is '1' or '2'.
    f.version = first.back() - '0';
    if (!header(lr, "Encryption", &f.encryption) || !header(lr, "Comment", &f.comment))
        return "file format error";
    if (const char* err = base64_lines(lr, "Public-Lines", f.public_blob))
        return err;
    // A public read stops here, so damage in the private lines or the MAC goes unnoticed until the
    // full load.
    if (public_only)
        return nullptr;
    if (const char* err = base64_lines(lr, "Private-Lines", f.private_blob))
        return err;
    // For version 2 the alternative is empty and only "Private-MAC" will do. Version 1 may carry
    // either name, and read_own picks the digest by the one found.
    if (!header(lr, "Private-MAC", &f.mac_value, f.version == 1 ? "Private-Hash" : "", &f.mac_name))
        return "file format error";
    return nullptr;
}

void put_string(SecretBytes& out, std::string_view s) { blob_put_string(out, s.data(), s.size()); }

// Lower-case, high digit first. read_own compares this text exactly, so a MAC written in upper
// case does not match.
std::string hex_of(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A null passphrase asks for the public half only. Otherwise the steps depend on their order:
// decrypt, check the MAC over the decrypted private blob, then check that the two halves belong
// together.
KeyFileResult read_own(std::string_view text, const std::string_view* passphrase)
{
    OwnFile f;
    if (const char* err = parse_own(text, f, passphrase == nullptr))
        return keyfile_failure(err);
    // The name comes from the file, so only its first 40 characters go into the error text.
    if (f.algorithm != "ssh-rsa" && f.algorithm != "ssh-dss" && !keyfile_is_curve_type(f.algorithm))
        return keyfile_failure("unknown key type \"" + f.algorithm.substr(0, 40) + "\"");
    bool encrypted = f.encryption == "aes256-cbc";
    if (!encrypted && f.encryption != "none")
        return keyfile_failure("unknown cipher \"" + f.encryption.substr(0, 40) + "\"");

    KeyFileResult res;
    res.key.type = f.algorithm;
    res.key.comment = f.comment;
    res.key.public_blob = f.public_blob;
    res.key.encrypted = encrypted;
    res.key.old_format = f.version == 1;
    res.key.layout = KeyPrivateLayout::blobs;
    // Nothing has been verified at this point: a public read returns the headers and public blob
    // as they stand, without a MAC check.
    if (!passphrase) {
        res.status = KeyLoadStatus::ok;
        return res;
    }
    // For an unencrypted file the given passphrase is replaced by an empty one, because it also
    // goes into the MAC key below.
    std::string_view pass = encrypted ? *passphrase : std::string_view();
    if (encrypted) {
        // CBC decrypts whole 16-byte blocks only. An empty blob passes this test.
        if (f.private_blob.size() % 16)
            return keyfile_failure("file format error (private part not a whole number of blocks)");
        // Two SHA-1 digests of a 4-byte counter (0, then 1) and the passphrase give 40 bytes,
        // since one digest of 20 is too short for the 32-byte AES-256 key.
        uint8_t key[2 * SHA1_LENGTH];
        for (uint8_t i = 0; i < 2; ++i) {
            Sha1State s;
            sha1_init(s);
            uint8_t seq[4] = {0, 0, 0, i};
            sha1_update(s, seq, 4);
            sha1_update(s, pass.data(), pass.size());
            sha1_final(s, key + i * SHA1_LENGTH);
        }
        // Decrypts in place. This must come before protected_data is built, as the MAC covers the
        // plain private blob.
        aes256_decrypt_zero_iv(key, f.private_blob.data(), f.private_blob.size());
        secure_wipe(key, sizeof key);
    }
    SecretBytes protected_data;
    if (f.version == 1) {
        protected_data = f.private_blob;
    } else {
        // Version 2 also covers the headers and the public blob. The order of the fields is part
        // of the format: changing it would fail existing files.
        put_string(protected_data, f.algorithm);
        put_string(protected_data, f.encryption);
        put_string(protected_data, f.comment);
        blob_put_string(protected_data, f.public_blob.data(), f.public_blob.size());
        blob_put_string(protected_data, f.private_blob.data(), f.private_blob.size());
    }
    uint8_t digest[SHA1_LENGTH];
    // parse_own lets this name through for version 1 only. It is a plain digest with no key, so
    // the passphrase counts only through the decryption.
    if (f.mac_name == "Private-Hash") {
        sha1_oneshot(protected_data.data(), protected_data.size(), digest);
    } else {
        // The MAC key is the SHA-1 of the label followed by the passphrase, or of the label alone
        // for an unencrypted file.
        SecretBytes mac_source(kMacLabel, sizeof kMacLabel - 1);
        mac_source.append(pass);
        uint8_t mac_key[SHA1_LENGTH];
        sha1_oneshot(mac_source.data(), mac_source.size(), mac_key);
        hmac_sha1_oneshot(mac_key, sizeof mac_key, protected_data.data(), protected_data.size(), digest);
        secure_wipe(mac_key, sizeof mac_key);
    }
    bool match = hex_of(digest, sizeof digest) == f.mac_value;
    secure_wipe(digest, sizeof digest);
    // A wrong passphrase decrypts to noise and shows up here as a mismatch. A damaged encrypted
    // file looks the same and gets the same answer.
    if (!match)
        return encrypted ? keyfile_wrong_passphrase() : keyfile_failure("MAC failed");
    // Version 1 leaves the public half unprotected: the halves must make
    // one key.
    const uint8_t* pub = f.public_blob.data();
    size_t pub_len = f.public_blob.size();
    // The private blob moves into the result before the pair check, because curve_key_from_parts
    // reads both halves from res.key. f.private_blob must not be used after this.
    res.key.private_part = std::move(f.private_blob);
    const SecretBytes& priv = res.key.private_part;
    bool pair = f.algorithm == "ssh-rsa"   ? bool(rsa_new_from_blobs(pub, pub_len, priv.data(), priv.size()))
                : f.algorithm == "ssh-dss" ? bool(dsa_new_from_blobs(pub, pub_len, priv.data(), priv.size()))
                                           : bool(curve_key_from_parts(res.key));
    if (!pair)
        return keyfile_failure("createkey failed");
    res.status = KeyLoadStatus::ok;
    return res;
}

// Dispatches on the first bytes. The default case covers the commercial format and anything
// unrecognised, with the type's text as the error.
KeyFileResult read_any(std::string_view contents, const std::string_view* passphrase)
{
    switch (int type = keyfile_detect_bytes(contents)) {
    case KEYFILE_OWN_SSH2:
        return read_own(contents, passphrase);
    case KEYFILE_FOREIGN_SSH2:
        return foreign_keyfile_read(contents, passphrase);
    case KEYFILE_SSH1:
        return keyfile_failure("SSH-1 private key: usable only with SSH-1, not with SSH-2");
    default:
        return keyfile_failure(keyfile_type_text(type));
    }
}

}  // namespace

KeyFileResult keyfile_read_public(std::string_view contents) { return read_any(contents, nullptr); }
KeyFileResult keyfile_load(std::string_view contents, std::string_view passphrase)
{
    // The pointer is non-null even for an empty passphrase, which is what tells a full load from a
    // public read.
    return read_any(contents, &passphrase);
}

std::optional<KeyFileKey> keyfile_parse_public_line(std::string_view text)
{
    size_t sp = text.find(' ');
    if (sp == std::string_view::npos)
        return std::nullopt;
    KeyFileKey k;
    k.type = std::string(text.substr(0, sp));
    std::string_view rest = text.substr(sp + 1);
    // The Base64 ends at a space or a line break. With neither, end is npos and the rest of the
    // text is taken.
    size_t end = rest.find_first_of(" \r\n");
    if (!base64_decode_append(rest.substr(0, end), k.public_blob))
        return std::nullopt;
    // Only a space introduces a comment, which runs to the end of the line and may hold spaces:
    // "ssh-rsa AAAA my key" has the comment "my key".
    if (end != std::string_view::npos && rest[end] == ' ') {
        std::string_view c = rest.substr(end + 1);
        k.comment = std::string(c.substr(0, c.find_first_of("\r\n")));
    }
    // The blob must begin with the type it claims.
    WireReader r(k.public_blob.data(), k.public_blob.size());
    if (r.get_string() != k.type || !r.ok())
        return std::nullopt;
    return k;
}

// SSH-1 key file.
namespace {

// What ssh1_header learns besides the key itself. cipher is 0 for a plain file and 3 for triple
// DES; other values are refused.
struct Ssh1File {
    uint8_t cipher = 0;
    size_t private_offset = 0;  // of the check bytes
};

// Fields 1 to 5; false for any that does not fit or is invalid.
bool ssh1_header(std::string_view contents, Ssh1File& f, RsaKey* key)
{
    // The 32 header characters are followed by a zero byte. The size test comes first so that
    // contents[32] exists.
    if (contents.size() < 33 || contents.substr(0, 32) != std::string_view(kSsh1Header, 32) || contents[32] != 0)
        return false;
    WireReader r(contents.data() + 33, contents.size() - 33);
    f.cipher = r.get_byte();
    uint32_t reserved = r.get_u32();
    if (!r.ok() || reserved != 0 || (f.cipher != 0 && f.cipher != 3))
        return false;
    const uint8_t* pos = r.position();
    // The result is the number of bytes the public numbers took, negative on failure; the reader
    // is moved on by it to reach the comment.
    int used = rsa_read_ssh1_public(pos, r.remaining(), key, nullptr, 1);
    if (used < 0)
        return false;
    r.skip(size_t(used));
    std::string_view comment = r.get_string();
    if (!r.ok())
        return false;
    key->comment = std::string(comment);
    // Counted from the start of contents, not from the reader's start at byte 33, so the loader
    // can slice the file with it directly.
    f.private_offset = size_t(r.position() - reinterpret_cast<const uint8_t*>(contents.data()));
    return true;
}

}  // namespace

bool ssh1_keyfile_is_encrypted(std::string_view contents)
{
    Ssh1File f;
    RsaKey key;
    // False also stands for a file whose header does not parse, so it does not prove that the file
    // is a plain key.
    return ssh1_header(contents, f, &key) && f.cipher != 0;
}

int ssh1_keyfile_load(std::string_view contents, std::string_view passphrase, RsaKey* key, std::string* error)
{
    if (contents.size() < 32 || contents.substr(0, 32) != std::string_view(kSsh1Header, 32)) {
        *error = "not an SSH-1 RSA file";
        return 0;
    }
    // At most 16383 bytes may follow the header. The test above has ensured 32 bytes, so the
    // subtraction cannot wrap.
    if (contents.size() - 32 >= 16384) {
        *error = "error reading file";
        return 0;
    }
    Ssh1File f;
    // From here on key holds the public numbers and the comment, even if a later step fails.
    if (!ssh1_header(contents, f, key)) {
        *error = "file format error";
        return 0;
    }
    // Decryption works in place and contents is read-only, so the private part is copied into
    // memory of its own.
    SecretBytes rest(contents.data() + f.private_offset, contents.size() - f.private_offset);
    if (f.cipher == 3) {
        uint8_t k[MD5_LENGTH];
        md5_oneshot(passphrase.data(), passphrase.size(), k);
        size_t len = rest.size();
        // DES works on 8-byte blocks, so the length is rounded up: 13 bytes become 16.
        rest.resize((len + 7) / 8 * 8);
        des3_keyfile_decrypt(k, rest.data(), rest.size());
        secure_wipe(k, sizeof k);
    }
    // The private part opens with two bytes and their repeat. A wrong passphrase gets past this
    // about once in 65536 tries and then has to be caught by the parsing or rsa_check_private. A
    // plain file that fails here also returns -1.
    if (rest.size() < 4 || rest[0] != rest[2] || rest[1] != rest[3]) {
        *error = "wrong passphrase";
        return -1;
    }
    const uint8_t* p = rest.data() + 4;
    size_t left = rest.size() - 4;
    int n = rsa_read_ssh1_private_exponent(p, left, key);
    bool ok = n >= 0;
    if (ok) {
        p += n;
        left -= size_t(n);
        // The order is the file's: iqmp, q, p after the private exponent, unlike the d, p, q, iqmp
        // of our own format. Each read reports the bytes it used. Bytes left over at the end, such
        // as block padding, are ignored.
        for (BigInt* v : {&key->iqmp, &key->q, &key->p}) {
            int m = bigint_ssh1_read(p, left, v);
            if (m < 0) {
                ok = false;
                break;
            }
            p += m;
            left -= size_t(m);
        }
    }
    // The check runs only when every number was read, which is why ok alone can choose between the
    // two error texts.
    if (!ok || !rsa_check_private(*key)) {
        *error = ok ? "rsa_verify failed" : "file format error";
        // A failed load must not leave a private exponent in the caller's key.
        key->private_exponent = BigInt();
        return 0;
    }
    return 1;
}
