// Key files: every format reads to the same key, the public half comes
// without the passphrase, wrong passphrases are told apart from damage,
// each kind of bad file gives its message, and random damage to any
// format is refused cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/dsa.h"
#include "crypto/kdf.h"
#include "crypto/keyfile.h"
#include "crypto/rsa.h"
#include "tests/crypto/keyfile_fixtures.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/freed_memory.h"
#include "utils/strings.h"

namespace kf = keyfile_fixtures;

namespace {

// An empty passphrase marks an unencrypted file: expect_same_key derives the expected encrypted
// flag from it, and the wrong passphrase test skips such entries. The type is the one the loaded
// key must report.
struct Fixture {
    const char* name;
    std::string_view text;
    const char* passphrase;
    const char* type;
};

// All entries of one array must hold the same key, because expect_same_key compares each of them
// with the first. A file of a different key needs an array of its own and an entry in kAllSets.
const Fixture kRsaFiles[] = {
    {"own v2", kf::kOwn2, "", "ssh-rsa"},
    {"own v2 encrypted", kf::kOwn2Encrypted, "correct horse", "ssh-rsa"},
    {"own v1", kf::kOwn1, "", "ssh-rsa"},
    {"PEM", kf::kRsaPem, "", "ssh-rsa"},
    {"PEM AES-128", kf::kRsaPemAes, "pw", "ssh-rsa"},
    {"PEM DES-EDE3", kf::kRsaPemDes3, "pw", "ssh-rsa"},
    {"PKCS8", kf::kRsaPkcs8, "", "ssh-rsa"},
    {"PKCS8 AES-256 SHA-256", kf::kRsaPkcs8Aes, "pw", "ssh-rsa"},
    {"PKCS8 DES-EDE3 SHA-1", kf::kRsaPkcs8Des3, "pw", "ssh-rsa"},
    {"openssh", kf::kRsaOpenssh, "", "ssh-rsa"},
    {"openssh aes256-ctr", kf::kRsaOpensshCtr, "pw", "ssh-rsa"},
    {"openssh aes128-cbc", kf::kRsaOpensshCbc, "pw", "ssh-rsa"},
};
const Fixture kDsaFiles[] = {
    {"own v1 hash", kf::kOwn1Hash, "", "ssh-dss"}, {"own v1 encrypted", kf::kOwn1Encrypted, "pw", "ssh-dss"},
    {"PKCS8", kf::kDsaPkcs8, "", "ssh-dss"},       {"PEM", kf::kDsaPem, "", "ssh-dss"},
    {"openssh", kf::kDsaOpenssh, "", "ssh-dss"},
};
const Fixture kEd25519Files[] = {
    {"openssh", kf::kEd25519Openssh, "", "ssh-ed25519"},
    {"openssh aes256-ctr", kf::kEd25519OpensshCtr, "pw", "ssh-ed25519"},
    {"PKCS8", kf::kEd25519Pkcs8, "", "ssh-ed25519"},
    {"PKCS8 AES-256", kf::kEd25519Pkcs8Aes, "pw", "ssh-ed25519"},
    {"own v2", kf::kEd25519Own, "", "ssh-ed25519"},
    {"own v2 encrypted", kf::kEd25519OwnEncrypted, "pw", "ssh-ed25519"},
};
const Fixture kEcdsaFiles[] = {
    {"openssh", kf::kEcdsaOpenssh, "", "ecdsa-sha2-nistp256"},
    {"openssh aes256-ctr", kf::kEcdsaOpensshCtr, "pw", "ecdsa-sha2-nistp256"},
    {"PEM", kf::kEcdsaPem, "", "ecdsa-sha2-nistp256"},
    {"PEM AES-128", kf::kEcdsaPemAes, "pw", "ecdsa-sha2-nistp256"},
    {"PKCS8", kf::kEcdsaPkcs8, "", "ecdsa-sha2-nistp256"},
    {"PKCS8 AES-256", kf::kEcdsaPkcs8Aes, "pw", "ecdsa-sha2-nistp256"},
    {"own v2", kf::kEcdsaOwn, "", "ecdsa-sha2-nistp256"},
    {"own v1 encrypted", kf::kEcdsaOwn1Encrypted, "pw", "ecdsa-sha2-nistp256"},
};
const Fixture kEcdsa521Files[] = {
    {"openssh", kf::kEcdsa521Openssh, "", "ecdsa-sha2-nistp521"},
    {"own v2", kf::kEcdsa521Own, "", "ecdsa-sha2-nistp521"},
};
// Pairs an array with its length, since the arrays differ in size and decay to plain pointers
// here. Tests that walk kAllSets pick up a new array as soon as it is listed there.
struct FixtureSet {
    const Fixture* files;
    size_t count;
};
const FixtureSet kAllSets[] = {
    {kRsaFiles, std::size(kRsaFiles)},         {kDsaFiles, std::size(kDsaFiles)},
    {kEd25519Files, std::size(kEd25519Files)}, {kEcdsaFiles, std::size(kEcdsaFiles)},
    {kEcdsa521Files, std::size(kEcdsa521Files)},
};

// The key's numbers in one canonical form, whatever the file's layout.
std::vector<uint8_t> canonical_private(const KeyFileKey& k)
{
    // Curve keys are rebuilt through curve_key_from_parts and give the pair's private bytes. An
    // empty result means that the parts did not make a key, so callers must check for it before
    // they compare.
    if (keyfile_is_curve_type(k.type)) {
        auto pair = curve_key_from_parts(k);
        return pair ? std::vector<uint8_t>(pair->priv.begin(), pair->priv.end()) : std::vector<uint8_t>();
    }
    // The openssh layout is itself the canonical form for RSA and DSA, so it is copied as it
    // stands and its numbers are not checked here. The other layout is turned into it below.
    if (k.layout == KeyPrivateLayout::openssh)
        return std::vector<uint8_t>(k.private_part.begin(), k.private_part.end());
    std::vector<uint8_t> out;
    if (k.type == "ssh-rsa") {
        auto key = rsa_new_from_blobs(k.public_blob.data(), k.public_blob.size(), k.private_part.data(),
                                      k.private_part.size());
        if (key) {
            // The first call, with no buffer, only gives the length; the second fills the buffer
            // once it has that size.
            out.resize(rsa_openssh_private_blob(*key, nullptr, 0));
            rsa_openssh_private_blob(*key, out.data(), out.size());
        }
    } else {
        // Whatever is neither a curve type nor ssh-rsa is tried as DSA. If that fails, out stays
        // empty.
        auto key = dsa_new_from_blobs(k.public_blob.data(), k.public_blob.size(), k.private_part.data(),
                                      k.private_part.size());
        if (key) {
            out.resize(dsa_openssh_private_blob(*key, nullptr, 0));
            dsa_openssh_private_blob(*key, out.data(), out.size());
        }
    }
    return out;
}

// Loads the first file as the reference and holds every file to its public blob and canonical
// private bytes. An ASSERT that fails here returns from this function only, so the calling test
// still goes on to the next set.
void expect_same_key(const Fixture* files, size_t count)
{
    KeyFileResult ref = keyfile_load(files[0].text, files[0].passphrase);
    ASSERT_EQ(ref.status, KeyLoadStatus::ok) << ref.error;
    std::vector<uint8_t> ref_private = canonical_private(ref.key);
    // Without this check, two keys that both failed to convert would compare equal as empty
    // vectors.
    ASSERT_FALSE(ref_private.empty());
    // Starts at 0 although that file is the reference, so that its type and encrypted flag are
    // checked as well.
    for (size_t i = 0; i < count; ++i) {
        const Fixture& f = files[i];
        SCOPED_TRACE(f.name);
        KeyFileResult r = keyfile_load(f.text, f.passphrase);
        ASSERT_EQ(r.status, KeyLoadStatus::ok) << r.error;
        EXPECT_EQ(r.key.type, f.type);
        EXPECT_EQ(r.key.public_blob, ref.key.public_blob);
        EXPECT_EQ(canonical_private(r.key), ref_private);
        EXPECT_EQ(r.key.encrypted, *f.passphrase != 0);
    }
}

}  // namespace

