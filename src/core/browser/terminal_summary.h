#pragma once

#include <nlohmann/json.hpp>

#include "core/domain/providers.h"

namespace korvessa {

using OrderedJson = nlohmann::ordered_json;

// The token summary that the HTTP bridge and the native-messaging host give
// to browsers: {"index", "name", "cardPresent", "terminalInfo"}. The name is
// the trimmed label (or manufacturer + " " + model), replaced by the first
// non-empty trimmed subject CN of the token's certificates when the card is
// present and they can be read; a failed lookup keeps the name.
OrderedJson terminalObject(const TokenInfo& token, CertificateProvider* certificates);

// The array for the listing, in the provider's order.
OrderedJson terminalList(const std::vector<TokenInfo>& tokens, CertificateProvider* certificates);

}  // namespace korvessa
