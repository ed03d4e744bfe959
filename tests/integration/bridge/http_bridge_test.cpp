/*
 * Integration tests that start an HTTP bridge on an ephemeral loopback port and talk to it through
 * an httplib client or raw sockets, checking routes, CORS headers, Host and Origin checks, body
 * parsing, log contents, size limits, deadlines and connection capacity. The fixture's callbacks
 * stand in for the application: settings read under a mutex, a token queue that runs each job
 * under one mutex, a services hook that wraps the token provider in CountingTokens, and origin
 * prompts recorded in asked. CountingTokens raises tokenJobsRunning around each provider call and
 * keeps the highest value seen in maxTokenJobs, so a test can tell whether calls overlapped.
 * HttpBridgeFakeModule rebuilds the services over a dlopen'd fake module whose shared state each
 * test sets before posting.
 */
#include <dlfcn.h>
#include <poll.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_client.h"
#include "core/browser/bridge_server.h"
#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/services/service_set.h"
#include "fake_module.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Declared ahead because CountingTokens holds a reference to the fixture; its counted template
// reads the fixture's counters, so its body is defined only after the fixture is complete.
class HttpBridgeTest;

// Wraps the token provider to see how many of its calls overlap.
struct CountingTokens : TokenProvider {
    // inner is the provider the services were built with; test is the fixture whose atomic
    // counters record how many calls run at once.
    CountingTokens(std::shared_ptr<TokenProvider> inner, HttpBridgeTest& test) : inner(std::move(inner)), test(test) {}
    template <class F>
    std::invoke_result_t<F> counted(F f);
    Result<std::vector<TokenInfo>> getAvailableTokens() override {
        return counted([&] { return inner->getAvailableTokens(); });
    }
    Result<> login(const std::string& id, const SecureBuffer& pin) override {
        return counted([&] { return inner->login(id, pin); });
    }
    Result<> logout(const std::string& id) override {
        return counted([&] { return inner->logout(id); });
    }
    // Shared with services.tokens, so every wrapper created by the services hook forwards to the
    // same provider.
    std::shared_ptr<TokenProvider> inner;
    HttpBridgeTest& test;
};

// A bridge on an ephemeral loopback port over the mock token (PIN 1234,
// slot 0, three certificates).
class HttpBridgeTest : public ::testing::Test {
protected:
    // Mock delays are off so token calls return quickly; the bridge starts with the default
    // deadlines held in the fields below.
    void SetUp() override {
        ServiceOptions options;
        options.mockDelays.enabled = false;
        services = buildServices(AppSettings{}, options);
        startBridge();
    }

    void startBridge() {
        HttpBridgeOptions o;
        // Port 0 lets the system pick a free port; bridge->port() reports the bound one, which
        // every request below uses.
        o.port = 0;
        o.logPath = (dir.path() / "http_bridge.log").string();
        // Created before the bridge starts because tempRootEmpty calls fs::is_empty on it, which
        // throws if the directory does not exist.
        o.tempRoot = dir.path() / "tmp";
        fs::create_directories(o.tempRoot);
        // Returns a copy taken under the lock, since allowOrigin appends to settings from the
        // bridge's threads.
        o.settings = [this] {
            std::lock_guard lock(settingsMutex);
            return settings;
        };
        // A queue of one, as the application's token queue; it counts the
        // jobs inside the bridge's own token work at any moment.
        o.runOnTokenQueue = [this](const std::function<void()>& job) {
            // Runs the job on the calling thread while holding the mutex, so jobs from concurrent
            // requests run one at a time; combined with CountingTokens this lets a test assert
            // that maxTokenJobs stays 1.
            std::lock_guard lock(tokenMutex);
            job();
        };
        // A fresh ServiceSet copy on each call, so the wrapper is new while the underlying
        // provider stays shared; configured set to false yields nullopt, which the terminals test
        // expects to answer 503.
        o.services = [this]() -> std::optional<ServiceSet> {
            if (!configured) return std::nullopt;
            ServiceSet counted = services;
            counted.tokens = std::make_shared<CountingTokens>(services.tokens, *this);
            return counted;
        };
        // Records each prompt, then sleeps askDelay to stand in for a slow user before giving
        // answerYes as the reply.
        o.askToAllowOrigin = [this](const std::string& origin) {
            asked.push_back(origin);
            std::this_thread::sleep_for(askDelay);
            return answerYes;
        };
        o.allowOrigin = [this](const std::string& origin) {
            std::lock_guard lock(settingsMutex);
            // Appended space-separated, so a later request from the same origin matches the
            // allowed list and is not asked about again.
            settings.bridgeAllowedOrigins += " " + origin;
        };
        // Deadlines are read from the fields at start time, so a test changes them, resets the
        // bridge and calls startBridge again.
        o.headerDeadline = headerDeadline;
        o.requestDeadline = requestDeadline;
        bridge = std::make_unique<HttpBridge>(o);
        ASSERT_TRUE(bridge->start());
        ASSERT_GT(bridge->port(), 0);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", bridge->port());
        // A 30-second read timeout leaves room for the 16 MiB post that waits on a delayed origin
        // answer.
        c.set_read_timeout(30, 0);
        return c;
    }

