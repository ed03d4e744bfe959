// The packaged fallback bundle is trusted for every HTTPS request whose peer
// the system store refuses: it must hold public root CAs and nothing else.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "core/base/c_handle.h"
#include "core/base/file_util.h"

namespace korvessa {
namespace {

TEST(CacertAsset, HoldsOnlySelfSignedCaCertificates) {
    const std::string pem = readFileText(KORVESSA_CACERT_ASSET);
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    int count = 0;
    while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        const X509Ptr cert(raw);
        ++count;
        char name[256];
        X509_NAME_oneline(X509_get_subject_name(cert.get()), name, sizeof name);
        SCOPED_TRACE(name);
        EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK) << "not self-issued";
        EXPECT_GT(X509_check_ca(cert.get()), 0) << "not a CA";
    }
    // Every BEGIN block was read (none is malformed) and the list is a real one.
    std::size_t blocks = 0;
    for (auto pos = pem.find("-----BEGIN CERTIFICATE-----"); pos != std::string::npos;
         pos = pem.find("-----BEGIN CERTIFICATE-----", pos + 1))
        ++blocks;
    EXPECT_EQ(static_cast<std::size_t>(count), blocks);
    EXPECT_GT(count, 100);
}

}  // namespace
}  // namespace korvessa
