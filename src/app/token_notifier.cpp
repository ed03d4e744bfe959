/*
 * Holds the GUI-thread token state and drives user scans, the watch poll, the selection, and login
 * and logout, each sending its provider call through the runner's token queue and applying the
 * result on this object. Scans are numbered by m_scanJob so only the newest result lands, while
 * m_epoch is bumped by scans, local marks, logins and logouts so a poll asked for earlier drops
 * its answer. A plain scan asked for during a poll sets m_pollServesScan and adopts that poll's
 * answer. Callbacks passed to loadTokens wait in m_waiters until the result they share is applied,
 * and every state change goes through _setState.
 */
#include "app/token_notifier.h"

#include <QEvent>
#include <QVariant>


namespace korvessa {

// Linear search by id returning the first match or nullptr; the pointer stays valid only while the
// tokens vector is not changed.
const TokenInfo* TokenState::find(const std::string& tokenId) const {
    for (const auto& t : tokens)
        if (t.id == tokenId) return &t;
    return nullptr;
}

TokenNotifier::TokenNotifier(NotifierContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {
    // The timer is only configured here; it starts from startWatcher or setWindowShown(true), and
    // each timeout calls _poll.
    m_timer.setInterval(kWatchIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TokenNotifier::_poll);
}

TokenNotifier::~TokenNotifier() { dispose(); }

// Runs from the destructor as well as from callers; a second run only stops an idle timer, and the
// QPointer check skips a window that is already destroyed.
void TokenNotifier::dispose() {
    stopWatcher();
    if (m_window) m_window->removeEventFilter(this);
}

// The one place m_state is replaced in this file, so every change, even a single flag, emits
// stateChanged once.
void TokenNotifier::_setState(TokenState next) {
    m_state = std::move(next);
    emit stateChanged();
}

// Change-detection key: slot index, serial and state name per token, joined by "|", e.g.
// "0:1234:<state>|1:5678:<state>" for two tokens.
std::string TokenNotifier::_signatureOf(const std::vector<TokenInfo>& tokens) {
    std::string s;
    for (const auto& t : tokens) {
        if (!s.empty()) s += "|";
        s += std::to_string(t.slotIndex) + ":" + t.serialNumber + ":" + std::string(name(t.state));
    }
    return s;
}

// Readable list for log details, "manufacturer model (serial)" per token joined by "; ".
std::string TokenNotifier::_describe(const std::vector<TokenInfo>& tokens) {
    std::string s;
    for (const auto& t : tokens) {
        if (!s.empty()) s += "; ";
        s += t.manufacturer + " " + t.model + " (" + t.serialNumber + ")";
    }
    return s;
}

void TokenNotifier::loadTokens(bool hardReset, std::function<void()> then) {
    // Every caller's callback is queued, even when this call joins a running scan or poll, so each
    // runs once after the shared result is applied.
    if (then) m_waiters.push_back(std::move(then));
    // The scan that runs answers this request too, unless a reset was asked
    // for and that scan does not reset.
    if (m_scanInFlight && (!hardReset || m_scanHard)) return;
    // A plain scan asked for while only a poll runs adopts that poll's answer instead of
    // enumerating again; a second such request just waits, since the first already logged and set
    // the loading state.
    if (m_pollInFlight && !m_scanInFlight && !hardReset) {
        if (m_pollServesScan) return;
        m_pollServesScan = true;
        const AppSettings settings = m_context.settings ? m_context.settings() : AppSettings{};
        m_context.addLog(LogLevel::info, "tokens", "Scanning for tokens",
                         "providerType=" + std::string(name(settings.providerType)) +
                             " pkcs11=" + settings.pkcs11LibraryPath.value_or("<unset>") + " hardReset=false");
        // No new job starts, but the loading state shows now; the poll's completion clears it
        // through _applyScan, and isLoading also keeps _poll from starting another poll meanwhile.
        TokenState next = m_state;
        next.isLoading = true;
        next.error.reset();
        _setState(std::move(next));
        return;
    }

    // Bumping both counters drops any older scan's result (job mismatch) and any poll asked for
    // before now (epoch mismatch); clearing m_pollServesScan stops a running poll from applying
    // its answer as a scan's.
    const std::uint64_t job = ++m_scanJob;
    ++m_epoch;
    m_scanInFlight = true;
    // Remembered so a later hard-reset request can tell whether it may join this scan.
    m_scanHard = hardReset;
    m_pollServesScan = false;

    TokenState next = m_state;
    next.isLoading = true;
    next.error.reset();
    _setState(std::move(next));

    const AppSettings settings = m_context.settings ? m_context.settings() : AppSettings{};
    m_context.addLog(LogLevel::info, "tokens", "Scanning for tokens",
                     "providerType=" + std::string(name(settings.providerType)) +
                         " pkcs11=" + settings.pkcs11LibraryPath.value_or("<unset>") +
                         " hardReset=" + (hardReset ? "true" : "false"));
    // Only the native provider is reset; for any other provider type a hard reset is a normal
    // scan, though the log line above still says hardReset=true.
    const bool reset = hardReset && settings.providerType == ProviderType::native;

    // The job copies the context and never touches this object; the result lambda runs on this
    // object's thread and only while this notifier exists.
    m_context.runner->runToken(
        this,
        [context = m_context, reset] {
            // A throwing reset is swallowed so the scan below still runs and reports whatever
            // module is loaded.
            if (reset && context.hardResetPkcs11) {
                try {
                    context.hardResetPkcs11();
                } catch (...) {
                    // A failed reset leaves the old module; the scan tells.
                }
            }
            return callProvider<std::vector<TokenInfo>>(context, [](ServiceSet& s) {
                return s.tokens->getAvailableTokens();
            });
        },
        [this, job](TokenList result) {
            // An outdated scan leaves m_scanInFlight and the waiters alone: the newer scan owns
            // them and runs every queued waiter.
            if (job != m_scanJob) return;  // a newer scan was asked for
            m_scanInFlight = false;
            _applyScan(result);
            _runWaiters();
        });
}

// Unlike a poll, a scan always resets the selection to the first token (or none) and always sets
// the state and logs, even when nothing changed. A failure keeps the old token list but sets the
// error and clears the signature, so a later poll that lists any token is treated as a change.
void TokenNotifier::_applyScan(const TokenList& result) {
    TokenState next = m_state;
    next.isLoading = false;
    if (result.isFailure()) {
        const std::string message = result.exception().message();
        m_lastSignature.clear();
        next.error = message;
        _setState(std::move(next));
        m_context.addLog(LogLevel::error, "tokens", "Token scan failed", message);
        return;
    }
    const auto& list = result.value();
    m_lastSignature = _signatureOf(list);
    next.tokens = list;
    next.selectedToken = list.empty() ? std::nullopt : std::optional<TokenInfo>(list.front());
    next.error.reset();
    _setState(std::move(next));
    m_context.addLog(LogLevel::info, "tokens", "Token scan complete: " + std::to_string(list.size()) + " found",
                     list.empty() ? std::nullopt : std::optional<std::string>(_describe(list)));
}

// The list is moved out before any callback runs, so a callback that calls loadTokens queues into
// a fresh list and is not run in this pass.
void TokenNotifier::_runWaiters() {
    auto waiters = std::move(m_waiters);
    // A moved-from vector is only guaranteed valid, not empty, hence the clear.
    m_waiters.clear();
    for (auto& w : waiters) w();
}

// The wish to watch is recorded even while the window is hidden, so setWindowShown(true) can start
// the timer later; when shown, the first poll runs at once instead of after the first interval.
void TokenNotifier::startWatcher() {
    m_watching = true;
    if (!m_windowShown) return;
    m_timer.start();
    _poll();
}

void TokenNotifier::stopWatcher() {
    m_watching = false;
    m_timer.stop();
}

// Replaces any window followed before; a window without a valid "visible" property keeps the
// previous m_windowShown.
void TokenNotifier::followWindow(QObject* window) {
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    if (!window) return;
    window->installEventFilter(this);
    // A window started hidden (in the tray) is not watched until shown.
    const QVariant visible = window->property("visible");
    if (visible.isValid()) m_windowShown = visible.toBool();
    // Only the timer stops; m_watching stays set, so showing the window resumes the watch.
    if (!m_windowShown) m_timer.stop();
}

// Only Show and Hide of the followed window are acted on, and the event is always passed on to the
// base class, never consumed here.
bool TokenNotifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Show) setWindowShown(true);
        if (event->type() == QEvent::Hide) setWindowShown(false);
    }
    return QObject::eventFilter(watched, event);
}

