#include "core/base/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using Kind = TemporaryOutput::Kind;

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeText(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())); }

// Runs `body` in a child process that is then killed, as a signing killed
// half-way; returns once the child has died.
template <class F>
void inKilledChild(F body) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

class TemporaryOutputTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { m_umask = ::umask(022); }
    void TearDown() override { ::umask(m_umask); }
    fs::path target() const { return m_dir.path() / "signed.pdf"; }
    test::TempDir m_dir;
    mode_t m_umask = 022;
};

// While it is written the file has the document's bits (never more), and it
// shows at the target only once committed, replacing what stood there.
TEST_P(TemporaryOutputTest, ModeWhileWrittenAndCommitReplaces) {
    writeFileText(target(), "old", 0644);
    for (const unsigned mode : {0600u, 0640u, 0666u}) {
        SCOPED_TRACE(mode);
        TemporaryOutput output(target(), mode, GetParam());
        struct stat st {};
        ASSERT_EQ(::fstat(output.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode & ~0022u);
        writeText(output.fd(), "new " + std::to_string(mode));
        EXPECT_EQ(readFileText(target()), "old");
        output.commit();
        EXPECT_EQ(readFileText(target()), "new " + std::to_string(mode));
        writeFileText(target(), "old", 0644);
    }
    EXPECT_EQ(namesIn(m_dir.path()), std::vector<std::string>{"signed.pdf"});
}

TEST_P(TemporaryOutputTest, NotCommitted_LeavesNothing) {
    {
        TemporaryOutput output(target(), 0600, GetParam());
        writeText(output.fd(), "half");
    }
    EXPECT_TRUE(namesIn(m_dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TemporaryOutputTest, ::testing::Values(Kind::anonymous, Kind::named),
                         [](const auto& info) { return info.param == Kind::anonymous ? "Anonymous" : "Named"; });

// A killed process leaves nothing when the file was anonymous.
TEST(TemporaryOutput, KilledWhileWritingAnonymous_LeavesNothing) {
    test::TempDir dir;
    inKilledChild([&] {
        static TemporaryOutput output(dir.path() / "signed.pdf", 0600, Kind::anonymous);
        if (output.kind() != Kind::anonymous) ::_exit(1);
        std::string block(1 << 20, 'x');
        (void)!::write(output.fd(), block.data(), block.size());
    });
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

// A named working copy that a killed process left is removed by the next
// output made beside it; one that a live process still writes is not.
TEST(TemporaryOutput, StaleNamedCopies_RemovedLiveOnesKept) {
    test::TempDir dir;
    const fs::path target = dir.path() / "signed.pdf";
    inKilledChild([&] {
        static TemporaryOutput output(target, 0600, Kind::named);
        writeText(output.fd(), "half");
    });
    // What earlier versions left while preparing a PDF, and files not ours.
    writeFileText(dir.path() / ".a.pdf.0f8a4b1e-2c3d-4e5f-8a9b-0c1d2e3f4a5b.part.1f8a4b1e-2c3d-4e5f-8a9b-0c1d2e3f4a5b.tmp",
                  "old");
    writeFileText(dir.path() / "notes.part", "mine");
    writeFileText(dir.path() / ".hidden.txt", "mine");
    ASSERT_EQ(namesIn(dir.path()).size(), 4u);

    TemporaryOutput live(target, 0600, Kind::named);
    EXPECT_EQ(TemporaryOutput::removeStaleWorkingCopies(dir.path(), std::chrono::seconds(0)), 2);
    EXPECT_EQ(namesIn(dir.path()).size(), 3u);  // the live copy and the two files not ours
    EXPECT_EQ(TemporaryOutput::removeStaleWorkingCopies(dir.path(), std::chrono::seconds(0)), 0);
    live.commit();
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".hidden.txt", "notes.part", "signed.pdf"}));
}

TEST(DocumentMode, ReadWriteBitsOr0600WhenUnknown) {
    test::TempDir dir;
    const fs::path doc = dir.path() / "doc.pdf";
    writeFileText(doc, "x", 0640);
    ASSERT_EQ(::chmod(doc.c_str(), 0751), 0);
    EXPECT_EQ(documentMode(doc), 0640u);
    EXPECT_EQ(documentMode(dir.path() / "absent.pdf"), 0600u);
}

}  // namespace
}  // namespace korvessa

namespace korvessa {
namespace {

// Every file helper fails with the system's error code and a text that names
// the path, so a caller can tell "not there" from "not allowed" without
// parsing words.
TEST(FileErrors, SystemErrorWithCodeAndPath) {
    test::TempDir dir;
    const fs::path missing = dir.path() / "missing" / "x.bin";
    const fs::path folder = dir.path();
    struct Case {
        const char* name;
        std::function<void()> call;
        int code;
        std::string text;
    } cases[] = {
        {"read a missing file", [&] { (void)readFileBytes(missing); }, ENOENT, "Cannot open " + missing.string()},
        {"write into a missing folder", [&] { writeFileBytes(missing, asBytes("x")); }, ENOENT,
         "Cannot write " + missing.string()},
        {"read a folder", [&] { (void)readFileBytes(folder); }, EISDIR, "Cannot read " + folder.string()},
        {"atomic write into a missing folder", [&] { writeFileAtomically(missing, asBytes("x"), 0600); }, ENOENT,
         "Cannot write " + missing.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc(c.code));
            EXPECT_EQ(std::string(e.what()), c.text + ": " + std::generic_category().message(c.code));
        }
    }
}

TEST(FileIo, ReadAtIsShortOnlyAtTheEndAndWriteAllAtKeepsTheRest) {
    test::TempDir dir;
    const fs::path file = dir.path() / "f.bin";
    writeFileText(file, "0123456789");
    const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    writeAllAt(fd.get(), asBytes("ab"), 4, file);
    std::uint8_t buf[16] = {};
    EXPECT_EQ(readAt(fd.get(), buf, 4, 3, file), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "3ab6");
    EXPECT_EQ(readAt(fd.get(), buf, sizeof buf, 8, file), 2u);
    EXPECT_EQ(readAt(fd.get(), buf, sizeof buf, 10, file), 0u);
    EXPECT_EQ(readFileText(file), "0123ab6789");
}

TEST(FileIo, UniqueFdClosesOnceAndMovesOwnership) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        EXPECT_EQ(second.close(), 0);
        EXPECT_FALSE(second);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(FileIo, AtomicWriteReplacesWhole) {
    test::TempDir dir;
    const fs::path file = dir.path() / "out.bin";
    writeFileText(file, "old contents");
    writeFileAtomically(file, asBytes("new"), 0600);
    EXPECT_EQ(readFileText(file), "new");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.bin"});
}

}  // namespace
}  // namespace korvessa
