// UpdateService against a real HTTPS server on loopback, real archives and
// the real apply script run against a temporary user-local install.
#include "core/update/update_service.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/net/signed_response.h"
#include "core/update/archive_extractor.h"
#include "core/update/version_compare.h"
#include "manifest_server.h"
#include "support/manifest_keys.h"
#include "support/temp_dir.h"
#include "tar_builder.h"

namespace korvessa::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::ManifestKeyPair;
using test::TarEntry;
using Kind = TarEntry::Kind;

// Generated once per run; service() passes its keys by default, so what publish() signs verifies.
const ManifestKeyPair& signingKey() {
    static const ManifestKeyPair k = ManifestKeyPair::generate();
    return k;
}

// Hex SHA-256 of a string's bytes, in the form the manifest's "sha256" field carries.
std::string sha256Hex(const std::string& data) { return toHex(crypto::sha256(asBytes(data))); }

// The program of a stand-in install: it writes which version it is, and
// from where it was started, into a file beside the install.
std::string standIn(const std::string& version, const fs::path& report) {
    // A shell script writing "<version> <path it was started as>" into the report; the report path
    // goes through the service's own _qsh so shell characters in it stay literal.
    return "#!/bin/sh\necho \"" + version + " $0\" > " + UpdateService::_qsh(report.string()) + "\n";
}

