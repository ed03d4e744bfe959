#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/domain/models.h"

namespace korvessa {

// Where a trust anchor came from, told by the token id its record carries.
enum class AnchorSource { packaged, downloaded, other };
AnchorSource anchorSourceOf(const CertificateInfo& anchor);

// The trust anchors of every chain built during verification: the CA
// certificates packaged in "assets/certs", then those of the downloaded list
// (whose loader checks them against the kept signed manifest). A store reads
// them on first use and then keeps the list for its owner (the composition
// root) until reload(), so a file dropped into a folder takes effect at the
// next start or refresh. Nothing is cached process-wide: two stores (the
// packaged one and a --trusted folder) never see each other's list.
class TrustedCertificateStore {
public:
    static constexpr const char* kPackagedTokenId = "trusted-store";
    static constexpr const char* kDownloadedTokenId = "trusted-download";

    using Loader = std::function<std::vector<CertificateInfo>()>;

    // The first asset "certs" folder of `assetRoots` (packaged, beside the
    // executable, under the working directory) that yields certificates,
    // then what `downloaded` yields (a certificate already packaged is not
    // listed twice).
    static std::shared_ptr<TrustedCertificateStore> forAssets(std::vector<std::filesystem::path> assetRoots,
                                                              Loader downloaded = {});
    // Exactly the certificates of `folder` (korvessa-cli --trusted DIR).
    static std::shared_ptr<TrustedCertificateStore> forDirectory(std::filesystem::path folder);

    // The list, read on the first call. Never fails: missing folders and bad
    // files give a shorter list. Safe to call from several threads.
    std::vector<CertificateInfo> certificates() const;
    // Forgets the list: the next certificates() reads it again (after the
    // downloaded list was refreshed).
    void reload();

    // Reads the first non-empty "certs" folder of the roots, uncached.
    static std::vector<CertificateInfo> loadFromAssets(const std::vector<std::filesystem::path>& assetRoots);
    // Every ".crt", ".cer" or ".der" file directly in `folder` that holds a
    // certificate (PEM or DER), uncached; empty when the folder is missing.
    static std::vector<CertificateInfo> loadFromDirectory(const std::filesystem::path& folder);
    // DER bytes of a certificate file in DER or PEM form, or nullopt.
    static std::optional<Bytes> _toDer(ByteView fileBytes);

private:
    explicit TrustedCertificateStore(Loader load) : m_load(std::move(load)) {}

    Loader m_load;
    mutable std::mutex m_mutex;
    mutable std::optional<std::vector<CertificateInfo>> m_list;
};

}  // namespace korvessa