TEST(KeyFile, EveryFormatReadsToTheSameKey)
{
    for (const FixtureSet& set : kAllSets)
        expect_same_key(set.files, set.count);
}

// The curve keys' public blobs are the ones ssh-keygen wrote beside them,
// in every format; the comment of a plain openssh file is read.
TEST(KeyFile, CurveKeysMatchTheirPublicLines)
{
    // A null files pointer with count 0 stands for the P-384 key, which has no fixture array: the
    // loop below adds nothing for it and its single openssh file is pushed instead.
    struct Case {
        std::string_view pub;
        const Fixture* files;
        size_t count;
    } cases[] = {
        {kf::kEd25519Pub, kEd25519Files, std::size(kEd25519Files)},
        {kf::kEcdsaPub, kEcdsaFiles, std::size(kEcdsaFiles)},
        {kf::kEcdsa521Pub, kEcdsa521Files, std::size(kEcdsa521Files)},
        {kf::kEcdsa384Pub, nullptr, 0},
    };
    for (const Case& c : cases) {
        auto line = keyfile_parse_public_line(c.pub);
        ASSERT_TRUE(line);
        std::vector<std::string_view> texts;
        for (size_t i = 0; i < c.count; ++i)
            texts.push_back(c.files[i].text);
        if (!c.files)
            texts.push_back(kf::kEcdsa384Openssh);
        for (std::string_view text : texts) {
            SCOPED_TRACE(std::string(text.substr(0, 60)));
            // The same passphrase goes to encrypted and plain files alike, so this also requires
            // that a passphrase given for an unencrypted file does no harm.
            KeyFileResult r = keyfile_load(text, "pw");
            ASSERT_EQ(r.status, KeyLoadStatus::ok) << r.error;
            EXPECT_EQ(r.key.type, line->type);
            EXPECT_EQ(r.key.public_blob, line->public_blob);
        }
    }
    EXPECT_EQ(keyfile_load(kf::kEd25519Openssh, "").key.comment, "ed fixture");
    EXPECT_EQ(keyfile_load(kf::kEcdsaOwn1Encrypted, "pw").key.comment, "ec own");
    // The old_format flag marks version 1 of the own format; the next test checks that version 2
    // leaves it unset.
    EXPECT_TRUE(keyfile_load(kf::kEcdsaOwn1Encrypted, "pw").key.old_format);
}

