#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/store/app_settings.h"

namespace korvessa::cli {

// One field of AppSettings as the command line names, shows and parses it.
struct SettingsField {
    std::string name;
    // The value as text; nullopt when the field is unset.
    std::function<std::optional<std::string>(const AppSettings&)> get;
    // Applies `value`; throws std::invalid_argument with a clear message for
    // a bad value.
    std::function<void(AppSettings&, const std::string& value)> set;
    // Back to the default of a fresh installation.
    std::function<void(AppSettings&)> unset;
    // Never printed, never taken from an argument.
    bool secret = false;
};

const std::vector<SettingsField>& settingsFields();
const SettingsField* findSettingsField(const std::string& name);

}  // namespace korvessa::cli
