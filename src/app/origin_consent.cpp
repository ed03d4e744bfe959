/*
 * Connects bridge threads that ask permission for an origin with the GUI thread, which shows one
 * question at a time. ask() registers a shared Question per origin under the mutex, posts the
 * origin to the GUI-side queue, and blocks on the condition variable until answer(), shutdown or
 * the time-out. The GUI side keeps m_queue and m_shown without the lock and reads the map under it
 * only to skip questions already settled or dropped. The last waiter to leave an unanswered
 * question erases it and posts a withdrawal, so the dialog goes away.
 */
#include "app/origin_consent.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace korvessa {

OriginConsent::OriginConsent(QObject* parent, std::chrono::milliseconds timeout)
    : QObject(parent), m_timeout(timeout) {
    // The event loop stops before the bridge does: waiting bridge threads
    // must not sit out their time-out while the process ends.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OriginConsent::shutdown);
}

OriginConsent::~OriginConsent() {
    shutdown();
    // The waiting threads use this object's mutex on their way out.
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_active == 0; });
}

void OriginConsent::setAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_available = available;
}

bool OriginConsent::ask(const std::string& origin) {
    // On the object's own thread, waiting would block the queued calls that show the question, so
    // the answer is no at once.
    if (QThread::currentThread() == thread()) return false;
    std::unique_lock lock(m_mutex);
    if (m_stopping || !m_available || m_denied.count(origin) != 0) return false;

    // Only the first asker of an origin creates the question and queues it for display; later
    // askers of that origin share the same entry.
    auto& slot = m_questions[origin];
    if (!slot) {
        slot = std::make_shared<Question>();
        QMetaObject::invokeMethod(
            this,
            [this, origin] {
                m_queue.push_back(origin);
                _showNext();
            },
            Qt::QueuedConnection);
    }
    const std::shared_ptr<Question> question = slot;
    ++question->waiters;
    ++m_active;
    m_cv.wait_for(lock, m_timeout, [&] { return question->answered || m_stopping; });
    const bool allowed = question->answered && question->allowed && !m_stopping;
    --question->waiters;
    --m_active;
    // The last waiter removes the entry unless a newer question for the origin has already
    // replaced it, and an unanswered one is withdrawn from the screen.
    if (question->waiters == 0) {
        const auto it = m_questions.find(origin);
        if (it != m_questions.end() && it->second == question) m_questions.erase(it);
        if (!question->answered)
            QMetaObject::invokeMethod(this, [this, origin] { _withdraw(origin); }, Qt::QueuedConnection);
    }
    m_cv.notify_all();  // the destructor may be waiting for the last one
    return allowed;
}

void OriginConsent::answer(const QString& origin, bool allowed) {
    const std::string key = origin.toStdString();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_questions.find(key);
        if (it != m_questions.end() && !it->second->answered) {
            it->second->answered = true;
            it->second->allowed = allowed;
            if (!allowed) m_denied.insert(key);
        }
    }
    m_cv.notify_all();
    // The answered origin frees the screen, so the next queued origin can be shown.
    if (m_shown == key) m_shown.clear();
    _showNext();
}

void OriginConsent::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_questions.clear();
    }
    m_cv.notify_all();
    m_queue.clear();
    if (!m_shown.empty()) {
        const QString shown = QString::fromStdString(m_shown);
        m_shown.clear();
        emit askWithdrawn(shown);
    }
}

QString OriginConsent::pendingOrigin() const { return QString::fromStdString(m_shown); }

void OriginConsent::_showNext() {
    if (!m_shown.empty()) return;
    while (!m_queue.empty()) {
        const std::string next = m_queue.front();
        m_queue.pop_front();
        bool waiting = false;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_questions.find(next);
            // Origins whose question was answered, removed after a time-out or dropped by shutdown
            // are skipped.
            waiting = !m_stopping && it != m_questions.end() && !it->second->answered;
        }
        if (waiting) {
            m_shown = next;
            emit askRequested(QString::fromStdString(next));
            return;
        }
    }
}

void OriginConsent::_withdraw(const std::string& origin) {
    {
        // A new request of the origin came meanwhile: the question stands.
        std::lock_guard lock(m_mutex);
        if (m_questions.count(origin) != 0) return;
    }
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), origin), m_queue.end());
    if (m_shown != origin) return;
    m_shown.clear();
    emit askWithdrawn(QString::fromStdString(origin));
    _showNext();
}

}  // namespace korvessa