// Runs the call and returns its exception message, or "no error", so table cases compare strings.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Every file below `dir` with its content and mode, for "left untouched".
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Walks all levels and stops on the first error without throwing; lstat describes a link
    // itself rather than its target.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st{};
        ::lstat(it->path().c_str(), &st);
        // Key is the path relative to dir; value is the raw st_mode, plus the content of regular
        // files, so a change of type, permission or content changes the map.
        out[it->path().lexically_relative(dir).string()] =
            std::to_string(st.st_mode) + ":" + (it->is_regular_file() ? readFileText(it->path()) : "");
    }
    return out;
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // Two routes registered before the catch-all, for failures the reply table cannot express;
    // both read the fixture's package at request time, after SetUp has filled it.
    UpdateServiceTest()
        : server([this](httplib::Server& s) {
              // Announces the whole package, sends half of it, then hangs up.
              s.Get("/pkg/truncated", [this](const httplib::Request&, httplib::Response& res) {
                  // The declared length is the full package size. At offset 0 the provider writes
                  // size/2 bytes; the next call comes at offset size/2 and returns false, which
                  // ends the response early.
                  res.set_content_provider(package.size(), "application/gzip",
                                           [this](size_t offset, size_t, httplib::DataSink& sink) {
                                               if (offset > 0) return false;
                                               sink.write(package.data(), package.size() / 2);
                                               return true;
                                           });
              });
              // Answers, then sends nothing for longer than the stall limit.
              s.Get("/pkg/stall", [](const httplib::Request&, httplib::Response& res) {
                  // Each call sleeps 3 s, past the 1 s stallTimeout set in service(), and then
                  // ends the stream having sent nothing.
                  res.set_chunked_content_provider("application/gzip", [](size_t, httplib::DataSink&) {
                      std::this_thread::sleep_for(3s);
                      return false;
                  });
              });
          }) {}

    void SetUp() override {
        // The folder "it's apps" puts a single quote and a space into every install path, which
        // shell commands built from these paths have to quote to work.
        root = dir.path() / "it's apps" / "korvessa";
        fs::create_directories(root / "bin");
        report = dir.path() / "started.txt";
        writeFileText(root / "bin" / "korvessa", standIn("old", report), 0755);
        writeFileText(root / InstallationDetector::kUserInstallMarker, "");
        writeFileText(root / "data.txt", "old data");
        const fs::path tar = dir.path() / "new.tar.gz";
        // The package: one top folder holding the new program and data.txt with mode 06644, whose
        // setgid bit the Extract test expects to be dropped.
        test::writeTarGz(tar, {{"korvessa/", Kind::folder, "", 0755},
                               {"korvessa/bin/", Kind::folder, "", 0755},
                               {"korvessa/bin/korvessa", Kind::file, standIn("new", report), 0755},
                               {"korvessa/data.txt", Kind::file, "new data", 06644}});
        package = readFileText(tar);
        // Served at the path manifest() gives as downloadUrl.
        server.set("/pkg/good.tar.gz", package);
    }

    // A user-archive install rooted at root; relativeExecutable is the path the refused-package
    // messages name as the program an update must hold.
    Installation userInstall() const {
        Installation i;
        i.kind = InstallKind::userArchive;
        i.executable = root / "bin" / "korvessa";
        i.root = root;
        i.relativeExecutable = "bin/korvessa";
        return i;
    }

    // A new service per call, with all state on disk or on the server; staging lies under dir, so
    // tests can look there for leftovers.
    UpdateService service(Installation installation, std::optional<net::ManifestKeys> keys = std::nullopt) const {
        UpdateService::Config c;
        c.endpoint = server.url("/updates.php");
        c.currentVersion = "1.0.0";
        c.arch = "x86_64";
        c.keys = keys.value_or(signingKey().keys());
        c.http = std::make_shared<net::SecureHttp>(test::netPki().file("cacert.pem"));
        c.stagingDir = dir.path() / "support" / "update-staging";
        c.installation = std::move(installation);
        // 1 s, so the 3 s sleep of the /pkg/stall route counts as a stall.
        c.stallTimeout = 1s;
        c.applicationPid = exitedPid();
        return UpdateService(c);
    }
    UpdateService service() const { return service(userInstall()); }

    // A pid whose process has ended (the script must not wait for it).
    static int exitedPid() {
        // Forks a child that exits at once and reaps it with waitpid, so the pid names no running
        // process; computed once and reused for the run.
        static const int pid = [] {
            const pid_t p = ::fork();
            if (p == 0) ::_exit(0);
            ::waitpid(p, nullptr, 0);
            return static_cast<int>(p);
        }();
        return pid;
    }

    // A valid offer that echoes this service's current version, platform and channel and carries
    // the real package's size and digest.
    Json manifest() const {
        return Json{{"available", true},
                    {"latest", "1.2.0"},
                    {"current", "1.0.0"},
                    {"platform", "linux"},
                    {"channel", "stable"},
                    {"downloadUrl", server.url("/pkg/good.tar.gz")},
                    {"size", package.size()},
                    {"sha256", sha256Hex(package)},
                    {"releaseNotes", "<b>Yeni</b> sürüm"},
                    {"forceUpdate", false}};
    }
    void publish(const Json& unsignedManifest) { server.set("/updates.php", signingKey().sign(unsignedManifest).dump()); }

    UpdateInfo infoOf(const Json& m) const { return UpdateInfo::fromJson(m); }

    std::string waitForReport() const {
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            // Non-empty as well as existing, since the shell creates the report before echo has
            // written its line.
            if (fs::exists(report, ec) && fs::file_size(report, ec) > 0) return readFileText(report);
            std::this_thread::sleep_for(50ms);
        }
        return "nothing started";
    }

    test::TempDir dir;
    fs::path root;
    fs::path report;
    std::string package;
    // Declared last, so it is destroyed first, while the package its routes read still exists.
    test::ManifestServer server;
};

TEST_F(UpdateServiceTest, Check_AsksWithThisInstallAndReadsTheOffer) {
    publish(manifest());
    const UpdateInfo info = service().check();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.latest, "1.2.0");
    EXPECT_EQ(info.releaseNotes, "<b>Yeni</b> sürüm");
    // The query of the check request, as recorded by the catch-all route.
    const auto q = server.query("/updates.php");
    const std::multimap<std::string, std::string> expected{
        {"platform", "linux"}, {"channel", "stable"}, {"current", "1.0.0"}, {"arch", "x86_64"}, {"format", "tar"}};
    EXPECT_EQ(q, expected);
    // The same query built in a fixed order: platform, channel, current, arch, format.
    EXPECT_EQ(service()._checkUrl(),
              server.url("/updates.php") + "?platform=linux&channel=stable&current=1.0.0&arch=x86_64&format=tar");

    // Only the kind is set; check is never called, and _checkUrl for a deb install asks for
    // format=deb.
    Installation deb;
    deb.kind = InstallKind::debPackage;
    EXPECT_NE(service(deb)._checkUrl().find("&format=deb"), std::string::npos);

    // Only boolean true counts: false, the string "true" and the number 1 all read as not
    // available.
    for (const Json& notAvailable : {Json(false), Json("true"), Json(1)}) {
        Json m = manifest();
        m["available"] = notAvailable;
        publish(m);
        EXPECT_FALSE(service().check().available) << notAvailable.dump();
    }
}

