// korvessa-cli as a user meets it: the settings file it shares with the
// window (damaged, open to other users), a fake card's PIN flags, and the PIN
// prompt on a real pseudo-terminal interrupted with Ctrl-C.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_env.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

// The settings file the CLI reads for this user, under the private user's config folder.
fs::path settingsFile(const test::PrivateUser& user) { return user.dir.path() / ".config/velmora.com/korvessa.conf"; }

// The mode is set after writing because the stream creates the file with the default mode;
// fs::perms::none makes the file unreadable even to its owner.
void writeSettings(const test::PrivateUser& user, const std::string& text, fs::perms mode) {
    fs::create_directories(settingsFile(user).parent_path());
    std::ofstream(settingsFile(user)) << text;
    fs::permissions(settingsFile(user), mode);
}

// Each case gets a fresh user, so one case's file cannot affect the next.
TEST(CliSettingsFile, DamagedOrOpenToOthersIsReportedNeverSilentlyUsed) {
    const struct {
        const char* name;
        const char* text;
        fs::perms mode;
        int status;
        std::vector<std::string> stderrLines;  // starts of the lines, in order
    } cases[] = {
        {"damaged provider", "[General]\nsettings_provider=banana\n", fs::perms::owner_read | fs::perms::owner_write, 0,
         {"korvessa-cli: Settings file {FILE} is damaged; using defaults",
          "korvessa-cli: Using the simulated token, as the settings say"}},
        {"writable by others", "[General]\nsettings_provider=1\nsettings_pkcs11_path=/tmp/evil.so\n",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write, 3,
         {"korvessa-cli: Settings file {FILE} is writable by other users; ignoring its driver path",
          "korvessa-cli: No PKCS#11 driver is set: use --module PATH"}},
        {"healthy mock", "[General]\nsettings_provider=0\n", fs::perms::owner_read | fs::perms::owner_write, 0,
         {"korvessa-cli: Using the simulated token, as the settings say"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateUser user;
        writeSettings(user, c.text, c.mode);
        const auto r = user.cli("tokens");
        EXPECT_EQ(r.status, c.status) << r.err;
        // at moves past each match, so the expected lines must appear in stderr in the listed
        // order, with any other text allowed between them.
        std::size_t at = 0;
        for (std::string line : c.stderrLines) {
            // {FILE} is replaced by the real settings path; 6 is the length of the placeholder.
            if (const auto f = line.find("{FILE}"); f != std::string::npos)
                line.replace(f, 6, settingsFile(user).string());
            const auto found = r.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin: " << r.err;
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

TEST(CliSettingsFile, UnreadableIsReported) {
    // The case needs a file its owner cannot read, and root can read it anyway.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    test::PrivateUser user;
    writeSettings(user, "[General]\nsettings_provider=1\n", fs::perms::none);
    const auto r = user.cli("tokens");
    EXPECT_NE(r.err.find("Settings file " + settingsFile(user).string() + " cannot be read; using defaults"),
              std::string::npos)
        << r.err;
}

// The same fake module is loaded each time and only FAKE_PKCS11_FLAGS changes; each row pairs a
// flag value with the pinState the CLI must print.
TEST(CliFakeCard, PinFlagsReachTokensJson) {
    const struct {
        const char* flags;
        const char* state;
    } cases[] = {{"0", "ok"}, {"10000", "countLow"}, {"20000", "finalTry"}, {"40000", "locked"}, {"60000", "locked"}};
    test::PrivateUser user;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const auto r = test::runCaptured(user.envPrefix() + " FAKE_PKCS11_FLAGS=" + c.flags + " " +
                                             test::shellQuote(std::string(KORVESSA_CLI_EXE)) + " tokens --json --module " +
                                             test::shellQuote(std::string(KORVESSA_FLAGS_MODULE)),
                                         user.dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        // The fake module exposes one token, whose label and PIN length bounds stay the same for
        // every flag value.
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0]["label"], "Fake Card");
        EXPECT_EQ(j[0]["pinState"], c.state);
        EXPECT_EQ(j[0]["minPinLength"], 4);
        EXPECT_EQ(j[0]["maxPinLength"], 8);
        EXPECT_TRUE(r.err.empty()) << r.err;  // no [PKCS11] trace without --verbose
    }
    // With --verbose and no flags variable, stderr must carry the [PKCS11] trace that the rows
    // above must not show.
    const auto verbose = test::runCaptured(user.envPrefix() + " " + test::shellQuote(std::string(KORVESSA_CLI_EXE)) +
                                               " tokens --verbose --module " +
                                               test::shellQuote(std::string(KORVESSA_FLAGS_MODULE)),
                                           user.dir.path());
    EXPECT_NE(verbose.err.find("[PKCS11] "), std::string::npos) << verbose.err;
}

// Reads the pseudo-terminal until `text` appears or five seconds pass.
bool readUntil(int master, const std::string& text, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[256];
        // A read of zero or fewer bytes means the terminal side closed or failed.
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// forkpty gives the CLI a pseudo-terminal as its controlling terminal, so the PIN prompt runs on a
// real terminal, and the test types through the master side.
TEST(CliPinPrompt, CtrlCRestoresTheTerminalsEcho) {
    test::PrivateUser user;
    const fs::path document = user.dir.path() / "report.txt";
    std::ofstream(document) << "to be signed";
    const auto env = user.env();

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The child clears the environment it inherited and sets the private user's variables, then
    // becomes the CLI; 127 marks a failed exec.
    if (child == 0) {
        ::clearenv();
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::execl(KORVESSA_CLI_EXE, "korvessa-cli", "sign", document.c_str(), "--format", "cades", "--mock",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    // The prompt must be on screen before the terminal settings are probed, so that the probe sees
    // the state during PIN entry.
    ASSERT_TRUE(readUntil(master, "PIN for \"Mock Smart Card\": ", seen)) << seen;
    // Echo is off while the PIN is typed.
    const std::string slave = ::ptsname(master);
    termios during{};
    // A second descriptor on the slave side lets the test read the terminal settings; O_NOCTTY
    // keeps that side from becoming the test's controlling terminal.
    const int probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(::tcgetattr(probe, &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);

    // The interrupt character is read from the terminal and not assumed; writing it to the master
    // makes the line discipline send SIGINT to the child's foreground group.
    const char interrupt = static_cast<char>(during.c_cc[VINTR]);
    ASSERT_EQ(::write(master, &interrupt, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must end by SIGINT itself, not by an exit code.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;

    termios after{};
    // probe is still open, so the terminal settings can be read after the child has gone.
    ASSERT_EQ(::tcgetattr(probe, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "the interrupted prompt left echo off";
    ::close(probe);
    ::close(master);
}

}  // namespace
}  // namespace korvessa