void TokenNotifier::setWindowShown(bool shown) {
    // Repeated Show or Hide events with no change return here, so one show does not start two
    // polls.
    if (shown == m_windowShown) return;
    m_windowShown = shown;
    if (!shown) {
        m_timer.stop();
        return;
    }
    // A card may have come or gone while the window was hidden.
    if (m_watching) {
        m_timer.start();
        _poll();
    }
}

void TokenNotifier::_poll() {
    // Skips while another poll or a scan runs or the loading state shows (which a scan joined to a
    // poll also sets), so polls never pile up on the token queue.
    if (m_pollInFlight || m_scanInFlight || m_state.isLoading) return;
    m_pollInFlight = true;
    // The epoch at request time; the result is applied only if nothing bumped it meanwhile.
    const std::uint64_t epoch = m_epoch;
    m_context.runner->runToken(
        this,
        [context = m_context] {
            return callProvider<std::vector<TokenInfo>>(context, [](ServiceSet& s) {
                return s.tokens->getAvailableTokens();
            });
        },
        [this, epoch](TokenList result) {
            m_pollInFlight = false;
            // A poll that a scan joined applies its answer as that scan's, without the epoch
            // check, and runs the waiters queued for it.
            if (m_pollServesScan) {
                m_pollServesScan = false;
                _applyScan(result);
                _runWaiters();
                return;
            }
            // Asked for before a scan, login or logout that it must not undo.
            if (epoch != m_epoch || m_scanInFlight) return;
            _applyPoll(result);
        });
}

