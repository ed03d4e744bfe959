/*
 * Unit tests for TsaClient's private helpers, reached through the static forwarders of
 * TsaClientTestAccess under the alias A. They cover the DER TimeStampReq bytes field by field, the
 * nonce's range, the HTTP headers for each authentication setting, how an HTTP status and body
 * turn into a token or an exact failure message, the free-text lookup in a PKIStatusInfo, the body
 * summary, and the retry rule. Response fixtures are built with der::Writer: token() nests a
 * TSTInfo inside ContentInfo and SignedData, and response() wraps a PKIStatusInfo plus an optional
 * token.
 */
#include "core/net/tsa_client.h"

#include <gtest/gtest.h>

#include "core/der/der_reader.h"
#include "core/der/der_writer.h"

namespace korvessa::net {

// Each static member only forwards to the TsaClient helper with the same name minus its
// underscore, so the tests exercise the real code with the real arguments; headers is overloaded
// for a plain user and password and for a TsaAuthentication that also takes the imprint.
struct TsaClientTestAccess {
    static Bytes buildRequest(ByteView imprint, HashAlgorithm alg, std::uint64_t nonce, bool certReq) {
        return TsaClient::_buildRequest(imprint, alg, nonce, certReq);
    }
    static std::uint64_t generateNonce() { return TsaClient::_generateNonce(); }
    static HttpHeaders headers(std::string_view user, std::string_view password) {
        return TsaClient::_headers(user, password);
    }
    static HttpHeaders headers(const TsaAuthentication& auth, ByteView imprint) {
        return TsaClient::_headers(auth, imprint);
    }
    static Result<Bytes> evaluate(long status, ByteView body, ByteView imprint, HashAlgorithm alg,
                                  std::uint64_t nonce) {
        return TsaClient::_evaluate(status, body, imprint, alg, nonce);
    }
    static std::optional<std::string> extractStatusString(ByteView info) {
        return TsaClient::_extractStatusString(info);
    }
    static std::string summarizeBody(ByteView body) { return TsaClient::_summarizeBody(body); }
    static bool isRetryable(std::string_view message) { return TsaClient::_isRetryable(message); }
};

namespace {

using A = TsaClientTestAccess;

// Removes only spaces, so expected encodings can be written spaced by field; any other separator
// reaches fromHex unchanged.
Bytes hex(std::string_view text) {
    std::string compact;
    for (const char c : text)
        if (c != ' ') compact.push_back(c);
    return fromHex(compact).value();
}

// Outer lengths add up field by field; for the first case 0x43 = 67 = 3 (version) + 51 (0x31
// imprint body plus its 2-octet header) + 10 (0208 and eight nonce octets) + 3 (certReq). Dropping
// certReq gives 0x40, and nonce 0x80 needs a 0x00 pad, so it encodes as 02020080.
TEST(TsaClient, BuildRequest_FieldByField) {
    const Bytes imprint32(32, 0x11);
    const Bytes imprint48(48, 0x22);
    const Bytes imprint64(64, 0x33);
    struct Case {
        const char* what;
        // References to the three imprints declared above, which outlive the case table.
        const Bytes& imprint;
        HashAlgorithm alg;
        std::uint64_t nonce;
        bool certReq;
        std::string expected;  // hex, spaced by field
    };
    const std::string i32 = toHex(imprint32), i48 = toHex(imprint48), i64 = toHex(imprint64);
    const Case cases[] = {
        {"sha256, certReq", imprint32, HashAlgorithm::sha256, 0x0102030405060708, true,
         "3043 020101"                                            // version 1
         " 3031 300d 0609608648016503040201 0500 0420" + i32 +    // messageImprint, NULL parameters
         " 02080102030405060708"                                  // nonce
         " 0101ff"},                                              // certReq TRUE
        {"sha256, no certReq", imprint32, HashAlgorithm::sha256, 0x0102030405060708, false,
         "3040 020101 3031 300d 0609608648016503040201 0500 0420" + i32 + " 02080102030405060708"},
        {"sha384", imprint48, HashAlgorithm::sha384, 0x7FFFFFFFFFFFFFFF, true,
         "3053 020101 3041 300d 0609608648016503040202 0500 0430" + i48 + " 02087fffffffffffffff 0101ff"},
        {"sha512, small nonces are minimal", imprint64, HashAlgorithm::sha512, 0x80, false,
         "305a 020101 3051 300d 0609608648016503040203 0500 0440" + i64 + " 02020080"},
        {"zero nonce", imprint32, HashAlgorithm::sha256, 0, false,
         "3039 020101 3031 300d 0609608648016503040201 0500 0420" + i32 + " 020100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing hex strings rather than raw bytes makes a mismatch print as readable
        // field-spaced text.
        EXPECT_EQ(toHex(A::buildRequest(c.imprint, c.alg, c.nonce, c.certReq)), toHex(hex(c.expected)));
    }
}

// Over 2001 draws the top bit must never appear, bit 62 must appear at least once, and some draw
// must differ from the first; if the bits were uniform, missing bit 62 in every draw would have
// odds of 2^-2000.
TEST(TsaClient, GenerateNonce_Uses63Bits) {
    std::uint64_t any = 0;
    bool secondBitSeen = false;
    std::uint64_t first = A::generateNonce();
    bool varies = false;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t n = A::generateNonce();
        any |= n;
        // With the top bit clear, a nonzero shift by 62 means exactly that bit 62 is set.
        secondBitSeen |= (n >> 62) != 0;
        varies |= n != first;
    }
    EXPECT_EQ(any >> 63, 0u) << "top bit must stay clear";
    EXPECT_TRUE(secondBitSeen) << "the other 63 bits must all be drawn";
    EXPECT_TRUE(varies);
    // So the INTEGER never needs a 0x00 pad nor more than eight octets.
    const Bytes req = A::buildRequest(Bytes(32, 0), HashAlgorithm::sha256, any, false);
    // Without certReq the nonce INTEGER closes the request, so its last ten octets are 0208 and
    // the eight value octets; `any`, the OR of all draws, has bit 62 set, so its first octet lies
    // in 0x40..0x7F and needs no pad.
    EXPECT_EQ(toHex(ByteView(req).last(10)), "0208" + toHex(ByteView(req).last(8)));
}

// Authorization appears only when the user is non-empty; an empty password still encodes "alice:",
// and the last case shows non-ASCII text and a colon in the password joined by a single colon
// before base64.
TEST(TsaClient, Headers_AuthorizationOnlyWithUserName) {
    struct Case {
        const char* user;
        const char* password;
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        {"", "", std::nullopt},
        {"", "secret", std::nullopt},
        {"alice", "", "Basic YWxpY2U6"},
        {"alice", "s3cret", "Basic YWxpY2U6czNjcmV0"},
        {"kullanıcı", "şifre:1", "Basic " + base64Encode(asBytes("kullanıcı:şifre:1"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const HttpHeaders headers = A::headers(c.user, c.password);
        std::optional<std::string> authorization;
        std::string contentType, accept;
        // If a header name repeats, the last value wins; a missing Content-Type or Accept leaves
        // an empty string and fails the checks below.
        for (const auto& h : headers) {
            if (h.name == "Authorization") authorization = h.value;
            if (h.name == "Content-Type") contentType = h.value;
            if (h.name == "Accept") accept = h.value;
        }
        EXPECT_EQ(authorization, c.authorization);
        EXPECT_EQ(contentType, "application/timestamp-query");
        EXPECT_EQ(accept, "application/timestamp-reply");
    }
}

// ---- responses -----------------------------------------------------------

const Bytes kImprint(32, 0xAB);
// Its top octet is zero and the next has its high bit set, so its DER INTEGER still takes eight
// octets: a 0x00 pad and seven value octets.
constexpr std::uint64_t kNonce = 0x00F1E2D3C4B5A697;

// Defaults match what every evaluate call here expects (sha256, kImprint, kNonce); a test changes
// one field through a designated initializer to produce exactly one mismatch.
struct TokenShape {
    std::string hashOid = "2.16.840.1.101.3.4.2.1";
    Bytes imprint = kImprint;
    std::optional<std::uint64_t> nonce = kNonce;
};

// ContentInfo { signedData, [0] SignedData { 3, {}, { id-ct-TSTInfo, [0] OCTET STRING TSTInfo } } }
Bytes token(const TokenShape& shape) {
    // TSTInfo fields in order: version 1, policy OID, messageImprint, serial number 42, genTime,
    // accuracy, and the nonce only when the shape has one.
    const Bytes tst = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& t) {
            t.integer(std::uint64_t{1});
            t.oid("1.3.6.1.4.1.99999.1");
            t.sequence([&](der::Writer& mi) {
                mi.sequence([&](der::Writer& alg) { alg.oid(shape.hashOid); });  // no NULL: either form is fine
                mi.octetString(shape.imprint);
            });
            t.integer(std::uint64_t{42});
            t.element(der::tag::kGeneralizedTime, asBytes("20260102030405Z"));
            t.sequence([&](der::Writer& acc) { acc.integer(std::uint64_t{1}); });  // accuracy
            // Leaving the nonce out is what drives the "nonce missing" failure.
            if (shape.nonce) t.integer(*shape.nonce);
        });
    });
    // ContentInfo with the signedData OID wrapping SignedData version 3, an empty digest algorithm
    // set and the encapsulated TSTInfo; it carries no certificates or signer infos, and the
    // granted test shows evaluate still returns it.
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& ci) {
            ci.oid("1.2.840.113549.1.7.2");
            ci.explicitTag(0, [&](der::Writer& e) {
                e.sequence([&](der::Writer& sd) {
                    sd.integer(std::uint64_t{3});
                    sd.set([](der::Writer&) {});
                    sd.sequence([&](der::Writer& encap) {
                        encap.oid("1.2.840.113549.1.9.16.1.4");
                        encap.explicitTag(0, [&](der::Writer& o) { o.octetString(tst); });
                    });
                });
            });
        });
    });
}

