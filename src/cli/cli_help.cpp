/*
 * Holds the fixed help text of every command and builds the two help outputs: a general usage page
 * that lists each command with its one-line summary, and the full text of one named command. Both
 * outputs end with the same block of options that every command accepts. The order of the table is
 * the order in which the usage page lists the commands, and lookups by name walk the same table.
 */
#include "cli/cli_help.h"

#include <array>
#include <string_view>

namespace korvessa::cli {
namespace {

// One row per command, read by both usageText and commandHelp.
struct CommandHelp {
    // The word matched by commandHelp and printed in the usage page's first column.
    std::string_view name;
    // The short line shown beside the name on the usage page.
    std::string_view summary;
    // The full usage, option list and examples for the command. Each text ends with a newline,
    // which keeps the appended common options on a line of their own.
    std::string_view text;
};

// Starts and ends with a newline, so after either the command list or a command's text, which both
// end with a newline, it is set off by a blank line as its own paragraph.
constexpr std::string_view kCommonOptions = R"(
Options of every command:
  --json       print the result as JSON (errors too, on standard output)
  --verbose    show the token driver's trace on standard error
  --help       show this help
  --           end of options: what follows is a file name even if it
               starts with "--"
)";

// Ten rows, in the order the usage page prints them. The count in the type has to match the rows
// given: a row left out would stay an empty entry that usageText still prints as a line with no
// name and no summary.
constexpr std::array<CommandHelp, 10> kCommands{{
    {"tokens", "list the tokens (smart cards) the driver sees",
     R"(Usage: korvessa-cli tokens [--mock | --module PATH] [--json]

Lists the tokens of the PKCS#11 driver: id, label, manufacturer, model,
serial number and the state of the PIN (ok, 2 tries left, last try, locked).

  --module PATH   the PKCS#11 driver to load (default: the saved setting
                  pkcs11LibraryPath)
  --mock          the simulated token instead of a driver

Examples:
  korvessa-cli tokens
  korvessa-cli tokens --module /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so
  korvessa-cli tokens --json
)"},
    {"certs", "list the certificates on a token",
     R"(Usage: korvessa-cli certs [--token ID|LABEL] [--mock | --module PATH] [--json]

Lists the certificates on a token; no PIN is needed.

  --token ID|LABEL   the token, by id (slot-1) or label (default: the first)
  --module PATH      the PKCS#11 driver to load
  --mock             the simulated token

Examples:
  korvessa-cli certs
  korvessa-cli certs --token "E-Imza Karti" --json
)"},
    {"drivers", "list the PKCS#11 drivers found on this machine",
     R"(Usage: korvessa-cli drivers [--json]

Lists the smart-card drivers installed on this machine by vendor, with their
path and whether this program can load them (and why not).

Examples:
  korvessa-cli drivers
  korvessa-cli drivers --json
)"},
    {"sign", "sign a document",
     R"(Usage: korvessa-cli sign FILE --format cades|pades|xades [options]

Signs FILE with a certificate on a token. The PIN comes from the environment
variable KORVESSA_PIN or is asked on the terminal; it is never an argument.
Everything that can be checked (the file, the output folder, the timestamp
URL) is checked before the PIN is asked.

  --format cades|pades|xades   CAdES detached .p7s, PAdES signed PDF copy, or
                               enveloping XAdES .xml
  --level B|T|LT|LTA           signature level (default B; T with --tsa);
                               LT adds the chain's certificates and
                               revocation answers, LTA an archive timestamp
                               (PAdES: a /DSS and a document timestamp)
  --hash sha256|sha384|sha512  digest algorithm (default sha256)
  --token ID|LABEL             the token, by id or label (default: the first)
  --cert ID|THUMBPRINT         the certificate, by key id or SHA-1/SHA-256
                               thumbprint (default: the non-repudiation one)
  --output PATH                write the signature exactly there
  --force                      replace an existing output
  --tsa URL                    RFC 3161 timestamp server (http or https)
  --tsa-user NAME              timestamp server user; the password comes from
                               KORVESSA_TSA_PASSWORD
  --tsa-auth none|basic|kamusm how the timestamp server gets the account:
                               HTTP Basic, or Kamu SM's identity header (the
                               user is the customer number); default: the
                               timestampAuth setting
  --reason TEXT                reason recorded in a PAdES signature
  --pades-profile adbe|baseline
                               PAdES form: adbe.pkcs7.detached with the time
                               in the CMS, or the ETSI baseline profile
                               (ETSI.CAdES.detached, the time only in /M);
                               default: the padesProfile setting (baseline)
  --module PATH | --mock       the driver, or the simulated token

Without --output the signature goes beside FILE: report.pdf.p7s (CAdES), a
new PDF (PAdES) or a new .xml (XAdES); the path is printed.

Examples:
  korvessa-cli sign report.pdf --format pades
  korvessa-cli sign contract.pdf --format cades --tsa http://tsa.example/tsr
  korvessa-cli sign data.xml --format xades --output signed.xml --force
  KORVESSA_PIN=1234 korvessa-cli sign report.pdf --format pades --mock --json
)"},
    {"verify", "verify a signature",
     R"(Usage: korvessa-cli verify FILE [--signature SIGFILE] [--format cades|pades|xades]
                           [--trusted DIR] [--mock] [--json]

Verifies the signature of FILE (a signed PDF or XAdES document) or the
detached signature SIGFILE over FILE, with its certificate chain and
revocation status. Exit status: 0 valid, 1 invalid, 2 indeterminate, 3 error.

  --signature SIGFILE   a detached signature (.p7s or .xml)
  --format FORMAT       the format, when the file names do not tell it
  --trusted DIR         trust the certificates in DIR instead of the
                        packaged ones
  --mock                accept the simulated token's signatures

Examples:
  korvessa-cli verify signed.pdf
  korvessa-cli verify report.pdf --signature report.pdf.p7s --json
)"},
    {"extend", "add long-term validation data to a signature",
     R"(Usage: korvessa-cli extend FILE --level LT|LTA [--content FILE] [--tsa URL]
                           [--trusted DIR] [--output PATH] [--force] [--json]

Brings an existing CAdES (.p7s), XAdES (.xml) or PAdES (.pdf) signature, made
here or by another program, to level LT or LTA without changing anything it
signs: a signature timestamp when it has none, the certificates of its chain
and their revocation answers (from the certificates' own OCSP responders and
CRL distribution points), and for LTA an archive timestamp over all of it. A
PDF gets them as incremental updates: a document timestamp, a document
security store (/DSS) and, for LTA, a document timestamp over the whole file.

  --level LT|LTA   the level to reach (default LT)
  --content FILE   the signed document of a detached signature (default: the
                   signature's name without .p7s)
  --tsa URL        timestamp server (default: the saved timestampServerUrl)
  --trusted DIR    the trust anchors the chain must reach (default: the
                   packaged ones)
  --output PATH    write the result there instead of replacing FILE
  --force          replace an existing output

Examples:
  korvessa-cli extend report.pdf.p7s --level LT
  korvessa-cli extend signed-contract.pdf --level LTA
  korvessa-cli extend signed.xml --level LTA --output archived.xml --json
)"},
    {"version", "print the version",
     R"(Usage: korvessa-cli version [--json]
       korvessa-cli --version

Examples:
  korvessa-cli --version
  korvessa-cli version --json
)"},
    {"config", "show or change the settings shared with the window",
     R"(Usage: korvessa-cli config list [--json]
       korvessa-cli config get FIELD
       korvessa-cli config set FIELD VALUE
       korvessa-cli config unset FIELD

Reads and changes the settings the window uses. timestampPassword is never
an argument: "config set timestampPassword" reads KORVESSA_TSA_PASSWORD or
asks on the terminal.

Examples:
  korvessa-cli config list
  korvessa-cli config set pkcs11LibraryPath /usr/lib/libakisp11.so
  korvessa-cli config set timestampServerUrl http://tsa.example/tsr
  korvessa-cli config unset outputDirectory
)"},
    {"host", "register the browser's native-messaging host",
     R"(Usage: korvessa-cli host install [--extension-id ID]... [--system]
       korvessa-cli host uninstall [--system]
       korvessa-cli host status [--json]

Registers korvessa-host with the installed browsers, removes it, or shows
where it is registered.

Examples:
  korvessa-cli host install --extension-id abcdefghijklmnopabcdefghijklmnop
  korvessa-cli host status --json
)"},
    {"help", "show help for a command",
     R"(Usage: korvessa-cli help [COMMAND]
       korvessa-cli COMMAND --help

Examples:
  korvessa-cli help sign
  korvessa-cli verify --help
)"},
}};

}  // namespace

