#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/browser/nmh_installer.h"
#include "core/base/result.h"
#include "core/domain/timestamp_auth.h"
#include "core/pkcs11/pkcs11_auto_detector.h"

namespace korvessa {

class TaskRunner;

// A vendor's chip on the settings screen: the path its click stores.
struct KnownDriverChoice {
    std::string vendor;
    std::string path;
};

// The settings screen's work that is not a setting: the driver scan, the
// host-manifest registration and the Kamu SM credit query. They touch the
// file system (a scan reads every candidate's header) or the network, so they
// run on the worker pool and answer by signal on the GUI thread.
class SettingsActions : public QObject {
    Q_OBJECT
public:
    using FileExists = std::function<bool(const std::string& path)>;

    SettingsActions(TaskRunner& runner, QObject* parent = nullptr);

    // The driver table of the running platform, in its order, each vendor
    // with the first of its candidate paths that exists on this machine (the
    // first candidate when none does: where that vendor's installer puts it).
    static std::vector<KnownDriverChoice> knownDrivers(Platform platform, const std::string& hostArch,
                                                       const FileExists& exists);
    std::vector<KnownDriverChoice> knownDrivers() const;

    // The timestamp servers of the build, as (name, address), in the order
    // e-Tuğra, KamuSM, e-Güven, FreeTSA and then any other.
    static std::vector<std::pair<std::string, std::string>> timestampPresets();
    // The authentication a preset's authority wants: Kamu SM takes no Basic
    // credentials, only its identity header; nullopt leaves the choice alone.
    static std::optional<TimestampAuth> presetAuth(const std::string& presetName);

    // Tests point these at their own tree and HOME.
    void setScanner(std::function<std::vector<DetectedDriver>()> scan) { m_scan = std::move(scan); }
    void setInstallerOptions(NmhInstaller::Options options) { m_installer = std::move(options); }
    const NmhInstaller::Options& installerOptions() const { return m_installer; }

    void scanDrivers();
    void installHost(const std::vector<std::string>& extensionIds);
    void uninstallHost();
    // The account's remaining Kamu SM timestamps at `url`; answers with
    // creditsAnswered. The password is wiped once the query is made.
    void queryCredits(const std::string& url, const std::string& customer, std::string password);
    // Tests point the query at a loopback stand-in with its own trust.
    using CreditQuery = std::function<Result<std::uint64_t>(const std::string& url, const std::string& customer,
                                                            const std::string& password)>;
    void setCreditQuery(CreditQuery query) { m_creditQuery = std::move(query); }

    // The executable the manifests name: korvessa-host beside this program,
    // or the one of the build tree.
    static std::string defaultHostPath();

signals:
    void driversScanned(const std::vector<korvessa::DetectedDriver>& drivers);
    // The installer's message, registered and skipped browsers included.
    void hostRegistrationFinished(const QString& message);
    // The count, or the failure's text (plain text, bounded).
    void creditsAnswered(bool ok, unsigned long long count, const QString& error);

private:
    TaskRunner& m_runner;
    std::function<std::vector<DetectedDriver>()> m_scan;
    NmhInstaller::Options m_installer;
    CreditQuery m_creditQuery;
};

}  // namespace korvessa
