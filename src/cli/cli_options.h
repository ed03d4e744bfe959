#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvessa::cli {

// One parsed command line: the command, its positional arguments and its
// options ("--format cades" → {"format": "cades"}; flags map to "").
struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;

    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::optional<std::string> get(const std::string& name) const;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv[1..]. Throws UsageError for an unknown command or option, an
// option without its value, or a flag given twice.
Options parseOptions(const std::vector<std::string>& args);

std::string usageText();

}  // namespace korvessa::cli