// A failing poll clears the list and the selection as well as setting the error, whereas a failed
// scan keeps the list.
void TokenNotifier::_applyPoll(const TokenList& result) {
    if (result.isFailure()) {
        const std::string message = result.exception().message();
        // A failure that repeats every 3 seconds changes nothing.
        if (m_state.tokens.empty() && m_state.error == message) return;
        m_lastSignature.clear();
        TokenState next = m_state;
        next.isLoading = false;
        next.tokens.clear();
        next.selectedToken.reset();
        next.error = message;
        _setState(std::move(next));
        return;
    }
    const auto& list = result.value();
    const std::string signature = _signatureOf(list);
    // Same slots, serials and states as last applied: no state change and no log line.
    if (signature == m_lastSignature) return;
    m_context.addLog(LogLevel::info, "tokens", "USB state changed",
                     list.empty() ? std::string("no tokens detected") : _describe(list));
    m_lastSignature = signature;

    // Keeps the user's selection when a token with the same id is still listed, taking its fresh
    // entry; otherwise falls back to the first token, e.g. selected "b" with [a, b] keeps b, with
    // [a, c] picks a.
    std::optional<TokenInfo> selection;
    if (!list.empty()) {
        selection = list.front();
        if (m_state.selectedToken) {
            for (const auto& t : list)
                if (t.id == m_state.selectedToken->id) selection = t;
        }
    }
    TokenState next = m_state;
    next.isLoading = false;
    next.tokens = list;
    next.selectedToken = std::move(selection);
    next.error.reset();
    _setState(std::move(next));
}

// The token is not checked against the list; any shown error is cleared.
void TokenNotifier::selectToken(const TokenInfo& token) {
    TokenState next = m_state;
    next.selectedToken = token;
    next.error.reset();
    _setState(std::move(next));
}

// Updates the state locally without asking the provider; the epoch bump keeps a poll asked for
// earlier from bringing the old state back.
void TokenNotifier::_mark(const std::string& tokenId, TokenSlotState state) {
    ++m_epoch;
    TokenState next = m_state;
    for (auto& t : next.tokens)
        if (t.id == tokenId) t.state = state;
    // The selection copies the updated list entry; if it is no longer listed, only its own state
    // field changes.
    if (next.selectedToken && next.selectedToken->id == tokenId) {
        if (const TokenInfo* t = next.find(tokenId))
            next.selectedToken = *t;
        else
            next.selectedToken->state = state;
    }
    _setState(std::move(next));
}

void TokenNotifier::markTokenLoggedIn(const std::string& tokenId) { _mark(tokenId, TokenSlotState::tokenReady); }

