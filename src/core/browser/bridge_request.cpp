#include "core/browser/bridge_request.h"

#include <cmath>

#include "core/base/bytes.h"

namespace korvessa {
namespace {

using Json = nlohmann::json;


// Counted on the raw text before parsing, so that a deep body never reaches
// the parser (or a recursive destructor).
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

constexpr double kMaxExactInteger = 9007199254740991.0;  // 2^53 - 1

std::int64_t integerParameter(const Json& params, const char* key, std::int64_t fallback) {
    const auto it = params.find(key);
    if (it == params.end()) return fallback;
    // A value of another JSON type fails here with a type_error.
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > kMaxExactInteger)
        throw BadRequest(std::string(key) + " is out of range");
    return static_cast<std::int64_t>(std::trunc(value));
}

std::string textParameter(const Json& params, const char* key, std::string fallback) {
    const auto it = params.find(key);
    if (it == params.end()) return fallback;
    return it->get<std::string>();
}

}  // namespace

Json BridgeRequest::parseObject(std::string_view body, const std::function<std::size_t(std::size_t)>& bodyOffset) {
    if (!isValidUtf8(body)) throw BadRequest("body is not UTF-8");
    if (!nestingWithin(body, kMaxJsonDepth)) throw BadRequest("nesting deeper than 64 levels");
    Json parsed;
    try {
        parsed = Json::parse(body);
    } catch (const Json::parse_error& e) {
        // nlohmann's own text quotes the bytes it read: only the offset.
        throw BadRequest("syntax error at byte " + std::to_string(bodyOffset ? bodyOffset(e.byte) : e.byte));
    } catch (const Json::exception&) {
        // A number beyond a double (1e400); the text would quote it.
        throw BadRequest("a number is out of range");
    }
    if (!parsed.is_object()) throw BadRequest("the body is not a JSON object");
    return parsed;
}

SignParameters BridgeRequest::readSignParameters(Json body) {
    const auto data = body.find("data");
    Json params = data != body.end() && data->is_object() ? std::move(*data) : std::move(body);
    SignParameters p;
    // Moved out, not copied: the document is nearly all of the body, and
    // eight queued signings must not each hold it three times.
    if (auto file = params.find("fileBase64"); file != params.end())
        p.fileBase64 = std::move(file->get_ref<std::string&>());
    p.fileName = textParameter(params, "fileName", "document");
    p.pin = textParameter(params, "pin", "");
    p.terminalIndex = integerParameter(params, "terminalIndex", 0);
    const std::int64_t type = integerParameter(params, "type", 1);
    p.type = type == 0 ? 0 : type == 2 ? 2 : 1;
    p.profile = textParameter(params, "profile", "");
    p.id = integerParameter(params, "id", 0);
    p.digitKey = textParameter(params, "digitKey", "");
    return p;
}

SignatureType BridgeRequest::signatureTypeFromInt(int type) {
    switch (type) {
        case 0: return SignatureType::cades;
        case 2: return SignatureType::xades;
        default: return SignatureType::pades;
    }
}

SignatureLevel BridgeRequest::signatureLevelFromString(std::string_view profile) {
    std::string p(profile);
    for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (p.find("LTATSA") != std::string::npos) return SignatureLevel::baseline_lta_tsa;
    if (p.find("LTA") != std::string::npos) return SignatureLevel::baseline_lta;
    if (p.find("XL") != std::string::npos) return SignatureLevel::extended_xl;
    if (p.find("LT") != std::string::npos) return SignatureLevel::baseline_lt;
    if (endsWith(p, "-T") || endsWith(p, "_T") || p == "T") return SignatureLevel::baseline_t;
    if (endsWith(p, "-X") || p == "X") return SignatureLevel::extended_x;
    if (endsWith(p, "-C") || p == "C") return SignatureLevel::extended_c;
    return SignatureLevel::baseline_b;
}

std::string BridgeRequest::extensionForType(SignatureType type, std::string_view fileName) {
    std::string_view last = fileName;
    if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) last = last.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        const std::string ext = toLowerAscii(last.substr(dot + 1));
        bool plain = !ext.empty() && ext.size() <= 10;
        for (const char c : ext)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) plain = false;
        // Anything else (a path separator, "..", a control character) never
        // reaches the file name of the staged document.
        if (plain) return "." + ext;
    }
    switch (type) {
        case SignatureType::pades: return ".pdf";
        case SignatureType::xades: return ".xml";
        case SignatureType::cades: return ".dat";
    }
    return ".dat";
}

}  // namespace korvessa
