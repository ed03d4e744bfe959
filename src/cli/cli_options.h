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

// A command line that does not parse. `command` names the command whose help
// explains it, when one was recognised.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message, std::string command = {})
        : std::runtime_error(message), m_command(std::move(command)) {}
    const std::string& command() const noexcept { return m_command; }

private:
    std::string m_command;
};

// Parses argv[1..]. "--json", "--verbose" and "--help" are taken by every
// command; "--" ends the options. "--help" and "-h" anywhere ask for the
// command's help; "--version" in place of a command is the version command.
// Throws UsageError for an unknown command or option, an option without its
// value, or an option given twice.
Options parseOptions(const std::vector<std::string>& args);

// Whether the arguments ask for JSON, looked for before "--" without parsing,
// so that a command line that does not parse still answers in JSON.
bool asksForJson(const std::vector<std::string>& args);

}  // namespace korvessa::cli
