/*
 * Starts the GUI program minimized under a private user and follows it through the boot log in the
 * support folder, which the child writes as it reaches each stage. The test checks the HTTP bridge
 * on an ephemeral port read back from the bridge log, a second launch handing over to the first,
 * and an orderly stop on SIGTERM.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>
#include <thread>

#include "core/base/file_util.h"
#include "host_env.h"

namespace korvessa {
namespace {
using namespace std::chrono_literals;
using test::ChildProcess;

// A file not yet written reads as empty, so waitFor keeps polling.
std::string fileText(const std::filesystem::path& p) {
    try {
        return readFileText(p);
    } catch (const std::exception&) {
        return "";
    }
}

// Waits until `file` holds `text` (the child writes it when it gets there).
bool waitFor(const std::filesystem::path& file, const std::string& text, std::chrono::seconds timeout = 30s) {
    // Polls every 50 ms until the text appears or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fileText(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class GuiStartup : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(KORVESSA_GUI_EXE).empty()) GTEST_SKIP() << "built without the GUI";
        env = user.env();
        env["KORVESSA_BRIDGE_PORT"] = "0";  // an ephemeral port, read back from the log
    }
    std::filesystem::path boot() const { return user.supportDir() / "boot.log"; }
    // Takes the port from the first listening line in the bridge log; 0 means that line is not
    // written yet.
    int bridgePort() const {
        const std::string log = fileText(user.supportDir() / "http_bridge.log");
        std::smatch m;
        static const std::regex listening(R"(HTTP bridge listening on 127\.0\.0\.1:(\d+))");
        return std::regex_search(log, m, listening) ? std::stoi(m[1]) : 0;
    }
    test::PrivateUser user;
    std::map<std::string, std::string> env;
};

TEST_F(GuiStartup, ServesTheBridgeKeepsOneInstanceAndStopsInOrderOnSigterm) {
    // A setting written just before the signal must survive it.
    ASSERT_EQ(user.cli("config set languageCode en").status, 0);
    ChildProcess first({KORVESSA_GUI_EXE, "--minimized"}, env);
    ASSERT_TRUE(waitFor(boot(), "GUI running")) << fileText(boot());
    const std::string bootText = fileText(boot());
    EXPECT_NE(bootText.find("main entered args=[--minimized] pid=" + std::to_string(first.pid())), std::string::npos);
    EXPECT_NE(bootText.find("launchedByBrowser=false hasNmhFlag=false"), std::string::npos);
    // The launch check must be logged before GUI startup proceeds.
    EXPECT_LT(bootText.find("launchedByBrowser="), bootText.find("proceeding to GUI startup"));

    const int port = bridgePort();
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    auto ping = client.Get("/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);

    // A second launch hands its arguments over and leaves.
    ChildProcess second({KORVESSA_GUI_EXE, "--second"}, env);
    // The second process must exit with 0 after handing over, and the first must log the arguments
    // it received.
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(waitFor(boot(), "activated by a second launch args=[--second]"));

    // After SIGTERM the first process must exit with 0 within 30 s, log that it stopped, and keep
    // the setting written before it was launched.
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.wait(30s), 0);
    EXPECT_NE(fileText(boot()).find("GUI stopped"), std::string::npos);
    EXPECT_EQ(user.cli("config get languageCode").out, "en\n");
    // The log store has its last line on disk.
    bool stopped = false;
    for (const auto& entry : std::filesystem::directory_iterator(user.supportDir() / "logs"))
        stopped = stopped || fileText(entry.path()).find("Korvessa stopped") != std::string::npos;
    EXPECT_TRUE(stopped);
    // The port is free again.
    EXPECT_FALSE(client.Get("/ping"));
}

}  // namespace
}  // namespace korvessa
