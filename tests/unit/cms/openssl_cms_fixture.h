#pragma once

// The signatures of tests/fixtures/cms/make_openssl_cms.sh, for the CMS
// parser and verifier tests. The script is named by the environment variable
// KORVESSA_CMS_FIXTURE_SCRIPT, which ctest sets.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/base/bytes.h"
#include "core/crypto/digest.h"
#include "core/der/der_reader.h"

namespace korvessa::test {

inline Bytes readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ctest runs every test case in a process of its own, and the script needs
// seconds (RSA key generation), so its output is kept in the working
// directory (the build tree) under a name made of the script's digest and
// the day: the certificates, valid for 30 days, are never near expiry. Each
// process generates into a fresh folder and renames it into place, so a
// concurrent run never sees half a fixture.
inline const std::filesystem::path& opensslCmsDir() {
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        const char* script = std::getenv("KORVESSA_CMS_FIXTURE_SCRIPT");
        if (script == nullptr || *script == '\0')
            throw std::runtime_error("KORVESSA_CMS_FIXTURE_SCRIPT is not set; run the test through ctest");
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        const std::string key = toHex(crypto::sha256(readFileBytes(script))).substr(0, 16) + "-" +
                                std::to_string(today.time_since_epoch().count());
        const fs::path root = fs::current_path();
        const fs::path target = root / ("openssl-cms-fixture-" + key);
        if (fs::exists(target / "content.bin")) return target;

        std::string templ = (root / "openssl-cms-fixture-tmp-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + root.string());
        const fs::path fresh = templ;
        const std::string command = std::string("'") + script + "' '" + fresh.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture script failed: " + command);
        std::error_code ec;
        fs::rename(fresh, target, ec);
        if (ec) fs::remove_all(fresh, ec);  // another process got there first
        return target;
    }();
    return dir;
}

inline Bytes opensslCmsFile(const std::string& name) { return readFileBytes(opensslCmsDir() / name); }

// The SubjectPublicKeyInfo of a DER certificate, as a view into it.
inline der::Element subjectPublicKeyInfoOf(ByteView certificateDer) {
    der::Reader input(certificateDer), certificate, tbs;
    der::Element spki;
    if (!input.readSequence(certificate) || !certificate.readSequence(tbs) ||
        !tbs.skipOptional(der::tag::contextConstructed(0)) || !tbs.skip() || !tbs.skip() || !tbs.skip() ||
        !tbs.skip() || !tbs.skip() || !tbs.readTagged(der::tag::kSequence, spki))
        throw std::runtime_error("test certificate has no SubjectPublicKeyInfo");
    return spki;
}

}  // namespace korvessa::test