// TimeStampResp { PKIStatusInfo { status, [freeText], [failInfo] }, [token] }
Bytes response(std::uint64_t status, const std::vector<der::Writer::Body>& infoExtras, const Bytes& tok = {}) {
    // Extras are appended after the status in the order given, so tests control whether free text
    // comes before or after failInfo; the token is appended as is and only when non-empty, so the
    // default gives a response without a token.
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& r) {
            r.sequence([&](der::Writer& info) {
                info.integer(status);
                for (const auto& extra : infoExtras) extra(info);
            });
            if (!tok.empty()) r.raw(tok);
        });
    });
}

// The strings are captured by value because the returned Body is called after this function
// returns; each becomes one UTF8String in the SEQUENCE.
der::Writer::Body freeText(std::vector<std::string> texts) {
    return [texts](der::Writer& w) {
        w.sequence([&](der::Writer& s) {
            for (const auto& t : texts) s.utf8String(t);
        });
    };
}

// A one-octet BIT STRING (0x80); tests use it only as an element that sits next to the free text
// and must not appear in messages.
const der::Writer::Body kFailInfoBadAlg = [](der::Writer& w) { w.bitString(Bytes{0x80}, 7); };

TEST(TsaClient, Headers_BySchemeOfTheSetting) {
    const Bytes imprint(32, 0x5A);
    struct Case {
        TimestampAuth scheme;
        const char* user;
        bool basic;
        bool identity;
    };
    const Case cases[] = {
        {TimestampAuth::none, "alice", false, false},
        {TimestampAuth::basic, "alice", true, false},
        // The Kamu SM service takes no Basic credentials: the password stays here.
        {TimestampAuth::kamusm, "123456", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.scheme)));
        // Every case passes the password "s3cret"; under kamusm it must not show up in the
        // identity header, whose value must start with the hex of a DER SEQUENCE tag.
        const HttpHeaders headers = A::headers(TsaAuthentication{c.scheme, c.user, "s3cret"}, imprint);
        bool basic = false, identity = false;
        for (const auto& h : headers) {
            basic = basic || h.name == "Authorization";
            if (h.name == "identity") {
                identity = true;
                EXPECT_EQ(h.value.find("s3cret"), std::string::npos);
                // rfind at position 0 is a starts-with check.
                EXPECT_EQ(h.value.rfind("30", 0), 0u) << h.value;  // the DER SEQUENCE, as hex
            }
        }
        EXPECT_EQ(basic, c.basic);
        EXPECT_EQ(identity, c.identity);
    }
}

