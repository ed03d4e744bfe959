#include "core/net/tsa_client.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/base/app_exception.h"
#include "core/der/der_writer.h"
#include "core/net/kamusm_client.h"
#include "core/pki/x509_parser.h"

namespace korvessa::net {
namespace {

constexpr const char* kFailedPrefix = "Timestamp request failed: ";
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kOidTstInfo = "1.2.840.113549.1.9.16.1.4";  // id-ct-TSTInfo (RFC 3161 2.4.2)
constexpr std::size_t kMaxSummaryLength = 240;

// The response is not the DER it should be. The word "parse" in the text is
// what makes requestTimestamp try once more without certReq.
class TsaParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Result<Bytes> fail(std::string message) { return CryptoException(std::move(message)); }

// White space as ECMAScript's \s and String.prototype.trim know it, so that
// an HTML error page with non-breaking spaces collapses the same way.
bool isSpace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string decodeCodePoints(const std::string& utf8) {
    // `utf8` is valid (it came from decodeUtf8Lenient), so no checks here.
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

Bytes minimalNonce(std::uint64_t nonce) {
    std::uint8_t octets[8];
    for (int i = 7; i >= 0; --i, nonce >>= 8) octets[i] = static_cast<std::uint8_t>(nonce & 0xFF);
    return der::minimalUnsignedInteger(ByteView(octets, sizeof octets));
}

}  // namespace

Result<Bytes> TsaClient::requestTimestamp(ByteView imprint, HashAlgorithm algorithm, std::string_view password,
                                          const std::string& url, std::string_view username) {
    return requestTimestamp(imprint, algorithm, password, url, username, SecureHttp::shared(), kRequestTimeout);
}

Result<Bytes> TsaClient::requestTimestamp(ByteView imprint, HashAlgorithm algorithm, std::string_view password,
                                          const std::string& url, std::string_view username,
                                          const SecureHttp& http, std::chrono::milliseconds timeout) {
    const TsaAuthentication auth{username.empty() ? TimestampAuth::none : TimestampAuth::basic, username, password};
    return requestTimestamp(imprint, algorithm, url, auth, http, timeout);
}

Result<Bytes> TsaClient::requestTimestamp(ByteView imprint, HashAlgorithm algorithm, const std::string& url,
                                          const TsaAuthentication& auth) {
    return requestTimestamp(imprint, algorithm, url, auth, SecureHttp::shared(), kRequestTimeout);
}

Result<Bytes> TsaClient::requestTimestamp(ByteView imprint, HashAlgorithm algorithm, const std::string& url,
                                          const TsaAuthentication& auth, const SecureHttp& http,
                                          std::chrono::milliseconds timeout) {
    if (auth.scheme == TimestampAuth::kamusm && !KamusmClient::customerNumber(auth.username))
        return fail(std::string(kFailedPrefix) +
                    "Kamu SM authentication needs the customer number (digits only) as the user name");
    // Some authorities refuse a request that asks for their certificate
    // (certReq) and answer 400, 500 or something unparsable; one more request
    // without it gets a token from them. Any other failure is final.
    auto first = _attempt(true, imprint, algorithm, url, auth, http, timeout);
    if (first.isSuccess() || !_isRetryable(first.exception().message())) return first;
    auto second = _attempt(false, imprint, algorithm, url, auth, http, timeout);
    if (second.isSuccess()) return second;
    return first;  // the first answer explains more than the fallback's
}

bool TsaClient::_isRetryable(std::string_view message) {
    return message.find("500") != std::string_view::npos || message.find("400") != std::string_view::npos ||
           message.find("parse") != std::string_view::npos;
}

Result<Bytes> TsaClient::_attempt(bool certReq, ByteView imprint, HashAlgorithm algorithm, const std::string& url,
                                  const TsaAuthentication& auth, const SecureHttp& http,
                                  std::chrono::milliseconds timeout) {
    HttpRequest request;
    try {
        const std::uint64_t nonce = _generateNonce();
        request.method = "POST";
        request.url = url;
        request.body = _buildRequest(imprint, algorithm, nonce, certReq);
        request.headers = _headers(auth, imprint);
        request.timeout = timeout;
        request.maxResponseBytes = 1u << 20;  // a token is a few kilobytes
        request.followRedirects = false;
        const HttpResponse response = http.send(request);
        for (auto& h : request.headers) secureZero(h.value.data(), h.value.size());
        return _evaluate(response.status, response.body, imprint, algorithm, nonce);
    } catch (const std::exception& e) {
        for (auto& h : request.headers) secureZero(h.value.data(), h.value.size());
        return fail(kFailedPrefix + std::string(e.what()));
    } catch (...) {
        for (auto& h : request.headers) secureZero(h.value.data(), h.value.size());
        return fail(std::string(kFailedPrefix) + "unknown error");
    }
}

//   TimeStampReq ::= SEQUENCE  {
//      version                  INTEGER  { v1(1) },
//      messageImprint           MessageImprint,
//      reqPolicy                TSAPolicyId              OPTIONAL,
//      nonce                    INTEGER                  OPTIONAL,
//      certReq                  BOOLEAN                  DEFAULT FALSE,
//      extensions               [0] IMPLICIT Extensions  OPTIONAL  }
//   MessageImprint ::= SEQUENCE  {
//      hashAlgorithm            AlgorithmIdentifier,
//      hashedMessage            OCTET STRING  }
// DER leaves out a BOOLEAN equal to its DEFAULT, so certReq FALSE is absent.
Bytes TsaClient::_buildRequest(ByteView imprint, HashAlgorithm algorithm, std::uint64_t nonce, bool certReq) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& req) {
            req.integer(std::uint64_t{1});
            req.sequence([&](der::Writer& mi) {
                // Unlike the CMS structures, this AlgorithmIdentifier carries the
                // NULL parameters: several authorities reject the request without it.
                mi.sequence([&](der::Writer& alg) {
                    alg.oid(oid(algorithm));
                    alg.null();
                });
                mi.octetString(imprint);
            });
            req.integer(nonce);
            if (certReq) req.boolean(true);
        });
    });
}

