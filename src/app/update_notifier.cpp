/*
 * Drives the updates page through a check and then an install, keeping one UpdateState and
 * emitting stateChanged after every change. UpdateOperations holds the update service's steps as
 * callables. check() and install() run them on the runner's worker and fold the worker's outcome
 * back into the state in a second callable. The busy flag keeps the two apart: while either runs,
 * both return at once without doing anything. During install, download progress and the later
 * phases are posted back as queued calls through a QPointer, so they are dropped if the notifier
 * is destroyed first.
 */
#include "app/update_notifier.h"

#include <QMetaObject>
#include <QPointer>

#include <chrono>

#include "core/update/update_service.h"

namespace korvessa {
namespace {

// Result of the check worker. Exactly one member is set, because the worker either returns
// check()'s value or catches its std::exception.
struct Outcome {
    std::optional<UpdateInfo> info;
    std::optional<std::string> error;
};

}  // namespace

// Each lambda captures the shared_ptr by value, so the service stays alive as long as any copy of
// these operations exists, including copies held by running workers.
UpdateOperations UpdateOperations::of(std::shared_ptr<const update::UpdateService> service) {
    UpdateOperations o;
    o.currentVersion = [service] { return service->currentVersion(); };
    o.installKind = [service] { return service->installation().kind; };
    o.check = [service] { return service->check(); };
    o.download = [service](const UpdateInfo& info, const Progress& progress) { return service->download(info, progress); };
    o.extract = [service](const std::filesystem::path& p) { return service->extract(p); };
    o.launchInstaller = [service](const std::filesystem::path& p) { service->launchInstaller(p); };
    o.openPackage = [service](const std::filesystem::path& p) { service->openPackage(p); };
    return o;
}

UpdateNotifier::UpdateNotifier(NotifierContext context, UpdateOperations operations, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_operations(std::move(operations)) {}

// Every state change passes through here, so each change gives observers exactly one stateChanged.
void UpdateNotifier::_setState(UpdateState next) {
    m_state = std::move(next);
    emit stateChanged();
}

// Fills currentVersion and installKind at once, each only if its callable is set; an unset
// callable leaves the previous value. It then starts a check, which does nothing if an operation
// is already busy.
void UpdateNotifier::open() {
    UpdateState next = m_state;
    if (m_operations.currentVersion) next.currentVersion = m_operations.currentVersion();
    if (m_operations.installKind) next.installKind = m_operations.installKind();
    _setState(std::move(next));
    check();
}

void UpdateNotifier::check() {
    // A second check, or a check during an install, is ignored rather than queued.
    if (m_state.busy) return;
    // Changed in place: GCC 12 warns about copying a state with an error
    // that is then reset (a false "maybe uninitialized").
    m_state.busy = true;
    m_state.error.reset();
    m_state.phase.clear();
    emit stateChanged();
    m_context.addLog(LogLevel::info, "updates", "Checking for updates");
    // The worker copies only the check callable, not this, so it reads no notifier state while it
    // runs. A thrown std::exception becomes an error string instead of leaving the worker.
    m_context.runner->runWorker(
        this,
        [check = m_operations.check]() -> Outcome {
            try {
                return {check(), std::nullopt};
            } catch (const std::exception& e) {
                return {std::nullopt, std::string(e.what())};
            }
        },
        [this](Outcome outcome) {
            // Starts from the state current at completion, not the one at launch. On failure the
            // previous info is kept and only busy and error change; on success the error is
            // already clear from the start of check().
            UpdateState next = m_state;
            next.busy = false;
            if (outcome.error) {
                next.error = *outcome.error;
                m_context.addLog(LogLevel::error, "updates", "Update check failed", *outcome.error);
            } else {
                // info is set whenever error is not, so the dereference below is backed by the
                // worker's two return forms. A missing latest version is logged as an empty
                // string.
                next.info = outcome.info;
                m_context.addLog(LogLevel::info, "updates",
                                 next.info->available ? "Update available: " + next.info->latest.value_or("")
                                                      : std::string("No update available"));
            }
            _setState(std::move(next));
        });
}

// Applies only while the phase is still "downloading". A queued call that is delivered after the
// phase has moved on is dropped.
void UpdateNotifier::_progress(std::uint64_t received, std::uint64_t total) {
    if (m_state.phase != "downloading") return;
    UpdateState next = m_state;
    next.received = received;
    next.total = total;
    _setState(std::move(next));
}

void UpdateNotifier::install() {
    // Needs a finished check that reported an available update. Otherwise nothing happens and no
    // signal is emitted.
    if (m_state.busy || !m_state.info || !m_state.info->available) return;
    // Copied, so the worker holds its own UpdateInfo whatever happens to m_state later.
    const UpdateInfo info = *m_state.info;
    // Read from the kind that open() stored. installKind defaults to unsupported, so anything but
    // debPackage takes the extract-and-launch path.
    const bool deb = m_state.installKind == update::InstallKind::debPackage;
    m_state.busy = true;
    m_state.error.reset();
    m_state.phase = "downloading";
    m_state.received = 0;
    // A size of zero or less means unknown, so total starts at 0 until the downloader reports one.
    m_state.total = info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
    emit stateChanged();
    m_context.addLog(LogLevel::info, "updates", "Downloading update " + info.latest.value_or(""));

    // Progress is posted to the GUI thread at most every 100 ms (and at the end).
    QPointer<UpdateNotifier> self(this);
    // last starts at steady_clock's epoch, so the first call normally passes. After that, calls
    // less than 100 ms apart are dropped unless received equals total, so the final count is
    // posted. Example: calls at 0, 40 and 120 ms post at 0 and 120 ms.
    auto onProgress = [self, last = std::chrono::steady_clock::time_point{}](std::uint64_t received,
                                                                             std::uint64_t total) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100) && received != total) return;
        last = now;
        // invokeMethod with a functor and QueuedConnection runs it in the notifier's thread. self
        // is tested there because the notifier may have been destroyed while the download ran.
        QMetaObject::invokeMethod(
            self.data(), [self, received, total] { if (self) self->_progress(received, total); }, Qt::QueuedConnection);
    };
    // The phases after the download are reported from the worker as they begin.
    auto enter = [self](std::string phase, std::string logMessage) {
        // Posts the phase change and its log line. The worker goes on at once without waiting for
        // them to be applied.
        QMetaObject::invokeMethod(
            self.data(),
            [self, phase = std::move(phase), logMessage = std::move(logMessage)] {
                if (!self) return;
                UpdateState next = self->m_state;
                next.phase = phase;
                self->_setState(std::move(next));
                self->m_context.addLog(LogLevel::info, "updates", logMessage);
            },
            Qt::QueuedConnection);
    };
    m_context.runner->runWorker(
        this,
        [ops = m_operations, info, deb, onProgress, enter]() -> std::optional<std::string> {
            try {
                const auto package = ops.download(info, onProgress);
                // A .deb stops after the download: the package goes to openPackage, and no
                // extracting or installing phase is posted.
                if (deb) {
                    ops.openPackage(package);
                    return std::nullopt;
                }
                enter("extracting", "Extracting update package");
                const auto folder = ops.extract(package);
                enter("installing", "Launching installer");
                ops.launchInstaller(folder);
                return std::nullopt;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        },
        [this, deb](std::optional<std::string> error) {
            // On the tarball path busy stays true, so no other check or install can start while
            // the application is about to quit.
            UpdateState next = m_state;
            if (error) {
                next.busy = false;
                next.error = *error;
                _setState(std::move(next));
                m_context.addLog(LogLevel::error, "updates", "Update install failed", *error);
                return;
            }
            if (deb) {
                next.busy = false;
                next.phase = "handedOver";
                _setState(std::move(next));
                m_context.addLog(LogLevel::info, "updates", "Update package handed to the software installer");
                return;
            }
            next.phase = "installing";
            _setState(std::move(next));
            m_context.addLog(LogLevel::info, "updates", "Installer launched, exiting app to apply update");
            // Reached only after download, extract and launchInstaller have all returned without
            // throwing.
            emit quitRequested();
        });
}

}  // namespace korvessa
