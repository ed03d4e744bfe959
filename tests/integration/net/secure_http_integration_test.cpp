// SecureHttp and HttpClient against TLS and plain servers on loopback. The
// test CAs are in no system store; "ca-a" is in the test's fallback bundle,
// "ca-c" nowhere.
#include <httplib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/file_util.h"
#include "core/net/secure_http.h"
#include "support/loopback_servers.h"

namespace korvessa::net {

// Lets googletest print TrustAttempt values, so a failed comparison of attempt vectors shows
// readable names; any value other than system prints as "fallback".
void PrintTo(TrustAttempt attempt, std::ostream* os) { *os << (attempt == TrustAttempt::system ? "system" : "fallback"); }

namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
namespace fs = std::filesystem;

// Starts a TLS loopback server that serves "hello" as text/plain at /hello. Its certificate and
// key are the pair named certName in the test PKI. The server stays up for as long as the caller
// holds the returned pointer.
std::unique_ptr<LoopbackServer> helloServer(const std::string& certName) {
    const auto& pki = test::netPki();
    auto server = std::make_unique<LoopbackServer>(pki.file(certName + ".pem"), pki.file(certName + ".key"));
    server->server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    server->start();
    return server;
}

// Records which trust each attempt of `http` used.
struct Attempts {
    // Trust attempts in the order the observer reported them, one entry per attempt.
    std::vector<TrustAttempt> seen;
    // The observer captures `this`, so this object must stay where it is and outlive every request
    // made through `http`; copying or moving it would leave the callback writing into the old
    // object.
    explicit Attempts(SecureHttp& http) {
        http.setAttemptObserver([this](TrustAttempt a) { seen.push_back(a); });
    }
};

// Expected when the first attempt settles the request, whether it succeeds or fails in a way the
// fallback cannot change.
const std::vector<TrustAttempt> kSystemOnly{TrustAttempt::system};
// Expected when the system attempt failed on trust and the fallback bundle was tried after it.
const std::vector<TrustAttempt> kBoth{TrustAttempt::system, TrustAttempt::fallback};

// Returns the kind of the HttpError thrown by `call` and copies its text into `message` when one
// is given. If `call` returns normally, it records a non-fatal failure and returns `other`, so the
// caller's comparison still runs. Exceptions other than HttpError pass through to the test.
HttpErrorKind errorKindOf(const std::function<void()>& call, std::string* message = nullptr) {
    try {
        call();
    } catch (const HttpError& e) {
        if (message) *message = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no HttpError";
    return HttpErrorKind::other;
}

// server-a chains to CA A, which only the fallback bundle holds, so the system attempt fails and
// the fallback attempt returns the page. The header is looked up with a lower-case name.
TEST(SecureHttpIntegration, ServerUnderBundledCa_ReachedOnSecondAttempt) {
    auto server = helloServer("server-a");
    SecureHttp http(test::netPki().file("cacert.pem"));
    Attempts attempts(http);
    const auto response = http.get(server->url("/hello"), 10s);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(toString(response.body), "hello");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    EXPECT_EQ(attempts.seen, kBoth);
}

TEST(SecureHttpIntegration, CertificateRefusedByBoth_PeerVerificationErrorAfterTwoAttempts) {
    // CA C is in neither store; the wrong-host certificate chains to CA A
    // but names another host, which libcurl reports the same way.
    for (const char* name : {"server-c", "server-a-wronghost"}) {
        SCOPED_TRACE(name);
        auto server = helloServer(name);
        SecureHttp http(test::netPki().file("cacert.pem"));
        Attempts attempts(http);
        std::string message;
        // Both certificates end as the same error kind, only after both attempts, and with a
        // non-empty explanation.
        EXPECT_EQ(errorKindOf([&] { (void)http.get(server->url("/hello"), 10s); }, &message),
                  HttpErrorKind::tlsPeerVerification);
        EXPECT_EQ(attempts.seen, kBoth);
        EXPECT_FALSE(message.empty());
    }
}

// A refused port, a name under the reserved .invalid domain and a listener that never answers all
// fail before any certificate is checked. The test expects the system attempt alone here, within
// an 800 ms limit.
TEST(SecureHttpIntegration, NetworkFailures_RaisedWithoutSecondAttempt) {
    // Listener that accepts connections without answering; in the cases below it produces the
    // timeout.
    test::SilentListener silent;
    struct Case {
        std::string url;
        HttpErrorKind kind;
    };
    const Case cases[] = {
        {"https://127.0.0.1:" + std::to_string(test::closedPort()) + "/", HttpErrorKind::connectionRefused},
        {"https://korvessa-test-host.invalid/", HttpErrorKind::dns},
        {"https://127.0.0.1:" + std::to_string(silent.port()) + "/", HttpErrorKind::timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        SecureHttp http(test::netPki().file("cacert.pem"));
        Attempts attempts(http);
        EXPECT_EQ(errorKindOf([&] { (void)http.get(c.url, 800ms); }), c.kind);
        EXPECT_EQ(attempts.seen, kSystemOnly);
    }
}

TEST(SecureHttpIntegration, UnreadableBundle_FirstErrorRaisedAndNextFailureTriesAgain) {
    auto server = helloServer("server-a");
    test::TempDir dir;
    const fs::path bundle = dir.path() / "cacert.pem";
    SecureHttp http(bundle);
    Attempts attempts(http);

    // Missing, then present but without a certificate: the fallback cannot be made.
    EXPECT_EQ(errorKindOf([&] { (void)http.get(server->url("/hello"), 10s); }), HttpErrorKind::tlsPeerVerification);
    writeFileText(bundle, "# no certificates here\n");
    EXPECT_EQ(errorKindOf([&] { (void)http.get(server->url("/hello"), 10s); }), HttpErrorKind::tlsPeerVerification);
    // Neither failure shows a fallback attempt: a missing bundle and a bundle without certificates
    // both leave nothing to try, so the system attempt's error is raised.
    EXPECT_EQ(attempts.seen, (std::vector<TrustAttempt>{TrustAttempt::system, TrustAttempt::system}));

    // The same SecureHttp instance succeeds once the bundle becomes valid, so the earlier failures
    // do not stop later calls from reading the bundle again.
    fs::copy_file(test::netPki().file("cacert.pem"), bundle, fs::copy_options::overwrite_existing);
    // Cleared so that only the third call's attempts are compared.
    attempts.seen.clear();
    EXPECT_EQ(http.get(server->url("/hello"), 10s).status, 200);
    EXPECT_EQ(attempts.seen, kBoth);
}

// A default-constructed SecureHttp finds its bundle at tls/cacert.pem under KORVESSA_ASSETS_DIR.
// The variable is set before construction and removed after the request.
TEST(SecureHttpIntegration, DefaultInstance_FindsBundleThroughAssetLocator) {
    auto server = helloServer("server-a");
    test::TempDir assets;
    fs::create_directories(assets.path() / "tls");
    fs::copy_file(test::netPki().file("cacert.pem"), assets.path() / "tls" / "cacert.pem");
    ::setenv("KORVESSA_ASSETS_DIR", assets.path().c_str(), 1);
    SecureHttp http;
    Attempts attempts(http);
    const auto response = http.get(server->url("/hello"), 10s);
    ::unsetenv("KORVESSA_ASSETS_DIR");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(attempts.seen, kBoth);
}

TEST(SecureHttpIntegration, SystemStoreTrustingTheServer_NoFallback) {
    // A stand-in for the system store (CA A as the first client's trust).
    auto server = helloServer("server-a");
    HttpClientOptions system;
    system.caBundleFile = test::netPki().file("ca-a.pem");
    // The first argument gives the options for the system attempt, and the second gives a fallback
    // bundle path that does not exist. Because the first attempt succeeds, the missing bundle
    // never matters.
    SecureHttp http(system, test::netPki().file("no-such-bundle.pem"));
    Attempts attempts(http);
    EXPECT_EQ(http.get(server->url("/hello"), 10s).status, 200);
    EXPECT_EQ(attempts.seen, kSystemOnly);
}

// A system CA file that is missing or unreadable (libcurl error 77) is the
// case the packaged list exists for: the fallback is tried.
TEST(SecureHttpIntegration, SystemCaFileMissingOrUnreadable_FallbackTried) {
    auto server = helloServer("server-a");
    test::TempDir dir;
    writeFileText(dir.path() / "garbage.pem", "not a certificate\n");
    for (const fs::path& systemFile : {dir.path() / "missing.pem", dir.path() / "garbage.pem"}) {
        SCOPED_TRACE(systemFile.filename().string());
        HttpClientOptions system;
        system.caBundleFile = systemFile;
        {
            // A plain HttpClient with the same options shows the error kind behind the fallback:
            // tlsTrustStoreUnreadable. The inner block destroys this client before the SecureHttp
            // is built.
            HttpClient alone(system);
            HttpRequest request;
            request.url = server->url("/hello");
            request.timeout = 10s;
            EXPECT_EQ(errorKindOf([&] { (void)alone.send(request); }), HttpErrorKind::tlsTrustStoreUnreadable);
        }
        SecureHttp http(system, test::netPki().file("cacert.pem"));
        Attempts attempts(http);
        EXPECT_EQ(http.get(server->url("/hello"), 10s).status, 200);
        EXPECT_EQ(attempts.seen, kBoth);
    }
}

// The fallback's own connection limit must not show in the text: callers
// match on it (the timestamp client retries on "500", which "15000" holds).
TEST(SecureHttpIntegration, TimeoutOnTheFallback_ReadsLikeTheFirstAttempts) {
    test::SilentListener silent;
    HttpClientOptions system;
    system.caBundleFile = "/nonexistent/korvessa-system-ca.pem";
    // fallbackConnect is the connection limit SecureHttp gives its fallback attempt.
    // requestConnect is the caller's own connect limit, and it replaces the fallback limit when
    // set.
    const struct {
        const char* name;
        std::chrono::milliseconds fallbackConnect;
        std::optional<std::chrono::milliseconds> requestConnect;
    } cases[] = {
        {"fallback's connection limit", 1500ms, std::nullopt},
        {"caller's connection limit", 15000ms, 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecureHttp http(system, test::netPki().file("cacert.pem"), c.fallbackConnect);
        Attempts attempts(http);
        HttpRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
        request.timeout = 4000ms;
        request.connectTimeout = c.requestConnect;
        std::string message;
        EXPECT_EQ(errorKindOf([&] { (void)http.send(request); }, &message), HttpErrorKind::timeout);
        // Both cases report only the request's overall 4000 ms limit. Neither 1500 nor 15000
        // appears in the text.
        EXPECT_EQ(message, "Request timed out (time limit 4000 ms)");
        EXPECT_EQ(attempts.seen, kBoth);
    }
}

// Over plain HTTP no certificate is involved, so each request here makes exactly one system
// attempt.
TEST(SecureHttpIntegration, PlainHttp_PostHeadersBodyAndErrorStatusPassThrough) {
    LoopbackServer server;
    std::string seenContentType, seenBody, seenCustom;
    server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seenContentType = req.get_header_value("Content-Type");
        seenCustom = req.get_header_value("X-Test");
        seenBody = req.body;
        res.set_header("X-Reply", "yes");
        res.set_content(req.body + "!", "application/octet-stream");
    });
    server.start();
    SecureHttp http(test::netPki().file("cacert.pem"));
    Attempts attempts(http);

    // Holds a zero byte and 0xFF, so the round trip checks that binary bodies arrive unchanged.
    const Bytes body{0x00, 0x01, 0xFF, 0x30};
    const auto response =
        http.post(server.url("/echo"), body, {{"Content-Type", "application/x-test"}, {"X-Test", "1"}}, 10s);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(toBytes(seenBody), body);
    EXPECT_EQ(seenContentType, "application/x-test");
    EXPECT_EQ(seenCustom, "1");
    // Header lookup ignores case: "X-REPLY" finds the "X-Reply" header the server set.
    EXPECT_EQ(response.header("X-REPLY"), "yes");
    EXPECT_EQ(toString(response.body), seenBody + "!");

    // An error status is an answer, not a failure, and is not retried.
    EXPECT_EQ(http.get(server.url("/missing"), 10s).status, 404);
    // One system attempt per call; the 404 did not cause a fallback attempt.
    EXPECT_EQ(attempts.seen, (std::vector<TrustAttempt>{TrustAttempt::system, TrustAttempt::system}));
}

TEST(HttpClientIntegration, BodyLimitAndStreaming) {
    LoopbackServer server;
    // 3 MiB, three times the 1048576-byte cap set below.
    const std::string big(3 * 1024 * 1024, 'k');
    server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.start();
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/big");
    request.timeout = 10s;

    request.maxResponseBytes = 1024 * 1024;
    std::string message;
    EXPECT_EQ(errorKindOf([&] { (void)client.send(request); }, &message), HttpErrorKind::other);
    EXPECT_EQ(message, "Response body exceeds 1048576 bytes");

    // Streamed, the body has no cap and is not kept in the response.
    std::size_t streamed = 0;
    // With a receiver callback the cap does not apply. Chunks are handed to the callback and not
    // stored, so the response body stays empty. Returning true asks for more.
    const auto response = client.send(request, [&](ByteView chunk) {
        streamed += chunk.size();
        return true;
    });
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(streamed, big.size());

    // Returning false from the receiver stops the transfer, and the request fails with kind
    // `other`.
    EXPECT_EQ(errorKindOf([&] { (void)client.send(request, [](ByteView) { return false; }); }, &message),
              HttpErrorKind::other);
    EXPECT_EQ(message, "Transfer aborted by the receiver");
}

TEST(HttpClientIntegration, RedirectToPlainHttpFromHttps_NotFollowed) {
    LoopbackServer plain;
    plain.server().Get("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("downgraded", "text/plain");
    });
    plain.start();
    const auto& pki = test::netPki();
    LoopbackServer tls(pki.file("server-a.pem"), pki.file("server-a.key"));
    tls.server().Get("/up", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/target"));
    });
    tls.server().Get("/same", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(tls.url("/hello"));
    });
    tls.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    tls.start();

    HttpClientOptions options;
    options.caBundleFile = pki.file("ca-a.pem");
    HttpClient client(options);
    HttpRequest request;
    request.timeout = 10s;
    // A redirect to another path on the same HTTPS server is followed, and the final page is
    // returned.
    request.url = tls.url("/same");
    const auto followed = client.send(request);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(toString(followed.body), "hello");

    // A redirect from HTTPS to a plain-HTTP address is not followed; the send fails with kind
    // `other`.
    request.url = tls.url("/up");
    EXPECT_EQ(errorKindOf([&] { (void)client.send(request); }), HttpErrorKind::other);
}

}  // namespace
}  // namespace korvessa::net