std::uint64_t TsaClient::_generateNonce() {
    std::uint8_t octets[8];
    if (RAND_bytes(octets, sizeof octets) != 1) throw std::runtime_error("secure random generator failed");
    // Cleared top bit: the INTEGER is positive without a leading 0x00 octet,
    // so it never exceeds eight octets.
    octets[0] &= 0x7F;
    return _bytesToBigInt(ByteView(octets, sizeof octets));
}

std::uint64_t TsaClient::_bytesToBigInt(ByteView octets) {
    if (octets.size() > 8) throw std::overflow_error("integer wider than 64 bits");
    std::uint64_t value = 0;
    for (const auto b : octets) value = (value << 8) | b;
    return value;
}

HttpHeaders TsaClient::_headers(std::string_view username, std::string_view password) {
    HttpHeaders headers{{"Content-Type", "application/timestamp-query"}, {"Accept", "application/timestamp-reply"}};
    if (!username.empty()) {
        // RFC 7617: Basic credentials are the Base64 of user-id ":" password.
        std::string credentials;
        credentials.reserve(username.size() + 1 + password.size());
        credentials.append(username).append(":").append(password);
        headers.push_back({"Authorization", "Basic " + base64Encode(asBytes(credentials))});
        secureZero(credentials.data(), credentials.size());
    }
    return headers;
}

HttpHeaders TsaClient::_headers(const TsaAuthentication& auth, ByteView imprint) {
    switch (auth.scheme) {
        case TimestampAuth::none: return _headers(std::string_view(), std::string_view());
        case TimestampAuth::basic: return _headers(auth.username, auth.password);
        case TimestampAuth::kamusm: {
            HttpHeaders headers = _headers(std::string_view(), std::string_view());
            // A fresh salt per attempt: the header of the certReq retry differs.
            headers.push_back({"identity", KamusmClient::identityHeader(auth.username, auth.password, imprint)});
            return headers;
        }
    }
    return _headers(std::string_view(), std::string_view());
}

std::string TsaClient::_httpStatusHint(long status) {
    switch (status) {
        case 401:
        case 403: return " (authentication required — check TSA username/password in Settings)";
        case 500:
            return " (TSA rejected the request — common causes: invalid credentials, account not provisioned for "
                   "this hash algorithm, or request not authorized for this URL)";
        default: return {};
    }
}

