/*
 * Keeps a folder of CA certificates in step with a signed manifest, and reads back only the files
 * that manifest vouches for. refresh fetches the manifest document. downloadAll then brings each
 * listed file to the fingerprint it names and deletes everything else in the folder; only after
 * that is the document kept. listLocal and anchors work offline from the kept copy: they verify
 * its signature again and hash every file again, dropping whatever fails instead of throwing.
 * Every read is capped at kMaxBodyBytes.
 */
#include "core/trust/trust_store_service.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "build_config.h"
#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "core/net/server_reply.h"
#include "core/pki/x509_parser.h"
#include "core/providers/trusted_certificate_store.h"

namespace korvessa {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string sha256Hex(ByteView data) { return toHex(crypto::sha256(data)); }

// The file's bytes when it is a regular file of at most `max` bytes.
std::optional<Bytes> readSmallFile(const fs::path& path, std::size_t max) {
    // Any exception from readRegularFile becomes nullopt, so callers treat a missing, oversized or
    // unreadable file alike as absent.
    try {
        return readRegularFile(path, max, "too large");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// http is left null, so _http falls back to SecureHttp::shared().
TrustStoreService::Config TrustStoreService::defaultConfig(Platform platform, const EnvLookup& env) {
    const fs::path support = paths::supportDir(platform, env);
    Config c;
    c.storeDir = paths::trustedDir(platform, env);
    c.manifestCopy = support / "trusted-manifest.json";
    c.manifestUrl = std::string("https://") + build::kServerHost + "/trusted-certificates.php";
    c.keys = net::ManifestKeys::ofBuild();
    return c;
}

TrustStoreService::TrustStoreService(Config config) : m_config(std::move(config)) {}

const net::SecureHttp& TrustStoreService::_http() const {
    return m_config.http ? *m_config.http : net::SecureHttp::shared();
}

std::string TrustStoreService::storePath() const { return m_config.storeDir.string(); }

// Both separators and NUL are rejected, along with "." and "..", so storeDir / name always stays
// directly inside storeDir.
bool TrustStoreService::_isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

Json TrustStoreService::_fetchDocument() const {
    // The body is cut off at kMaxBodyBytes. signedManifest gets the build keys and
    // kManifestMismatch for the signature check.
    const auto response = net::ServerReply::getBounded(_http(), m_config.manifestUrl, kManifestTimeout, kMaxBodyBytes,
                                                       "Trusted-certificates manifest is larger than 1 MiB");
    return net::ServerReply::signedManifest(response, m_config.keys, kManifestMismatch);
}

std::vector<TrustedCertificate> TrustStoreService::_entries(const Json& document) {
    std::vector<TrustedCertificate> out;
    const auto it = document.find("certificates");
    // A missing or null "certificates" gives an empty list. Any other non-array, or any single
    // entry that fails to parse, throws, so a partly bad manifest is refused whole.
    if (it == document.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::runtime_error("Trusted-certificates manifest: \"certificates\" is not a list");
    for (const auto& entry : *it) {
        auto parsed = TrustedCertificate::fromJson(entry);
        if (parsed.isFailure()) throw std::runtime_error(parsed.exception().message());
        out.push_back(std::move(parsed).value());
    }
    return out;
}

std::vector<TrustedCertificate> TrustStoreService::fetchManifest() const { return _entries(_fetchDocument()); }

std::vector<TrustedCertificate> TrustStoreService::downloadAll(const std::vector<TrustedCertificate>& entries) const {
    const fs::path& dir = m_config.storeDir;
    if (!createPrivateDirectories(dir)) throw std::runtime_error("Cannot create " + dir.string());
    std::vector<TrustedCertificate> present;
    std::set<std::string> listed;
    for (const auto& entry : entries) {
        // Entries whose file name fails this check are not downloaded, not returned and not put in
        // `listed`.
        if (!_isPlainFileName(entry.fileName)) continue;
        listed.insert(entry.fileName);
        const fs::path target = dir / entry.fileName;
        const std::string expected = toLowerAscii(entry.fingerprint);
        // A file already matching the fingerprint is kept without any network access. A missing,
        // oversized or differing file is fetched again.
        const auto current = readSmallFile(target, kMaxBodyBytes);
        if (!current || sha256Hex(*current) != expected) {
            const auto response =
                net::ServerReply::getBounded(_http(), entry.url, kDownloadTimeout, kMaxBodyBytes,
                                             "Certificate " + entry.name + " is larger than 1 MiB");
            if (response.status != 200)
                throw std::runtime_error("Could not download " + entry.name + ": HTTP " +
                                         std::to_string(response.status));
            // The hash is checked before writing, so a wrong body never replaces the file on disk.
            if (sha256Hex(response.body) != expected) throw std::runtime_error("Fingerprint mismatch for " + entry.name);
            // Whole or not at all: the verifier may read the folder meanwhile.
            writeFileAtomically(target, response.body, 0600);
        }
        // `present` keeps manifest order and holds each usable entry, whether it was fetched or
        // already in place.
        present.push_back(entry);
    }
    std::error_code ec;
    // The second pass deletes every folder item that no usable entry names. A listing error ends
    // the loop silently.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (listed.count(name) == 0) {
            std::error_code removeEc;
            fs::remove(it->path(), removeEc);  // a folder that is not empty stays
        }
    }
    return present;
}

std::vector<TrustedCertificate> TrustStoreService::refresh() const {
    // If fetching, parsing or any download throws, the kept copy stays the previous one.
    const Json document = _fetchDocument();
    auto present = downloadAll(_entries(document));
    // Kept only once every listed file is in place: until then the previous
    // manifest (and with it the previous list) stays the one that counts.
    const std::string text = document.dump();
    createPrivateDirectories(m_config.manifestCopy.parent_path());
    writeFileAtomically(m_config.manifestCopy, asBytes(text), 0600);
    return present;
}

std::vector<TrustedCertificate> TrustStoreService::listLocal() const {
    try {
        const auto bytes = readSmallFile(m_config.manifestCopy, kMaxBodyBytes);
        if (!bytes) return {};
        // Exceptions are off here: bad JSON yields a discarded value instead of a throw.
        const Json document = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
        // An unsigned or tampered kept copy gives an empty list, not an error.
        if (document.is_discarded() || !net::ManifestSignature::verify(document, m_config.keys)) return {};
        std::vector<TrustedCertificate> out;
        for (auto& entry : _entries(document)) {
            if (!_isPlainFileName(entry.fileName)) continue;
            const auto file = readSmallFile(m_config.storeDir / entry.fileName, kMaxBodyBytes);
            // The hash is recomputed from disk on every call; a file that has since changed is
            // simply left out.
            if (file && sha256Hex(*file) == toLowerAscii(entry.fingerprint)) out.push_back(std::move(entry));
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<CertificateInfo> TrustStoreService::anchors() const {
    std::vector<CertificateInfo> out;
    for (const auto& entry : listLocal()) {
        try {
            const auto file = readSmallFile(m_config.storeDir / entry.fileName, kMaxBodyBytes);
            if (!file) continue;
            // Checked against the manifest again: the file may have changed
            // since listLocal read it.
            if (sha256Hex(*file) != toLowerAscii(entry.fingerprint)) continue;
            // A file for which _toDer yields nothing is skipped, as is any file whose parsing
            // throws.
            const auto der = TrustedCertificateStore::_toDer(*file);
            if (der) out.push_back(crypto::X509Parser::parse(*der, kAnchorTokenId, {}));
        } catch (const std::exception&) {
            // Not a certificate: not an anchor.
        }
    }
    return out;
}

}  // namespace korvessa