    // Builds a valid request for the mock token; keys in extra overwrite the defaults, e.g.
    // {{"terminalIndex", 3}} replaces 0. The id 42 and digitKey k1 are expected back unchanged in
    // the response data.
    static std::string signBody(const std::string& pin, int type = 0, Json extra = Json::object()) {
        Json body = {{"fileBase64", base64Encode(asBytes("hello bridge"))}, {"fileName", "note.txt"},
                     {"pin", pin}, {"terminalIndex", 0}, {"type", type}, {"id", 42}, {"digitKey", "k1"}};
        for (auto& [k, v] : extra.items()) body[k] = v;
        return body.dump();
    }

    // Parses with exceptions off, so a body that is not JSON yields a discarded value rather than
    // throwing; with no response at all an empty Json is returned after the failed expectation.
    Json post(const std::string& body, int expectedStatus, const httplib::Headers& headers = {}) {
        auto c = client();
        auto res = c.Post("/sign", headers, body, "application/json");
        EXPECT_TRUE(res);
        if (!res) return Json();
        EXPECT_EQ(res->status, expectedStatus) << res->body;
        return Json::parse(res->body, nullptr, false);
    }

    // True only when every temporary file written while handling a request has been removed.
    bool tempRootEmpty() const { return fs::is_empty(dir.path() / "tmp"); }

  public:
    // Public because CountingTokens, which is not a friend, updates both counters.
    std::atomic<int> tokenJobsRunning{0}, maxTokenJobs{0};

  protected:
    test::TempDir dir;
    ServiceSet services;
    // Read by the services hook on the bridge's threads and changed by the test thread between
    // requests.
    bool configured = true;
    std::mutex settingsMutex;
    AppSettings settings;
    std::mutex tokenMutex;
    std::vector<std::string> asked;
    bool answerYes = false;
    std::chrono::milliseconds askDelay{0};
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(10)};
    std::chrono::milliseconds requestDeadline{std::chrono::seconds(30)};
    std::unique_ptr<HttpBridge> bridge;
};

template <class F>
std::invoke_result_t<F> CountingTokens::counted(F f) {
    // now counts this call among those running; the loop raises maxTokenJobs to now unless a
    // higher value is already stored. compare_exchange_weak reloads seen on failure: with seen 1
    // and now 2 it stores 2, but if another thread stored 3 first, seen becomes 3 and the loop
    // stops.
    const int now = ++test.tokenJobsRunning;
    int seen = test.maxTokenJobs.load();
    while (now > seen && !test.maxTokenJobs.compare_exchange_weak(seen, now)) {
    }
    // The 5 ms pause widens the window in which two calls would overlap if the queue did not
    // serialise them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto r = f();
    --test.tokenJobsRunning;
    return r;
}

