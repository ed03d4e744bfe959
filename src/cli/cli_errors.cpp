/*
 * Turns a provider's AppException into a CommandError with a script-facing code and a message
 * worded for this tool. The token layer's description comes first and may already give a code;
 * when it does not, the exception's kind picks one. The message then passes through a fixed table
 * that swaps the window's Settings directions for command-line options, and finally a repeated
 * leading "<word>: " prefix is collapsed.
 */
#include "cli/cli_errors.h"

#include <array>
#include <string_view>

#include "core/pkcs11/pkcs11_errors.h"

namespace korvessa::cli {
namespace {

// Directions written for the window, and what this tool says instead.
struct Rewording {
    // Exact text searched for in the message.
    std::string_view window;
    // What replaces it; an empty text deletes the phrase.
    std::string_view cli;
};
// Applied in this order by reworded, so a later row also sees what an earlier row put in.
constexpr std::array<Rewording, 5> kRewordings{{
    {"PKCS#11 library path not configured. Go to Settings and set the path to your smart card driver DLL.",
     "No PKCS#11 driver is set: use --module PATH, or korvessa-cli config set pkcs11LibraryPath PATH"},
    {"Configure one in Settings → Timestamp Server.",
     "Use --tsa URL, or korvessa-cli config set timestampServerUrl URL."},
    {"check TSA username/password in Settings",
     "check --tsa-user and KORVESSA_TSA_PASSWORD, or the timestampUsername and timestampPassword settings"},
    {"Ensure PIN login succeeded.", "The PIN was accepted, but the token shows no key."},
    {" Open Korvessa Settings.", ""},
}};

// Replaces only the first occurrence of each window phrase; a message without any of them comes
// back unchanged. The last row swaps " Open Korvessa Settings." for nothing, so that sentence and
// its leading space disappear.
std::string reworded(std::string message) {
    for (const auto& r : kRewordings) {
        const auto at = message.find(r.window);
        if (at != std::string::npos) message.replace(at, r.window.size(), r.cli);
    }
    return message;
}

// Both crypto and token map to "token"; app breaks out of the switch and gets the generic "error".
std::string codeOfKind(const AppException& e) {
    switch (e.kind()) {
        case AppException::Kind::configuration: return "configuration";
        case AppException::Kind::crypto: return "token";
        case AppException::Kind::pin: return "pin";
        case AppException::Kind::token: return "token";
        case AppException::Kind::certificate: return "certificate";
        case AppException::Kind::signing: return "signing";
        case AppException::Kind::verification: return "verification";
        case AppException::Kind::app: break;
    }
    return "error";
}

}  // namespace

// Loops so that a prefix said three or more times also collapses: "A: A: A: x" becomes "A: A: x",
// then "A: x". Only the text up to the first ": " is tested, so "A: B: B: x" is returned as it is.
std::string withoutDoubledPrefix(std::string message) {
    // "Signing failed: Signing failed: x" → "Signing failed: x".
    for (;;) {
        const auto colon = message.find(": ");
        if (colon == std::string::npos) return message;
        const std::string prefix = message.substr(0, colon + 2);
        if (message.compare(prefix.size(), prefix.size(), prefix) != 0) return message;
        message.erase(0, prefix.size());
    }
}

// A non-empty code from describeTokenError always wins; the kind-based code and the "pinIncorrect"
// case apply only when it is empty. The message is the described text, reworded before the doubled
// prefix is removed.
CommandError commandErrorFrom(const AppException& e) {
    const pkcs11::TokenErrorText text = pkcs11::describeTokenError(e.message());
    std::string code = text.code;
    if (code.empty()) {
        code = codeOfKind(e);
        // The simulated token's answer to a wrong PIN.
        if (e.kind() == AppException::Kind::pin && e.message() == "Invalid PIN") code = "pinIncorrect";
    }
    return CommandError(code, withoutDoubledPrefix(reworded(text.message)));
}

}  // namespace korvessa::cli
