#pragma once

#include <string>

namespace korvessa::app_paths {

// The three plain-text logs of the support folder.
std::string bootLog();
std::string nmhLog();
std::string bridgeLog();

}  // namespace korvessa::app_paths