//   TimeStampResp ::= SEQUENCE  {
//      status                  PKIStatusInfo,
//      timeStampToken          TimeStampToken     OPTIONAL  }
//   PKIStatusInfo ::= SEQUENCE {
//      status        PKIStatus,            -- INTEGER
//      statusString  PKIFreeText     OPTIONAL,
//      failInfo      PKIFailureInfo  OPTIONAL  }
Result<Bytes> TsaClient::_evaluate(long status, ByteView body, ByteView imprint, HashAlgorithm algorithm,
                                   std::uint64_t nonce) {
    if (status != 200) {
        std::string message = "TSA server returned HTTP " + std::to_string(status) + _httpStatusHint(status);
        const std::string said = _summarizeBody(body);
        if (!said.empty()) message += ". Server said: " + said;
        return fail(std::move(message));
    }
    bool isTimeStampResp = false;
    try {
        der::Reader input(body);
        der::Reader resp;
        if (!input.readSequence(resp)) throw TsaParseError("Cannot parse TimeStampResp: not a DER SEQUENCE");
        der::Element statusInfo;
        if (!resp.readTagged(der::tag::kSequence, statusInfo))
            throw TsaParseError("Cannot parse TimeStampResp: no PKIStatusInfo");
        der::Reader info(statusInfo.content);
        ByteView statusOctets;
        if (!info.readInteger(statusOctets) || statusOctets.size() > 8)
            throw TsaParseError("Cannot parse TimeStampResp: PKIStatus is not a small INTEGER");
        isTimeStampResp = true;
        // Two's complement, so a hostile negative status prints as such.
        std::int64_t value = (statusOctets[0] & 0x80) ? -1 : 0;
        for (const auto b : statusOctets) value = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << 8 | b);
        if (value != 0 && value != 1) {  // granted, grantedWithMods
            std::string message = "TSA rejected request. Status: " + std::to_string(value);
            if (const auto text = _extractStatusString(statusInfo.encoding)) message += " — " + *text;
            return fail(std::move(message));
        }
        der::Element token;
        if (resp.empty()) return fail("TSA response missing timestamp token");
        if (!resp.readElement(token)) throw TsaParseError("Cannot parse TimeStampResp: malformed timeStampToken");
        const std::string mismatch = _checkToken(token.encoding, imprint, algorithm, nonce);
        if (!mismatch.empty()) return fail("TSA response does not match the request: " + mismatch);
        return Result<Bytes>::ok(Bytes(token.encoding.begin(), token.encoding.end()));
    } catch (const TsaParseError& e) {
        // Only a body that is no TimeStampResp at all: a broken token would
        // otherwise be told by the names in its certificates.
        const std::string reason = isTimeStampResp ? std::string() : KamusmClient::reasonOf(body);
        if (!reason.empty()) return fail("TSA refused the request: " + reason);
        return fail(kFailedPrefix + std::string(e.what()));
    } catch (const std::exception& e) {
        return fail(kFailedPrefix + std::string(e.what()));
    }
}

std::optional<std::string> TsaClient::_extractStatusString(ByteView pkiStatusInfo) {
    //   PKIFreeText ::= SEQUENCE SIZE (1..MAX) OF UTF8String
    der::Reader outer(pkiStatusInfo);
    der::Reader info;
    if (!outer.readSequence(info) || !info.skip()) return std::nullopt;  // the status INTEGER
    while (!info.empty()) {
        der::Element child;
        if (!info.readElement(child)) return std::nullopt;
        if (child.tag != der::tag::kSequence) continue;
        der::Reader texts(child.content, info.depth() + 1);
        while (!texts.empty()) {
            der::Element text;
            if (!texts.readElement(text)) return std::nullopt;
            if (text.tag == der::tag::kUtf8String) return decodeUtf8Lenient(text.content);
        }
    }
    return std::nullopt;
}

std::string TsaClient::_summarizeBody(ByteView body) {
    if (body.empty()) return {};
    const std::u32string text = decodeCodePoints(decodeUtf8Lenient(body));
    std::u32string collapsed;
    bool pendingSpace = false;
    for (const char32_t c : text) {
        if (isSpace(c)) {
            pendingSpace = !collapsed.empty();  // leading white space is dropped
            continue;
        }
        if (pendingSpace) collapsed.push_back(U' ');
        pendingSpace = false;
        collapsed.push_back(c);
    }
    // Cut by code point, never inside a character.
    const bool cut = collapsed.size() > kMaxSummaryLength;
    if (cut) collapsed.resize(kMaxSummaryLength);
    std::string out;
    for (const char32_t c : collapsed) appendUtf8(out, c);
    if (cut) out += "…";
    return out;
}

