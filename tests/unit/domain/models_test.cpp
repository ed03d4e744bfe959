/*
 * Exercises the domain models: common-name extraction from distinguished names, validity checks
 * against a given or current time, and the JSON readers and writers for trusted certificates,
 * update information and log entries. The JSON tests fix which members are required, which fall
 * back to defaults, and which type mismatches fail or simply read as false. Log entries are
 * written as single JSON lines and read back, so both the round trip and the handling of sparse or
 * damaged lines are pinned.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/domain/models.h"

namespace korvessa {
namespace {

using namespace std::chrono;

TEST(CertificateInfo, CommonNameCapture) {
    const struct {
        const char* dn;
        const char* cn;
    } cases[] = {
        {"CN=Ali Veli,O=X", "Ali Veli"},
        {"O=X,C=TR", "O=X,C=TR"},  // no CN: the whole name
        {"CN=Veli\\, Ali,O=X", "Veli\\"},  // the capture stops at the first comma
        {"C=TR,CN=Son", "Son"},
        {"CN=,O=X,CN=Second", "Second"},  // "[^,]+" needs one character
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        CertificateInfo info;
        // Subject and issuer get the same name, so one list of expectations covers both accessors,
        // which must apply the same extraction rule.
        info.subject = c.dn;
        info.issuer = c.dn;
        EXPECT_EQ(info.subjectCN(), c.cn);
        EXPECT_EQ(info.issuerCN(), c.cn);
    }
}

TEST(CertificateInfo, ValidityWindowEdges) {
    // Every bound is built around one captured instant, so the checks that take an explicit time
    // do not depend on the clock moving during the test.
    const DateTime t = now();
    CertificateInfo c;
    c.notBefore = t - hours(1);
    c.notAfter = t + hours(1);
    EXPECT_FALSE(c.isExpiredAt(t));
    EXPECT_FALSE(c.isNotYetValidAt(t));
    // One second beyond either bound is enough to flip each result, so no grace period of a second
    // or more is applied.
    EXPECT_TRUE(c.isExpiredAt(c.notAfter + seconds(1)));
    EXPECT_TRUE(c.isNotYetValidAt(c.notBefore - seconds(1)));

    CertificateInfo expired;
    expired.notBefore = t - hours(48);
    expired.notAfter = t - seconds(1);
    // The overloads without an argument compare against the current time, and a notAfter one
    // second before t is already past by then.
    EXPECT_TRUE(expired.isExpired());
    CertificateInfo future;
    future.notBefore = t + seconds(60);
    future.notAfter = t + hours(48);
    // Sixty seconds of lead keeps notBefore in the future even if the test runs slowly.
    EXPECT_TRUE(future.isNotYetValid());
}

TEST(TrustedCertificate, FromJsonDefaultsAndRequiredId) {
    const auto full = TrustedCertificate::fromJson(Json::parse(R"({
        "id": 7, "name": "Kamu SM Kök", "fileName": "kamusm.crt", "fingerprint": "ab12",
        "size": 1432, "issuer": "CN=Root", "notAfter": "2030-01-01T00:00:00Z", "url": "https://x/y.crt"})"));
    ASSERT_TRUE(full.isSuccess());
    EXPECT_EQ(full.value().id, 7);
    EXPECT_EQ(full.value().name, "Kamu SM Kök");
    EXPECT_EQ(full.value().size, 1432);
    EXPECT_EQ(full.value().issuer, "CN=Root");
    EXPECT_EQ(full.value().subject, std::nullopt);
    // The timestamp ending in Z is read as UTC and must equal the same instant given as seconds
    // since the epoch.
    EXPECT_EQ(full.value().notAfter, DateTime(seconds(1893456000)));

    // A null name is treated like an absent one: string members default to empty text and size
    // defaults to zero.
    const auto sparse = TrustedCertificate::fromJson(Json::parse(R"({"id": 1, "name": null})"));
    ASSERT_TRUE(sparse.isSuccess());
    EXPECT_EQ(sparse.value().name, "");
    EXPECT_EQ(sparse.value().fileName, "");
    EXPECT_EQ(sparse.value().url, "");
    EXPECT_EQ(sparse.value().size, 0);

    // id is the required member: leaving it out fails, and so does giving it as a string, so no
    // conversion from text is done.
    EXPECT_TRUE(TrustedCertificate::fromJson(Json::parse(R"({"name": "x"})")).isFailure());
    EXPECT_TRUE(TrustedCertificate::fromJson(Json::parse(R"({"id": "7"})")).isFailure());
}

TEST(UpdateInfo, OnlyBooleanTrueCounts) {
    const struct {
        const char* json;
        bool available;
        bool force;
    } cases[] = {
        {R"({"available": true, "forceUpdate": true})", true, true},
        {R"({"available": "true", "forceUpdate": 1})", false, false},
        {R"({})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // fromJson returns the struct itself, not a result, so flags of the wrong type cannot fail
        // the read; they only count as false.
        const auto u = UpdateInfo::fromJson(Json::parse(c.json));
        EXPECT_EQ(u.available, c.available);
        EXPECT_EQ(u.forceUpdate, c.force);
    }
    const auto u = UpdateInfo::fromJson(Json::parse(R"({"latest":"1.2.0","size":99,"sha256":"ab"})"));
    EXPECT_EQ(u.latest, "1.2.0");
    EXPECT_EQ(u.size, 99);
    // An absent downloadUrl stays nullopt instead of becoming an empty string.
    EXPECT_EQ(u.downloadUrl, std::nullopt);
}

TEST(LogEntry, JsonLineKeepsMemberOrderAndOmitsAbsentFields) {
    LogEntry e;
    e.id = "00000000-0000-4000-8000-000000000000";
    e.timestamp = DateTime(seconds(1781000000));
    e.level = LogLevel::warning;
    e.source = "tokens";
    e.message = "Kart çıkarıldı";
    const std::string line = e.toJsonLine();
    const std::string prefix = R"({"id":"00000000-0000-4000-8000-000000000000","ts":")";
    // Only the text up to the opening quote of ts is compared exactly, because the formatted
    // timestamp is left to the writer; the rest is searched for after it.
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    EXPECT_NE(line.find(R"(","level":"warning","source":"tokens","message":"Kart çıkarıldı"})"), std::string::npos);

    // Optional fields are written only once set, and then after message, in this order.
    e.details = "slot-1";
    e.stack = "trace";
    EXPECT_NE(e.toJsonLine().find(R"("details":"slot-1","stack":"trace"})"), std::string::npos);

    // Reading the line back restores id, level, details and the timestamp, so the written time
    // keeps at least whole seconds.
    const auto back = LogEntry::fromJsonLine(e.toJsonLine());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, e.id);
    EXPECT_EQ(back->timestamp, e.timestamp);
    EXPECT_EQ(back->level, LogLevel::warning);
    EXPECT_EQ(back->details, "slot-1");
}

TEST(LogEntry, ReloadRulesForSparseOrDamagedLines) {
    const auto before = now();
    // Missing members get defaults: level info, empty source, a newly generated 36-character id
    // and the current time.
    const auto sparse = LogEntry::fromJsonLine(R"({"message":"only"})");
    ASSERT_TRUE(sparse.has_value());
    EXPECT_EQ(sparse->message, "only");
    EXPECT_EQ(sparse->level, LogLevel::info);
    EXPECT_EQ(sparse->source, "");
    EXPECT_EQ(sparse->id.size(), 36u);
    // The timestamp can only be bounded below by the instant captured first, because the fallback
    // reads the clock.
    EXPECT_GE(sparse->timestamp, before);

    // An unknown level name falls back to info instead of rejecting the line, and an unreadable ts
    // falls back to the current time.
    EXPECT_EQ(LogEntry::fromJsonLine(R"({"level":"fatal"})")->level, LogLevel::info);
    EXPECT_EQ(LogEntry::fromJsonLine(R"({"ts":"not a time"})")->timestamp >= before, true);
    // Only text that is not a JSON object is refused: both non-JSON text and a top-level array
    // give nullopt.
    EXPECT_FALSE(LogEntry::fromJsonLine("not json").has_value());
    EXPECT_FALSE(LogEntry::fromJsonLine("[1,2]").has_value());
}

}  // namespace
}  // namespace korvessa
