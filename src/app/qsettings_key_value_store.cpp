#include "app/qsettings_key_value_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <vector>

#include <QSettings>
#include <QString>
#include <QVariant>

#include "build_config.h"
#include "core/base/file_util.h"
#include "core/base/platform_paths.h"

namespace korvessa {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::pair<std::string, std::string> QSettingsKeyValueStore::preferencesNames(std::string_view bundleId) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = bundleId.find('.', start);
        parts.push_back(bundleId.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string application(parts.back());
    parts.pop_back();
    std::string organisation;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!organisation.empty()) organisation += '.';
        organisation += *it;
    }
    return {organisation, application};
}

QSettingsKeyValueStore::QSettingsKeyValueStore()
    // The macOS user defaults are owned by the preferences daemon; only a
    // settings file of our own gets its mode fixed.
    : m_fileBacked(hostPlatform() != Platform::macos) {
    _open();
}

QSettingsKeyValueStore::QSettingsKeyValueStore(std::string filePath)
    : m_filePath(std::move(filePath)), m_fileBacked(true) {
    _open();
}

QSettingsKeyValueStore::~QSettingsKeyValueStore() = default;

void QSettingsKeyValueStore::_open() {
    if (m_filePath) {
        m_settings = std::make_unique<QSettings>(q(*m_filePath), QSettings::IniFormat);
    } else {
        const auto [organisation, application] = preferencesNames(build::kBundleId);
        m_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, q(organisation),
                                                 q(application));
    }
    // Read our own domain only, never the organisation-wide or system-wide
    // files that QSettings would otherwise consult for missing keys.
    m_settings->setFallbacksEnabled(false);
}

std::string QSettingsKeyValueStore::fileName() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName().toStdString();
}

std::optional<std::int64_t> QSettingsKeyValueStore::getInt(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const QVariant v = m_settings->value(q(key));
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return v.toLongLong();
        case QMetaType::ULongLong: {
            const auto u = v.toULongLong();
            if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case QMetaType::QString: {
            // An INI file keeps every number as text.
            bool ok = false;
            const qlonglong n = v.toString().toLongLong(&ok);
            if (ok) return n;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::optional<bool> QSettingsKeyValueStore::getBool(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const QVariant v = m_settings->value(q(key));
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        // QVariant would read any other non-empty text as true; a damaged
        // value must fall back to the default instead.
        const QString s = v.toString();
        if (s == QLatin1String("true")) return true;
        if (s == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

std::optional<std::string> QSettingsKeyValueStore::getString(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    const QVariant v = m_settings->value(q(key));
    if (v.typeId() == QMetaType::QString) return v.toString().toStdString();
    return std::nullopt;
}

bool QSettingsKeyValueStore::contains(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(q(key));
}

void QSettingsKeyValueStore::setInt(const std::string& key, std::int64_t value) {
    std::lock_guard lock(m_mutex);
    _prepareWrite();
    m_settings->setValue(q(key), QVariant::fromValue<qlonglong>(value));
    _synced();
}

void QSettingsKeyValueStore::setBool(const std::string& key, bool value) {
    std::lock_guard lock(m_mutex);
    _prepareWrite();
    m_settings->setValue(q(key), value);
    _synced();
}

void QSettingsKeyValueStore::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_mutex);
    _prepareWrite();
    m_settings->setValue(q(key), q(value));
    _synced();
}

void QSettingsKeyValueStore::remove(const std::string& key) {
    std::lock_guard lock(m_mutex);
    _prepareWrite();
    m_settings->remove(q(key));
    _synced();
}

void QSettingsKeyValueStore::_prepareWrite() {
    // QSettings keeps its first error for ever: an object that has seen one
    // (a failed write, or a damaged file at opening) is replaced so that this
    // write reports its own outcome.
    if (m_settings->status() != QSettings::NoError) _open();
    if (!m_fileBacked) return;
    // QSettings writes through a temporary file that takes the mode of the
    // file it replaces, or 0644 when there is none: an empty 0600 file made
    // first means the credentials never sit in a world-readable file.
    const std::filesystem::path path = m_settings->fileName().toStdString();
    if (path.has_parent_path()) createPrivateDirectories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void QSettingsKeyValueStore::_synced() {
    m_settings->sync();
    const QSettings::Status status = m_settings->status();
    if (status != QSettings::NoError) {
        const std::string file = m_settings->fileName().toStdString();
        // A FormatError hides any later AccessError. A fresh object syncs
        // what is still pending as it opens, and its status tells whether the
        // store took it (the damage QSettings skipped is gone from the
        // rewritten file).
        _open();
        if (status == QSettings::AccessError || m_settings->status() != QSettings::NoError)
            throw KeyValueStoreError("Cannot write the settings to " + file);
    }
    if (m_fileBacked) (void)::chmod(m_settings->fileName().toLocal8Bit().constData(), 0600);
}

}  // namespace korvessa
