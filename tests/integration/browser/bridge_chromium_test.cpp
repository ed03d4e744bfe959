/*
 * Runs a headless Chromium against a real HttpBridge to show that a page from an allowed origin
 * can list terminals and sign, while the same page from another origin is refused. SetUp starts
 * two local servers in order: an httplib server for the demo page and a driver page, then the
 * bridge. The bridge's allowed origin is built from the page server's port, so that port must be
 * bound first. load() runs Chromium with --dump-dom on the driver page, and the test searches the
 * printed DOM for the RESULT line the driver script writes. A callback answers the bridge's origin
 * prompt by recording each refused origin under a mutex and always saying no.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/base/file_util.h"
#include "core/browser/http_bridge.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {

// Drives the demo page inside a same-origin frame: lists the terminals,
// picks a small file, types the PIN, signs, and writes what the page showed
// into its own body for --dump-dom to print.
constexpr const char* kDriver = R"(<!doctype html><html><body>
<iframe id="demo" src="/bridge-demo.html?bridge=BRIDGE"></iframe>
<pre id="result">pending</pre>
<script>
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(doc, test) {
  for (let i = 0; i < 100; ++i) { if (test(doc)) return true; await sleep(100); }
  return false;
}
document.getElementById('demo').addEventListener('load', async () => {
  const doc = document.getElementById('demo').contentDocument;
  doc.getElementById('list').click();
  await waitFor(doc, (d) => d.getElementById('status').textContent !== '');
  const listed = doc.getElementById('status').textContent;
  const data = new DataTransfer();
  data.items.add(new File(['hello from chromium'], 'note.txt'));
  doc.getElementById('file').files = data.files;
  doc.getElementById('type').value = '0';
  doc.getElementById('pin').value = '1234';
  doc.getElementById('status').textContent = '';
  doc.getElementById('sign').click();
  await waitFor(doc, (d) => d.getElementById('status').textContent !== '');
  document.getElementById('result').textContent =
      'RESULT listed=[' + listed + '] signed=[' + doc.getElementById('status').textContent + ']';
});
</script></body></html>)";

// Returns the first of the three command names the support helper finds, or an empty string, which
// SetUp treats as Chromium being absent.
std::string findChromium() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
        if (test::toolAvailable(name)) return name;
    return "";
}

class BridgeChromium : public ::testing::Test {
protected:
    void SetUp() override {
        chromium = findChromium();
        // A missing browser fails the run on CI but only skips the test elsewhere.
        if (chromium.empty()) {
            if (test::onCi()) FAIL() << "chromium is not installed (Debian package chromium)";
            GTEST_SKIP() << "chromium is not installed; install the Debian package chromium";
        }
        // The page's server: the demo page and the driver.
        pages.Get("/bridge-demo.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(readFileText(KORVESSA_DEMO_PAGE), "text/html");
        });
        // The driver page is built per request because the bridge port is known only after the
        // bridge starts; the six characters replaced are the length of the BRIDGE placeholder in
        // kDriver.
        pages.Get("/driver.html", [this](const httplib::Request&, httplib::Response& res) {
            std::string page = kDriver;
            page.replace(page.find("BRIDGE"), 6, "http://127.0.0.1:" + std::to_string(bridge->port()));
            res.set_content(page, "text/html");
        });
        // bind_to_any_port picks a free port at once, so pagePort is known before
        // listen_after_bind runs on its own thread and before the allowed origin is built from it
        // below.
        pagePort = pages.bind_to_any_port("127.0.0.1");
        pageThread = std::thread([this] { pages.listen_after_bind(); });

        ServiceOptions options;
        // With mock delays off, signing can finish inside the driver's wait of 100 polls of 100
        // ms.
        options.mockDelays.enabled = false;
        services = buildServices(AppSettings{}, options);
        settings.bridgeAllowedOrigins = "http://127.0.0.1:" + std::to_string(pagePort);
        HttpBridgeOptions o;
        // Port 0 lets the bridge choose a free port, which the driver page then reads back through
        // bridge->port().
        o.port = 0;
        o.tempRoot = dir.path();
        o.services = [this]() -> std::optional<ServiceSet> { return services; };
        o.settings = [this] { return settings; };
        // Returning false refuses every origin not listed in bridgeAllowedOrigins; the lock is
        // there because the bridge may call this from its own thread while the test reads refused.
        o.askToAllowOrigin = [this](const std::string& origin) {
            std::lock_guard lock(mutex);
            refused.push_back(origin);
            return false;
        };
        bridge = std::make_unique<HttpBridge>(o);
        ASSERT_TRUE(bridge->start());
    }
    void TearDown() override {
        // stop() makes listen_after_bind return, so the join that follows does not wait forever.
        bridge.reset();
        pages.stop();
        if (pageThread.joinable()) pageThread.join();
    }

    // The page's final DOM; chromium ends once the page is idle.
    test::CommandResult load(const std::string& host) {
        const std::string url = "http://" + host + ":" + std::to_string(pagePort) + "/driver.html";
        // The profile sits in the temporary folder so each run starts without browser state; the
        // virtual time budget lets the page's timers run for up to 20000 ms of virtual time before
        // the DOM is dumped.
        return test::runCaptured(test::shellQuote(chromium) +
                                     " --headless=new --no-sandbox --disable-gpu --no-first-run --disable-extensions"
                                     " --user-data-dir=" + test::shellQuote(dir.path() / "profile") +
                                     " --virtual-time-budget=20000 --dump-dom " + test::shellQuote(url),
                                 dir.path());
    }

    std::string chromium;
    test::TempDir dir;
    httplib::Server pages;
    int pagePort = 0;
    std::thread pageThread;
    ServiceSet services;
    AppSettings settings;
    std::mutex mutex;
    std::vector<std::string> refused;
    std::unique_ptr<HttpBridge> bridge;
};

TEST_F(BridgeChromium, AnAllowedPageListsAndSignsARefusedOneGetsNothing) {
    const auto allowed = load("127.0.0.1");
    // Output with no DOM at all means Chromium could not run here, which is treated as an
    // environment problem and not as a failed check.
    if (allowed.out.find("RESULT") == std::string::npos && allowed.out.empty()) {
        if (test::onCi()) FAIL() << "chromium did not start: " << allowed.err;
        GTEST_SKIP() << "chromium cannot start here: " << allowed.err.substr(0, 300);
    }
    // The allowed run must show one terminal from the mock services and a status beginning with
    // Signed:.
    EXPECT_NE(allowed.out.find("RESULT listed=[1 terminal(s)] signed=[Signed: "), std::string::npos) << allowed.out;

    // Another origin (localhost is not 127.0.0.1 to a browser): refused.
    const auto other = load("localhost");
    // From localhost the demo page must report the bridge as not reachable, and the refusal
    // callback must have recorded that origin with the page port.
    EXPECT_NE(other.out.find("RESULT listed=[Korvessa is not reachable"), std::string::npos) << other.out;
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(refused.begin(), refused.end(), "http://localhost:" + std::to_string(pagePort)),
              refused.end());
}

}  // namespace
}  // namespace korvessa