TEST(KeyFile, CommentsAndVersions)
{
    EXPECT_EQ(keyfile_load(kf::kOwn2, "").key.comment, "rsa fixture");
    KeyFileResult v1 = keyfile_load(kf::kOwn1, "");
    EXPECT_EQ(v1.key.comment, "version one");
    EXPECT_TRUE(v1.key.old_format);
    EXPECT_FALSE(keyfile_load(kf::kOwn2, "").key.old_format);
    EXPECT_EQ(keyfile_load(kf::kRsaOpensshCtr, "pw").key.comment, "rsa openssh");
    // Line breaks of either kind, or both.
    for (const char* brk : {"\r\n", "\r"}) {
        std::string text;
        // Each newline becomes the whole of brk, so "a\nb" turns into "a\r\nb" or "a\rb". The file
        // is encrypted and must still load, so neither its decryption nor its integrity check may
        // depend on the line breaks.
        for (char c : kf::kOwn2Encrypted)
            text += c == '\n' ? std::string(brk) : std::string(1, c);
        EXPECT_EQ(keyfile_load(text, "correct horse").status, KeyLoadStatus::ok) << brk;
    }
}

TEST(KeyFile, PublicHalfWithoutPassphrase)
{
    // The expected RSA blob comes from a full load of the plain PEM file, so the public reader is
    // checked against the other reader and not against itself.
    std::vector<uint8_t> blob = keyfile_load(kf::kRsaPem, "").key.public_blob;
    // has_blob is false where the format encrypts the public half along with the private one, as
    // the encrypted PEM and PKCS8 files do. Reading such a file still succeeds, with encrypted set
    // and an empty blob.
    struct Case {
        std::string_view text;
        bool has_blob, encrypted;
        const char* comment;
    } cases[] = {
        {kf::kOwn2Encrypted, true, true, "test key"},  {kf::kOwn2, true, false, "rsa fixture"},
        {kf::kRsaOpensshCtr, true, true, ""},  // its comment is encrypted
        {kf::kRsaOpenssh, true, false, "rsa openssh"}, {kf::kRsaPemAes, false, true, ""},
        {kf::kRsaPkcs8Aes, false, true, ""},           {kf::kRsaPkcs8, true, false, ""},
        {kf::kEd25519OpensshCtr, true, true, ""},      {kf::kEd25519OwnEncrypted, true, true, "ed own"},
        {kf::kEcdsaPemAes, false, true, ""},           {kf::kEcdsaPkcs8, true, false, ""},
    };
    std::vector<uint8_t> ed_blob = keyfile_load(kf::kEd25519Openssh, "").key.public_blob;
    std::vector<uint8_t> ec_blob = keyfile_load(kf::kEcdsaOpenssh, "").key.public_blob;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.substr(0, 40)));
        KeyFileResult r = keyfile_read_public(c.text);
        ASSERT_EQ(r.status, KeyLoadStatus::ok) << r.error;
        EXPECT_EQ(r.key.encrypted, c.encrypted);
        EXPECT_EQ(r.key.comment, c.comment);
        // Holds for the unencrypted files too: the public reader must not hand out private numbers
        // even where it could read them.
        EXPECT_TRUE(r.key.private_part.empty());
        // The expected blob is picked by the type the reader reports. Any type other than RSA and
        // Ed25519 falls through to the P-256 blob, so a case with another kind of key needs a
        // branch here.
        if (c.has_blob)
            EXPECT_EQ(r.key.public_blob, r.key.type == "ssh-rsa"       ? blob
                                         : r.key.type == "ssh-ed25519" ? ed_blob
                                                                       : ec_blob);
        else
            EXPECT_TRUE(r.key.public_blob.empty());
    }
    auto line = keyfile_parse_public_line(kf::kRsaOpensshPub);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->public_blob, blob);
    EXPECT_EQ(line->comment, "rsa openssh");
    // Dropping 8 characters removes "ssh-rsa " with its space, and "ssh-dss " takes its place. The
    // line then names a type that its own blob contradicts, and must be refused.
    EXPECT_FALSE(keyfile_parse_public_line("ssh-dss " + std::string(kf::kRsaOpensshPub.substr(8))));
}

