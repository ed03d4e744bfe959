// TrustStoreService against a real HTTPS server on loopback: signed
// manifests, certificate files, and everything a hostile or broken server
// can send instead.
#include "core/trust/trust_store_service.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/net/signed_response.h"
#include "manifest_server.h"
#include "support/manifest_keys.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::ManifestKeyPair;
using test::ManifestServer;

// Generated once per run on first use and shared by every test, so what publish() signs verifies
// under the keys service() passes by default.
const ManifestKeyPair& signingKey() {
    static const ManifestKeyPair k = ManifestKeyPair::generate();
    return k;
}

// Hex of the SHA-256 of the bytes; entry() puts it in the manifest, and the fingerprint-mismatch
// case expects the service to compare each download against it.
std::string fingerprint(const Bytes& data) { return toHex(crypto::sha256(data)); }

struct CertFile {
    std::string name;
    std::string fileName;
    Bytes bytes;
};

// Three real CA certificates of the test PKI.
const std::vector<CertFile>& certFiles() {
    // Read from the PEM files once and kept for the run; "ca-a" becomes the name "Test ca-a" and
    // the file name "ca-a.crt", the forms the tests below expect in lists and on disk.
    static const std::vector<CertFile> files = [] {
        std::vector<CertFile> out;
        for (const char* n : {"ca-a", "ca-c", "tsa-ca"})
            out.push_back({std::string("Test ") + n, std::string(n) + ".crt", readFileBytes(test::netPki().file(std::string(n) + ".pem"))});
        return out;
    }();
    return files;
}

// Snapshot of a folder: file name -> content.
std::map<std::string, Bytes> contents(const fs::path& dir) {
    std::map<std::string, Bytes> out;
    std::error_code ec;
    // Any error, such as a missing folder, ends the loop without throwing and yields an empty or
    // partial map, so a store that was never created compares equal to an empty one.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out[it->path().filename().string()] = readFileBytes(it->path());
    return out;
}

class TrustStoreServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with all three certificates served under /certs/<fileName>, so each
        // entry() URL has something to fetch unless a case points it elsewhere.
        for (const auto& c : certFiles()) server.set("/certs/" + c.fileName, c.bytes);
    }

    // One manifest entry whose fingerprint and size come from the real bytes and whose URL is on
    // this server; cases edit fields of the result to build faulty entries.
    Json entry(int id, const CertFile& c) const {
        return Json{{"id", id},           {"name", c.name},
                    {"fileName", c.fileName}, {"fingerprint", fingerprint(c.bytes)},
                    {"size", c.bytes.size()}, {"notAfter", "2030-01-01T00:00:00Z"},
                    {"url", server.url("/certs/" + c.fileName)}};
    }
    Json manifestOf(std::vector<Json> entries) const { return Json{{"certificates", Json(entries)}}; }
    // The signed form becomes the manifest page at the same path that service() sets as
    // manifestUrl.
    void publish(const Json& unsignedManifest) { server.set("/trusted-certificates.php", signingKey().sign(unsignedManifest).dump()); }

    // Each call builds a new service over this test's folder; since store and kept manifest live
    // on disk, separate instances see each other's refreshes, which the tests rely on. Passing
    // other keys stands for a build holding another public key.
    TrustStoreService service(std::optional<net::ManifestKeys> keys = std::nullopt) const {
        TrustStoreService::Config c;
        c.storeDir = dir.path() / "trusted";
        c.manifestCopy = dir.path() / "trusted-manifest.json";
        c.manifestUrl = server.url("/trusted-certificates.php");
        c.keys = keys.value_or(signingKey().keys());
        // The test CA is reached through the fallback bundle, as on a
        // machine whose own store lacks the server's CA.
        c.http = std::make_shared<net::SecureHttp>(test::netPki().file("cacert.pem"));
        return TrustStoreService(c);
    }
    fs::path store() const { return dir.path() / "trusted"; }

    // Turns a refresh into text, the exception message or "no error" when it returns, so table
    // cases compare plain strings.
    std::string refreshError(const TrustStoreService& s) const {
        try {
            (void)s.refresh();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    test::TempDir dir;
    ManifestServer server;
};

TEST_F(TrustStoreServiceTest, Refresh_DownloadsListsAndTrusts) {
    const auto& files = certFiles();
    publish(manifestOf({entry(1, files[0]), entry(2, files[1])}));
    const auto s = service();
    EXPECT_TRUE(s.listLocal().empty());  // nothing before the first refresh

    const auto list = s.refresh();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Test ca-a");
    EXPECT_EQ(contents(store()), (std::map<std::string, Bytes>{{"ca-a.crt", files[0].bytes}, {"ca-c.crt", files[1].bytes}}));
    // Masking with perms::all keeps only the 0777 bits; a stored certificate is expected to be
    // readable and writable by its owner alone.
    EXPECT_EQ(fs::status(store() / "ca-a.crt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // What is on disk shows without the network.
    server.set("/trusted-certificates.php", "down", 503);
    // A new instance each time, and the manifest page now answers 503, so listLocal and anchors
    // must work from the files and the kept manifest alone.
    const auto local = service().listLocal();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[1].fileName, "ca-c.crt");
    const auto anchors = service().anchors();
    ASSERT_EQ(anchors.size(), 2u);
    // Each anchor carries the "trusted-download" token and the certificate in DER, compared here
    // through the store's own conversion of the PEM bytes.
    EXPECT_EQ(anchors[0].tokenId, "trusted-download");
    EXPECT_EQ(anchors[0].derBytes, *TrustedCertificateStore::_toDer(files[0].bytes));
}

TEST_F(TrustStoreServiceTest, SecondRefresh_DownloadsNothingAndDropsUnlistedFiles) {
    const auto& files = certFiles();
    publish(manifestOf({entry(1, files[0]), entry(2, files[1])}));
    (void)service().refresh();
    (void)service().refresh();
    // Two refreshes of one manifest fetch each certificate once: the second finds files matching
    // their fingerprints and downloads nothing.
    EXPECT_EQ(server.hits("/certs/ca-a.crt"), 1);
    EXPECT_EQ(server.hits("/certs/ca-c.crt"), 1);

    // A file no manifest names; the next refresh is expected to delete it, along with ca-a.crt,
    // which the new manifest drops.
    writeFileText(store() / "stray.crt", "planted");
    publish(manifestOf({entry(2, files[1]), entry(3, files[2])}));
    const auto list = service().refresh();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(contents(store()), (std::map<std::string, Bytes>{{"ca-c.crt", files[1].bytes}, {"tsa-ca.crt", files[2].bytes}}));
    // Still 1: ca-c stays listed with the same fingerprint, so only tsa-ca.crt is fetched.
    EXPECT_EQ(server.hits("/certs/ca-c.crt"), 1);
}

TEST_F(TrustStoreServiceTest, RefusedRefresh_NamesTheFaultAndLeavesTheStoreAsItWas) {
    const auto& files = certFiles();
    publish(manifestOf({entry(1, files[0])}));
    (void)service().refresh();
    // Snapshot after one good refresh; every refused case must leave the store folder and the kept
    // manifest byte for byte as they are here.
    const auto before = contents(store());
    const std::string keptManifest = readFileText(dir.path() / "trusted-manifest.json");

    const ManifestKeyPair otherKey = ManifestKeyPair::generate();
    const Json next = manifestOf({entry(2, files[1]), entry(3, files[2])});
    const std::string longPage = "<html><body>" + std::string(400, 'x') + "</body></html>";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Each case replaces the manifest page before a fresh service refreshes, and its message names
    // what was found wrong. Both size cases use (1u << 20) + 1 = 1048577 bytes, one over 1 MiB;
    // the error-page case expects the first 200 characters of the 500 body followed by a fixed
    // suffix.
    const Case cases[] = {
        {"member changed after signing",
         [&] {
             // Signing and then editing one member must break the signature.
             Json j = signingKey().sign(next);
             j["certificates"][0]["fingerprint"] = fingerprint(Bytes{1, 2, 3});
             server.set("/trusted-certificates.php", j.dump());
         },
         "Signature mismatch on trusted-certificates manifest"},
        {"HMAC recomputed by someone holding the program",
         [&] {
             // A signature recomputed with hmacOf, which anyone holding the program can compute,
             // is expected to be refused too, so passing that HMAC alone is not enough.
             Json j = signingKey().sign(next);
             j["certificates"][0]["name"] = "Forged";
             j.erase("signature");
             j["signature"] = net::SignedResponse::hmacOf(j);
             server.set("/trusted-certificates.php", j.dump());
         },
         "Signature mismatch on trusted-certificates manifest"},
        {"signed with another key", [&] { server.set("/trusted-certificates.php", otherKey.sign(next).dump()); },
         "Signature mismatch on trusted-certificates manifest"},
        {"HMAC envelope only",
         [&] {
             Json j = next;
             j["signature"] = net::SignedResponse::hmacOf(j);
             server.set("/trusted-certificates.php", j.dump());
         },
         "Signature mismatch on trusted-certificates manifest"},
        {"not JSON", [&] { server.set("/trusted-certificates.php", "<html>"); },
         "Signature mismatch on trusted-certificates manifest"},
        {"error page", [&] { server.set("/trusted-certificates.php", longPage, 500); },
         "HTTP 500: " + longPage.substr(0, 200) + "\xE2\x80\xA6"},
        {"manifest over 1 MiB",
         [&] { server.set("/trusted-certificates.php", std::string((1u << 20) + 1, ' ')); },
         "Trusted-certificates manifest is larger than 1 MiB"},
        {"certificate differs from its fingerprint",
         [&] {
             Json j = next;
             // ca-c's entry now fetches tsa-ca's bytes, whose SHA-256 differs from the ca-c
             // fingerprint the entry still carries.
             j["certificates"][0]["url"] = server.url("/certs/tsa-ca.crt");
             publish(j);
         },
         "Fingerprint mismatch for Test ca-c"},
        {"certificate over 1 MiB",
         [&] {
             // Served only for this case; the entry points at it while keeping ca-c's name, which
             // the expected message uses.
             server.set("/certs/big.crt", std::string((1u << 20) + 1, 'A'));
             Json j = next;
             j["certificates"][0]["url"] = server.url("/certs/big.crt");
             publish(j);
         },
         "Certificate Test ca-c is larger than 1 MiB"},
        {"certificate missing on the server",
         [&] {
             Json j = next;
             j["certificates"][0]["url"] = server.url("/certs/gone.crt");
             publish(j);
         },
         "Could not download Test ca-c: HTTP 404"},
    };
    // ASSERT ends the whole test at the first case whose store no longer lists one certificate,
    // since later cases would then start from a spoiled state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(refreshError(service()), c.message);
        EXPECT_EQ(contents(store()), before);
        EXPECT_EQ(readFileText(dir.path() / "trusted-manifest.json"), keptManifest);
        ASSERT_EQ(service().listLocal().size(), 1u);
    }
}

TEST_F(TrustStoreServiceTest, FileNamesOutsideTheFolder_Skipped) {
    const auto& files = certFiles();
    std::vector<Json> entries;
    int id = 1;
    // Each name would land outside the store or on the folder itself: a parent step, a subfolder,
    // the folder's parent, the folder, and an empty name.
    for (const char* name : {"../escape.crt", "sub/dir.crt", "..", ".", ""}) {
        Json e = entry(id++, files[0]);
        e["fileName"] = name;
        entries.push_back(e);
    }
    // One valid entry after the five bad ones shows that skipping an entry does not abort the
    // refresh.
    entries.push_back(entry(id, files[1]));
    publish(manifestOf(entries));
    const auto list = service().refresh();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fileName, "ca-c.crt");
    EXPECT_FALSE(fs::exists(dir.path() / "escape.crt"));
    EXPECT_EQ(contents(store()).size(), 1u);
    // Zero hits because the five skipped entries all point at ca-a.crt and none of them is
    // fetched.
    EXPECT_EQ(server.hits("/certs/ca-a.crt"), 0);
}

