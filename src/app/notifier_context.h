#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/task_runner.h"
#include "core/base/result.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
#include "core/services/service_container.h"
#include "core/store/log_state.h"

namespace korvessa {

// What the state holders need from the composition root: the current
// providers, the settings, the log and the queues to run on. The functions
// are called on the token queue or a worker (services, hardResetPkcs11) and
// on the GUI thread (settings), so they must be thread-safe.
struct NotifierContext {
    // The providers for the current settings; nullopt when none can be built.
    std::function<std::optional<ServiceSet>()> services;
    std::function<void()> hardResetPkcs11;
    std::function<AppSettings()> settings;
    // The PKCS#11 modules on this machine (a file-system scan: a worker's job).
    std::function<std::vector<DetectedDriver>()> scanDrivers;
    TaskRunner* runner = nullptr;
    std::shared_ptr<LogNotifier> log;

    static NotifierContext fromContainer(std::shared_ptr<ServiceContainer> container, TaskRunner& runner,
                                         std::shared_ptr<LogNotifier> log) {
        NotifierContext c;
        c.services = [container]() -> std::optional<ServiceSet> {
            try {
                return container->services();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        c.hardResetPkcs11 = [container] { container->hardResetPkcs11(); };
        c.settings = [container] { return container->settings()->state(); };
        c.scanDrivers = [] { return Pkcs11AutoDetector::scanForDrivers(); };
        c.runner = &runner;
        c.log = std::move(log);
        return c;
    }

    void addLog(LogLevel level, const std::string& source, const std::string& message,
                const std::optional<std::string>& details = std::nullopt) const {
        if (log) log->addLog(level, source, message, details);
    }
};

// Runs a provider call on a queue thread: an exception that escapes a
// provider, or a set of providers that cannot be built, becomes a Failure
// instead of a job that never reports back.
template <class T, class F>
Result<T> callProvider(const NotifierContext& context, F&& call) {
    try {
        auto services = context.services ? context.services() : std::nullopt;
        if (!services) return AppException("No providers are available");
        return call(*services);
    } catch (const AppException& e) {
        return Failure{e};
    } catch (const std::exception& e) {
        return AppException(e.what());
    } catch (...) {
        return AppException("Unexpected error");
    }
}

}  // namespace korvessa