TEST(TsaClient, Evaluate_GrantedReturnsTokenBytes) {
    const Bytes tok = token({});
    // Status 0 and 1 must both return the token bytes unchanged, even though the token's
    // AlgorithmIdentifier omits the NULL parameters that the request includes.
    for (const std::uint64_t status : {0u, 1u}) {  // granted, grantedWithMods
        SCOPED_TRACE(status);
        const auto result = A::evaluate(200, response(status, {}, tok), kImprint, HashAlgorithm::sha256, kNonce);
        // ASSERT stops the case before value() is read on a failure, and prints its message.
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value(), tok);
    }
}

// Statuses 2, 3 and 4 share one rejection message, with only the first UTF8String of the free text
// after an em dash and failInfo never shown; parse failures carry the "Timestamp request failed:"
// prefix, token mismatches carry `prefix`, and HTTP errors add a hint only for 401, 403 and 500,
// plus the summarized body when it is not blank.
TEST(TsaClient, Evaluate_FailureMessages) {
    const std::string prefix = "TSA response does not match the request: ";
    struct Case {
        const char* what;
        long httpStatus;
        Bytes body;
        std::string message;
    };
    const Case cases[] = {
        {"rejection with free text", 200, response(2, {freeText({"Bad digest"}), kFailInfoBadAlg}),
         "TSA rejected request. Status: 2 — Bad digest"},
        {"first UTF8String of the text", 200, response(2, {freeText({"first", "second"})}),
         "TSA rejected request. Status: 2 — first"},
        {"rejection without text", 200, response(2, {kFailInfoBadAlg}), "TSA rejected request. Status: 2"},
        {"waiting", 200, response(3, {}), "TSA rejected request. Status: 3"},
        {"revocation warning", 200, response(4, {freeText({"Key compromised"})}),
         "TSA rejected request. Status: 4 — Key compromised"},
        {"granted without token", 200, response(0, {freeText({"ok"})}), "TSA response missing timestamp token"},
        {"not DER", 200, toBytes("<html>oops</html>"),
         "Timestamp request failed: Cannot parse TimeStampResp: not a DER SEQUENCE"},
        {"empty 200", 200, {}, "Timestamp request failed: Cannot parse TimeStampResp: not a DER SEQUENCE"},
        {"status not an INTEGER", 200, hex("3005 3003 040130"),
         "Timestamp request failed: Cannot parse TimeStampResp: PKIStatus is not a small INTEGER"},
        // Kamu SM refuses an account with HTTP 200 and strings in some other ASN.1.
        {"refusal as a string where the status belongs", 200, hex("300b 3009 0c07 4e6f2075736572"),
         "TSA refused the request: No user"},
        {"refusal outside any TimeStampResp", 200,
         der::build([](der::Writer& w) {
             // A SEQUENCE of an INTEGER and a UTF8String with no PKIStatusInfo around it; the
             // string still reaches the message.
             w.sequence([](der::Writer& s) {
                 s.integer(std::uint64_t{1});
                 s.utf8String("Account could not be authenticated");
             });
         }),
         "TSA refused the request: Account could not be authenticated"},
        {"token of another imprint", 200, response(0, {}, token({.imprint = Bytes(32, 0xAC)})),
         prefix + "message imprint differs"},
        {"token of another algorithm", 200,
         response(0, {}, token({.hashOid = "2.16.840.1.101.3.4.2.3"})), prefix + "hash algorithm differs"},
        {"token with another nonce", 200, response(0, {}, token({.nonce = kNonce + 1})), prefix + "nonce differs"},
        {"token without nonce", 200, response(0, {}, token({.nonce = std::nullopt})), prefix + "nonce missing"},
        {"token not a ContentInfo", 200, response(0, {}, hex("3003 020101")),
         "Timestamp request failed: Cannot parse TimeStampToken: not a ContentInfo"},
        {"401", 401, {},
         "TSA server returned HTTP 401 (authentication required — check TSA username/password in Settings)"},
        {"403 with body", 403, toBytes("Forbidden"),
         "TSA server returned HTTP 403 (authentication required — check TSA username/password in Settings). "
         "Server said: Forbidden"},
        {"500", 500, toBytes("  Internal\r\n Error "),
         "TSA server returned HTTP 500 (TSA rejected the request — common causes: invalid credentials, account not "
         "provisioned for this hash algorithm, or request not authorized for this URL). Server said: Internal Error"},
        {"other status, blank body", 404, toBytes(" \n\t "), "TSA server returned HTTP 404"},
        {"503", 503, toBytes("Service Unavailable"), "TSA server returned HTTP 503. Server said: Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = A::evaluate(c.httpStatus, c.body, kImprint, HashAlgorithm::sha256, kNonce);
        // Every failure here, whatever its cause, must be a CryptoException with exactly the
        // expected text.
        ASSERT_TRUE(result.isFailure());
        EXPECT_TRUE(result.exception().is<CryptoException>());
        EXPECT_EQ(result.exception().message(), c.message);
    }
}

// The first free text that holds a UTF8String wins, and failInfo placed in front of it is skipped.
TEST(TsaClient, ExtractStatusString_AbsentWhenMissingOrMalformed) {
    const auto info = [](std::vector<der::Writer::Body> extras) {
        return der::build([&](der::Writer& w) {
            w.sequence([&](der::Writer& s) {
                s.integer(std::uint64_t{2});
                for (const auto& e : extras) e(s);
            });
        });
    };
    const der::Writer::Body ia5Only = [](der::Writer& w) {
        w.sequence([](der::Writer& s) { s.element(der::tag::kIa5String, asBytes("ascii")); });
    };
    EXPECT_EQ(A::extractStatusString(info({freeText({"text"})})), "text");
    EXPECT_EQ(A::extractStatusString(info({kFailInfoBadAlg, freeText({"after failInfo"})})), "after failInfo");
    // A free text without a UTF8String gives nothing; a later one still counts.
    EXPECT_EQ(A::extractStatusString(info({ia5Only, freeText({"later"})})), "later");
    EXPECT_EQ(A::extractStatusString(info({ia5Only})), std::nullopt);
    EXPECT_EQ(A::extractStatusString(info({})), std::nullopt);
    // The inner UTF8String claims five octets, but only one follows.
    EXPECT_EQ(A::extractStatusString(hex("3008 020102 3003 0c0568")), std::nullopt);       // truncated text
    // The first element inside the text SEQUENCE claims twelve octets, more than its five-octet
    // container holds, so parsing stops before any string.
    EXPECT_EQ(A::extractStatusString(hex("300a 020102 3005 050c026869")), std::nullopt);  // bad length first
}

// Runs of whitespace, including U+00A0, U+2003 and U+3000, collapse to one ASCII space and the
// ends are trimmed; text longer than 240 characters is cut to 240 and "…" is appended; an invalid
// byte becomes U+FFFD (EF BF BD).
TEST(TsaClient, SummarizeBody) {
    const std::string x300(300, 'x');
    std::string g241;
    // Each "ğ" is two UTF-8 octets, so cutting at 240 characters must keep 480 bytes; a byte-based
    // cut would keep only 120 characters.
    for (int i = 0; i < 241; ++i) g241 += "ğ";
    struct Case {
        const char* what;
        Bytes body;
        std::string summary;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"white space only", toBytes(" \r\n\t "), ""},
        {"runs collapsed, ends trimmed", toBytes("\n  <h1>Bad\t\tRequest</h1>\r\n  missing   field \n"),
         "<h1>Bad Request</h1> missing field"},
        {"non-breaking and other Unicode spaces", toBytes("a\xC2\xA0\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80"),
         "a b c"},
        {"300 characters", toBytes(x300), std::string(240, 'x') + "…"},
        {"exactly 240", toBytes(std::string(240, 'y')), std::string(240, 'y')},
        {"cut by character, not byte", toBytes(g241), g241.substr(0, 240 * 2) + "…"},
        {"malformed UTF-8 replaced", Bytes{'a', 0xFF, 'b'}, "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(A::summarizeBody(c.body), c.summary);
    }
}

// The decision rests only on the message text: the HTTP 500 and 400 failures and an unparseable
// response are retried, while 503, a TSA status rejection, a missing token and an empty message
// are not.
TEST(TsaClient, RetryRule) {
    struct Case {
        const char* message;
        bool retry;
    };
    const Case cases[] = {
        {"TSA server returned HTTP 500 (TSA rejected the request …)", true},
        {"TSA server returned HTTP 400. Server said: bad request", true},
        {"Timestamp request failed: Cannot parse TimeStampResp: not a DER SEQUENCE", true},
        {"TSA server returned HTTP 503. Server said: down", false},
        {"TSA rejected request. Status: 2 — Message digest algorithm is not supported.", false},
        {"TSA response missing timestamp token", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(A::isRetryable(c.message), c.retry);
    }
}

}  // namespace
}  // namespace korvessa::net
