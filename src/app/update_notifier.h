#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/notifier_context.h"
#include "core/domain/models.h"
#include "core/update/installation.h"

namespace korvessa {

namespace update {
class UpdateService;
}

struct UpdateState {
    bool busy = false;
    std::optional<std::string> error;
    std::optional<std::string> currentVersion;
    std::optional<UpdateInfo> info;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    // "", "downloading", "extracting", "installing" (the tarball's swap is
    // ready: the application quits next) or "handedOver" (the .deb went to
    // the software installer).
    std::string phase;
    update::InstallKind installKind = update::InstallKind::unsupported;
};

// What the updates page needs of the update service; the real service or,
// in tests, a script.
struct UpdateOperations {
    using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
    std::function<std::string()> currentVersion;
    std::function<update::InstallKind()> installKind;
    std::function<UpdateInfo()> check;
    std::function<std::filesystem::path(const UpdateInfo&, const Progress&)> download;
    std::function<std::filesystem::path(const std::filesystem::path&)> extract;
    std::function<void(const std::filesystem::path&)> launchInstaller;
    std::function<void(const std::filesystem::path&)> openPackage;

    static UpdateOperations of(std::shared_ptr<const update::UpdateService> service);
};

// The state of the updates page: check, then download with progress and
// apply the way this copy was installed. Work runs on the worker pool;
// progress arrives on the GUI thread. quitRequested() is emitted once the
// apply script waits for the application to end (everything that could fail
// has been done); whoever shows the page quits then.
class UpdateNotifier : public QObject {
    Q_OBJECT
public:
    UpdateNotifier(NotifierContext context, UpdateOperations operations, QObject* parent = nullptr);

    const UpdateState& state() const { return m_state; }
    // Current version (at once) and a check.
    void open();
    void check();
    void install();

signals:
    void stateChanged();
    void quitRequested();

private:
    void _setState(UpdateState next);
    void _progress(std::uint64_t received, std::uint64_t total);

    const NotifierContext m_context;
    const UpdateOperations m_operations;
    UpdateState m_state;
};

}  // namespace korvessa
