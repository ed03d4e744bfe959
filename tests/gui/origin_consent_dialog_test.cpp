// The bridge's question, asked from a real request: a page of an origin not
// yet allowed calls the loopback bridge, the dialog comes up over the window,
// and the answer decides the reply.
#include <httplib.h>

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/origin_consent.h"
#include "core/browser/http_bridge.h"
#include "core/providers/mock_certificate_provider.h"
#include "core/providers/mock_signing_provider.h"
#include "core/providers/mock_token_provider.h"
#include "support/app_harness.h"
#include "ui/components/plain_label.h"
#include "ui/dialogs/origin_consent_dialog.h"

namespace korvessa {
namespace {

using test::AppHarness;

// Fixture: a shown window, an HttpBridge whose settings, services and consent hooks all point back
// at the fixture, and a presenter that turns each consent question into a dialog over the window.
struct BridgeConsent : ::testing::Test {
    void SetUp() override {
        window.resize(600, 400);
        window.show();
        HttpBridgeOptions o;
        // Port 0 leaves the choice of port to the bridge; request() reads the real one back
        // through port().
        o.port = 0;
        // The bridge calls this from its own threads while test bodies read settings on the main
        // thread, so both sides lock mutex. The lambda returns a copy.
        o.settings = [this] {
            std::lock_guard lock(mutex);
            return settings;
        };
        // Only a token provider is set, with its mock delays turned off.
        o.services = []() -> std::optional<ServiceSet> {
            ServiceSet s;
            mock::Delays none;
            none.enabled = false;
            s.tokens = std::make_shared<MockTokenProvider>(none);
            return s;
        };
        // The bridge's question goes to OriginConsent::ask. The presenter, built in the member
        // initialiser before SetUp, is what shows the dialog for it.
        o.askToAllowOrigin = [this](const std::string& origin) { return consent.ask(origin); };
        // Each origin is appended after a space, so the Allow test searches for a substring. The
        // Deny test expects an empty string because this hook never runs when the user denies.
        o.allowOrigin = [this](const std::string& origin) {
            std::lock_guard lock(mutex);
            settings.bridgeAllowedOrigins += " " + origin;
        };
        bridge = std::make_unique<HttpBridge>(o);
        ASSERT_TRUE(bridge->start());
    }
    void TearDown() override {
        consent.shutdown();
        bridge->stop();
    }

    // GET /terminals from `origin` on a thread of its own (the bridge waits
    // for the answer, the event loop must keep turning): 1 when the reply
    // grants the origin, 0 when not, -1 without a reply.
    std::future<int> request(const std::string& origin) {
        // The port is read on the calling thread and captured by value, so the worker thread never
        // touches the fixture.
        const int port = bridge->port();
        return std::async(std::launch::async, [port, origin] {
            httplib::Client c("127.0.0.1", port);
            // Thirty seconds is longer than the tests' 10-second waits, so a slow answer shows up
            // as a failed waitFor rather than as -1.
            c.set_read_timeout(30, 0);
            auto res = c.Get("/terminals", {{"Origin", origin}});
            if (!res) return -1;
            // The grant is judged by the CORS header echoing the exact origin. A missing header
            // comes back from httplib as an empty string, which gives 0.
            return res->get_header_value("Access-Control-Allow-Origin") == origin ? 1 : 0;
        });
    }

    QWidget window;
    OriginConsent consent;
    // The window is its parent, so Qt deletes it with the window; that is why it is a plain new.
    OriginConsentPresenter* presenter = new OriginConsentPresenter(&consent, &window);
    // Guards settings between the bridge's hook calls and the test bodies.
    std::mutex mutex;
    AppSettings settings;
    std::unique_ptr<HttpBridge> bridge;
};

// The request waits inside the bridge until the dialog is answered. The test checks that the
// dialog is modal, shows the origin as plain text and has Deny as default, then clicks Allow and
// expects the grant and the stored origin.
TEST_F(BridgeConsent, AllowServesThePageAndRemembersTheOrigin) {
    auto reply = request("https://portal.example.com.tr");
    // waitFor keeps the event loop turning, which the presenter needs in order to put the dialog
    // up.
    ASSERT_TRUE(AppHarness::waitFor([&] { return presenter->dialog() != nullptr; }, 10000));
    OriginConsentDialog* dialog = presenter->dialog();
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->message()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog->message()->text().contains(QStringLiteral("https://portal.example.com.tr")));
    EXPECT_TRUE(dialog->denyButton()->isDefault()) << "Enter must not allow by accident";
    dialog->allowButton()->click();
    // The future is polled with a zero wait inside waitFor instead of get(), so the main thread
    // keeps processing events while the bridge thread finishes the reply.
    ASSERT_TRUE(AppHarness::waitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    10000));
    EXPECT_EQ(reply.get(), 1);
    std::lock_guard lock(mutex);
    EXPECT_NE(settings.bridgeAllowedOrigins.find("https://portal.example.com.tr"), std::string::npos);
}

// The first request gets no grant. A second request from the same origin is answered without any
// dialog, and settings stay untouched.
TEST_F(BridgeConsent, DenyRefusesAndIsNotAskedAgain) {
    auto reply = request("https://evil.example");
    ASSERT_TRUE(AppHarness::waitFor([&] { return presenter->dialog() != nullptr; }, 10000));
    presenter->dialog()->denyButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    10000));
    EXPECT_EQ(reply.get(), 0) << "no CORS grant for a denied origin";
    auto again = request("https://evil.example");
    ASSERT_TRUE(AppHarness::waitFor([&] { return again.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    10000));
    EXPECT_EQ(again.get(), 0);
    // Checked only after the second reply has arrived, which came without any click.
    EXPECT_EQ(presenter->dialog(), nullptr);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(settings.bridgeAllowedOrigins.empty());
}

}  // namespace
}  // namespace korvessa
