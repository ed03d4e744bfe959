/*
 * Checks how the trusted certificate store turns files into certificates and how each store holds
 * its list. Each test makes fresh P-256 certificates whose subject equals the issuer. It writes
 * them as DER, or as PEM wrapped at 64 Base64 characters, and passes them either straight to
 * _toDer or into temporary folders. The folder tests show that loading reads the top folder only
 * and picks files by extension. They also show that a store keeps the list from its first read,
 * and that separate stores never share a list.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>

#include "core/providers/trusted_certificate_store.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

// Subject and issuer carry the same CN, so the certificate stands as its own root. A new EC key is
// made on every call.
Bytes caCertificate(const std::string& cn) {
    EvpPkey key(EVP_EC_gen("P-256"));
    test::CertSpec spec;
    spec.key = key.get();
    spec.subject = {{"CN", cn}};
    spec.issuer = {{"CN", cn}};
    return test::makeCertificate(spec);
}

std::string pemOf(const Bytes& der) {
    std::string b64 = base64Encode(der);
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    // Cuts the Base64 text into lines of at most 64 characters, each ending in a newline. For
    // example, 130 characters give lines of 64, 64 and 2.
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END CERTIFICATE-----\n";
}

// Binary mode writes the bytes unchanged, so DER content reaches the file without newline
// translation.
void write(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }

class TrustedStore : public ::testing::Test {};

TEST_F(TrustedStore, ToDerAcceptsDerAndPemOnly) {
    const Bytes der = caCertificate("Root");
    EXPECT_EQ(TrustedCertificateStore::_toDer(der), der);
    EXPECT_EQ(TrustedCertificateStore::_toDer(asBytes(pemOf(der))), der);
    EXPECT_EQ(TrustedCertificateStore::_toDer(asBytes("\r\n" + pemOf(der))), der);  // CRLF and leading text
    // A lone SEQUENCE tag byte with no length or body is refused rather than taken as DER.
    EXPECT_EQ(TrustedCertificateStore::_toDer(Bytes{0x30}), std::nullopt);
    EXPECT_EQ(TrustedCertificateStore::_toDer(asBytes("hello world")), std::nullopt);
    // PEM markers around text that is not Base64 give no certificate.
    EXPECT_EQ(TrustedCertificateStore::_toDer(asBytes("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----")),
              std::nullopt);
    // Base64 of something that is not a SEQUENCE.
    EXPECT_EQ(TrustedCertificateStore::_toDer(asBytes("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----")),
              std::nullopt);
}

TEST_F(TrustedStore, LoadsPemAndDerByExtensionAndSkipsTheRest) {
    test::TempDir dir;
    const fs::path certs = dir.path() / "certs";
    fs::create_directories(certs / "sub");
    write(certs / "a_pem.crt", pemOf(caCertificate("PEM Root")));
    const Bytes der = caCertificate("DER Root");
    write(certs / "b_der.CER", toString(der));
    write(certs / "c_ignored.pem", pemOf(caCertificate("Ignored PEM")));
    write(certs / "d_broken.der", "not a certificate");
    // A DER file cut to its first 40 bytes must be skipped, not read as a partial certificate.
    write(certs / "e_truncated.der", toString(ByteView(der).first(40)));
    // The subfolder is not descended into, so this root must be missing from the list.
    write(certs / "sub" / "f_nested.crt", pemOf(caCertificate("Nested")));

    const auto list = TrustedCertificateStore::loadFromDirectory(certs);
    // Only the .crt PEM file and the upper-case .CER DER file are kept. The .pem file, the broken
    // file, the truncated file and the nested file are all skipped. The order here matches the
    // file names.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].subject, "CN=PEM Root");
    EXPECT_EQ(list[1].subject, "CN=DER Root");
    // Certificates loaded from a folder carry this fixed token id.
    EXPECT_EQ(list[1].tokenId, "trusted-store");
    EXPECT_EQ(list[1].derBytes, der);
}

TEST_F(TrustedStore, AssetsAreLoadedOnceFromTheFirstNonEmptyFolder) {
    test::TempDir dir;
    const fs::path packaged = dir.path() / "packaged";
    const fs::path beside = dir.path() / "beside";
    fs::create_directories(packaged / "certs");  // exists but empty: skipped
    fs::create_directories(beside / "certs");
    write(beside / "certs" / "root.crt", pemOf(caCertificate("Beside Root")));

    // The missing folder and the empty packaged folder are both passed over, so the third folder
    // supplies the list.
    const auto store = TrustedCertificateStore::forAssets({dir.path() / "missing", packaged, beside});
    const auto first = store->certificates();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].subject, "CN=Beside Root");

    // A file added later changes nothing for this store (until the next
    // start); a new store reads the folders again.
    write(beside / "certs" / "second.crt", pemOf(caCertificate("Late Root")));
    write(packaged / "certs" / "third.crt", pemOf(caCertificate("Packaged Root")));
    EXPECT_EQ(store->certificates().size(), 1u);
    // The packaged folder now holds a root, so a new store stops there and never reads the two
    // roots beside it.
    const auto fresh = TrustedCertificateStore::forAssets({packaged, beside})->certificates();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].subject, "CN=Packaged Root");
}

TEST_F(TrustedStore, StoresDoNotShareTheirLists) {
    test::TempDir dir;
    // There is no certs subfolder yet, so this assets store starts with an empty list.
    const auto assets = TrustedCertificateStore::forAssets({dir.path()});
    EXPECT_TRUE(assets->certificates().empty());
    fs::create_directories(dir.path() / "certs");
    write(dir.path() / "certs" / "root.crt", pemOf(caCertificate("Root")));
    // An explicit folder (korvessa-cli --trusted) is its own store and
    // leaves the packaged store's list alone.
    EXPECT_EQ(TrustedCertificateStore::forDirectory(dir.path() / "certs")->certificates().size(), 1u);
    // The assets store keeps its empty list even though its certs folder now holds a root.
    EXPECT_TRUE(assets->certificates().empty());
    // A folder that does not exist yields an empty store, not an error.
    EXPECT_TRUE(TrustedCertificateStore::forDirectory(dir.path() / "nope")->certificates().empty());
}

}  // namespace
}  // namespace korvessa
