#include "cli/cli_options.h"

#include <set>

namespace korvessa::cli {
namespace {

struct CommandSpec {
    std::set<std::string> valueOptions;
    std::set<std::string> flags;
    std::size_t minPositional;
    std::size_t maxPositional;
};

const std::map<std::string, CommandSpec>& commands() {
    static const std::map<std::string, CommandSpec> kCommands = {
        {"tokens", {{"module"}, {"mock", "json"}, 0, 0}},
        {"certs", {{"token", "module"}, {"mock", "json"}, 0, 0}},
        {"drivers", {{}, {"json"}, 0, 0}},
        {"sign",
         {{"format", "level", "hash", "token", "cert", "module", "tsa", "tsa-user", "reason"}, {"mock", "json"}, 1, 1}},
        {"verify", {{"signature", "format", "trusted"}, {"mock", "json"}, 1, 1}},
        {"version", {{}, {"json"}, 0, 0}},
        {"help", {{}, {}, 0, 0}},
    };
    return kCommands;
}

}  // namespace

std::optional<std::string> Options::get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("missing command");
    o.command = args[0];
    if (o.command == "--help" || o.command == "-h") o.command = "help";
    if (o.command == "--version") o.command = "version";
    const auto spec = commands().find(o.command);
    if (spec == commands().end()) throw UsageError("unknown command '" + o.command + "'");

    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0 || a == "--") {
            o.positional.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "pin" || name == "tsa-password")
            throw UsageError("secrets are never taken from arguments; set " +
                             std::string(name == "pin" ? "KORVESSA_PIN" : "KORVESSA_TSA_PASSWORD") +
                             " or answer the prompt");
        if (o.values.count(name)) throw UsageError("option --" + name + " given twice");
        if (spec->second.flags.count(name)) {
            if (inlineValue) throw UsageError("option --" + name + " takes no value");
            o.values[name] = "";
        } else if (spec->second.valueOptions.count(name)) {
            if (inlineValue) {
                o.values[name] = *inlineValue;
            } else {
                if (i + 1 >= args.size()) throw UsageError("option --" + name + " needs a value");
                o.values[name] = args[++i];
            }
        } else {
            throw UsageError("unknown option --" + name + " for '" + o.command + "'");
        }
    }
    if (o.positional.size() < spec->second.minPositional) throw UsageError("'" + o.command + "' needs a FILE");
    if (o.positional.size() > spec->second.maxPositional)
        throw UsageError("unexpected argument '" + o.positional[spec->second.maxPositional] + "'");
    if (o.has("mock") && o.has("module")) throw UsageError("--mock and --module exclude each other");
    return o;
}

std::string usageText() {
    return R"(Usage: korvessa-cli COMMAND [OPTIONS]

Commands:
  tokens  [--mock | --module PATH]                 list tokens
  certs   [--token ID] [--mock | --module PATH]    list a token's certificates
  drivers                                          list PKCS#11 drivers found on this machine
  sign FILE --format cades|pades|xades [--level B|T|LT|LTA|C|X|XL|LTATSA]
            [--hash sha256|sha384|sha512] [--token ID] [--cert ID]
            [--mock | --module PATH] [--tsa URL] [--tsa-user NAME] [--reason TEXT]
                                                   sign FILE, print the output path
  verify FILE [--signature SIGFILE] [--format cades|pades|xades] [--trusted DIR]
              [--mock]                             verify a signature, print the verdict
  version                                          print the version

Every command takes --json to print records as JSON.
The PIN comes from KORVESSA_PIN or is asked on the terminal; the timestamp
server password from KORVESSA_TSA_PASSWORD. Without --mock or --module the
provider and driver come from the saved settings. Mock signatures verify only
with --mock or the saved mock provider; otherwise they are indeterminate.
Exit status: 0 success or valid, 1 invalid, 2 indeterminate, 3 error.
)";
}

}  // namespace korvessa::cli
