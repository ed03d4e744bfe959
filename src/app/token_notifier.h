#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/notifier_context.h"
#include "core/base/secure_buffer.h"
#include "core/domain/models.h"

namespace korvessa {

struct TokenState {
    // A scan is running; the controls that start one are disabled.
    bool isLoading = false;
    std::vector<TokenInfo> tokens;
    std::optional<TokenInfo> selectedToken;
    std::optional<std::string> error;
    // The token whose login or logout is running; every login and logout
    // control waits for it.
    std::optional<std::string> busyTokenId;

    const TokenInfo* find(const std::string& tokenId) const;
};

// The token list, the selected token and the reader watch, on the GUI
// thread. Every call that reaches a token runs on the TaskRunner's token
// queue; results come back here.
//
// Each scan carries a job number and only the newest scan's result is
// applied, so a slow scan can never overwrite a newer one. A poll's result
// is dropped when a scan, a login or a logout happened after it was asked
// for. Scans coalesce: a scan asked for while one runs joins it (a hard reset
// joins only a hard reset), and one asked for while a poll runs takes that
// poll's answer, so the screens' first loads and the watch's first poll cost
// one enumeration together.
class TokenNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchIntervalMs = 3000;

    explicit TokenNotifier(NotifierContext context, QObject* parent = nullptr);
    ~TokenNotifier() override;

    const TokenState& state() const { return m_state; }
    // A scan, login or logout is running.
    bool isBusy() const { return m_state.isLoading || m_state.busyTokenId.has_value(); }

    // A user-visible scan; `then` runs on the GUI thread once the scan whose
    // result becomes the state has been applied.
    void loadTokens(bool hardReset = false, std::function<void()> then = {});

    // The watch polls every 3 seconds while it is started and the window is
    // shown; a poll never overlaps a scan or another poll.
    void startWatcher();
    void stopWatcher();
    bool isWatching() const { return m_watching; }
    bool isWatchRunning() const { return m_timer.isActive(); }
    // Pauses the watch while `window` is hidden (its Show and Hide events).
    void followWindow(QObject* window);
    void setWindowShown(bool shown);

    void selectToken(const TokenInfo& token);
    void markTokenLoggedIn(const std::string& tokenId);
    void markTokenLoggedOut(const std::string& tokenId);

    // Logs in to `token` with `pin`, which is wiped once the token has it.
    // Refused (false) while another login or logout runs. The PIN goes to
    // the card only if the slot still holds the card the user chose (same
    // serial number). loginFinished reports the outcome.
    bool login(TokenInfo token, SecureBuffer pin);
    // A failed logout is reported as a failure; the provider has then closed
    // the slot's sessions, which ends the login, so the token is shown as
    // logged out either way.
    bool logout(TokenInfo token);

    // The PKCS#11 modules on this machine, scanned on a worker; `done` runs
    // on the GUI thread (never when this notifier is gone).
    void scanDrivers(std::function<void(std::vector<DetectedDriver>)> done);

    void dispose();

signals:
    void stateChanged();
    void loginFinished(const QString& tokenId, const QString& label, bool ok, const QString& message);
    void logoutFinished(const QString& tokenId, const QString& label, bool ok, const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using TokenList = Result<std::vector<TokenInfo>>;

    void _poll();
    void _applyScan(const TokenList& result);
    void _applyPoll(const TokenList& result);
    void _runWaiters();
    void _setState(TokenState next);
    void _mark(const std::string& tokenId, TokenSlotState state);
    static std::string _signatureOf(const std::vector<TokenInfo>& tokens);
    static std::string _describe(const std::vector<TokenInfo>& tokens);

    const NotifierContext m_context;
    TokenState m_state;
    std::string m_lastSignature;
    QTimer m_timer;
    bool m_watching = false;
    bool m_windowShown = true;
    QPointer<QObject> m_window;

    // The newest scan's number; a result of an older one is dropped.
    std::uint64_t m_scanJob = 0;
    bool m_scanInFlight = false;
    bool m_scanHard = false;
    // Bumped by anything a poll asked for earlier must not overwrite.
    std::uint64_t m_epoch = 0;
    bool m_pollInFlight = false;
    // A scan joined the running poll: its answer is applied as the scan's.
    bool m_pollServesScan = false;
    std::vector<std::function<void()>> m_waiters;
};

}  // namespace korvessa