// Requests carry no Origin header, so every answer, including 404 and the bodiless 204 for
// OPTIONS, must carry the wildcard CORS headers.
TEST_F(HttpBridgeTest, RoutesAndStatuses) {
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* message;  // nullptr: no body expected
    } cases[] = {
        {"GET", "/", 200, "ok"},
        {"GET", "/ping?x=1", 200, "ok"},
        {"GET", "/status", 200, "ok"},
        {"GET", "/ping/", 404, "Not found: /ping/"},
        {"POST", "/ping", 404, "Not found: /ping"},
        {"GET", "/sign", 404, "Not found: /sign"},
        {"DELETE", "/terminals", 404, "Not found: /terminals"},
        {"OPTIONS", "/nowhere", 204, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        auto cl = client();
        // A new client per case, so no case depends on a connection left open by the one before.
        auto res = cl.send(req);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type, Authorization");
        EXPECT_EQ(res->get_header_value("Access-Control-Max-Age"), "86400");
        if (c.message == nullptr) {
            EXPECT_TRUE(res->body.empty());
            continue;
        }
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        const auto j = nlohmann::ordered_json::parse(res->body);
        EXPECT_EQ(j["message"], c.message);
        if (c.status == 200) {
            // The whole body is compared as a string for the 200 routes, fixing key order and
            // compact formatting, not just the message.
            EXPECT_EQ(res->body, R"({"success":true,"message":"ok","data":{"host":"korvessa","version":"1","pkcs11Configured":true}})");
        }
    }
}

TEST_F(HttpBridgeTest, HostHeaderMustNameLoopbackAndThePort) {
    const std::string port = std::to_string(bridge->port());
    const struct {
        std::string host;
        bool served;
    } cases[] = {
        {"127.0.0.1:" + port, true},   {"localhost:" + port, true},     {"evil.example:" + port, false},
        {"127.0.0.1", false},          {"127.0.0.1:1", false},          {"LOCALHOST.:" + port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string answer =
            test::rawExchange(bridge->port(), "GET /ping HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
        // rfind(prefix, 0) == 0 is a starts-with test on the status line.
        EXPECT_EQ(answer.rfind(c.served ? "HTTP/1.1 200" : "HTTP/1.1 403", 0), 0u) << answer.substr(0, 40);
    }
}

TEST_F(HttpBridgeTest, OriginsAreServedOnlyWhenAllowed) {
    // The list mixes comma and space separators; the literal null entry must still not admit the
    // null origin, as the case below expects.
    settings.bridgeAllowedOrigins = "https://imza.example.gov.tr, http://127.0.0.1:8000 null";
    // An extension id entered in settings admits the matching chrome-extension origin.
    settings.nmhExtensionIds = "abcdefghijklmnopabcdefghijklmnop";
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"https://imza.example.gov.tr", true},
        {"http://127.0.0.1:8000", true},
        {"chrome-extension://kbpgmfnlcjdhhaebkhgpmldoefhjnbcg", true},  // the companion extension
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", true},  // a typed id
        {"https://imza.example.gov.tr.evil.com", false},
        {"http://imza.example.gov.tr", false},
        {"http://127.0.0.1:8001", false},
        {"null", false},
        {"https://evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        // Both the request itself and its preflight must get the same decision for each origin.
        for (const char* method : {"GET", "OPTIONS"}) {
            httplib::Request req;
            req.method = method;
            req.path = "/terminals";
            req.headers = {{"Origin", c.origin}};
            auto cl = client();
            auto res = cl.send(req);
            ASSERT_TRUE(res);
            if (c.allowed) {
                EXPECT_EQ(res->status, std::string(method) == "GET" ? 200 : 204);
                // An allowed origin is echoed back with Vary: Origin in place of the wildcard, so
                // caches keep answers per origin apart.
                EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.origin);
                EXPECT_EQ(res->get_header_value("Vary"), "Origin");
            } else {
                EXPECT_EQ(res->status, 403);
                EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
                EXPECT_EQ(Json::parse(res->body)["message"],
                          std::string("Origin not allowed: ") + c.origin + ". Allow it in Korvessa.");
            }
        }
    }
    // Refused origins were asked about (null never is), and "no" changes nothing.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "null"), 0);
    // Two, one prompt per method, because a "no" does not add the origin and the OPTIONS request
    // asks again.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://evil.example"), 2);
}

