#pragma once

#include <string_view>

#include "core/pki/certificate_parts.h"

namespace korvessa::crypto {

// Whether the certificate's extended key usage names `purposeOid`. Without
// the extension no purpose is named: an OCSP responder or a TSA must be
// delegated for its work explicitly. A damaged extension names nothing.
bool hasExtendedKeyUsage(const ParsedCertificate& certificate, std::string_view purposeOid);

}  // namespace korvessa::crypto