TEST(KeyFile, WrongPassphraseIsNotDamage)
{
    for (const FixtureSet& set : kAllSets)
        for (size_t i = 0; i < set.count; ++i) {
            const Fixture& f = set.files[i];
            if (!*f.passphrase)
                continue;
            SCOPED_TRACE(f.name);
            // This passphrase must differ from every one in the fixture tables. The status
            // expected next is distinct from the plain failure that the damaged files give, so a
            // caller can tell when asking again makes sense.
            KeyFileResult r = keyfile_load(f.text, "not it");
            EXPECT_EQ(r.status, KeyLoadStatus::wrong_passphrase) << r.error;
            EXPECT_EQ(r.error, "wrong passphrase");
        }
}

namespace {

// Replaces the first occurrence only. A missing search string fails the test, since the caller
// would otherwise go on with an unaltered file and check the wrong thing.
std::string replace(std::string_view text, std::string_view from, std::string_view to)
{
    std::string s(text);
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

// Encodes three bytes at a time, and the last group may have one or two. Every group gives four
// characters: 4 bytes make groups of 3 and 1, so 8 characters.
std::string base64(const std::vector<uint8_t>& data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        char g[4];
        base64_encode_group(data.data() + i, int(std::min<size_t>(3, data.size() - i)), g);
        out.append(g, 4);
    }
    return out;
}

// A PEM-style file around the given decoded body.
std::string pem_armour(const std::string& label, const std::vector<uint8_t>& body)
{
    std::string b64 = base64(body), text = "-----BEGIN " + label + "-----\n";
    // Breaks the Base64 text into lines of 70 characters; 150 characters give lines of 70, 70 and
    // 10.
    for (size_t i = 0; i < b64.size(); i += 70)
        text += b64.substr(i, 70) + "\n";
    return text + "-----END " + label + "-----\n";
}

std::string openssh_armour(const std::vector<uint8_t>& body) { return pem_armour("OPENSSH PRIVATE KEY", body); }

// Decodes what lies between the first newline and the END line. It suits any armoured file without
// header lines, so it also serves the plain EC PEM file; headers would be taken for Base64.
std::vector<uint8_t> openssh_body(std::string_view file)
{
    std::string b64;
    size_t start = file.find('\n') + 1, end = file.find("-----END");
    for (char c : file.substr(start, end - start))
        if (c != '\n')
            b64 += c;
    std::vector<uint8_t> out;
    EXPECT_TRUE(base64_decode_append(b64, out));
    return out;
}

// Gives the offset of the first match, or hay.size() if there is none. The callers below search
// for fields that their fixtures contain.
size_t find_bytes(const std::vector<uint8_t>& hay, std::string_view needle)
{
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return size_t(it - hay.begin());
}

}  // namespace

