// Fixed keys made by python3's cryptography module (1024-bit RSA with
// e = 65537; 1024-bit DSA with a 160-bit q), with that module's signatures
// over kKatMessage and the fingerprints and hash computed by python3 hashlib.
#pragma once

// These arrays include the terminating NUL, so code that hashes or signs the text must pass sizeof
// minus one: 19 - 1 = 18 bytes here. Being constexpr at namespace scope, each constant has
// internal linkage, which lets several test sources include this header without clashing
// definitions.
constexpr char kKatMessage[] = "vireo test message";

// 256 hex digits, exactly 1024 bits. The top byte 0xdb has its high bit set, so the SSH mpint form
// needs an extra zero byte in front. The tests also compare this string literally with generated
// text, so keep it lower case and without a 0x prefix.
constexpr char kRsaN[] =
    "dba8a63446d0e46fa07bd965417273d6e78e1bfc02a9311593850f31a6043a762b170657c2d1cc12052d5754a0094bea"
    "ea93c761531d7401112ee151a7bd806f4620bc97c5209420f0e7f0c2fb3899579e2f13349d9f753e1ebb5000e0aac1a4"
    "74974d5ad08eea804a276dbbba40ac21ec118e37d7378c8a42a55abadd915bdf";
constexpr char kRsaE[] = "10001";
constexpr char kRsaD[] =
    "a7e7d2a4433d8a60899c22217455b8969d89d37a5fce54e6d94cecc056d704992f76fa323b89832483309580ea9430a3"
    "f18be4ec504c43504d823859e28ec88cdbbad2dddb29656fd4e1459b1ffcf38aa7f520302b2452ae94ea0c9a4f33f63b"
    "eb4b2c960c201dd50881b7351eb92002de150b7bc8834f2a30c26e95dd608081";
// The larger prime comes first (0xf2... against 0xe7...). rsa_test.cpp expects a private blob with
// the primes the other way round to be refused, so do not swap them.
constexpr char kRsaP[] =
    "f2edebb4744c45608cc26caf3a02d589f62997e26be4b9fdf5f536e0e493ddca0b9eb2a6eb0ca205fc99f6713af7a99e"
    "861d4419bab3232ecd663d4dcff1669d";
constexpr char kRsaQ[] =
    "e77a33c6df4e21a727ccbfdd459ff4fc5db32fbeb7b74efb46a7acaf56337ab4df7dc188ae5e8075873e2845e35f417d"
    "c42fc39cfcb74f886d93fd016457c5ab";
// The inverse of q modulo p. It belongs to this order of the primes; swapping them calls for the
// inverse of p modulo q instead.
constexpr char kRsaIqmp[] =
    "abb6d775d386d233bf0e6bfe81a219b042efd81c676ed7d4b00c1420a182ea17d7b95c649871323f11d46bf322e5512f"
    "91d0e0ca8b28d831b4d4e1efde4648e7";
// The signatures are the bare 128-byte numbers without the SSH type name and length fields, which
// the tests add.
constexpr char kRsaSigSha1[] =
    "1100465c7954eae789662c5ee939145dfc6406ec3e0e4579172fa849d98c2f0816f0ff5585161bf5d02953c1d292b494"
    "7829cc2d98096341bb9ad7fb4d0af66aa4942bfed93beb22b1ab2f423ebed1f3525991b81f37da5e6895d967066c2f55"
    "bb09454178436100209da1cde8628519a5987d1a05357cfe71a72e539c9643af";
constexpr char kRsaSigSha256[] =
    "6f1eeb2b7f18f721cd70943edf74f935fba90f9ca33d2971975f68449b4208931cc4f79ca2917018c2763f6b00d37b83"
    "4a2e6634b3a7bd3f1fe0ae234b7dc0c20cc3d2a46435e88425c2ddf7bdff465287396995db249868c6a0fea9c6564b98"
    "81d45a9ebfb5607a19e33fa671f180f97be1fef339d84d77af52a07befffb29e";