// The POST's body is itself a complete GET request and Content-Length covers all of it, so the
// refused request must consume those bytes as its body and answer exactly once.
TEST_F(HttpBridgeTest, ARefusedRequestsBodyIsNeverServedAsASecondRequest) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
    const std::string smuggled = "GET /terminals HTTP/1.1\r\n" + host + "\r\n";
    // Kept alive: whatever the server reads next on this connection, it
    // answers within the wait.
    const std::string answer = test::rawExchange(
        bridge->port(),
        "POST /sign HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\nContent-Length: " +
            std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
        2);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer.substr(0, 40);
    // Searching from index 1 skips the first status line; any second HTTP/1.1 would mean the body
    // was answered as a request.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
}

// The first request gets a yes, which through allowOrigin adds the origin to the settings; the
// second then succeeds with answerYes false and without a second prompt.
TEST_F(HttpBridgeTest, AYesFromTheWindowAllowsTheOriginFromThenOn) {
    answerYes = true;
    httplib::Headers origin = {{"Origin", "https://portal.example"}};
    auto cl = client();
    auto first = cl.Get("/ping", origin);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    answerYes = false;
    auto second = cl.Get("/ping", origin);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(HttpBridgeTest, TerminalsListTheMockTokenByCertificateName) {
    auto cl = client();
    auto res = cl.Get("/terminals");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto j = nlohmann::ordered_json::parse(res->body);
    // The mock token shows up as a single terminal whose name comes from a certificate.
    ASSERT_EQ(j["data"].size(), 1u);
    const auto& t = j["data"][0];
    // ordered_json keeps the response's key order, so index must be the first key of the terminal
    // object.
    EXPECT_EQ(t.begin().key(), "index");
    EXPECT_EQ(t["index"], 0);
    EXPECT_EQ(t["cardPresent"], true);
    EXPECT_FALSE(t["name"].get<std::string>().empty());
    EXPECT_NE(t["name"], "Mock Smart Card");  // replaced by the first certificate's CN

    // With services unavailable, the same route answers 503 with a pointer to the settings.
    configured = false;
    auto unconfigured = cl.Get("/terminals");
    ASSERT_TRUE(unconfigured);
    EXPECT_EQ(unconfigured->status, 503);
    EXPECT_EQ(Json::parse(unconfigured->body)["message"], "PKCS#11 library not configured. Open Korvessa Settings.");
}

// Types 0, 1 and 2 are each signed with the mock PIN; the temp root is checked after every
// request, not only at the end.
TEST_F(HttpBridgeTest, SignReturnsTheSignedFileAndLeavesNoFileBehind) {
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        const auto j = post(signBody("1234", type), 200);
        ASSERT_EQ(j["success"], true) << j.dump();
        EXPECT_EQ(j["data"]["id"], 42);
        EXPECT_EQ(j["data"]["digitKey"], "k1");
        EXPECT_FALSE(base64Decode(j["data"]["signedHash"].get<std::string>()).value_or(Bytes{}).empty());
        EXPECT_FALSE(j["data"]["signedFileName"].get<std::string>().empty());
        EXPECT_TRUE(tempRootEmpty());
    }
    // A wrong PIN still answers HTTP 200, with success false and a message starting "Login failed:
    // ".
    const auto wrong = post(signBody("9999"), 200);
    EXPECT_EQ(wrong["success"], false);
    EXPECT_EQ(wrong["message"].get<std::string>().rfind("Login failed: ", 0), 0u);
    EXPECT_TRUE(tempRootEmpty());
}

