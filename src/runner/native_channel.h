#pragma once

#include <QString>
#include <QVariant>

namespace korvessa {

// The runner's own method channel "com.korvessa/native". It answers fixed
// placeholder replies; the application never calls it (all token, signing
// and verification work happens in the app library).
class NativeChannel {
public:
    static constexpr const char* kName = "com.korvessa/native";

    struct Reply {
        enum class Kind { success, error, notImplemented };
        Kind kind = Kind::notImplemented;
        QVariant value;  // success only; invalid for "no value"
        QString code;    // error only
        QString message; // error only
    };

    // `platform` and `osVersion` as the runner reports them ("Linux", the
    // kernel's pretty name, ...).
    NativeChannel(QString platform, QString osVersion);
    // This machine's platform and version.
    NativeChannel();

    // Method names are exact and case-sensitive; only loadPkcs11Library reads
    // its arguments.
    Reply handleMethodCall(const QString& method, const QVariant& arguments = {}) const;

private:
    QString m_platform;
    QString m_osVersion;
};

}  // namespace korvessa