constexpr char kRsaSigSha512[] =
    "9dd973be556438ea78bdf63e79637d13a16eb5ba8961b821d42f0b6137b5479ca6cf113e263bc029a7339e4178703dda"
    "637f022fbbdda2441388148d2f986a9b157f51b834b12e4d0842db507d934dc11f54bc2164d3fecad6d71f9676f3ce8a"
    "58bb51b131073e5140c7b11a108e48ad7333e8e898e365280aae92a9b105f22c";
constexpr char kRsaFingerprint[] = "ssh-rsa 1024 e1:cb:d3:3c:8d:bb:1b:4f:09:3c:57:e7:9d:42:16:86";
constexpr char kRsaSsh1Fingerprint[] = "1024 d3:bf:cf:8a:fa:30:30:73:a4:8f:5f:08:4f:1c:8b:f7";
constexpr char kDsaP[] =
    "e675006a266b9bd115e59edf5e1dfd545828616676d5ec2596ad0930ab15054970c3d9ab0ccb2ab2ef98b1e42912bce9"
    "95ed7d03790c424f3588458dc69a3796da69d324507eb82af7109261d342907cab1021bc29662df9b742545485f14fb7"
    "f8c07731ebd785205e3c36627e2d6fb2be8443561748939106dfcac0295236d9";
// 40 hex digits, 160 bits, which fixes each half of a DSA signature at 20 bytes.
constexpr char kDsaQ[] = "a652eda137a52dc619e7b764847b66a100df5203";
constexpr char kDsaG[] =
    "43047b90cb3e3a668bbdc5e28dfc1bf040621c4906a3b62e6c639a92d65b7c5a156785f5f147e0165a12981e4fa2b5a7"
    "f2f170a91220bb6cf368cbc23286cc3dca3caf443fd5fb104bfa43d1af23033fa96f1d937bda9c4e27f193caf6ffafe9"
    "38572d415c363c8316f73d905977778ca94b42bbfcd77c549c7ae7ea9e1b2265";
constexpr char kDsaY[] =
    "9fad476bec9aa2bd977863fa5b492c30e180f34862f5ea3b33445bce431da67846ef424264140a1524b22a9cd54df1de"
    "4e4eeae984f51eacfe595c93f76c35b30d4a516d3bfa44339ebb4650129db74938b5f19d8b3382e6365a6c75de30c0a5"
    "3cba0e6c7c4ea6e0e698cbae9134a1c27084f7680689b5216c0276531180b9ce";
// A valid private value lies between 0 and q; this one does, as 0x37... is below 0xa6....
constexpr char kDsaX[] = "37334307716273db5af335aad47e93785f2953a8";
// Two 20-byte numbers back to back, r and then s, 40 bytes in all and again without the SSH
// wrapping.
constexpr char kDsaSig[] = "5cb86577c3d432401c234309a278749898a7bc287c3c306179d15ef19c1b539a58aaadacee897f25";
constexpr char kDsaFingerprint[] = "ssh-dss 1024 03:eb:ac:43:e2:d5:50:df:ad:b0:35:07:d5:eb:90:c2";
constexpr char kDsaHash[] = "c9d9bb047cbbeb8c9ae95f73f43359a732fdeced";

// A message whose SHA-1 signature under the RSA key above begins with a
// zero byte (found by signing numbered messages with the same module).
constexpr char kRsaShortMessage[] = "short signature 31";
// Kept at the full 128 bytes, including the leading 00. The next byte is 0x96, so the minimal form
// is exactly 127 bytes.
constexpr char kRsaShortSig[] =
    "0096965b0c86b6b034f53cc92233fac87ccec801c91cb43a43c23090489e2a334965a93ec6862732d5909ef9ca8c1ff2"
    "14ac22ec9544fe5c7c2f834b569440c58f820bc6e4e69f1b31a09f433276af692e797576522f5251952df275fc355aae"
    "d75294a7f730ff437081b2a4d1ca10e1c47907e7508898ca2f010f94022a7863";
