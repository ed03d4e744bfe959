#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/domain/models.h"

namespace korvessa {

// The CA certificates packaged in "assets/certs": the trust anchors of every
// chain built during verification. A store reads its folder on first use and
// then keeps the list for its owner (the composition root), so adding a file
// takes effect at the next start. Nothing is cached process-wide: two stores
// (the packaged one and a --trusted folder) never see each other's list.
class TrustedCertificateStore {
public:
    // The first asset "certs" folder of `assetRoots` (packaged, beside the
    // executable, under the working directory) that yields certificates.
    static std::shared_ptr<TrustedCertificateStore> forAssets(std::vector<std::filesystem::path> assetRoots);
    // Exactly the certificates of `folder` (korvessa-cli --trusted DIR).
    static std::shared_ptr<TrustedCertificateStore> forDirectory(std::filesystem::path folder);

    // The list, read on the first call. Never fails: missing folders and bad
    // files give a shorter list. Safe to call from several threads.
    std::vector<CertificateInfo> certificates() const;

    // Reads the first non-empty "certs" folder of the roots, uncached.
    static std::vector<CertificateInfo> loadFromAssets(const std::vector<std::filesystem::path>& assetRoots);
    // Every ".crt", ".cer" or ".der" file directly in `folder` that holds a
    // certificate (PEM or DER), uncached; empty when the folder is missing.
    static std::vector<CertificateInfo> loadFromDirectory(const std::filesystem::path& folder);
    // DER bytes of a certificate file in DER or PEM form, or nullopt.
    static std::optional<Bytes> _toDer(ByteView fileBytes);

private:
    explicit TrustedCertificateStore(std::function<std::vector<CertificateInfo>()> load) : m_load(std::move(load)) {}

    std::function<std::vector<CertificateInfo>()> m_load;
    mutable std::once_flag m_once;
    mutable std::vector<CertificateInfo> m_list;
};

}  // namespace korvessa