// Only what a verified manifest names, with its fingerprint, is an anchor:
// a file planted in the folder or a listed file changed on disk is not.
TEST_F(TrustStoreServiceTest, FilesNotMatchingTheKeptManifest_AreNoAnchors) {
    const auto& files = certFiles();
    publish(manifestOf({entry(1, files[0]), entry(2, files[1])}));
    (void)service().refresh();
    // A planted file no manifest names, then ca-c.crt overwritten with other bytes so its
    // fingerprint no longer matches; only ca-a passes both checks.
    writeFileBytes(store() / "planted.crt", files[2].bytes);
    writeFileBytes(store() / "ca-c.crt", files[2].bytes);
    const auto anchors = service().anchors();
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_EQ(anchors[0].derBytes, *TrustedCertificateStore::_toDer(files[0].bytes));

    // A kept manifest edited on disk no longer counts at all.
    std::string kept = readFileText(dir.path() / "trusted-manifest.json");
    // Replaces the 9 characters of "Test ca-a" in the kept copy, which leaves it valid JSON but no
    // longer matching its signature.
    kept.replace(kept.find("Test ca-a"), 9, "Test ca-A");
    writeFileText(dir.path() / "trusted-manifest.json", kept);
    EXPECT_TRUE(service().anchors().empty());
    // And a build with another public key trusts none of it.
    EXPECT_TRUE(service(ManifestKeyPair::generate().keys()).listLocal().empty());
}

TEST_F(TrustStoreServiceTest, VerifierAnchors_PackagedFirstThenDownloaded) {
    const auto& files = certFiles();
    const fs::path assets = dir.path() / "assets";
    fs::create_directories(assets / "certs");
    writeFileBytes(assets / "certs" / "packaged.crt", files[0].bytes);
    publish(manifestOf({entry(1, files[0]), entry(2, files[1])}));
    const auto s = service();
    // The lambda holds its own copy of the service and asks it for downloaded anchors whenever the
    // store calls it.
    auto store = TrustedCertificateStore::forAssets({assets}, [s] { return s.anchors(); });
    // Before any refresh only the packaged certificate is present.
    ASSERT_EQ(store->certificates().size(), 1u);

    (void)s.refresh();
    EXPECT_EQ(store->certificates().size(), 1u);  // kept until reloaded
    // Only after reload do the downloaded anchors appear in the list.
    store->reload();
    const auto list = store->certificates();
    // ca-a is packaged already: listed once, as packaged.
    ASSERT_EQ(list.size(), 2u);
    // Packaged anchors come first; ca-c, only downloaded, follows.
    EXPECT_EQ(anchorSourceOf(list[0]), AnchorSource::packaged);
    EXPECT_EQ(anchorSourceOf(list[1]), AnchorSource::downloaded);
    EXPECT_EQ(list[1].derBytes, *TrustedCertificateStore::_toDer(files[1].bytes));
}

}  // namespace
}  // namespace korvessa
