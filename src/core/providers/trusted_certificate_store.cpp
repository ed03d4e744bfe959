/*
 * Loads trust anchors from certificate files and caches them for each store. readFolder collects
 * the .crt, .cer and .der files of one folder in sorted name order, turns each into DER with
 * _toDer and parses it under the packaged token id. loadFromAssets takes the first root whose
 * "certs" folder yields any certificate, and forAssets then appends downloaded anchors that match
 * no packaged one byte for byte. certificates() runs the store's loader once under the mutex and
 * keeps the result until reload() drops it.
 */
#include "core/providers/trusted_certificate_store.h"

#include <algorithm>

#include "core/base/asset_locator.h"
#include "core/base/file_util.h"
#include "core/pki/x509_parser.h"

namespace korvessa {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

void eraseAll(std::string& text, std::string_view marker) {
    // The search restarts at pos, not past it, because erasing shifts the following text into pos.
    for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos)) text.erase(pos, marker.size());
}

std::vector<CertificateInfo> readFolder(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Any error, whether from opening, advancing or is_regular_file (which shares ec), ends the
    // scan with the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = toLowerAscii(it->path().extension().string());
        if (ext == ".crt" || ext == ".cer" || ext == ".der") files.push_back(it->path());
    }
    // Directory order is arbitrary; sorted names give the same anchors order
    // on every machine.
    std::sort(files.begin(), files.end());
    std::vector<CertificateInfo> out;
    for (const auto& file : files) {
        try {
            const auto der = TrustedCertificateStore::_toDer(readFileBytes(file));
            // Every file is tagged with the packaged token id, including those read by
            // forDirectory, so anchorSourceOf reports them as packaged too.
            if (der) out.push_back(crypto::X509Parser::parse(*der, TrustedCertificateStore::kPackagedTokenId, {}));
        } catch (const std::exception&) {
            // Not a certificate: skipped, the others still load.
        }
    }
    return out;
}

}  // namespace

AnchorSource anchorSourceOf(const CertificateInfo& anchor) {
    if (anchor.tokenId == TrustedCertificateStore::kPackagedTokenId) return AnchorSource::packaged;
    if (anchor.tokenId == TrustedCertificateStore::kDownloadedTokenId) return AnchorSource::downloaded;
    return AnchorSource::other;
}

std::optional<Bytes> TrustedCertificateStore::_toDer(ByteView bytes) {
    if (bytes.size() < 2) return std::nullopt;
    // A leading 0x30 byte, the DER SEQUENCE tag, is taken as DER and copied unchecked.
    if (bytes[0] == 0x30) return Bytes(bytes.begin(), bytes.end());
    std::string text = toString(bytes);
    if (!isValidUtf8(text) || text.find(kBegin) == std::string::npos) return std::nullopt;
    eraseAll(text, kBegin);
    eraseAll(text, kEnd);
    // Markers and all whitespace are stripped so that base64Decode sees one unbroken run of
    // characters.
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; });
    auto der = base64Decode(text);
    // The decoded bytes must also open with a SEQUENCE tag, which rejects PEM text that decodes to
    // something else.
    if (!der || der->size() < 2 || (*der)[0] != 0x30) return std::nullopt;
    return der;
}

std::vector<CertificateInfo> TrustedCertificateStore::loadFromDirectory(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};
    return readFolder(folder);
}

std::vector<CertificateInfo> TrustedCertificateStore::loadFromAssets(const std::vector<fs::path>& assetRoots) {
    for (const auto& root : assetRoots) {
        std::error_code ec;
        const fs::path folder = root / "certs";
        if (!fs::is_directory(folder, ec)) continue;
        auto list = readFolder(folder);
        if (!list.empty()) return list;
    }
    return {};
}

std::shared_ptr<TrustedCertificateStore> TrustedCertificateStore::forAssets(std::vector<fs::path> assetRoots,
                                                                           Loader downloaded) {
    return std::shared_ptr<TrustedCertificateStore>(
        new TrustedCertificateStore([roots = std::move(assetRoots), downloaded = std::move(downloaded)] {
            auto list = loadFromAssets(roots);
            if (!downloaded) return list;
            const std::size_t packaged = list.size();
            for (auto& extra : downloaded()) {
                // Only the packaged prefix is searched. A downloaded certificate listed twice in
                // the downloaded list therefore stays twice.
                const bool known = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(packaged),
                                               [&](const CertificateInfo& c) { return c.derBytes == extra.derBytes; });
                if (!known) list.push_back(std::move(extra));
            }
            return list;
        }));
}

std::shared_ptr<TrustedCertificateStore> TrustedCertificateStore::forDirectory(fs::path folder) {
    return std::shared_ptr<TrustedCertificateStore>(
        new TrustedCertificateStore([folder = std::move(folder)] { return loadFromDirectory(folder); }));
}

std::vector<CertificateInfo> TrustedCertificateStore::certificates() const {
    std::lock_guard lock(m_mutex);
    // The loader runs while the lock is held, so concurrent first calls wait for a single load;
    // each caller gets a copy.
    if (!m_list) m_list = m_load();
    return *m_list;
}

void TrustedCertificateStore::reload() {
    std::lock_guard lock(m_mutex);
    // The loader does not run here; it waits until the next certificates() call.
    m_list.reset();
}

}  // namespace korvessa
