#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace korvessa {

// Asks the person at the window whether a web page's origin may use the
// bridge. The bridge calls ask() on one of its own threads and waits; the
// question goes to the GUI thread as askRequested, one origin at a time, and
// whoever shows it calls answer(). The wait ends with "no" when nobody
// listens (no window), when nobody answers within the time-out (the dialog
// is then withdrawn), and at once when the application shuts down, so a
// waiting bridge thread never holds up the end of the process.
//
// Several requests of one origin share one question. A "no" is remembered
// until the process ends, so a page cannot raise the question again and
// again; a "yes" is recorded by the caller (the allowed-origins setting).
class OriginConsent : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    explicit OriginConsent(QObject* parent = nullptr, std::chrono::milliseconds timeout = kDefaultTimeout);
    ~OriginConsent() override;

    // Whether a window is there to ask in; without one every ask is no.
    void setAvailable(bool available);

    // Any thread but the GUI thread (there it answers no rather than wait
    // for itself).
    bool ask(const std::string& origin);
    // GUI thread: the answer to the question askRequested raised.
    void answer(const QString& origin, bool allowed);
    // Every waiting ask() returns no, and later ones return no at once.
    void shutdown();

    // The origin whose question is on screen, if any (GUI thread).
    QString pendingOrigin() const;

signals:
    // GUI thread: show the question for `origin` (one at a time).
    void askRequested(const QString& origin);
    // GUI thread: the question for `origin` is no longer wanted.
    void askWithdrawn(const QString& origin);

private:
    struct Question {
        bool answered = false;
        bool allowed = false;
        int waiters = 0;
    };

    void _showNext();
    void _withdraw(const std::string& origin);

    const std::chrono::milliseconds m_timeout;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    bool m_available = false;
    int m_active = 0;  // ask() calls inside
    std::map<std::string, std::shared_ptr<Question>> m_questions;
    std::set<std::string> m_denied;
    // GUI thread only: the origins waiting to be shown, and the one shown.
    std::deque<std::string> m_queue;
    std::string m_shown;
};

}  // namespace korvessa
