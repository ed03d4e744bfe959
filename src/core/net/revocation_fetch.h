#pragma once

#include "core/pki/revocation_checker.h"
#include "core/net/http_client.h"

namespace korvessa::net {

// The revocation checker's transport over the plain HTTP client: the
// system's trust store for https endpoints and no fallback CA list, since an
// OCSP answer or a CRL is trusted for its signature, not for its channel.
crypto::HttpFetch revocationFetch();
// The same over a client with its own options (tests point it elsewhere).
crypto::HttpFetch revocationFetch(HttpClient client);

}  // namespace korvessa::net