// Parse failures and missing fields give 400 with a fixed prefix; a field of the wrong type or
// Base64 that does not decode gives 500 "Internal error: ". The 65-deep array goes past the
// nesting limit, 1e400 overflows a double, and 1e300 for id goes past 2^53.
TEST_F(HttpBridgeTest, SignBodyErrors) {
    const struct {
        const char* name;
        std::string body;
        int status;
        std::string messagePrefix;
    } cases[] = {
        {"array", "[1,2]", 400, "Invalid JSON body: "},
        {"empty", "", 400, "Invalid JSON body: "},
        {"broken", "{\"pin\": \"12", 400, "Invalid JSON body: syntax error at byte"},
        {"not UTF-8", "{\"pin\": \"\xff\"}", 400, "Invalid JSON body: "},
        {"too deep", std::string(65, '[') + std::string(65, ']'), 400, "Invalid JSON body: nesting"},
        {"infinite number", R"({"fileBase64":"aGk=","pin":"1234","terminalIndex":1e400})", 400,
         "Invalid JSON body: a number is out of range"},
        {"number beyond 2^53", R"({"fileBase64":"aGk=","pin":"1234","id":1e300})", 400,
         "Invalid JSON body: id is out of range"},
        {"both missing", R"({"fileBase64":"","pin":""})", 400, "fileBase64 is required"},
        {"pin missing", R"({"fileBase64":"aGk="})", 400, "PIN is required"},
        {"wrong type", R"({"fileBase64":"aGk=","pin":"1234","terminalIndex":"0"})", 500, "Internal error: "},
        {"bad base64", R"({"fileBase64":"!!!","pin":"1234"})", 500, "Internal error: "},
        {"data string ignored", R"({"data":"x","fileBase64":"aGk="})", 400, "PIN is required"},
        {"data object read", R"({"pin":"1234","data":{"fileBase64":"aGk="}})", 400, "PIN is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto j = post(c.body, c.status);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["success"], false);
        EXPECT_EQ(j["message"].get<std::string>().rfind(c.messagePrefix, 0), 0u) << j["message"];
    }
    EXPECT_TRUE(tempRootEmpty());
}

// The PIN 7391 is distinct from everything else in the request, so any occurrence in the log can
// only come from a body, valid or malformed.
TEST_F(HttpBridgeTest, NothingFromABodyReachesTheLog) {
    (void)post(signBody("7391"), 200);
    (void)post("{\"pin\": \"7391\", \"fileBase64\": \"c2VjcmV0\" ,,}", 400);
    const std::string log = readFileText(dir.path() / "http_bridge.log");
    // The request line itself is logged.
    EXPECT_NE(log.find("POST /sign"), std::string::npos);
    EXPECT_EQ(log.find("7391"), std::string::npos);
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(log.find(base64Encode(asBytes("hello bridge"))), std::string::npos);
}

TEST_F(HttpBridgeTest, LimitsOnHeadersAndBody) {
    const std::string port = std::to_string(bridge->port());
    // Refused from the Content-Length: the bytes are drained, never kept.
    const std::string body(HttpBridge::kMaxBodyBytes + 1, 'x');
    const std::string huge = test::rawExchange(
        bridge->port(), "POST /sign HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(huge.rfind("HTTP/1.1 413", 0), 0u) << huge.substr(0, 40);

    std::string headers;
    // Three headers of 6000 bytes each push the header block over the bridge's limit, giving 431.
    for (int i = 0; i < 3; ++i) headers += "X-Filler-" + std::to_string(i) + ": " + std::string(6000, 'a') + "\r\n";
    const std::string big = test::rawExchange(
        bridge->port(), "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + headers + "Connection: close\r\n\r\n");
    EXPECT_EQ(big.rfind("HTTP/1.1 431", 0), 0u) << big.substr(0, 40);
}

TEST_F(HttpBridgeTest, ConcurrentSigningsAreSerialisedOnTheTokenQueue) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Four clients sign at once; all must succeed while maxTokenJobs stays 1, showing the token
    // work never overlapped.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            httplib::Client c("127.0.0.1", bridge->port());
            auto res = c.Post("/sign", signBody("1234"), "application/json");
            if (res && res->status == 200 && Json::parse(res->body)["success"] == true) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(maxTokenJobs, 1);
    EXPECT_TRUE(tempRootEmpty());
}

TEST_F(HttpBridgeTest, PipelinedRequestsAreEachAnsweredInOrder) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
    // Both requests go in one write; the answers must come back in order, 200 for /ping then 404
    // for /nowhere.
    const std::string answer = test::rawExchange(bridge->port(), "GET /ping HTTP/1.1\r\n" + host + "\r\n" +
                                                                     "GET /nowhere HTTP/1.1\r\n" + host +
                                                                     "Connection: close\r\n\r\n");
    const auto second = answer.find("HTTP/1.1 404");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(second, std::string::npos) << answer;
    EXPECT_NE(answer.find("Not found: /nowhere", second), std::string::npos);
}

// A body httplib could not read to its end leaves bytes on the connection
// that must never be taken for a request.
TEST_F(HttpBridgeTest, AfterAMalformedBodyTheConnectionCloses) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
    // The chunk size "zz" is not hex, so the body cannot be read; the bridge answers 400 and
    // closes, and the GET after it is never answered.
    const std::string answer = test::rawExchange(
        bridge->port(),
        "POST /sign HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nGET /ping HTTP/1.1\r\n" + host + "\r\n",
        2);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 40);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
}

