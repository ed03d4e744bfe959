/*
 * Builds the `identity` header that the Kamu SM timestamp service expects and queries the
 * account's remaining credits. `identity` derives an AES-256 key with PBKDF2-HMAC-SHA256 from the
 * password and a random 16-octet salt, encrypts a hash under AES-256-CBC with that salt as the IV,
 * and packs customer number, salt, iteration count, salt again and ciphertext into a DER SEQUENCE.
 * The header is the hex of that DER with leading zeros removed. `requestCredits` sends such a
 * header over a SHA-1 of customer number plus time in milliseconds. `_creditsOf` then reads the
 * count from the DER texts of the answer, or from its plain text.
 */
#include "core/net/kamusm_client.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "core/base/app_exception.h"
#include "core/base/c_handle.h"
#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "core/net/server_reply.h"

namespace korvessa::net {
namespace {

using EvpCipherCtx = CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

constexpr std::size_t kMaxMessages = 8;
// The largest 18-digit number, 999999999999999999, is below 2^63 (about 9.22e18), so the digit
// loop in `customerNumber` cannot overflow.
constexpr std::size_t kMaxCustomerDigits = 18;  // always below 2^63
// A credit answer longer than 64 KiB fails as an HttpError and is reported as a failed query.
constexpr std::size_t kMaxCreditAnswerBytes = 64u << 10;

// The key is wiped on every path, like the password it comes from.
struct Key {
    std::array<unsigned char, 32> bytes{};
    ~Key() { secureZero(bytes.data(), bytes.size()); }
};

Bytes encrypt(std::string_view password, ByteView salt, ByteView plain) {
    Key key;
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(KamusmClient::kIterations), EVP_sha256(),
                          static_cast<int>(key.bytes.size()), key.bytes.data()) != 1)
        throw std::runtime_error("key derivation failed");
    const EvpCipherCtx ctx(EVP_CIPHER_CTX_new());
    // PKCS#7 padding is EVP's default.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.bytes.data(), salt.data()) != 1)
        throw std::runtime_error("cipher initialisation failed");
    // CBC with PKCS#7 padding adds between 1 and 16 bytes. Example: a 20-byte SHA-1 hash encrypts
    // to 32 bytes, and the resize below trims the buffer to that length.
    Bytes out(plain.size() + 16);
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last) != 1)
        throw std::runtime_error("encryption failed");
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

bool isTextTag(int tag) {
    switch (tag) {
        case der::tag::kUtf8String:
        case der::tag::kPrintableString:
        case der::tag::kT61String:
        case der::tag::kIa5String:
        case der::tag::kVisibleString:
            return true;
        default: return false;
    }
}

void collectTexts(der::Reader& reader, std::vector<std::string>& out) {
    // The limit of eight is also checked after each nested call returns, so deep or wide answers
    // stop collecting once eight texts are found.
    while (!reader.empty() && out.size() < kMaxMessages) {
        der::Element element;
        if (!reader.readElement(element)) return;  // what was found so far stands
        if (isTextTag(element.tag)) {
            std::string text = trim(decodeUtf8Lenient(element.content));
            if (!text.empty()) out.push_back(std::move(text));
        } else if (element.tag & 0x20) {  // constructed: SEQUENCE, SET, [n]
            der::Reader inner = reader.child(element);
            collectTexts(inner, out);
        }
    }
}

bool isNumber(std::string_view text) {
    // Empty text, more than 18 characters or any non-digit is refused. Leading zeros are allowed,
    // so "0042" is accepted.
    if (text.empty() || text.size() > kMaxCustomerDigits) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Every failure of the credit query is a CryptoException carrying a message.
Result<std::uint64_t> creditsFailure(std::string message) { return CryptoException(std::move(message)); }

}  // namespace

std::optional<std::uint64_t> KamusmClient::customerNumber(std::string_view text) {
    if (!isNumber(text)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

Bytes KamusmClient::identity(std::uint64_t customer, std::string_view password, ByteView hash, ByteView salt) {
    // The salt is used as both the PBKDF2 salt and the AES IV, which fixes its length at one AES
    // block.
    if (salt.size() != kSaltLength) throw std::invalid_argument("the salt must be 16 octets");
    const Bytes encrypted = encrypt(password, salt, hash);
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& seq) {
            seq.integer(customer);
            seq.octetString(salt);
            seq.integer(std::uint64_t{kIterations});
            seq.octetString(salt);  // the service's client uses the salt as the IV
            seq.octetString(encrypted);
        });
    });
}