TEST(KeyFile, BadFilesGiveTheirMessages)
{
    std::string own = std::string(kf::kOwn2);
    // The searched text is 16 characters long with its newline, so this takes the 64 characters of
    // the first public Base64 line. Two cases below make that line longer or shorter.
    std::string first_line = own.substr(own.find("Public-Lines: 4\n") + 16, 64);

    // openssh bodies with one field altered.
    std::vector<uint8_t> rounds = openssh_body(kf::kRsaOpensshCtr);
    // The sum steps from the start of "bcrypt" over 6 name bytes, two 4-byte lengths and the
    // 16-byte salt, 30 bytes in all, to the high byte of the round count.
    size_t kdf = find_bytes(rounds, "bcrypt") + 6 + 4 + 4 + 16;  // options length, salt length, salt
    // The count is stored big-endian, so this makes it at least 0x7f000000, over two billion
    // rounds. The loader has to refuse the number before it starts to derive a key.
    rounds[kdf] = 0x7f;
    std::vector<uint8_t> long_field = openssh_body(kf::kRsaOpenssh);
    // From the first "none", 4 bytes end the cipher name, 8 hold the kdf name with its length, 4
    // the empty options and 4 the key count. That makes 20, the start of the public key length;
    // adding 3 reaches its low byte.
    long_field[find_bytes(long_field, "none") + 20 + 3] = 0xff;  // public key length, after cipher, kdf, options, count
    // Setting the high byte as well makes the length at least 0x7f000000, far more than the data
    // that follows.
    long_field[find_bytes(long_field, "none") + 20] = 0x7f;
    std::vector<uint8_t> numbers = openssh_body(kf::kRsaOpenssh);
    size_t priv_type = find_bytes(numbers, "ssh-rsa");
    // The first "ssh-rsa" belongs to the public blob. The second search runs on a copy that starts
    // behind it, so its result is relative, and 7 plus that result is added to get the offset in
    // the whole body.
    priv_type += 7 + find_bytes(std::vector<uint8_t>(numbers.begin() + long(priv_type) + 7, numbers.end()), "ssh-rsa");
    // Skips the 7-byte type and the 4-byte length of n, then flips a bit in the byte at offset 10
    // of n. The length fields stay right, so the file still parses and only the arithmetic between
    // the numbers can show the damage.
    numbers[priv_type + 7 + 4 + 10] ^= 1;  // a byte of n in the private part
    // The curve keys with a field altered: the last byte of the ed25519
    // point, in both of its places in the private part; the last byte of
    // the stated EC point; the ECDSA scalar made all ones.
    std::vector<uint8_t> ed_point = openssh_body(kf::kEd25519Openssh);
    size_t ed_at = find_bytes(ed_point, "ssh-ed25519");
    // As with the RSA key, this moves on from the name in the public blob to the one in the
    // private part; the name has 11 characters.
    ed_at += 11 + find_bytes(std::vector<uint8_t>(ed_point.begin() + long(ed_at) + 11, ed_point.end()), "ssh-ed25519");
    // After the name and a 4-byte length comes the 32-byte point, whose last byte is at 31.
    ed_point[ed_at + 11 + 4 + 31] ^= 1;
    // Next come a 4-byte length and 64 bytes, the seed followed by the point again, so 63 is the
    // last byte of the second copy. Both copies change alike and still agree with each other, but
    // no longer belong to the seed.
    ed_point[ed_at + 11 + 4 + 32 + 4 + 63] ^= 1;
    std::vector<uint8_t> ec_point = openssh_body(kf::kEcdsaPem);
    // The DER structure of this key closes with the public point, so its last byte is the last
    // byte of the file's body.
    ec_point.back() ^= 1;
    std::vector<uint8_t> ec_scalar = openssh_body(kf::kEcdsaOpenssh);
    // The explicit length 12 is needed because the literal starts with zero bytes, at which a
    // string_view made from the bare pointer would stop. Searching with the length prefix avoids a
    // match inside "ecdsa-sha2-nistp256", where a hyphen comes before the curve name.
    std::string_view curve_field("\0\0\0\x08nistp256", 12);
    size_t sc = find_bytes(ec_scalar, curve_field);
    sc += 12 + find_bytes(std::vector<uint8_t>(ec_scalar.begin() + long(sc) + 12, ec_scalar.end()), curve_field);
    // Passes the 12-byte curve field, the 4-byte point length and the point itself: one format
    // byte and two 32-byte coordinates, 65 in all. sc is then at the length of the scalar.
    sc += 12 + 4 + 65;  // the private part's curve name and point
    // A P-256 scalar takes 33 bytes at most, so the low byte of its length is enough.
    size_t scalar_len = ec_scalar[sc + 3];
    // A leading zero byte keeps the number positive when its top bit is set, so it is left alone.
    // With a length of 33, bytes 1 to 32 become 0xff and the scalar is 2^256 - 1, above the order
    // of the curve.
    for (size_t i = ec_scalar[sc + 4] == 0 ? 1 : 0; i < scalar_len; ++i)
        ec_scalar[sc + 4 + i] = 0xff;

    // Each case damages one thing and names a part of the message it must produce. The openssh
    // bodies altered above are armoured again, so their Base64 is valid and the loader gets as far
    // as the altered field.
    struct Case {
        const char* name;
        std::string text;
        const char* passphrase;
        const char* error;
    } cases[] = {
        {"comment edited", replace(own, "rsa fixture", "rsa fixturE"), "", "MAC failed"},
        {"MAC damaged", replace(own, "Private-MAC: ", "Private-MAC: 0"), "", "MAC failed"},
        {"version 2 with a hash", replace(own, "Private-MAC", "Private-Hash"), "", "file format error"},
        {"Base64 line of 65", replace(own, first_line, first_line + "AAAA"), "", "Base64 line too long"},
        {"Base64 not a multiple of 4", replace(own, first_line, first_line.substr(0, 63)), "", "bad Base64 line"},
        {"line count beyond the file", replace(own, "Private-Lines: 8", "Private-Lines: 80"), "",
         "fewer lines than the line count"},
        {"truncated", own.substr(0, own.size() / 2), "", "file format error"},
        {"unknown cipher", replace(own, "Encryption: none", "Encryption: rot13"), "", "unknown cipher \"rot13\""},
        {"unknown key type", replace(own, ": ssh-rsa", ": ssh-foo"), "", "unknown key type \"ssh-foo\""},
        {"not our format", replace(own, "Vireo-User-Key-File-2", "Vireo-User-Key-File-9"), "",
         "not a Vireo SSH-2 private key"},
        // Version 1 leaves the public half outside the hash: a DSA q
        // altered there no longer matches g, and would sign in vain.
        {"version 1 public half altered", replace(kf::kOwn1Hash, "AAAAFQC35EgQ", "AAAAFQC17EgQ"), "",
         "createkey failed"},
        {"bcrypt rounds", openssh_armour(rounds), "pw", "bcrypt round count"},
        {"length beyond the data", openssh_armour(long_field), "", "truncated"},
        {"inconsistent numbers", openssh_armour(numbers), "", "numbers are malformed or inconsistent"},
        {"openssh truncated", std::string(kf::kRsaOpenssh.substr(0, 300)), "", "no END line"},
        {"PEM truncated",
         std::string(kf::kRsaPem.substr(0, kf::kRsaPem.find('\n', 300) + 1)) + "\n-----END RSA PRIVATE KEY-----\n", "",
         "bad RSA key structure"},
        {"PEM unknown cipher", replace(kf::kRsaPemAes, "AES-128-CBC", "AES-999-CBC"), "pw",
         "unknown cipher \"AES-999-CBC\""},
        {"ed448", std::string(kf::kEd448Pkcs8), "", "cannot use ssh-ed448 keys yet"},
        {"EC on another curve", std::string(kf::kEcK1Pem), "", "curve this build does not know"},
        {"ed25519 point not the seed's", openssh_armour(ed_point), "", "ssh-ed25519 key's numbers are malformed"},
        {"ECDSA point not the scalar's", pem_armour("EC PRIVATE KEY", ec_point), "",
         "ecdsa-sha2-nistp256 key's numbers are malformed"},
        {"ECDSA scalar above the order", openssh_armour(ec_scalar), "", "numbers are malformed or inconsistent"},
        {"AEAD cipher", std::string(kf::kRsaOpensshGcm), "pw", "cannot decrypt keys encrypted with aes256-gcm"},
        {"SSH-1 key for SSH-2", std::string(kf::kSsh1), "", "SSH-1 private key"},
        {"not a key", std::string(64, 'x'), "", "not a private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyFileResult r = keyfile_load(c.text, c.passphrase);
        // The plain failure status is required even where a passphrase is given: bad structure
        // must not be reported as a wrong passphrase.
        EXPECT_EQ(r.status, KeyLoadStatus::failed);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

TEST(KeyFile, DetectionByFirstBytes)
{
    // A head may be a whole file or only its beginning, since detection goes by the first bytes.
    struct Case {
        std::string_view head;
        int type;
    } cases[] = {
        {kf::kSsh1, KEYFILE_SSH1},
        {kf::kOwn2, KEYFILE_OWN_SSH2},
        {kf::kRsaOpenssh, KEYFILE_FOREIGN_SSH2},
        {kf::kRsaPkcs8, KEYFILE_FOREIGN_SSH2},
        {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n", KEYFILE_COMMERCIAL},
        {"-----BEGIN RSA", KEYFILE_NOT_A_KEY},  // under 32 bytes
        {kf::kRsaOpensshPub, KEYFILE_NOT_A_KEY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyfile_detect_bytes(c.head), c.type) << c.head.substr(0, 20);
    // A path that cannot be opened has a result of its own, apart from a file that opens but holds
    // no key.
    EXPECT_EQ(keyfile_detect_type("/nonexistent/key"), KEYFILE_UNOPENABLE);
    EXPECT_STREQ(keyfile_type_text(KEYFILE_FOREIGN_SSH2), "OpenSSH SSH-2 private key");
    // A number that is not a known type must still give a text, so callers can print the result
    // without checking it first.
    EXPECT_STREQ(keyfile_type_text(9), "INTERNAL ERROR");
}

TEST(KeyFile, Ssh1KeyFile)
{
    // Holds the modulus and private exponent of the RSA PEM fixture. The SSH-1 fixtures carry the
    // same key, so a right load must give these numbers.
    RsaKey ref;
    {
        KeyFileResult pem = keyfile_load(kf::kRsaPem, "");
        const uint8_t* p = pem.key.private_part.data();
        size_t len = pem.key.private_part.size();
        // Reads the private part directly as openssh fields, so this relies on a PEM file being
        // loaded into that layout.
        auto k = rsa_new_from_openssh(&p, &len);
        ASSERT_TRUE(k);
        // The numbers are copied because k ends with this block, while ref is used until the end
        // of the test.
        ref.modulus = bigint_copy(k->modulus);
        ref.private_exponent = bigint_copy(k->private_exponent);
    }
    EXPECT_FALSE(ssh1_keyfile_is_encrypted(kf::kSsh1));
    EXPECT_TRUE(ssh1_keyfile_is_encrypted(kf::kSsh1Encrypted));
    struct Case {
        std::string_view text;
        const char* passphrase;
        // The loader returns 1 for a loaded key, -1 for a wrong passphrase and 0 for any other
        // failure. The last field is compared with the key's comment on 1 and with the error text
        // otherwise.
        int result;
        const char* comment_or_error;
    } cases[] = {
        {kf::kSsh1, "", 1, "ssh1 plain"},
        {kf::kSsh1Encrypted, "pw", 1, "ssh1 enc"},
        {kf::kSsh1Encrypted, "wrong", -1, "wrong passphrase"},
        {kf::kSsh1.substr(0, 60), "", 0, "file format error"},
        {kf::kOwn2, "", 0, "not an SSH-1 RSA file"},
    };
    for (const Case& c : cases) {
        RsaKey key;
        std::string error;
        int r = ssh1_keyfile_load(c.text, c.passphrase, &key, &error);
        EXPECT_EQ(r, c.result) << error;
        if (r == 1) {
            EXPECT_EQ(key.comment, c.comment_or_error);
            EXPECT_EQ(bigint_compare(key.modulus, ref.modulus), 0);
            EXPECT_EQ(bigint_compare(key.private_exponent, ref.private_exponent), 0);
        } else {
            EXPECT_EQ(error, c.comment_or_error);
        }
    }
    std::string big(kf::kSsh1);
    // Pads a good file with zeros to 32 + 16384 = 16416 bytes. It has to be refused for its size,
    // not loaded with the extra bytes ignored.
    big.resize(32 + 16384, '\0');
    RsaKey key;
    std::string error;
    EXPECT_EQ(ssh1_keyfile_load(big, "", &key, &error), 0);
    EXPECT_EQ(error, "error reading file");
}

TEST(KeyFile, Pbkdf2KnownAnswers)
{
    // RFC 6070 (the last case spans two blocks) and SHA-256 counterparts.
    struct Case {
        Pbkdf2Hash hash;
        const char* pass;
        const char* salt;
        // One iteration checks the first HMAC alone, and two add the step that XORs the next one
        // in.
        uint32_t iterations;
        // Must be half the length of hex, as the whole output is compared. The 25-byte case takes
        // 20 bytes from the first SHA-1 block and 5 from the second.
        size_t len;
        const char* hex;
    } cases[] = {
        {Pbkdf2Hash::Sha1, "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {Pbkdf2Hash::Sha1, "password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {Pbkdf2Hash::Sha1, "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {Pbkdf2Hash::Sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {Pbkdf2Hash::Sha256, "password", "salt", 1, 32,
         "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {Pbkdf2Hash::Sha256, "password", "salt", 2, 32,
         "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.len);
        pbkdf2_hmac(c.hash, c.pass, std::strlen(c.pass), reinterpret_cast<const uint8_t*>(c.salt), std::strlen(c.salt),
                    c.iterations, out.data(), out.size());
        EXPECT_EQ(out, unhex(c.hex)) << c.pass << " " << c.iterations;
    }
}

// Random damage to every fixture: each result is a clean success or a
// failure with a message, never a crash or an overrun (the sanitizers
// watch), and a mutated file that still loads gives a whole key.
TEST(KeyFile, RandomMutationsAreRefusedCleanly)
{
    std::vector<Fixture> all;
    for (const FixtureSet& set : kAllSets)
        all.insert(all.end(), set.files, set.files + set.count);
    // The SSH-1 file joins in with an empty type, which this test does not read.
    all.push_back({"ssh1", kf::kSsh1Encrypted, "pw", ""});
    // The fixed seed makes each run produce the same mutations, so a failure can be repeated.
    // Adding a fixture or another call to next() changes all the mutations after it.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly: the lowest two have a period of 4, so
        // next() % 4 would choose the edits in a fixed cycle. Dropping 8 bits avoids that.
        return seed >> 8;
    };
    size_t loaded = 0, refused = 0;
    for (const Fixture& f : all) {
        SCOPED_TRACE(f.name);
        for (int i = 0; i < 120; ++i) {
            std::string t(f.text);
            int edits = 1 + int(next() % 3);
            // An earlier edit may have emptied the text. The loop must stop then, because the next
            // line would take a remainder by zero.
            for (int e = 0; e < edits && !t.empty(); ++e) {
                size_t at = next() % t.size();
                switch (next() % 4) {
                case 0:
                    t[at] = char(next());
                    break;
                case 1:
                    // Removes 1 to 8 bytes; erase stops at the end of the string, so fewer go when
                    // the position is close to it.
                    t.erase(at, 1 + next() % 8);
                    break;
                case 2:
                    t.insert(at, 1, char(next()));
                    break;
                default:
                    // Cuts the text off at the position, which may be 0; the empty text is still
                    // given to the readers.
                    t.resize(at);
                    break;
                }
            }
            // Each mutated text goes through the public reader first and then the full load, and
            // both outcomes are counted.
            for (bool with_pass : {false, true}) {
                KeyFileResult r = with_pass ? keyfile_load(t, f.passphrase) : keyfile_read_public(t);
                if (r.status == KeyLoadStatus::ok) {
                    ++loaded;
                    // A file that hides its public half may not say its type.
                    bool typed =
                        r.key.type == "ssh-rsa" || r.key.type == "ssh-dss" || keyfile_is_curve_type(r.key.type);
                    EXPECT_TRUE(typed || (!with_pass && r.key.public_blob.empty()));
                    if (with_pass) {
                        // A full load that reports success must also have numbers that can be
                        // turned into a key, not just fields that parsed.
                        EXPECT_FALSE(canonical_private(r.key).empty());
                    }
                } else {
                    ++refused;
                    EXPECT_FALSE(r.error.empty());
                }
            }
            RsaKey key;
            std::string error;
            // The SSH-1 reader gets every text too, including damaged SSH-2 files. Its results are
            // not part of the two counters.
            if (ssh1_keyfile_load(t, f.passphrase, &key, &error) != 1) {
                EXPECT_FALSE(error.empty());
            }
        }
    }
    // These two checks keep the test from passing idly: if one outcome never came up, the checks
    // in its branch would not have run at all.
    EXPECT_GT(refused, 0u);
    EXPECT_GT(loaded, 0u);
}

#ifdef VIREO_FREED_MEMORY_WATCH
// Neither the passphrase nor the decrypted numbers are left in freed
// memory by a load, whatever the format.
TEST(KeyFile, NoSecretLeftInFreedMemory)
{
    std::vector<Fixture> files(std::begin(kRsaFiles), std::end(kRsaFiles));
    files.insert(files.end(), std::begin(kEcdsaFiles), std::end(kEcdsaFiles));  // the scalar ends their parts
    for (const Fixture& f : files) {
        SCOPED_TRACE(f.name);
        // The probe supplies the bytes to look for. It lives until the end of the loop body, after
        // each watch has ended, so its own buffers are not freed while a watch is counting.
        KeyFileResult probe = keyfile_load(f.text, f.passphrase);
        ASSERT_EQ(probe.status, KeyLoadStatus::ok);
        const SecretBytes& priv = probe.key.private_part;
        // The last bytes of either layout belong to a private number.
        std::string tail(reinterpret_cast<const char*>(priv.data()) + priv.size() - 12, 12);
        // Looks for one needle at a time, each with a new watch and a new load. Unencrypted files
        // have an empty passphrase, which is skipped, leaving the key bytes alone.
        for (const std::string& needle : {tail, std::string(f.passphrase)}) {
            if (needle.empty())
                continue;
            FreedMemoryWatch watch(needle);
            ASSERT_TRUE(watch.installed());
            {
                // The inner block destroys the result before the counts are read. The buffers that
                // held the private part are then among the freed blocks that were examined.
                KeyFileResult r = keyfile_load(f.text, f.passphrase);
            }
            // Shows that the watch saw blocks being freed; without that, finding none with the
            // needle would prove nothing.
            EXPECT_GT(watch.blocks_freed(), 0u);
            EXPECT_EQ(watch.blocks_holding_needle(), 0u);
        }
        // The tail is a copy of private key bytes in an ordinary string, which does not clear
        // itself.
        secure_wipe(tail);
    }
}
#endif