// Sends `head`, then one byte of `trickle` every `every` until the server
// answers or closes; returns the answer and how long it took.
std::pair<std::string, std::chrono::milliseconds> trickleTo(int port, const std::string& head,
                                                            const std::string& trickle,
                                                            std::chrono::milliseconds every) {
    // Each pass sends one byte of trickle (only until an answer starts), then polls for up to
    // every; a timeout loops to send the next byte. It stops when the peer closes or 10 seconds
    // pass, and took is measured from before connect.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        char buffer[4096];
        bool closed = false;
        for (std::size_t i = 0; !closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);) {
            if (answer.empty() && i < trickle.size()) (void)::send(fd, &trickle[i++], 1, MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(every.count())) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) closed = true;
            else answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

// The bridge is restarted with a 700 ms header deadline and a 1500 ms whole-request deadline.
TEST_F(HttpBridgeTest, ARequestMustArriveWithinItsDeadlines) {
    bridge.reset();
    headerDeadline = std::chrono::milliseconds(700);
    requestDeadline = std::chrono::milliseconds(1500);
    startBridge();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
    const std::string body = signBody("1234");
    // Trickled headers of about 110 bytes at 100 ms each would take over 10 s, so 408 comes near
    // 700 ms; the trickled body needs far longer than 1500 ms and gets 408 near that; about 57
    // header bytes at 5 ms each finish in well under a second and are served.
    const struct {
        const char* name;
        std::string head, trickle;
        std::chrono::milliseconds every;
        const char* status;
        std::chrono::milliseconds atLeast, atMost;
    } cases[] = {
        // A byte every 100 ms keeps every read alive; only a deadline ends it.
        {"headers trickled", "GET /ping HTTP/1.1\r\n" + host, "X-Slow: " + std::string(100, 'a'),
         std::chrono::milliseconds(100), "HTTP/1.1 408", std::chrono::milliseconds(600), std::chrono::milliseconds(3000)},
        {"body trickled",
         "POST /sign HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n",
         body, std::chrono::milliseconds(100), "HTTP/1.1 408", std::chrono::milliseconds(1400),
         std::chrono::milliseconds(4000)},
        // Slow but within both deadlines: served.
        {"slow but in time", "GET /ping HTTP/1.1\r\n", host + "X-Slow: abc\r\nConnection: close\r\n\r\n",
         std::chrono::milliseconds(5), "HTTP/1.1 200", std::chrono::milliseconds(0), std::chrono::milliseconds(3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [answer, took] = trickleTo(bridge->port(), c.head, c.trickle, c.every);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 60);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost);  // answered and closed, not left to the client
    }
    EXPECT_TRUE(tempRootEmpty());

    // The user taking longer than both to answer about an origin is the
    // bridge's time, not the peer's: the body is still read and signed.
    answerYes = true;
    askDelay = std::chrono::milliseconds(1800);
    // More than the socket buffers hold (loopback ones grow to megabytes):
    // most of it is read after the answer.
    const std::string large = signBody("1234", 0, {{"fileBase64", base64Encode(Bytes(16 << 20, 0x42))}});
    const auto j = post(large, 200, {{"Origin", "https://portal.example"}});
    EXPECT_EQ(j["success"], true) << j.dump();
}