void TokenNotifier::markTokenLoggedOut(const std::string& tokenId) { _mark(tokenId, TokenSlotState::tokenPresent); }

bool TokenNotifier::login(TokenInfo token, SecureBuffer pin) {
    // Checked and set on the GUI thread before the job is queued, so a second login or logout is
    // refused until this one's result arrives.
    if (m_state.busyTokenId) return false;
    ++m_epoch;
    TokenState next = m_state;
    next.busyTokenId = token.id;
    _setState(std::move(next));
    m_context.addLog(LogLevel::info, "tokens", "Login attempt: " + token.label,
                     token.manufacturer + " " + token.model);

    m_context.runner->runToken(
        this,
        [context = m_context, id = token.id, serial = token.serialNumber, pin = std::move(pin)]() mutable {
            // The slot is listed again first; a failing listing becomes the login's failure, and
            // the PIN goes out only if some listed token has this id and this serial.
            Result<> result = callProvider<void>(context, [&](ServiceSet& s) -> Result<> {
                // The slot must still hold the card the user typed the PIN
                // for: a PIN sent to another card costs that card a try.
                auto listed = s.tokens->getAvailableTokens();
                if (listed.isFailure()) return Failure{listed.exception()};
                bool same = false;
                for (const auto& t : listed.value())
                    if (t.id == id && t.serialNumber == serial) same = true;
                if (!same) return TokenException("The card in this slot has changed; scan for tokens again");
                return s.tokens->login(id, pin);
            });
            // Wiped on the token queue once callProvider returns, whatever its result.
            pin.wipe();
            return result;
        },
        [this, id = token.id, label = token.label](Result<> result) {
            // Bumped on completion too, so a poll asked for while the login ran cannot overwrite
            // the state set here.
            ++m_epoch;
            TokenState next = m_state;
            next.busyTokenId.reset();
            _setState(std::move(next));
            if (result.isFailure()) {
                const std::string message = result.exception().message();
                m_context.addLog(LogLevel::error, "tokens", "Login failed: " + label, message);
                emit loginFinished(QString::fromStdString(id), QString::fromStdString(label), false,
                                   QString::fromStdString(message));
                return;
            }
            m_context.addLog(LogLevel::info, "tokens", "Logged in: " + label);
            // Marks the token ready locally rather than rescanning, before loginFinished is
            // emitted so listeners see the new state.
            markTokenLoggedIn(id);
            emit loginFinished(QString::fromStdString(id), QString::fromStdString(label), true, {});
        });
    return true;
}

bool TokenNotifier::logout(TokenInfo token) {
    if (m_state.busyTokenId) return false;
    ++m_epoch;
    TokenState next = m_state;
    next.busyTokenId = token.id;
    _setState(std::move(next));

    m_context.runner->runToken(
        this,
        [context = m_context, id = token.id] {
            return callProvider<void>(context, [&](ServiceSet& s) { return s.tokens->logout(id); });
        },
        [this, id = token.id, label = token.label](Result<> result) {
            TokenState next = m_state;
            next.busyTokenId.reset();
            _setState(std::move(next));
            // markTokenLoggedOut runs before logoutFinished is emitted, so listeners already see
            // the token as logged out.
            markTokenLoggedOut(id);
            if (result.isFailure()) {
                const std::string message = result.exception().message();
                m_context.addLog(LogLevel::error, "tokens", "Logout failed: " + label, message);
                emit logoutFinished(QString::fromStdString(id), QString::fromStdString(label), false,
                                    QString::fromStdString(message));
                return;
            }
            m_context.addLog(LogLevel::info, "tokens", "Logged out: " + label);
            emit logoutFinished(QString::fromStdString(id), QString::fromStdString(label), true, {});
        });
    return true;
}

void TokenNotifier::scanDrivers(std::function<void(std::vector<DetectedDriver>)> done) {
    // Runs on the worker pool, not the token queue; a missing scan function or any exception gives
    // an empty list, so done cannot tell a failure from finding no drivers.
    m_context.runner->runWorker(
        this,
        [scan = m_context.scanDrivers]() -> std::vector<DetectedDriver> {
            try {
                return scan ? scan() : std::vector<DetectedDriver>{};
            } catch (...) {
                return {};
            }
        },
        std::move(done));
}

}  // namespace korvessa
