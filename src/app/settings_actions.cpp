/*
 * Runs the settings screen's slow actions off the GUI thread and turns each result into a signal.
 * Each action copies what it needs (the scan function, the installer options, the query function,
 * the password) into a worker lambda, so a later setter call does not reach a job already queued;
 * the reply lambda then emits on this object. Static helpers pick one path per driver vendor,
 * parse and order the build's timestamp presets, and choose the host executable path.
 */
#include "app/settings_actions.h"

#include <algorithm>
#include <filesystem>

#include "app/task_runner.h"
#include "core/base/asset_locator.h"
#include "core/base/bytes.h"
#include "core/net/kamusm_client.h"
#include "core/pkcs11/native_library_arch.h"
#include "build_config.h"

namespace korvessa {

SettingsActions::SettingsActions(TaskRunner& runner, QObject* parent)
    : QObject(parent),
      m_runner(runner),
      m_scan([] { return Pkcs11AutoDetector::scanForDrivers(); }),
      m_creditQuery([](const std::string& url, const std::string& customer, const std::string& password) {
          return net::KamusmClient::requestCredits(url, customer, password);
      }) {
    // Computed once here; setInstallerOptions replaces the whole options, host path included.
    m_installer.hostPath = defaultHostPath();
}

std::vector<KnownDriverChoice> SettingsActions::knownDrivers(Platform platform, const std::string& hostArch,
                                                             const FileExists& exists) {
    std::vector<KnownDriverChoice> out;
    for (const KnownDriver& d : Pkcs11AutoDetector::knownDrivers(platform, hostArch)) {
        // A vendor with no candidate paths gets no chip at all.
        if (d.paths.empty()) continue;
        // Defaults to the first candidate, which is kept when no candidate exists; for example,
        // paths {a, b} with only b present give b.
        std::string chosen = d.paths.front();
        for (const auto& p : d.paths) {
            if (exists(p)) {
                chosen = p;
                break;
            }
        }
        out.push_back({d.vendor, chosen});
    }
    return out;
}

std::vector<KnownDriverChoice> SettingsActions::knownDrivers() const {
    return knownDrivers(hostPlatform(), NativeLibraryArch::hostArch(), [](const std::string& p) {
        // The error_code overload keeps a permission or I/O error from throwing, and such a path
        // counts as absent.
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    });
}

void SettingsActions::scanDrivers() {
    m_runner.runWorker(
        this,
        [scan = m_scan] {
            try {
                return scan();
            } catch (const std::exception&) {
                // The scan reports unreadable candidates in its list; anything
                // else leaves nothing found rather than a button stuck busy.
                return std::vector<DetectedDriver>{};
            }
        },
        [this](std::vector<DetectedDriver> drivers) { emit driversScanned(drivers); });
}

void SettingsActions::installHost(const std::vector<std::string>& extensionIds) {
    m_runner.runWorker(
        this,
        [options = m_installer, extensionIds] {
            try {
                // Whatever the installer returns is reported by its message, and an exception
                // becomes its text, so the signal always carries a string.
                return NmhInstaller(options).install(extensionIds).message;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        },
        [this](std::string message) { emit hostRegistrationFinished(QString::fromStdString(message)); });
}

void SettingsActions::uninstallHost() {
    m_runner.runWorker(
        this,
        [options = m_installer] {
            try {
                return NmhInstaller(options).uninstall().message;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        },
        [this](std::string message) { emit hostRegistrationFinished(QString::fromStdString(message)); });
}

std::vector<std::pair<std::string, std::string>> SettingsActions::timestampPresets() {
    // "name=url;name=url"
    std::vector<std::pair<std::string, std::string>> out;
    const std::string all = build::kTsaPresets;
    std::size_t start = 0;
    // The test uses <= so that the piece after the last ';' is read too: "A=x;B=y" yields (A,x)
    // then (B,y), and a trailing ';' leaves an empty item that is dropped.
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        const std::size_t eq = item.find('=');
        // Pieces without '=', with an empty name or with an empty address are skipped.
        if (eq != std::string::npos && eq > 0 && eq + 1 < item.size())
            out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        start = end + 1;
    }
    static const std::vector<std::string> kOrder = {"e-Tuğra", "KamuSM", "e-Güven", "FreeTSA"};
    auto rank = [](const std::string& name) {
        for (std::size_t i = 0; i < kOrder.size(); ++i)
            if (kOrder[i] == name) return i;
        // Names not in the list share one rank past its end, and stable_sort keeps those names in
        // their build order.
        return kOrder.size();
    };
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    return out;
}

std::optional<TimestampAuth> SettingsActions::presetAuth(const std::string& presetName) {
    if (presetName == "KamuSM") return TimestampAuth::kamusm;
    return std::nullopt;
}

void SettingsActions::queryCredits(const std::string& url, const std::string& customer, std::string password) {
    struct Answer {
        bool ok = false;
        unsigned long long count = 0;
        std::string error;
    };
    // Held in a shared_ptr so that every copy of the worker lambda shares one string and the wipe
    // below reaches it.
    auto secret = std::make_shared<std::string>(std::move(password));
    m_runner.runWorker(
        this,
        [query = m_creditQuery, url, customer, secret] {
            Answer answer;
            try {
                const auto result = query(url, customer, *secret);
                if (result.isSuccess()) {
                    answer.ok = true;
                    answer.count = result.value();
                } else {
                    answer.error = result.exception().message();
                }
            } catch (const std::exception& e) {
                answer.error = e.what();
            }
            // Reached on both the success and the failure path, after the query has returned or
            // thrown.
            secureZero(secret->data(), secret->size());
            return answer;
        },
        [this](Answer answer) { emit creditsAnswered(answer.ok, answer.count, QString::fromStdString(answer.error)); });
}

std::string SettingsActions::defaultHostPath() {
    const std::filesystem::path beside = AssetLocator::executablePath().parent_path() / "korvessa-host";
    std::error_code ec;
    // A korvessa-host beside the running executable wins; otherwise the build-tree path is used
    // when the build defines one.
    if (std::filesystem::exists(beside, ec)) return beside.string();
#ifdef KORVESSA_BUILD_HOST_EXE
    return KORVESSA_BUILD_HOST_EXE;
#else
    return beside.string();
#endif
}

}  // namespace korvessa