// Builds the general page: a usage line, one aligned line per command, the common options, and a
// closing note about per-command help, the default driver and the exit statuses.
std::string usageText() {
    std::string text = "Usage: korvessa-cli COMMAND [OPTIONS] [--] [FILE]\n\nCommands:\n";
    for (const auto& c : kCommands) {
        // Two spaces of indent, then the name; for example "verify" gives "  verify", eight
        // characters.
        std::string line = "  " + std::string(c.name);
        // Pads the indent and name to twelve characters, so each summary starts in column
        // thirteen: "  verify" gains four spaces. resize also truncates, so a name longer than ten
        // characters would be cut.
        line.resize(12, ' ');
        text += line + std::string(c.summary) + "\n";
    }
    // The common options follow the list, set off by their leading newline.
    text += std::string(kCommonOptions);
    // The exit statuses listed here are the same numbers as ExitCode.
    text +=
        "\nRun 'korvessa-cli help COMMAND' for a command's options and examples.\n"
        "Without --mock or --module the driver comes from the saved settings.\n"
        "Exit status: 0 success or valid, 1 invalid, 2 indeterminate, 3 error.\n";
    return text;
}

// The name is compared exactly and is case-sensitive; "help" itself has a row, so it returns its
// own text. The full text is followed by the common options, as on the usage page.
std::optional<std::string> commandHelp(const std::string& command) {
    for (const auto& c : kCommands)
        if (c.name == command) return std::string(c.text) + std::string(kCommonOptions);
    // Any name not in the table, including an empty one, gives nullopt, which leaves it to the
    // caller to say what an unknown command prints.
    return std::nullopt;
}

}  // namespace korvessa::cli
