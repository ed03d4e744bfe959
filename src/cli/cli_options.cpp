/*
 * Turns argv[1..] into an Options record by checking it against a fixed table that lists, for each
 * command, its value options, flags, repeatable options and how many positional arguments it
 * takes. parseOptions first resolves the command, taking --help, -h and --version as aliases. It
 * then walks the remaining words once, sorting each into a positional argument, a flag stored as
 * an empty string, or a value option taken inline after '=' or from the next word. Positional
 * counts and the --mock/--module exclusion are checked only after the walk, and only when help was
 * not asked for.
 */
#include "cli/cli_options.h"

#include <set>

namespace korvessa::cli {
namespace {

// One command's grammar. Names are stored without the leading dashes, and a name found in neither
// set nor in kGlobalFlags is rejected as unknown.
struct CommandSpec {
    std::set<std::string> valueOptions;
    std::set<std::string> flags;
    // Inclusive bounds on positional arguments, checked after the walk; config, for example,
    // accepts 1 to 3.
    std::size_t minPositional;
    std::size_t maxPositional;
    // Value options that may be given more than once; their values are
    // joined with "\n".
    std::set<std::string> repeatable = {};
};

// Flags every command takes.
const std::set<std::string> kGlobalFlags = {"json", "verbose", "help"};

// A function-local static, so the table is built once, on first use.
const std::map<std::string, CommandSpec>& commands() {
    static const std::map<std::string, CommandSpec> kCommands = {
        {"tokens", {{"module"}, {"mock"}, 0, 0}},
        {"certs", {{"token", "module"}, {"mock"}, 0, 0}},
        {"drivers", {{}, {}, 0, 0}},
        {"sign",
         {{"format", "level", "hash", "token", "cert", "module", "tsa", "tsa-user", "tsa-auth", "reason", "output",
           "pades-profile"},
          {"mock", "force"},
          1,
          1}},
        {"verify", {{"signature", "format", "trusted"}, {"mock"}, 1, 1}},
        {"extend", {{"level", "content", "output", "trusted", "tsa"}, {"force"}, 1, 1}},
        {"version", {{}, {}, 0, 0}},
        {"config", {{}, {}, 1, 3}},
        {"host", {{"extension-id"}, {"system"}, 1, 1, {"extension-id"}}},
        {"help", {{}, {}, 0, 1}},
    };
    return kCommands;
}

// The message for too few positional arguments: config and host need a subcommand word rather than
// a file.
std::string missingPositional(const std::string& command) {
    if (command == "config") return "'config' needs list, get, set or unset";
    if (command == "host") return "'host' needs install, uninstall or status";
    return "'" + command + "' needs a FILE";
}

}  // namespace

std::optional<std::string> Options::get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Stops at '--' because every word after it is positional, so a file literally named --json does
// not switch the output. Only the exact word counts, not --json=x.
bool asksForJson(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--") return false;
        if (a == "--json") return true;
    }
    return false;
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("missing command");
    o.command = args[0];
    // Lets '--help' or '-h' placed first, and '--version', stand in for a command name.
    if (o.command == "--help" || o.command == "-h") o.command = "help";
    if (o.command == "--version") o.command = "version";
    const auto spec = commands().find(o.command);
    if (spec == commands().end()) {
        // A leading dash means an option came before any command, e.g. '--json sign', which gets
        // its own message.
        if (o.command.rfind("-", 0) == 0) throw UsageError("expected a command before '" + o.command + "'");
        throw UsageError("unknown command '" + o.command + "'");
    }
    const std::string& command = o.command;

    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After '--', even words that start with dashes are positional.
        if (optionsEnded) {
            o.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // '-h' is the only short form; any other single-dash word, such as -x or '-', falls to the
        // positional branch.
        if (a == "-h") {
            o.values["help"] = "";
            continue;
        }
        if (a.rfind("--", 0) != 0) {
            o.positional.push_back(a);
            continue;
        }
        // Splits at the first '=', so --reason=a=b gives the value 'a=b', and --tsa= gives an
        // empty inline value.
        std::string name = a.substr(2);
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Checked before the spec lookup, so --pin fails with this message for every command
        // instead of as an unknown option.
        if (name == "pin" || name == "tsa-password")
            throw UsageError("secrets are never taken from arguments; set " +
                                 std::string(name == "pin" ? "KORVESSA_PIN" : "KORVESSA_TSA_PASSWORD") +
                                 " or answer the prompt",
                             command);
        // The duplicate check comes before the kind check, so a repeated flag reports 'given
        // twice'; only names in repeatable may recur.
        const bool repeatable = spec->second.repeatable.count(name) != 0;
        if (o.values.count(name) && !repeatable) throw UsageError("option --" + name + " given twice", command);
        if (spec->second.flags.count(name) || kGlobalFlags.count(name)) {
            if (inlineValue) throw UsageError("option --" + name + " takes no value", command);
            o.values[name] = "";
        } else if (spec->second.valueOptions.count(name)) {
            std::string value;
            if (inlineValue) {
                value = *inlineValue;
            } else {
                // The next word is taken verbatim even if it starts with '--': --reason --force
                // sets reason to '--force'.
                if (i + 1 >= args.size()) throw UsageError("option --" + name + " needs a value", command);
                value = args[++i];
            }
            // Repeats are joined with a newline: --extension-id a --extension-id b stores "a\nb".
            if (o.values.count(name)) o.values[name] += "\n" + value;
            else o.values[name] = value;
        } else {
            throw UsageError("unknown option --" + name + " for '" + command + "'", command);
        }
    }
    // Help needs nothing else of the command line.
    if (o.has("help")) return o;
    // For example, sign with no file gives "'sign' needs a FILE", and sign with two files reports
    // the second one as unexpected.
    if (o.positional.size() < spec->second.minPositional) throw UsageError(missingPositional(command), command);
    if (o.positional.size() > spec->second.maxPositional)
        throw UsageError("unexpected argument '" + o.positional[spec->second.maxPositional] + "'", command);
    // Checked here rather than in the table because the rule relates two options.
    if (o.has("mock") && o.has("module")) throw UsageError("--mock and --module exclude each other", command);
    return o;
}

}  // namespace korvessa::cli
