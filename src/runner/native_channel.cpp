/*
 * Answers the runner's channel methods with fixed replies: a platform report built from the two
 * strings stored at construction, empty lists and absent tokens for the queries, and
 * NOT_IMPLEMENTED errors for login, lookup and signing. The two local helpers build success and
 * error replies. An unknown method gets a default Reply, whose kind is notImplemented with no
 * value, code or message. Nothing changes after construction, so calls may come in any order.
 */
#include "runner/native_channel.h"

#include <QSysInfo>
#include <QVariantList>
#include <QVariantMap>

namespace korvessa {
namespace {

using Reply = NativeChannel::Reply;

// An omitted value leaves the QVariant invalid, which the header reads as "no value"; logout
// answers this way.
Reply success(QVariant value = {}) { return Reply{Reply::Kind::success, std::move(value), {}, {}}; }
// The code and message are ASCII literals, so fromLatin1 reads them as they are; success replies
// leave both empty.
Reply error(const char* code, const char* message) {
    return Reply{Reply::Kind::error, {}, QString::fromLatin1(code), QString::fromLatin1(message)};
}

// macOS and Linux get fixed names; any other system reports Qt's product type string as it stands.
QString hostPlatformName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::productType();
#endif
}

}  // namespace

NativeChannel::NativeChannel(QString platform, QString osVersion)
    : m_platform(std::move(platform)), m_osVersion(std::move(osVersion)) {}

// Delegating keeps one constructor that stores the two strings; this one fills them from the
// running machine.
NativeChannel::NativeChannel() : NativeChannel(hostPlatformName(), QSysInfo::prettyProductName()) {}

NativeChannel::Reply NativeChannel::handleMethodCall(const QString& method, const QVariant& arguments) const {
    if (method == QLatin1String("getPlatformInfo")) {
        return success(QVariantMap{{QStringLiteral("platform"), m_platform},
                                   {QStringLiteral("version"), m_osVersion},
                                   {QStringLiteral("pkcs11Available"), false}});
    }
    // Both queries answer an empty list, consistent with pkcs11Available being false above.
    if (method == QLatin1String("getAvailableTokens") || method == QLatin1String("getCertificates")) {
        return success(QVariantList{});
    }
    if (method == QLatin1String("isTokenPresent")) return success(QVariantMap{{QStringLiteral("present"), false}});
    if (method == QLatin1String("logout")) return success();
    if (method == QLatin1String("getTokenInfo")) return error("NOT_IMPLEMENTED", "Native token info not yet available");
    if (method == QLatin1String("login")) return error("NOT_IMPLEMENTED", "Native login not yet available");
    if (method == QLatin1String("getCertificateById")) {
        return error("NOT_IMPLEMENTED", "Native certificate lookup not available");
    }
    if (method == QLatin1String("sign")) return error("NOT_IMPLEMENTED", "Native signing not available");
    if (method == QLatin1String("signHash")) return error("NOT_IMPLEMENTED", "Native hash signing not available");
    if (method == QLatin1String("verify")) return error("NOT_IMPLEMENTED", "Native verification not available");
    // Only a map whose "path" entry holds a QString counts as a path, and an empty string still
    // passes; nothing is loaded either way. For example, {path: 42} or a bare string argument gets
    // INVALID_ARGS.
    if (method == QLatin1String("loadPkcs11Library")) {
        const bool hasTextPath = arguments.typeId() == QMetaType::QVariantMap &&
                                 arguments.toMap().value(QStringLiteral("path")).typeId() == QMetaType::QString;
        if (hasTextPath) return error("NOT_IMPLEMENTED", "PKCS#11 library loading not yet implemented");
        return error("INVALID_ARGS", "Library path required");
    }
    // Unknown names, and names in another case such as "Sign", reach here and get
    // Kind::notImplemented.
    return Reply{};
}

}  // namespace korvessa
