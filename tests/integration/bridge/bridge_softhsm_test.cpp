/*
 * Runs the HTTP bridge against a real Cryptoki module and signs through it. SetUp builds native
 * services on the module, finds the main token, and starts a bridge on a free port that shares
 * those services. sign() posts a small file with a PIN and parses the JSON reply. The tests then
 * check that the PIN is checked and that temporary files are removed.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "bridge_client.h"
#include "core/base/bytes.h"
#include "core/services/service_set.h"
#include "support/softhsm_fixture.h"

namespace korvessa {
namespace {
using Json = nlohmann::json;
using test::SoftHsm;

// The bridge over a real Cryptoki module, with the window's provider
// logged in, as when the user has signed in on the tokens screen.
class BridgeSoftHsm : public ::testing::Test {
protected:
    void SetUp() override {
        KORVESSA_REQUIRE_SOFTHSM();
        AppSettings native;
        native.providerType = ProviderType::native;
        native.pkcs11LibraryPath = SoftHsm::kModule;
        ServiceOptions options;
        options.diagnostics = [](const std::string&) {};
        // Diagnostics are dropped so module messages do not clutter the test output.
        services = buildServices(native, options);
        const auto tokens = services.tokens->getAvailableTokens();
        ASSERT_TRUE(tokens.isSuccess());
        for (const auto& t : tokens.value())
            if (t.label == SoftHsm::kMainToken) token = t;
        // An empty id means no token had the expected label.
        ASSERT_FALSE(token.id.empty());

        HttpBridgeOptions o;
        // Port 0 lets the system pick a free port, which bridge->port() reads back.
        o.port = 0;
        // The bridge's temporary files go in dir, so the tests can check that it is empty
        // afterwards.
        o.tempRoot = dir.path();
        // The bridge gets the same ServiceSet as the window, so it sees the window's login state.
        o.services = [this]() -> std::optional<ServiceSet> { return services; };
        bridge = std::make_unique<HttpBridge>(o);
        ASSERT_TRUE(bridge->start());
    }
    void TearDown() override {
        // The bridge is stopped before the modules are disposed, so no request can use an unloaded
        // module.
        bridge.reset();
        if (services.modules) services.modules->disposeAll();
    }

    Json sign(const std::string& pin) {
        const Json body = {{"fileBase64", base64Encode(asBytes("contract text"))}, {"fileName", "contract.txt"},
                           {"pin", pin}, {"terminalIndex", token.slotIndex}, {"type", 0}};
        httplib::Client c("127.0.0.1", bridge->port());
        // A long read timeout, since a signing on the token can take a while.
        c.set_read_timeout(60, 0);
        auto res = c.Post("/sign", body.dump(), "application/json");
        EXPECT_TRUE(res);
        // With no response, an empty Json comes back and the caller's checks fail instead of
        // reading a missing reply.
        if (!res) return Json();
        EXPECT_EQ(res->status, 200);
        return Json::parse(res->body);
    }

    test::TempDir dir;
    ServiceSet services;
    TokenInfo token;
    std::unique_ptr<HttpBridge> bridge;
};

TEST_F(BridgeSoftHsm, ThePinIsCheckedEvenWhileTheWindowIsLoggedIn) {
    ASSERT_TRUE(services.tokens->login(token.id, SoftHsm::kPin).isSuccess());
    const Json wrong = sign("0000");
    EXPECT_EQ(wrong["success"], false);
    // A wrong PIN fails even though the window's session is logged in.
    EXPECT_EQ(wrong["message"], "Login failed: Incorrect PIN");

    // Logs in again, so the right-PIN signing also runs while the window is signed in.
    ASSERT_TRUE(services.tokens->login(token.id, SoftHsm::kPin).isSuccess());
    const Json right = sign(SoftHsm::kPin);
    ASSERT_EQ(right["success"], true) << right.dump();
    const auto p7s = base64Decode(right["data"]["signedHash"].get<std::string>());
    ASSERT_TRUE(p7s);
    EXPECT_EQ((*p7s)[0], 0x30);  // a DER SEQUENCE: the CMS ContentInfo
    // Type 0 is cades, so the signed file name must end in ".p7s".
    EXPECT_EQ(right["data"]["signedFileName"].get<std::string>().substr(right["data"]["signedFileName"].get<std::string>().size() - 4), ".p7s");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(BridgeSoftHsm, ConcurrentSigningsAllSucceed) {
    std::vector<std::thread> threads;
    std::vector<Json> replies(3);
    // Each thread writes only its own slot of replies, so the threads share no result.
    for (std::size_t i = 0; i < replies.size(); ++i) threads.emplace_back([&, i] { replies[i] = sign(SoftHsm::kPin); });
    for (auto& t : threads) t.join();
    for (const auto& r : replies) EXPECT_EQ(r["success"], true) << r.dump();
    // Three signings at once must all succeed and leave no temporary files behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace korvessa