// Fills every worker and every queue slot with idle connections, expects the next connection to
// receive 503 without sending anything, and then, once the idle ones close, expects a normal
// request to be served again.
TEST_F(HttpBridgeTest, ConnectionsBeyondTheWorkersAndTheQueueAreRefused) {
    std::vector<int> idle;
    auto connectTo = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(bridge->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    for (std::size_t i = 0; i < BridgeServer::kMaxWorkers + BridgeServer::kMaxWaiting; ++i) idle.push_back(connectTo());
    // Accepted in the order they came: the next one finds no room.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int extra = connectTo();
    // A 5-second receive timeout keeps the test from hanging if no answer comes.
    timeval timeout{5, 0};
    ::setsockopt(extra, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[512] = {};
    const ssize_t n = ::recv(extra, buffer, sizeof buffer - 1, 0);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buffer).rfind("HTTP/1.1 503", 0), 0u) << buffer;
    ::close(extra);
    for (const int fd : idle) ::close(fd);
    auto cl = client();
    auto res = cl.Get("/ping");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(HttpBridgeTest, SecondStartBindsNothingAndABusyPortIsLogged) {
    // Starting an already running bridge still reports success.
    EXPECT_TRUE(bridge->start());
    HttpBridgeOptions o;
    o.port = bridge->port();
    o.logPath = (dir.path() / "second.log").string();
    // A second bridge on the same port fails to start and writes "bind failed on <port>" to its
    // own log.
    HttpBridge second(o);
    EXPECT_FALSE(second.start());
    EXPECT_NE(readFileText(dir.path() / "second.log").find("bind failed on " + std::to_string(o.port)),
              std::string::npos);
}

// The fake Cryptoki module reports the PIN counter flags a real card sets.
class HttpBridgeFakeModule : public HttpBridgeTest {
protected:
    // Loads the fake module, takes its shared state through fake_state and resets it to defaults;
    // the native provider is then pointed at the same module path, so state set through fake is
    // what the provider reads. Diagnostics output is discarded.
    void SetUp() override {
        m_handle = dlopen(KORVESSA_FAKE_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr);
        fake = reinterpret_cast<fake::State* (*)()>(dlsym(m_handle, "fake_state"))();
        *fake = fake::State{};
        AppSettings native;
        native.providerType = ProviderType::native;
        native.pkcs11LibraryPath = KORVESSA_FAKE_MODULE;
        ServiceOptions options;
        options.diagnostics = [](const std::string&) {};
        services = buildServices(native, options);
        startBridge();
    }
    // The bridge goes first, then the services release the module, and only then is the handle
    // closed, so no module code runs after unloading.
    void TearDown() override {
        bridge.reset();
        services = ServiceSet{};
        if (m_handle != nullptr) dlclose(m_handle);
    }
    fake::State* fake = nullptr;

private:
    void* m_handle = nullptr;
};

// Each case sets the slot's flags and resets loginCalls; the refused cases must answer with the
// fixed message without any login call.
TEST_F(HttpBridgeFakeModule, FinalTryOrLockedIsRefusedWithoutTryingThePin) {
    const struct {
        const char* name;
        fake::Ulong flags;
        bool refused;
    } cases[] = {
        {"final try", 0x20000, true},
        {"locked", 0x40000, true},
        {"count low only", 0x10000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->slots = {{3, "Card"}};
        fake->slots[0].flags = c.flags;
        fake->loginCalls = 0;
        const auto j = post(signBody("1234", 0, {{"terminalIndex", 3}}), 200);
        EXPECT_EQ(j["success"], false);
        if (c.refused) {
            EXPECT_EQ(j["message"], "PIN is locked or has one try left; sign in the Korvessa window.");
            EXPECT_EQ(fake->loginCalls, 0);
        } else {
            EXPECT_GE(fake->loginCalls, 1);  // tried; the fake holds no certificate
        }
    }
}

// With two tokens, a terminal index that matches neither fails without logging in; with one token,
// the same stale index falls back to slot 3, logs in once and then fails on the missing
// certificates.
TEST_F(HttpBridgeFakeModule, AStaleTerminalIndexFallsBackOnlyToASingleToken) {
    fake->slots = {{3, "One"}, {5, "Two"}};
    const auto two = post(signBody("1234", 0, {{"terminalIndex", 9}}), 200);
    EXPECT_EQ(two["message"], "Terminal not found: 9");
    EXPECT_EQ(fake->loginCalls, 0);
    fake->slots = {{3, "One"}};
    const auto one = post(signBody("1234", 0, {{"terminalIndex", 9}}), 200);
    EXPECT_EQ(one["message"], "No certificates found on token");  // went on with slot 3
    EXPECT_EQ(fake->loginCalls, 1);
}

}  // namespace
}  // namespace korvessa