TEST_F(UpdateServiceTest, Check_RefusesWhatDoesNotAnswerThisRequest) {
    const ManifestKeyPair otherKey = ManifestKeyPair::generate();
    const std::string mismatch = "Signature mismatch on update manifest";
    const std::string notOurs = "Update manifest does not answer this request (current version, platform or channel differ)";
    const auto with = [&](const char* key, Json value) {
        Json m = manifest();
        m[key] = std::move(value);
        return m;
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Every case below is validly signed except the first four. The echo cases name answers to
    // another request. latest must compare strictly newer than 1.0.0, so a pre-release of 1.0.0,
    // which sorts below it, is refused. "2." plus 40 zeros is 42 characters, past the 32
    // isValidVersionText accepts further down. Wrong JSON types name the field, and a
    // 300-character 502 body is cut to 200 in the message.
    const Case cases[] = {
        {"changed after signing",
         [&] {
             // Editing any signed field afterwards must break the signature.
             Json j = signingKey().sign(manifest());
             j["downloadUrl"] = "https://elsewhere.example/evil.tar.gz";
             server.set("/updates.php", j.dump());
         },
         mismatch},
        {"HMAC recomputed by someone holding the program",
         [&] {
             // A swapped digest re-signed with hmacOf, which anyone with the program can compute,
             // must still be refused.
             Json j = signingKey().sign(manifest());
             j["sha256"] = std::string(64, 'a');
             j.erase("signature");
             j["signature"] = net::SignedResponse::hmacOf(j);
             server.set("/updates.php", j.dump());
         },
         mismatch},
        {"another key", [&] { server.set("/updates.php", otherKey.sign(manifest()).dump()); }, mismatch},
        {"no signature", [&] { server.set("/updates.php", manifest().dump()); }, mismatch},
        {"replayed answer to an older version", [&] { publish(with("current", "0.9.0")); }, notOurs},
        {"another platform", [&] { publish(with("platform", "macos")); }, notOurs},
        {"another channel", [&] { publish(with("channel", "beta")); }, notOurs},
        {"no echo", [&] { Json m = manifest(); m.erase("current"); publish(m); }, notOurs},
        {"downgrade", [&] { publish(with("latest", "0.9.5")); },
         "Update manifest offers no newer version (latest 0.9.5, current 1.0.0)"},
        {"same version", [&] { publish(with("latest", "1.0.0")); },
         "Update manifest offers no newer version (latest 1.0.0, current 1.0.0)"},
        {"pre-release of the running version", [&] { publish(with("latest", "1.0.0-rc.1")); },
         "Update manifest offers no newer version (latest 1.0.0-rc.1, current 1.0.0)"},
        {"version with shell text", [&] { publish(with("latest", "2.0;rm -rf ~")); }, "Update manifest names no valid version"},
        {"version too long", [&] { publish(with("latest", "2." + std::string(40, '0'))); },
         "Update manifest names no valid version"},
        {"size as a string", [&] { publish(with("size", "12")); }, "Update manifest: \"size\" is not a number"},
        {"latest as a number", [&] { publish(with("latest", 2)); }, "Update manifest: \"latest\" is not a string"},
        {"error page", [&] { server.set("/updates.php", std::string(300, 'e'), 502); },
         "HTTP 502: " + std::string(200, 'e') + "\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // A fresh service per case, so only the message tells which check refused the answer.
        EXPECT_EQ(errorOf([&] { (void)service().check(); }), c.message);
    }
}

TEST_F(UpdateServiceTest, DevelopmentOrHandInstalledCopy_NeverAsksTheServer) {
    publish(manifest());
    Installation dev;
    dev.kind = InstallKind::developmentBuild;
    EXPECT_EQ(errorOf([&] { (void)service(dev).check(); }), "Updates are not available for development builds.");
    Installation other;
    // A default-constructed Installation counts as unsupported.
    EXPECT_EQ(errorOf([&] { (void)service(other).check(); }), UpdateService::kUnsupportedInstall);
    // Neither refusal reaches the network.
    EXPECT_EQ(server.hits("/updates.php"), 0);
}

TEST_F(UpdateServiceTest, Download_ChecksDigestAndReportsProgress) {
    Json m = manifest();
    std::string upper = sha256Hex(package);
    // The unsigned char cast keeps toupper defined for every byte value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m["sha256"] = upper;  // letter case does not matter
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    const fs::path file = service().download(infoOf(m), [&](std::uint64_t r, std::uint64_t t) { progress.emplace_back(r, t); });
    // Saved in staging under the offered version's name.
    EXPECT_EQ(file.filename(), "release-1.2.0.tar.gz");
    EXPECT_EQ(readFileText(file), package);
    ASSERT_FALSE(progress.empty());
    // The last progress call reports the whole package as both received and total.
    const std::pair<std::uint64_t, std::uint64_t> last{package.size(), package.size()};
    EXPECT_EQ(progress.back(), last);
}

TEST_F(UpdateServiceTest, BadDownload_RefusedDeletedAndInstallUntouched) {
    // Snapshot of the folder holding the install; no failing download may change it.
    const auto before = tree(root.parent_path());
    const auto with = [&](const char* key, Json value) {
        Json m = manifest();
        m[key] = std::move(value);
        return m;
    };
    const std::string wrongDigest = sha256Hex("something else");
    struct Case {
        const char* name;
        Json manifest;
        std::string message;
    };
    // Announcing 10 bytes too few must stop the download once more arrives; announcing 10 too many
    // must end short. Missing digest, missing URL and a plain-HTTP URL are refused without
    // fetching anything from this server.
    const Case cases[] = {
        {"digest differs", with("sha256", wrongDigest),
         "SHA-256 mismatch (expected " + wrongDigest + ", got " + sha256Hex(package) + ")"},
        {"larger than announced", with("size", package.size() - 10),
         "Download stopped: the package is larger than the announced " + std::to_string(package.size() - 10) + " bytes"},
        {"smaller than announced", with("size", package.size() + 10),
         "Download incomplete: received " + std::to_string(package.size()) + " of " + std::to_string(package.size() + 10) +
             " bytes"},
        {"cut off", with("downloadUrl", server.url("/pkg/truncated")), "Download failed: "},
        {"stalled", with("downloadUrl", server.url("/pkg/stall")), "Download failed: Transfer stalled (no data for 1 s)"},
        {"missing", with("downloadUrl", server.url("/pkg/gone")), "Download failed: HTTP 404"},
        {"no digest", with("sha256", ""), "Update has no SHA-256 digest"},
        {"no address", with("downloadUrl", nullptr), "Update has no download URL"},
        {"plain HTTP", with("downloadUrl", "http://127.0.0.1:1/x.tar.gz"), "Update download URL is not HTTPS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = errorOf([&] { (void)service().download(infoOf(c.manifest), {}); });
        // Only the prefix is compared, since the cut-off message goes on with details not fixed
        // here.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message);
        // A refused download leaves no package behind in staging.
        EXPECT_FALSE(fs::exists(dir.path() / "support" / "update-staging" / "release-1.2.0.tar.gz"));
        EXPECT_EQ(tree(root.parent_path()), before);
    }
}

TEST_F(UpdateServiceTest, Extract_UnpacksBesideTheInstallWithSafeModes) {
    const fs::path file = service().download(infoOf(manifest()), {});
    const fs::path next = service().extract(file);
    // Unpacked into korvessa.new beside the install, not inside staging.
    EXPECT_EQ(next, root.parent_path() / "korvessa.new");
    EXPECT_EQ(readFileText(next / "data.txt"), "new data");
    struct stat st{};
    ASSERT_EQ(::stat((next / "bin" / "korvessa").c_str(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits, so any leftover special bit
    // would fail the check.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((next / "data.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // no setgid from the archive
    // The package holds no marker, yet the unpacked folder has one.
    EXPECT_TRUE(fs::exists(next / InstallationDetector::kUserInstallMarker));
    // The running install is untouched until the apply script swaps folders.
    EXPECT_EQ(readFileText(root / "data.txt"), "old data");
}

TEST_F(UpdateServiceTest, HostileArchive_RefusedBeforeAnythingIsWritten) {
    const auto before = tree(root.parent_path());
    const std::string program = standIn("new", report);
    std::vector<TarEntry> many;
    // 10001 entries, one over the limit the expected message names.
    for (int i = 0; i <= 10000; ++i) many.push_back({"korvessa/f" + std::to_string(i), Kind::file, "", 0644});
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::string message;
    };
    // Names are taken from the folder beside the install, so korvessa/../../evil would reach
    // dir/evil. korvessa/./bin/korvessa normalizes to the first entry's name. The big entry's
    // header claims 2^30 - program.size() + 1 bytes, bringing the total to 2^30 + 1 without
    // writing them, as writeTarGz cuts the archive off after that header.
    const Case cases[] = {
        {"zip slip", {{"korvessa/bin/korvessa", Kind::file, program, 0755}, {"korvessa/../../evil", Kind::file, "x"}},
         "Update package refused: path leaves the folder: korvessa/../../evil"},
        {"absolute path", {{"/tmp/korvessa-evil", Kind::file, "x"}}, "Update package refused: absolute path /tmp/korvessa-evil"},
        {"symbolic link", {{"korvessa/bin/korvessa", Kind::symlink, "/bin/sh"}},
         "Update package refused: symbolic link korvessa/bin/korvessa"},
        {"hard link",
         {{"korvessa/a", Kind::file, "x"}, {"korvessa/bin/korvessa", Kind::hardlink, "korvessa/a"}},
         "Update package refused: hard link korvessa/bin/korvessa"},
        {"pipe", {{"korvessa/p", Kind::fifo, "", 0644}}, "Update package refused: special file korvessa/p"},
        {"duplicate name",
         {{"korvessa/bin/korvessa", Kind::file, program, 0755}, {"korvessa/./bin/korvessa", Kind::file, "x", 0755}},
         "Update package refused: duplicate entry korvessa/bin/korvessa"},
        {"too many entries", many, "Update package refused: more than 10000 entries"},
        {"more than 1 GiB in all",
         {{"korvessa/bin/korvessa", Kind::file, program, 0755},
          {"korvessa/big", Kind::file, "", 0644, (std::uint64_t{1} << 30) - program.size() + 1}},
         "Update package refused: content larger than 1 GiB"},
        {"no program", {{"korvessa/data.txt", Kind::file, "x"}}, "Update package does not hold the program bin/korvessa"},
        {"program not executable", {{"korvessa/bin/korvessa", Kind::file, program, 0644}},
         "Update package does not hold the program bin/korvessa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tar = dir.path() / "hostile.tar.gz";
        test::writeTarGz(tar, c.entries);
        // extract is called straight on the hostile archive, without a download.
        EXPECT_EQ(errorOf([&] { (void)service().extract(tar); }), c.message);
        EXPECT_FALSE(fs::exists(root.parent_path() / "korvessa.new"));
        // Neither the absolute target nor the escaping one may exist afterwards.
        EXPECT_FALSE(fs::exists("/tmp/korvessa-evil"));
        EXPECT_FALSE(fs::exists(dir.path() / "evil"));
        // Nothing written anywhere, not even a partial korvessa.new.
        EXPECT_EQ(tree(root.parent_path()), before);
    }
}

// The apply script for real: the install is swapped by rename and the new
// program starts, from the install's own path.
TEST_F(UpdateServiceTest, ApplyScript_SwapsFoldersAndStartsTheNewVersion) {
    // Downloaded and unpacked as before quitting, giving korvessa.new beside the install.
    const fs::path next = service().extract(service().download(infoOf(manifest()), {}));
    // The script runs on its own after this returns, so the test waits on the report the started
    // program writes.
    service().launchInstaller(next);
    // The new program reports the install's own path, so the folders were swapped rather than the
    // program started from korvessa.new.
    EXPECT_EQ(waitForReport(), "new " + (root / "bin" / "korvessa").string() + "\n");
    EXPECT_EQ(readFileText(root / "data.txt"), "new data");
    // The old install is kept as korvessa.bak.
    EXPECT_EQ(readFileText(root.parent_path() / "korvessa.bak" / "data.txt"), "old data");
    EXPECT_FALSE(fs::exists(next));
    // Staging goes away after the program starts, so it is polled for up to about 5 s.
    for (int i = 0; i < 100 && fs::exists(dir.path() / "support" / "update-staging"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists(dir.path() / "support" / "update-staging"));
}

// A swap that fails half-way restores the old version and starts it.
TEST_F(UpdateServiceTest, ApplyScript_FailingSwapRestoresAndStartsTheOldVersion) {
    const fs::path next = service().extract(service().download(infoOf(manifest()), {}));
    // Built by hand so the script can be written and run here to completion instead of being
    // launched in the background.
    UpdateService::ApplyPlan plan;
    plan.target = root;
    plan.backup = root.parent_path() / "korvessa.bak";
    plan.replacement = next;
    plan.app = root / "bin" / "korvessa";
    plan.staging = dir.path() / "support" / "update-staging";
    plan.log = plan.staging / "apply-update.log";
    plan.pid = exitedPid();
    // What the script finds after the application quit: the new program lost
    // its executable bit (a full disk, another process), so the new folder
    // goes in place but fails the check.
    fs::permissions(next / "bin" / "korvessa", fs::perms(0644));
    const fs::path script = plan.staging / "apply-update.sh";
    writeFileText(script, UpdateService::_applyScript(plan), 0700);
    // A non-zero exit even though the old version was restored and started.
    EXPECT_NE(test::runCommand("/bin/bash " + UpdateService::_qsh(script.string())), 0);
    EXPECT_EQ(waitForReport(), "old " + (root / "bin" / "korvessa").string() + "\n");
    EXPECT_EQ(readFileText(root / "data.txt"), "old data");
    // Restoring moves korvessa.bak back, so none is left.
    EXPECT_FALSE(fs::exists(root.parent_path() / "korvessa.bak"));
    // The log under staging records the restore.
    EXPECT_NE(readFileText(plan.log).find("restoring the old one"), std::string::npos);

    // The new folder gone before the swap: the old one stays and starts.
    fs::remove(report);
    writeFileText(script, UpdateService::_applyScript(plan), 0700);
    // Again a non-zero exit, the old data kept and the old program started.
    EXPECT_NE(test::runCommand("/bin/bash " + UpdateService::_qsh(script.string())), 0);
    EXPECT_EQ(waitForReport(), "old " + (root / "bin" / "korvessa").string() + "\n");
    EXPECT_EQ(readFileText(root / "data.txt"), "old data");
}

TEST_F(UpdateServiceTest, LaunchInstaller_RefusesAFolderThatIsNotTheCheckedOne) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere / "bin");
    writeFileText(elsewhere / "bin" / "korvessa", "#!/bin/sh\n", 0755);
    // elsewhere holds a plausible program but is not the korvessa.new beside root, so it is
    // refused before any script is written.
    EXPECT_EQ(errorOf([&] { service().launchInstaller(elsewhere); }),
              "The update was not unpacked beside the install: " + elsewhere.string());
    EXPECT_FALSE(fs::exists(dir.path() / "support" / "update-staging" / "apply-update.sh"));
}

TEST(UpdateScriptQuoting, SingleQuotesSurviveTheShell) {
    // Each single quote becomes '\'': end the quote, an escaped quote, start a new one.
    EXPECT_EQ(UpdateService::_qsh("/a b/it's"), "'/a b/it'\\''s'");
    // Inside single quotes $() and backticks stay plain text.
    EXPECT_EQ(UpdateService::_qsh("$(rm -rf ~)`x`"), "'$(rm -rf ~)`x`'");
}

TEST(VersionCompare, OrderAndValidity) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Numeric parts compare as numbers (2 < 10, 01 = 1), missing parts count as 0, a pre-release
    // sorts before its release, an alphanumeric identifier ranks above a numeric one, a shorter
    // pre-release list ranks lower, text after + is ignored, and a 20-digit part, beyond 64-bit
    // range, still compares as larger.
    const Case cases[] = {
        {"1.2.0", "1.10.0", -1}, {"1.2", "1.2.0", 0},       {"2.0.0", "1.99.99", 1},  {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build.2", "1.0.0+build.1", 0},
        {"01.2", "1.2", 0},      {"1.0.0-rc", "1.0.0-rc.1", -1}, {"99999999999999999999.0", "1.0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = compareVersions(c.a, c.b);
        // Only the sign is checked, in both argument orders, so any magnitude is accepted.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = compareVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    // Accepted: up to 32 characters, including a single letter; refused: empty, 33 characters, a
    // space, a slash, a semicolon, bytes above 0x7F.
    for (const std::string& good : {std::string("1.2.3"), std::string("1.2.3-rc.1+b5"), std::string("A"), std::string(32, '9')})
        EXPECT_TRUE(isValidVersionText(good)) << good;
    for (const std::string& bad : {std::string(), std::string(33, '1'), std::string("1.0 beta"), std::string("1/2"),
                                  std::string("1.0;x"), std::string("s\xC3\xBCr")})
        EXPECT_FALSE(isValidVersionText(bad)) << bad;
}

TEST(InstallationDetector, TellsHowThisCopyWasInstalled) {
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path build = dir.path() / "build";
    const auto program = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        writeFileText(p, "#!/bin/sh\n", 0755);
        return p;
    };
    // A program under the build folder counts as a development build.
    const fs::path inBuild = program(build / "src" / "runner" / "korvessa");
    const fs::path system = program(dir.path() / "usr" / "bin" / "korvessa");
    const fs::path dpkg = dir.path() / "dpkg-info";
    fs::create_directories(dpkg);
    // The list file named after the probe's package name includes the system program's path;
    // other.list is empty.
    writeFileText(dpkg / "korvessa.list", "/.\n/usr\n" + system.string() + "\n");
    writeFileText(dpkg / "other.list", "");
    const fs::path marked = program(dir.path() / "opt" / "korvessa" / "bin" / "korvessa");
    // A marker at the install root makes a user archive.
    writeFileText(dir.path() / "opt" / "korvessa" / InstallationDetector::kUserInstallMarker, "");
    const fs::path unmarked = program(home / ".local" / "opt" / "korvessa" / "bin" / "korvessa");
    // Without a marker, a copy under home's .local/opt with share/korvessa/assets present still
    // counts as a user archive.
    fs::create_directories(home / ".local" / "opt" / "korvessa" / "share" / "korvessa" / "assets");
    // Matches none of the above, so it is unsupported.
    const fs::path stray = program(dir.path() / "usr" / "local" / "bin" / "korvessa");

    struct Case {
        fs::path executable;
        InstallKind kind;
    };
    const Case cases[] = {
        {inBuild, InstallKind::developmentBuild}, {system, InstallKind::debPackage},
        {marked, InstallKind::userArchive},       {unmarked, InstallKind::userArchive},
        {stray, InstallKind::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        // Build folder, dpkg folder, package name and home are the same for every case; only the
        // executable changes.
        InstallProbe probe{c.executable, build, dpkg, "korvessa", home.string()};
        const Installation found = InstallationDetector::detect(probe);
        EXPECT_EQ(found.kind, c.kind);
        if (c.kind == InstallKind::userArchive) {
            // Root is two levels above the executable, with the program at bin/korvessa inside it.
            EXPECT_EQ(found.root, c.executable.parent_path().parent_path());
            EXPECT_EQ(found.relativeExecutable, fs::path("bin/korvessa"));
        }
    }
}

}  // namespace
}  // namespace korvessa::update
