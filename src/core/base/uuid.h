#pragma once

#include <string>

namespace korvessa {

// Random version-4 UUID from OpenSSL's secure generator, lower case,
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuidV4();

}  // namespace korvessa
