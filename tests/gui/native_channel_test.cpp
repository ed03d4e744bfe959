/*
 * Checks NativeChannel::handleMethodCall, which maps a method name and optional QVariant arguments
 * to a Reply of kind success, error or notImplemented. Each test builds a const channel and
 * compares the reply's kind, code, message and value. Known methods with nothing behind them
 * return a fixed error code and message. The info and listing methods return fixed false or empty
 * values. Any other name returns notImplemented.
 */
#include "runner/native_channel.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using Kind = NativeChannel::Reply::Kind;

// One expected error reply: the method, the arguments sent, and the exact code and message.
struct ErrorCase {
    const char* method;
    QVariant arguments;
    const char* code;
    const char* message;
};

TEST(NativeChannel_ErrorMethods, AnswerTheirCodeAndMessage) {
    const NativeChannel channel("Linux", "Debian GNU/Linux 12");
    // loadPkcs11Library needs a map with a string "path". A number, another key, a bare string or
    // no arguments all give INVALID_ARGS. A valid path still gets NOT_IMPLEMENTED.
    const ErrorCase cases[] = {
        {"getTokenInfo", {}, "NOT_IMPLEMENTED", "Native token info not yet available"},
        {"login", QVariantMap{{"pin", "1234"}}, "NOT_IMPLEMENTED", "Native login not yet available"},
        {"getCertificateById", {}, "NOT_IMPLEMENTED", "Native certificate lookup not available"},
        {"sign", {}, "NOT_IMPLEMENTED", "Native signing not available"},
        {"signHash", {}, "NOT_IMPLEMENTED", "Native hash signing not available"},
        {"verify", {}, "NOT_IMPLEMENTED", "Native verification not available"},
        {"loadPkcs11Library", QVariantMap{{"path", "/usr/lib/x.so"}}, "NOT_IMPLEMENTED",
         "PKCS#11 library loading not yet implemented"},
        {"loadPkcs11Library", QVariantMap{{"path", 42}}, "INVALID_ARGS", "Library path required"},
        {"loadPkcs11Library", QVariantMap{{"file", "/usr/lib/x.so"}}, "INVALID_ARGS", "Library path required"},
        {"loadPkcs11Library", QVariant(QStringLiteral("/usr/lib/x.so")), "INVALID_ARGS", "Library path required"},
        {"loadPkcs11Library", {}, "INVALID_ARGS", "Library path required"},
    };
    for (const auto& c : cases) {
        // The trace names both the method and its arguments, because loadPkcs11Library appears in
        // several rows.
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments.toString().toStdString());
        const auto reply = channel.handleMethodCall(QString::fromLatin1(c.method), c.arguments);
        EXPECT_EQ(reply.kind, Kind::error);
        EXPECT_EQ(reply.code, QString::fromLatin1(c.code));
        EXPECT_EQ(reply.message, QString::fromLatin1(c.message));
        // Error replies carry no value.
        EXPECT_FALSE(reply.value.isValid());
    }
}

TEST(NativeChannel_SuccessMethods, AnswerTheirPlaceholders) {
    const NativeChannel channel("macOS", "Version 14.4 (Build 23E214)");
    // The platform and version given to the constructor come back unchanged in the info map.
    const auto info = channel.handleMethodCall("getPlatformInfo");
    ASSERT_EQ(info.kind, Kind::success);
    const QVariantMap map = info.value.toMap();
    EXPECT_EQ(map.value("platform").toString(), "macOS");
    EXPECT_EQ(map.value("version").toString(), "Version 14.4 (Build 23E214)");
    // The type must be a real bool, not another type that converts to false.
    EXPECT_EQ(map.value("pkcs11Available").typeId(), QMetaType::Bool);
    EXPECT_FALSE(map.value("pkcs11Available").toBool());

    for (const char* method : {"getAvailableTokens", "getCertificates"}) {
        SCOPED_TRACE(method);
        const auto reply = channel.handleMethodCall(QString::fromLatin1(method));
        ASSERT_EQ(reply.kind, Kind::success);
        // The type is checked, so an invalid value would fail even though it also converts to an
        // empty list.
        EXPECT_EQ(reply.value.typeId(), QMetaType::QVariantList);
        EXPECT_TRUE(reply.value.toList().isEmpty());
    }
    const auto present = channel.handleMethodCall("isTokenPresent", QVariantMap{{"tokenId", "1"}});
    ASSERT_EQ(present.kind, Kind::success);
    // Even with a token id, presence is reported as false.
    EXPECT_EQ(present.value.toMap(), (QVariantMap{{"present", false}}));

    const auto logout = channel.handleMethodCall("logout");
    EXPECT_EQ(logout.kind, Kind::success);
    // logout succeeds and carries no value.
    EXPECT_FALSE(logout.value.isValid());
}

TEST(NativeChannel_UnknownMethods, AnswerNotImplemented) {
    const NativeChannel channel;
    // Matching is exact: a different case, an empty name or a trailing space all count as unknown.
    for (const char* method : {"Logout", "GETPLATFORMINFO", "", "login ", "unknown"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(channel.handleMethodCall(QString::fromLatin1(method)).kind, Kind::notImplemented);
    }
    // The machine's own report still says no PKCS#11 here.
    EXPECT_FALSE(channel.handleMethodCall("getPlatformInfo").value.toMap().value("pkcs11Available").toBool());
}

}  // namespace
}  // namespace korvessa
