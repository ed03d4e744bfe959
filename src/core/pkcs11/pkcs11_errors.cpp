/*
 * Turns token-layer error messages into a sentence for the user plus a camel-case code. A fixed
 * table maps each listed return value to its CKR_ name and a sentence, and entryFor searches it.
 * describeTokenError first matches two exact PIN messages, then parses "… C_Name failed: 0x<hex>"
 * messages. It replaces the function and value with the table sentence, a vendor-defined note or
 * an unknown-value note, keeping the text before and after. Any other message comes back unchanged
 * with an empty code.
 */
#include "core/pkcs11/pkcs11_errors.h"

#include <array>
#include <cctype>
#include <charconv>

namespace korvessa::pkcs11 {
namespace {

struct Entry {
    CkRv rv;
    std::string_view name;
    std::string_view sentence;
};

// PKCS #11 v2.40 section 3.6 (return values), those a signing application
// can meet.
constexpr std::array<Entry, 48> kEntries{{
    {0x1, "CKR_CANCEL", "The operation was cancelled"},
    {0x2, "CKR_HOST_MEMORY", "The token driver ran out of memory"},
    {0x3, "CKR_SLOT_ID_INVALID", "The card reader is not available"},
    {0x5, "CKR_GENERAL_ERROR", "The token driver reported a general error"},
    {0x6, "CKR_FUNCTION_FAILED", "The token could not carry out the operation"},
    {0x7, "CKR_ARGUMENTS_BAD", "The token driver refused the request"},
    {0x8, "CKR_NO_EVENT", "The token driver has no event to report"},
    {0x20, "CKR_DATA_INVALID", "The token refused the data to sign"},
    {0x21, "CKR_DATA_LEN_RANGE", "The token refused the length of the data to sign"},
    {0x30, "CKR_DEVICE_ERROR", "The card reported a device error"},
    {0x31, "CKR_DEVICE_MEMORY", "The card is out of memory"},
    {0x32, "CKR_DEVICE_REMOVED", "The card was removed"},
    {0x50, "CKR_FUNCTION_CANCELED", "The operation was cancelled on the card"},
    {0x54, "CKR_FUNCTION_NOT_SUPPORTED", "The token driver does not support this operation"},
    {0x60, "CKR_KEY_HANDLE_INVALID", "The signing key is no longer available"},
    {0x63, "CKR_KEY_TYPE_INCONSISTENT", "The key does not suit the signature mechanism"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED", "The key is not allowed to sign"},
    {0x70, "CKR_MECHANISM_INVALID", "The token does not offer this signature mechanism"},
    {0x71, "CKR_MECHANISM_PARAM_INVALID", "The token refused the parameters of the signature mechanism"},
    {0x82, "CKR_OBJECT_HANDLE_INVALID", "An object on the token is no longer available"},
    {0x90, "CKR_OPERATION_ACTIVE", "The token is busy with another operation"},
    {0x91, "CKR_OPERATION_NOT_INITIALIZED", "The token lost track of the operation"},
    {0xA0, "CKR_PIN_INCORRECT", "Incorrect PIN"},
    {0xA1, "CKR_PIN_INVALID", "The PIN holds characters the token does not accept"},
    {0xA2, "CKR_PIN_LEN_RANGE", "The PIN is too short or too long for this token"},
    {0xA3, "CKR_PIN_EXPIRED", "The PIN has expired; change it with the card's own tool"},
    {0xA4, "CKR_PIN_LOCKED", "PIN is locked"},
    {0xB0, "CKR_SESSION_CLOSED", "The session with the card was closed"},
    {0xB1, "CKR_SESSION_COUNT", "The card has too many open sessions"},
    {0xB3, "CKR_SESSION_HANDLE_INVALID", "The session with the card is no longer valid"},
    {0xB4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED", "The token driver refused the kind of session"},
    {0xB5, "CKR_SESSION_READ_ONLY", "The session with the card is read-only"},
    {0xB6, "CKR_SESSION_EXISTS", "A session with the card is still open"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS", "A read-only session with the card is still open"},
    {0xC0, "CKR_SIGNATURE_INVALID", "The signature is not valid"},
    {0xD0, "CKR_TEMPLATE_INCOMPLETE", "The token driver refused an incomplete search"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT", "The token driver refused an inconsistent search"},
    {0xE0, "CKR_TOKEN_NOT_PRESENT", "No card is in the reader"},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED", "The card in the reader is not recognised"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED", "The card is write-protected"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN", "The card is already signed in"},
    {0x101, "CKR_USER_NOT_LOGGED_IN", "The card is not signed in"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED", "The card's PIN has not been set up"},
    {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN", "Another user is signed in to the card"},
    {0x150, "CKR_BUFFER_TOO_SMALL", "The token driver answered with too little room"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED", "The token driver is not initialised"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED", "The token driver was already initialised by someone else"},
    {0x200, "CKR_FUNCTION_REJECTED", "The card refused the operation"},
}};

// From this value up, an unlisted return value counts as vendor-defined; the table is searched
// first, so a listed value keeps its own name.
constexpr CkRv kVendorDefined = 0x80000000;

// A linear search returning the first match; an unlisted value, including 0 (CKR_OK), gives
// nullptr.
const Entry* entryFor(CkRv rv) {
    for (const auto& e : kEntries)
        if (e.rv == rv) return &e;
    return nullptr;
}

// "CKR_DEVICE_REMOVED" → "deviceRemoved".
std::string codeOf(std::string_view name) {
    // An underscore is dropped and upper-cases the next character, and every other character is
    // lowered. "CKR_PIN_LOCKED" becomes "PIN_LOCKED", then "pinLocked". Repeated underscores
    // collapse into one capital.
    if (name.substr(0, 4) == "CKR_") name.remove_prefix(4);
    std::string code;
    bool upper = false;
    for (const char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        code.push_back(static_cast<char>(upper ? std::toupper(u) : std::tolower(u)));
        upper = false;
    }
    return code;
}

// The token provider's own wording of the two PIN answers.
struct KnownMessage {
    std::string_view message;
    CkRv rv;
    std::string_view rest;  // what follows the name in parentheses
};
// Matched by exact equality only. "PIN is locked. Contact your certificate provider." becomes "PIN
// is locked (CKR_PIN_LOCKED). Contact your certificate provider." with the code "pinLocked".
constexpr std::array<KnownMessage, 2> kKnownMessages{{
    {"Incorrect PIN", 0xA0, ""},
    {"PIN is locked. Contact your certificate provider.", 0xA4, ". Contact your certificate provider."},
}};

}  // namespace

// Listed names take precedence; an unlisted value below 0x80000000 has no name.
std::optional<std::string_view> ckrName(CkRv rv) {
    if (const Entry* e = entryFor(rv)) return e->name;
    if (rv >= kVendorDefined) return std::string_view("CKR_VENDOR_DEFINED");
    return std::nullopt;
}

TokenErrorText describeTokenError(std::string_view message) {
    for (const auto& known : kKnownMessages) {
        if (message != known.message) continue;
        // Both return values in kKnownMessages (0xA0 and 0xA4) are in kEntries, so e is not null
        // here.
        const Entry* e = entryFor(known.rv);
        return {std::string(e->sentence) + " (" + std::string(e->name) + ")" + std::string(known.rest),
                codeOf(e->name)};
    }
    // "<prefix>C_Name[ (detail)] failed: 0x<hex>"
    static constexpr std::string_view kFailed = " failed: 0x";
    const std::size_t at = message.find(kFailed);
    if (at == std::string_view::npos) return {std::string(message), ""};
    // rfind from at finds the last "C_" that starts at or before " failed", and everything before
    // it becomes the prefix.
    const std::size_t function = message.rfind("C_", at);
    if (function == std::string_view::npos) return {std::string(message), ""};
    const char* digits = message.data() + at + kFailed.size();
    const char* end = message.data() + message.size();
    CkRv rv = 0;
    // from_chars reads as many hex digits as it can, in either case. No digits, or a value too
    // large for 64 bits, leaves the message unchanged.
    const auto [ptr, ec] = std::from_chars(digits, end, rv, 16);
    if (ec != std::errc() || ptr == digits) return {std::string(message), ""};

    const std::string prefix(message.substr(0, function));
    // The text after the digits is kept as the tail, so trailing context survives the rewrite.
    const std::string tail(ptr, end);
    std::string_view name = message.substr(function, at - function);
    // The name is cut at its first space to drop the " (detail)" part; for listed values the
    // function name and detail are not used at all.
    if (const auto space = name.find(' '); space != std::string_view::npos) name = name.substr(0, space);
    // For "Signing: C_Sign (key) failed: 0xa0 on slot 1", this returns "Signing: Incorrect PIN
    // (CKR_PIN_INCORRECT) on slot 1" with the code "pinIncorrect".
    if (const Entry* e = entryFor(rv))
        return {prefix + std::string(e->sentence) + " (" + std::string(e->name) + ")" + tail, codeOf(e->name)};
    // 0x80000012 in C_Sign, for example, reads "…its own error in C_Sign
    // (CKR_VENDOR_DEFINED+0x12)" with the code "vendorDefined".
    if (rv >= kVendorDefined)
        return {prefix + "The token driver reported its own error in " + std::string(name) +
                    " (CKR_VENDOR_DEFINED+" + rvHex(rv - kVendorDefined) + ")" + tail,
                "vendorDefined"};
    // Any value below the vendor range that is not in the table, such as 0x4, is named with its
    // hex value and gets the code "tokenError".
    return {prefix + "The token driver answered " + std::string(name) + " with an unknown return value (" + rvHex(rv) +
                ")" + tail,
            "tokenError"};
}

}  // namespace korvessa::pkcs11
