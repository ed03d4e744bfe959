/*
 * Starts the native messaging host as a real process under a private user and talks to it in
 * length-prefixed frames through ChildProcess. The tests first save the driver path through the
 * CLI in the settings the host reads. They then write framed requests, read framed replies one at
 * a time, and check the exit status and the host's log in the support folder. A final test calls
 * the host's frame builder directly to check an oversized reply.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"
#include "core/browser/nmh_host.h"
#include "host_env.h"

namespace korvessa {
namespace {
using test::ChildProcess;
using test::frame;

class NmhHostProcess : public ::testing::Test {
protected:
    // The driver path is saved through the CLI into the private user's settings, which the host
    // then reads.
    void configure(const std::string& module) {
        const auto r = user.cli("config set pkcs11LibraryPath " + test::shellQuote(module));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::unique_ptr<ChildProcess> startHost(std::vector<std::string> args = {}) {
        args.insert(args.begin(), KORVESSA_HOST_EXE);
        // The host executable becomes argv[0], ahead of the arguments a browser would pass.
        return std::make_unique<ChildProcess>(args, user.env());
    }
    // A missing log reads as empty text, so a check against it fails instead of throwing.
    std::string nmhLog() const {
        try {
            return readFileText(user.supportDir() / "nmh.log");
        } catch (const std::exception&) {
            return "";
        }
    }
    test::PrivateUser user;
};

// All requests go to one host process, and each reply is read before the next request is sent, so
// a lost or out-of-order frame shows up at its own row.
TEST_F(NmhHostProcess, AnswersFrameByFrameInOrder) {
    configure(KORVESSA_NOISY_MODULE);
    // Firefox starts the host with the manifest path and the add-on id.
    auto host = startHost({"/home/u/.mozilla/native-messaging-hosts/com.velmora.korvessa.json", "korvessa-bridge@velmora.com.tr"});
    const struct {
        std::string request;
        std::string reply;  // exact, or a prefix when it ends in "*"
    } cases[] = {
        {R"({"type":"PING","requestId":"r1"})",
         R"({"success":true,"message":"pong","data":{"host":"korvessa","version":"1"},"requestId":"r1","type":"PING"})"},
        {R"({"type":"PING"})", R"({"success":true,"message":"pong","data":{"host":"korvessa","version":"1"},"type":"PING"})"},
        {R"({"type":"ping","requestId":"r2"})",
         R"({"success":false,"message":"Unknown request type: ping","requestId":"r2","type":"ping"})"},
        {"", R"({"success":false,"message":"Invalid JSON request: *)"},
        {"[1,2]", R"({"success":false,"message":"Invalid JSON request: *)"},
        {R"({"type":"SIGN_REQUEST","pin":"4711"})",
         R"({"success":false,"message":"Native messaging signing is disabled; use the HTTP bridge.","type":"SIGN_REQUEST"})"},
        // The module printed on stdout while loading: the frame is intact.
        {R"({"type":"GET_TERMINALS"})",
         R"x({"success":true,"message":"ok","data":[{"index":1,"name":"Noisy Card","cardPresent":true,"terminalInfo":"Korvessa Fake Fake (S/N 0042)"}],"type":"GET_TERMINALS"})x"},
        {R"({"requestId":"r3"})", R"({"success":false,"message":"Unknown request type: null","requestId":"r3"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(host->write(frame(c.request)));
        const auto reply = host->readFrame();
        ASSERT_TRUE(reply);
        // A trailing * marks a prefix: the reply must begin with everything before it.
        if (c.reply.back() == '*') {
            EXPECT_EQ(reply->rfind(c.reply.substr(0, c.reply.size() - 1), 0), 0u) << *reply;
        } else {
            EXPECT_EQ(*reply, c.reply);
        }
    }
    // Closing stdin gives the host end of file; it must send nothing more and exit with 0.
    host->closeInput();
    EXPECT_FALSE(host->readFrame());
    EXPECT_EQ(host->wait(), 0);
    const std::string log = nmhLog();
    EXPECT_NE(log.find("stdin closed, exiting loop"), std::string::npos);
    // The PIN sent in the SIGN_REQUEST row must not appear in the log.
    EXPECT_EQ(log.find("4711"), std::string::npos);
}

TEST_F(NmhHostProcess, ATypeThatIsNotTextEndsTheHostAfterTheFatalReply) {
    configure(KORVESSA_NOISY_MODULE);
    auto host = startHost({"chrome-extension://kbpgmfnlcjdhhaebkhgpmldoefhjnbcg/"});
    // Both frames are written at once; the numeric type ends the host after one fatal reply, so
    // the queued PING is never answered.
    ASSERT_TRUE(host->write(frame(R"({"type":5})") + frame(R"({"type":"PING"})")));
    const auto reply = host->readFrame();
    ASSERT_TRUE(reply);
    const auto j = nlohmann::json::parse(*reply);
    EXPECT_EQ(j["message"].get<std::string>().rfind("NMH host fatal error: ", 0), 0u);
    EXPECT_TRUE(j.contains("exceptionMessage"));
    EXPECT_FALSE(host->readFrame());
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(NmhHostProcess, BrokenOrOversizedInputEndsQuietly) {
    configure(KORVESSA_NOISY_MODULE);
    // The inputs are two bytes of a prefix, a frame cut at ten bytes (the prefix plus six bytes of
    // payload), and a prefix whose bytes 01 00 00 02, read little-endian, give 0x02000001, that is
    // 33554433, one byte over 32 MiB.
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"two bytes of a prefix", std::string("\x05\x00", 2)},
        {"half a payload", frame(R"({"type":"PING"})").substr(0, 10)},
        {"length over 32 MiB", std::string("\x01\x00\x00\x02", 4) + "{}"},
    };
    // Each case gets a fresh host, which reads the bad input whole and then end of file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = startHost();
        ASSERT_TRUE(host->write(c.input));
        host->closeInput();
        // None of these inputs gets a reply, and the host still exits with 0.
        EXPECT_FALSE(host->readFrame());
        EXPECT_EQ(host->wait(), 0);
    }
    // The log, shared by all cases through the one user, must name the oversized length.
    EXPECT_NE(nmhLog().find("frame length 33554433 over the limit"), std::string::npos);
}

// With no driver path configured, the host sends one reply without waiting for a request and then
// exits.
TEST_F(NmhHostProcess, WithoutADriverPathTheHostSaysSoAndEnds) {
    auto host = startHost();
    const auto reply = host->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"success":false,"message":"PKCS#11 library not configured in Korvessa. Open Korvessa and set the driver path in Settings."})");
    EXPECT_EQ(host->wait(), 0);
}

// The GUI executable must act as the host, with no display platform, when given either --nmh or an
// extension origin as its argument.
TEST_F(NmhHostProcess, TheRunnerWithTheHostSwitchNeedsNoDisplay) {
    if (std::string(KORVESSA_GUI_EXE).empty()) GTEST_SKIP() << "built without the GUI";
    configure(KORVESSA_NOISY_MODULE);
    auto env = user.env();
    env.erase("QT_QPA_PLATFORM");  // a QApplication here would abort without a display
    for (const char* arg : {"--nmh", "chrome-extension://kbpgmfnlcjdhhaebkhgpmldoefhjnbcg/"}) {
        SCOPED_TRACE(arg);
        ChildProcess host({KORVESSA_GUI_EXE, arg}, env);
        ASSERT_TRUE(host.write(frame(R"({"type":"PING","requestId":"x"})")));
        const auto reply = host.readFrame();
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->find("\"pong\""), std::string::npos);
        host.closeInput();
        EXPECT_EQ(host.wait(), 0);
    }
    const std::string boot = readFileText(user.supportDir() / "boot.log");
    // The boot log must show both ways in: the origin argument counted as a browser launch, and
    // the explicit flag.
    EXPECT_NE(boot.find("launchedByBrowser=true hasNmhFlag=false"), std::string::npos);
    EXPECT_NE(boot.find("launchedByBrowser=false hasNmhFlag=true"), std::string::npos);
    EXPECT_NE(boot.find("entering NMH branch"), std::string::npos);
    EXPECT_NE(boot.find("NMH branch returned normally"), std::string::npos);
}

// Runs without a process: a reply whose message alone is kMaxReplyBytes long encodes to more than
// the limit, so _frame must send Reply too large and keep the requestId.
TEST(NmhHostFrame, RepliesOverChromesLimitBecomeReplyTooLarge) {
    OrderedJson big;
    big["success"] = true;
    big["message"] = std::string(NmhHost::kMaxReplyBytes, 'x');
    big["requestId"] = "r9";
    const std::string f = NmhHost::_frame(big);
    EXPECT_EQ(f.substr(4), R"({"success":false,"message":"Reply too large","requestId":"r9"})");
    // The four-byte prefix must equal the length of the replacement reply, not of the original.
    std::uint32_t length = 0;
    std::memcpy(&length, f.data(), 4);
    EXPECT_EQ(length, f.size() - 4);
}

}  // namespace
}  // namespace korvessa