//   ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT ANY }
//   SignedData ::= SEQUENCE { version, digestAlgorithms SET,
//                             encapContentInfo SEQUENCE { eContentType OID,
//                                                         eContent [0] EXPLICIT OCTET STRING }, ... }
// The contents of the TSTInfo SEQUENCE inside a TimeStampToken.
der::Reader TsaClient::_tstInfo(ByteView token) {
    auto bad = [](const char* what) { return TsaParseError(std::string("Cannot parse TimeStampToken: ") + what); };
    der::Reader top(token);
    der::Reader contentInfo, explicitContent, signedData, encap, eContentWrapper, tstInfo;
    std::string contentType, eContentType;
    ByteView tstOctets;
    if (!top.readSequence(contentInfo) || !contentInfo.readOid(contentType)) throw bad("not a ContentInfo");
    if (contentType != kOidSignedData) throw bad("not SignedData");
    if (!contentInfo.readTagged(der::tag::contextConstructed(0), explicitContent) ||
        !explicitContent.readSequence(signedData))
        throw bad("no SignedData content");
    if (!signedData.skip() || !signedData.skip() || !signedData.readSequence(encap))  // version, digestAlgorithms
        throw bad("no encapContentInfo");
    if (!encap.readOid(eContentType) || eContentType != kOidTstInfo) throw bad("content is not TSTInfo");
    if (!encap.readTagged(der::tag::contextConstructed(0), eContentWrapper) ||
        !eContentWrapper.readOctetString(tstOctets))
        throw bad("no TSTInfo");
    der::Reader tstOuter(tstOctets);
    if (!tstOuter.readSequence(tstInfo)) throw bad("malformed TSTInfo");
    return tstInfo;
}

//   TSTInfo ::= SEQUENCE { version INTEGER, policy OID, messageImprint MessageImprint,
//                          serialNumber INTEGER, genTime GeneralizedTime,
//                          accuracy Accuracy OPTIONAL, ordering BOOLEAN DEFAULT FALSE,
//                          nonce INTEGER OPTIONAL, ... }
std::optional<DateTime> TsaClient::genTimeOf(ByteView token) {
    try {
        der::Reader tstInfo = _tstInfo(token);
        der::Element genTime;
        // version, policy, messageImprint, serialNumber
        if (!tstInfo.skip() || !tstInfo.skip() || !tstInfo.skip() || !tstInfo.skip() ||
            !tstInfo.readElement(genTime) || genTime.tag != der::tag::kGeneralizedTime)
            return std::nullopt;
        return crypto::readTime(genTime);
    } catch (const TsaParseError&) {
        return std::nullopt;
    }
}

std::string TsaClient::_checkToken(ByteView token, ByteView imprint, HashAlgorithm algorithm, std::uint64_t nonce) {
    auto bad = [](const char* what) { return TsaParseError(std::string("Cannot parse TimeStampToken: ") + what); };
    der::Reader tstInfo = _tstInfo(token);
    der::Reader messageImprint, hashAlg;
    std::string hashOid;
    ByteView hashed;
    if (!tstInfo.skip() || !tstInfo.skip() ||  // version, policy
        !tstInfo.readSequence(messageImprint) || !messageImprint.readSequence(hashAlg) ||
        !hashAlg.readOid(hashOid) || !messageImprint.readOctetString(hashed))
        throw bad("malformed TSTInfo");
    if (hashOid != oid(algorithm)) return "hash algorithm differs";
    if (!std::equal(hashed.begin(), hashed.end(), imprint.begin(), imprint.end())) return "message imprint differs";
    if (!tstInfo.skip() || !tstInfo.skip()) throw bad("malformed TSTInfo");  // serialNumber, genTime
    if (!tstInfo.skipOptional(der::tag::kSequence) || !tstInfo.skipOptional(der::tag::kBoolean))
        throw bad("malformed TSTInfo");
    if (tstInfo.peekTag() != der::tag::kInteger) return "nonce missing";
    ByteView nonceOctets;
    if (!tstInfo.readInteger(nonceOctets)) throw bad("malformed nonce");
    const Bytes expected = minimalNonce(nonce);
    if (!std::equal(nonceOctets.begin(), nonceOctets.end(), expected.begin(), expected.end())) return "nonce differs";
    return {};
}

}  // namespace korvessa::net
