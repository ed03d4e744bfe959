#pragma once

// Owning handles for the C libraries the core uses. A handle is created on
// the same line as the resource it owns:
//
//     const EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
//
// OpenSSL's types are here for every module; libxml2's and libcurl's appear
// in the modules that link those libraries (the xml and net targets define
// KORVESSA_HAS_LIBXML2 and KORVESSA_HAS_LIBCURL for themselves and whatever
// links them), so no other module parses their headers.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace korvessa {

template <auto Free>
struct CDeleter {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

// A unique_ptr that releases T with Free.
template <class T, auto Free>
using CHandle = std::unique_ptr<T, CDeleter<Free>>;

using Bio = CHandle<BIO, BIO_free_all>;
using BigNum = CHandle<BIGNUM, BN_free>;
using EcdsaSig = CHandle<ECDSA_SIG, ECDSA_SIG_free>;
using EvpMdCtx = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkey = CHandle<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtx = CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using X509Ptr = CHandle<X509, X509_free>;

}  // namespace korvessa

#ifdef KORVESSA_HAS_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace korvessa {
using XmlDocPtr = CHandle<xmlDoc, xmlFreeDoc>;
using XmlParserCtxtPtr = CHandle<xmlParserCtxt, xmlFreeParserCtxt>;
using XmlXPathContextPtr = CHandle<xmlXPathContext, xmlXPathFreeContext>;
using XmlXPathObjectPtr = CHandle<xmlXPathObject, xmlXPathFreeObject>;
}  // namespace korvessa
#endif

#ifdef KORVESSA_HAS_LIBCURL
#include <curl/curl.h>

namespace korvessa {
using CurlEasy = CHandle<CURL, curl_easy_cleanup>;
}  // namespace korvessa
#endif
