#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/domain/models.h"

namespace korvessa {

// The CA certificates packaged in "assets/certs": the trust anchors of every
// chain built during verification. Loaded once per process and then shared
// read-only; adding a file takes effect at the next start.
class TrustedCertificateStore {
public:
    // The cached list, or the first asset "certs" folder (AssetLocator's
    // roots: never the working directory) that yields certificates.
    // Never fails: missing folders and bad files give a shorter list.
    static std::vector<CertificateInfo> loadFromAssets();
    static std::vector<CertificateInfo> loadFromAssets(const std::vector<std::filesystem::path>& assetRoots);
    // Every ".crt", ".cer" or ".der" file directly in `folder` that holds a
    // certificate (PEM or DER). The result also becomes the cached list,
    // unless the folder does not exist.
    static std::vector<CertificateInfo> loadFromDirectory(const std::filesystem::path& folder);
    // DER bytes of a certificate file in DER or PEM form, or nullopt.
    static std::optional<Bytes> _toDer(ByteView fileBytes);
    // Forgets the cached list (tests).
    static void resetCache();
};

}  // namespace korvessa
