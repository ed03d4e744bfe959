/*
 * Exercises appendTextLog, which writes one timestamped line per call and creates missing parent
 * folders. It rotates the file to a single ".1" copy once a size limit is passed and never throws.
 * Results are read back from disk, and permissions are read through stat.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/text_log.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {

// Reads the whole file into a string; a missing file gives an empty string, which the rotation
// checks rely on.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(TextLog, AppendsOneLinePerCallAndCreatesPrivateFolders) {
    test::TempDir dir;
    const auto path = dir.path() / "a" / "b" / "boot.log";
    appendTextLog(path.string(), "main entered");
    appendTextLog(path.string(), "proceeding to GUI startup");

    const std::string text = slurp(path);
    std::istringstream lines(text);
    std::string first, second, extra;
    ASSERT_TRUE(std::getline(lines, first));
    ASSERT_TRUE(std::getline(lines, second));
    EXPECT_FALSE(std::getline(lines, extra));
    // "[" + yyyy-MM-ddTHH:mm:ss.SSS + "] " + message
    EXPECT_EQ(first.front(), '[');
    // Index 11 is the T of the timestamp: one character for the bracket plus ten for yyyy-MM-dd.
    EXPECT_EQ(first.substr(11, 1), "T");
    EXPECT_EQ(first.substr(first.find(']')), "] main entered");
    EXPECT_EQ(second.substr(second.find(']')), "] proceeding to GUI startup");
    EXPECT_EQ(text.back(), '\n');

    struct stat st {};
    // The first call creates both a and b. The folder a is checked for owner-only 0700, and the
    // log itself for 0600.
    ASSERT_EQ(::stat((dir.path() / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TextLog, RotatesAtTheLimitKeepingOneOlderFile) {
    test::TempDir dir;
    const auto path = dir.path() / "nmh.log";
    const std::string filler(100, 'x');
    // The third argument is the size limit in bytes, small enough that two 100-character lines
    // with their timestamps pass it.
    for (int i = 0; i < 3; ++i) appendTextLog(path.string(), filler + std::to_string(i), 250);
    // Two lines (~130 bytes each) pass the limit: the third starts afresh.
    EXPECT_NE(slurp(path.string() + ".1").find(filler + "1"), std::string::npos);
    EXPECT_EQ(slurp(path).find(filler + "1"), std::string::npos);
    EXPECT_NE(slurp(path).find(filler + "2"), std::string::npos);
    for (int i = 3; i < 6; ++i) appendTextLog(path.string(), filler + std::to_string(i), 250);
    // Only one older generation is kept.
    EXPECT_EQ(slurp(path.string() + ".1").find(filler + "1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".2"));
    EXPECT_LE(std::filesystem::file_size(path), 400u);
}

TEST(TextLog, SwallowsErrors) {
    test::TempDir dir;
    const auto blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    // The parent "folder" is a file: nothing can be written, nothing is thrown.
    EXPECT_NO_THROW(appendTextLog((blocker / "boot.log").string(), "lost"));
    // An empty path is likewise accepted without a throw.
    EXPECT_NO_THROW(appendTextLog("", "lost"));
}

}  // namespace
}  // namespace korvessa
