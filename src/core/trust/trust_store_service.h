#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/platform_paths.h"
#include "core/domain/models.h"
#include "core/net/manifest_signature.h"
#include "core/net/secure_http.h"
#include "core/providers/trusted_certificate_store.h"

namespace korvessa {

// The downloadable list of trusted CA certificates: a signed manifest from
// the application's server names the certificates; each is downloaded into
// the store folder and kept only when its SHA-256 matches the manifest.
//
// The last manifest that verified is kept beside the folder, so the list on
// disk can be shown (listLocal) and trusted (anchors) without the network:
// a file counts only while the kept manifest still verifies under the
// build's keys and names it with its fingerprint. A certificate dropped
// into the folder by anything else is never an anchor.
//
// Operations are synchronous and throw std::runtime_error (or net::HttpError)
// with the texts the trust-store page shows. Callers run them off the GUI
// thread; two refreshes must not run at once.
class TrustStoreService {
public:
    static constexpr std::chrono::seconds kManifestTimeout{20};
    static constexpr std::chrono::seconds kDownloadTimeout{60};
    static constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
    // The token id of a downloaded anchor (packaged ones read "trusted-store").
    static constexpr const char* kAnchorTokenId = TrustedCertificateStore::kDownloadedTokenId;
    static constexpr const char* kManifestMismatch = "Signature mismatch on trusted-certificates manifest";

    struct Config {
        std::filesystem::path storeDir;
        // The last manifest that verified (outside storeDir, whose unlisted
        // files are deleted).
        std::filesystem::path manifestCopy;
        std::string manifestUrl;
        net::ManifestKeys keys;
        // Null: net::SecureHttp::shared().
        std::shared_ptr<const net::SecureHttp> http;
    };

    // The support folder's "trusted" and "trusted-manifest.json", the
    // server of the build, the keys of the build.
    static Config defaultConfig(Platform platform, const EnvLookup& env);

    explicit TrustStoreService(Config config);

    std::string storePath() const;

    // fetchManifest, downloadAll, then the manifest is kept for listLocal.
    std::vector<TrustedCertificate> refresh() const;
    std::vector<TrustedCertificate> fetchManifest() const;
    std::vector<TrustedCertificate> downloadAll(const std::vector<TrustedCertificate>& entries) const;

    // The entries of the kept manifest whose files are on disk with the
    // right fingerprint, in manifest order; empty without a kept manifest
    // or when it no longer verifies. Never throws.
    std::vector<TrustedCertificate> listLocal() const;
    // Those files as parsed certificates (token id kAnchorTokenId); a file
    // that holds no certificate is left out. Never throws.
    std::vector<CertificateInfo> anchors() const;

    // A fileName that names a file directly in the store folder.
    static bool _isPlainFileName(const std::string& name);

private:
    nlohmann::ordered_json _fetchDocument() const;
    static std::vector<TrustedCertificate> _entries(const nlohmann::ordered_json& document);
    const net::SecureHttp& _http() const;

    Config m_config;
};

}  // namespace korvessa
