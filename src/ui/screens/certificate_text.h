#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "core/domain/models.h"

namespace korvessa::CertificateText {

// Dates read with English month abbreviations whatever the interface
// language ("05 Mar 2025"), in local time.
inline QString date(DateTime t, const QString& pattern) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QLocale(QLocale::English).toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), pattern);
}

// "RSA 2048", or "ECDSA " when the size is unknown.
inline QString algorithm(const CertificateInfo& c) {
    return QString::fromStdString(c.keyAlgorithm) + QLatin1Char(' ') +
           (c.keySize >= 1 ? QString::number(c.keySize) : QString());
}

inline QString keyUsage(const CertificateInfo& c) {
    QStringList names;
    for (const auto& u : c.keyUsage) names << QString::fromStdString(u);
    return names.join(QStringLiteral(", "));
}

}  // namespace korvessa::CertificateText