std::string KamusmClient::identityHeader(std::string_view customer, std::string_view password, ByteView hash) {
    const auto number = customerNumber(customer);
    if (!number) throw std::invalid_argument("the Kamu SM customer number must be digits only");
    // A fresh random salt per call means the same password and hash produce a different header
    // every time.
    std::array<std::uint8_t, kSaltLength> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("secure random generator failed");
    return hexWithoutLeadingZeros(identity(*number, password, hash, ByteView(salt.data(), salt.size())));
}

std::string KamusmClient::hexWithoutLeadingZeros(ByteView bytes) {
    const std::string hex = toHex(bytes);
    const std::size_t first = hex.find_first_not_of('0');
    // Example: bytes 00 01 23 give "000123", which becomes "123". An empty input or all-zero bytes
    // give "0".
    return first == std::string::npos ? "0" : hex.substr(first);
}

std::vector<std::string> KamusmClient::messagesOf(ByteView body) {
    std::vector<std::string> out;
    der::Reader reader(body);
    collectTexts(reader, out);
    return out;
}

std::string KamusmClient::reasonOf(ByteView body) {
    std::string joined;
    // Texts are joined with "; " and then passed through `ServerReply::quotedBody` to make one
    // reason text.
    for (const auto& m : messagesOf(body)) joined += (joined.empty() ? "" : "; ") + m;
    return ServerReply::quotedBody(asBytes(joined));
}

Result<std::uint64_t> KamusmClient::requestCredits(const std::string& url, std::string_view customer,
                                                   std::string_view password) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Uses the shared client, a 30-second limit and the current time in milliseconds since the
    // Unix epoch.
    return requestCredits(url, customer, password, SecureHttp::shared(), std::chrono::seconds(30), now.count());
}

Result<std::uint64_t> KamusmClient::requestCredits(const std::string& url, std::string_view customer,
                                                   std::string_view password, const SecureHttp& http,
                                                   std::chrono::milliseconds timeout, std::int64_t nowMs) {
    // The number is checked here so that a bad one gives this message, not the wrapped
    // invalid_argument from `identityHeader`.
    if (!customerNumber(customer)) return creditsFailure("The Kamu SM customer number must be digits only.");
    HttpRequest request;
    try {
        const std::string time = std::to_string(nowMs);
        // Customer number and time are joined as text. Example: "42" and "1000" give "421000",
        // whose SHA-1 is encrypted into the header.
        const std::string challenge = std::string(customer) + time;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/timestamp-query"},
                           {"credit_req", std::string(customer)},
                           {"credit_req_time", time},
                           {"identity", identityHeader(customer, password, crypto::sha1(asBytes(challenge)))}};
        request.timeout = timeout;
        request.maxResponseBytes = kMaxCreditAnswerBytes;
        // Redirects are not followed, so the headers, including `identity`, go only to the given
        // URL.
        request.followRedirects = false;
        const HttpResponse response = http.send(request);
        return _creditsOf(response.status, response.body);
    } catch (const std::exception& e) {
        // HTTP, key-derivation, cipher and random-generator exceptions all become a failed Result
        // here; nothing escapes.
        return creditsFailure(std::string("Credit query failed: ") + e.what());
    }
}

Result<std::uint64_t> KamusmClient::_creditsOf(long status, ByteView body) {
    if (status != 200) return creditsFailure("Credit query failed: " + ServerReply::statusMessage(status, body));
    std::vector<std::string> texts = messagesOf(body);
    // Not DER: the answer may be the text itself.
    if (texts.empty()) texts.push_back(trim(decodeUtf8Lenient(body)));
    for (const auto& t : texts)
        if (const auto n = customerNumber(t)) return Result<std::uint64_t>::ok(*n);
    // A refusal names the customer number too ("User 42 is not known"), so
    // digits inside a sentence are never taken for the count.
    std::string joined;
    for (const auto& t : texts) joined += (joined.empty() ? "" : "; ") + t;
    if (joined.empty()) return creditsFailure("Credit query failed: the answer is empty");
    return creditsFailure("Credit query failed: " + ServerReply::quotedBody(asBytes(joined)));
}

}  // namespace korvessa::net
