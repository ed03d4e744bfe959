#pragma once

#include <string>
#include <vector>

namespace korvessa {

// Host mode: the native-messaging host on standard input and output, with
// its own small set of services. Creates no Qt application object and needs
// no display. Always answers 0 (every failure is logged and reported to the
// browser).
int hostMain(const std::vector<std::string>& args);

}  // namespace korvessa
