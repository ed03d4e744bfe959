#pragma once

// RFC 3161 timestamp tokens made in-process with OpenSSL's CMS API, so that a
// test chooses what a real authority would not: the time certified, a
// certificate without the timeStamping purpose, an imprint over other data.
// Header-only; link OpenSSL::Crypto and korvessa_der.

#include <openssl/cms.h>

#include <chrono>
#include <vector>

#include "core/crypto/digest.h"
#include "core/der/der_writer.h"
#include "support/test_pki_builder.h"

namespace korvessa::test {

using CmsContentInfo = CHandle<CMS_ContentInfo, CMS_ContentInfo_free>;

// A TSA: a root, and a timestamping certificate it issued.
struct TestTsa {
    EvpPkey rootKey, key;
    Bytes root, certificate;

    // `purpose` is the extendedKeyUsage of the TSA certificate (none when
    // empty); validity offsets in seconds from now; `authorityInfoAccess`
    // names its revocation endpoints (e.g. "OCSP;URI:http://...").
    static TestTsa make(const std::string& purpose = "critical,timeStamping", long notBefore = -40L * 24 * 3600,
                        long notAfter = 40L * 24 * 3600,
                        std::optional<std::string> authorityInfoAccess = std::nullopt) {
        TestTsa tsa;
        tsa.rootKey = generateKey("EC");
        IssueSpec root;
        root.key = tsa.rootKey.get();
        root.commonName = "Korvessa Test TSA Root";
        root.basicConstraints = "critical,CA:TRUE";
        root.keyUsage = "critical,keyCertSign,cRLSign";
        root.notBeforeOffset = -50L * 24 * 3600;
        root.notAfterOffset = 50L * 24 * 3600;
        tsa.root = issueCertificate(root);
        tsa.key = generateKey("EC");
        IssueSpec leaf;
        leaf.key = tsa.key.get();
        leaf.issuerKey = tsa.rootKey.get();
        leaf.issuerCertificate = &tsa.root;
        leaf.commonName = "Korvessa Test TSA";
        leaf.keyUsage = "critical,digitalSignature";
        if (!purpose.empty()) leaf.extendedKeyUsage = purpose;
        leaf.notBeforeOffset = notBefore;
        leaf.notAfterOffset = notAfter;
        leaf.authorityInfoAccess = std::move(authorityInfoAccess);
        tsa.certificate = issueCertificate(leaf);
        return tsa;
    }
};

// A token over `imprint` (a SHA-256 digest) certifying `genTime`.
inline Bytes makeTimestampToken(const TestTsa& tsa, ByteView imprint, DateTime genTime) {
    //   TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber, genTime, ... }
    const Bytes tstInfo = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& tst) {
            tst.integer(std::uint64_t{1});
            tst.oid("1.3.6.1.4.1.55555.1.1");
            tst.sequence([&](der::Writer& messageImprint) {
                messageImprint.sequence([&](der::Writer& algorithm) { algorithm.oid("2.16.840.1.101.3.4.2.1"); });
                messageImprint.octetString(imprint);
            });
            tst.integer(std::uint64_t{42});
            tst.generalizedTime(genTime);
        });
    });
    // RFC 3161 2.4.1: the ESS signingCertificateV2 names the TSA certificate.
    const Bytes signingCertificate = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& sc) {
            sc.sequence([&](der::Writer& certs) {
                certs.sequence([&](der::Writer& id) { id.octetString(crypto::sha256(tsa.certificate)); });
            });
        });
    });
    const X509Ptr cert = toX509(tsa.certificate);
    const int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CmsContentInfo cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    sslCheck(cms != nullptr, "CMS_sign");
    sslCheck(CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) == 1, "eContentType");
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), tsa.key.get(), EVP_sha256(), flags);
    sslCheck(si != nullptr, "CMS_add1_signer");
    sslCheck(CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                                         signingCertificate.data(), static_cast<int>(signingCertificate.size())) == 1,
             "signingCertificateV2");
    Bio content(BIO_new_mem_buf(tstInfo.data(), static_cast<int>(tstInfo.size())));
    sslCheck(CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY) == 1, "CMS_final");
    unsigned char* out = nullptr;
    const int len = i2d_CMS_ContentInfo(cms.get(), &out);
    sslCheck(len > 0, "i2d_CMS_ContentInfo");
    Bytes der(out, out + len);
    OPENSSL_free(out);
    return der;
}

}  // namespace korvessa::test
