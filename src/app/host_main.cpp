#include "app/host_main.h"

#include "app/app_paths.h"
#include "app/qsettings_key_value_store.h"
#include "core/base/asset_locator.h"
#include "core/base/text_log.h"
#include "core/browser/nmh_host.h"
#include "core/services/settings_state.h"
#include "core/store/shared_prefs_settings_repository.h"

namespace korvessa {

int hostMain(const std::vector<std::string>& args) {
    (void)args;
    // First, before any module can print: frames own the channel.
    const NmhChannel channel = NmhChannel::takeStdio();
    const std::string bootLog = app_paths::bootLog();
    appendTextLog(bootLog, "entering NMH branch");
    try {
        auto repository = std::make_shared<SharedPrefsSettingsRepository>(std::make_shared<QSettingsKeyValueStore>());
        // The host reads the driver path the window chose; it does not scan
        // for drivers itself (that is the window's first start).
        auto settings = std::make_shared<SettingsState>(repository, nullptr, [&](const std::string& message) {
            appendTextLog(bootLog, "NmhHost settings: " + message);
        });
        appendTextLog(bootLog, "NmhHost.run container created");
        NmhHostOptions options;
        options.logPath = app_paths::nmhLog();
        options.bootLogPath = bootLog;
        options.loadSettings = [settings] {
            settings->loadIfNeeded();
            return settings->state();
        };
        options.buildServices = [](const AppSettings& s) {
            ServiceOptions serviceOptions;
            serviceOptions.assetRoots = AssetLocator::roots();
            // The token layer's console lines go to stderr, never the channel.
            return buildServices(s, serviceOptions);
        };
        NmhHost(options, channel).run();
        appendTextLog(bootLog, "NMH branch returned normally");
    } catch (const std::exception& e) {
        appendTextLog(bootLog, std::string("NMH branch threw: ") + e.what());
    }
    return 0;
}

}  // namespace korvessa
