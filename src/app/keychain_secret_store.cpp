/*
 * Turns QtKeychain's asynchronous password jobs into blocking calls. Each public call goes through
 * _run, which posts a job to the context object living on the store's own thread. The job's
 * finished handler fills a shared promise that the caller waits on for up to the time-out. The
 * context is moved to the thread before it starts, and its deletion is queued there before the
 * thread is stopped and joined.
 */
#include "app/keychain_secret_store.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <future>

#include <qt6keychain/keychain.h>

namespace korvessa {
namespace {

// A missing backend or an unimplemented operation means no keyring can answer (unavailable); every
// other error code is reported as failed.
SecretStatus statusOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError: return SecretStatus::ok;
        case QKeychain::EntryNotFound: return SecretStatus::notFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented: return SecretStatus::unavailable;
        default: return SecretStatus::failed;
    }
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_timeout(timeout), m_thread(new QThread), m_context(new QObject) {
    m_thread->setObjectName(QStringLiteral("keychain"));
    m_context->moveToThread(m_thread);
    m_thread->start();
}

KeychainSecretStore::~KeychainSecretStore() {
    // The context object belongs to the keychain thread, so its deletion is queued to run there
    // rather than done from this thread.
    QMetaObject::invokeMethod(m_context, [context = m_context] { delete context; }, Qt::QueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

SecretRead KeychainSecretStore::read(const std::string& key) { return _run(Op::read, key, {}); }

SecretStatus KeychainSecretStore::write(const std::string& key, const std::string& value) {
    return _run(Op::write, key, value).status;
}

SecretStatus KeychainSecretStore::remove(const std::string& key) { return _run(Op::remove, key, {}).status; }

SecretRead KeychainSecretStore::_run(Op op, const std::string& key, const std::string& value) {
    // Waiting here on the GUI thread would freeze the window for as long as
    // the keyring takes, an unlock prompt included.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        return {SecretStatus::failed, {}};
    // The promise is shared with the posted lambda and the finished handler, so it outlives this
    // call when the wait times out before the job ends.
    auto promise = std::make_shared<std::promise<SecretRead>>();
    std::future<SecretRead> answer = promise->get_future();
    const QString service = m_service;
    const QString qkey = QString::fromStdString(key);
    const QString qvalue = QString::fromStdString(value);
    QMetaObject::invokeMethod(
        m_context,
        [op, service, qkey, qvalue, promise] {
            QKeychain::Job* job = nullptr;
            switch (op) {
                case Op::read: job = new QKeychain::ReadPasswordJob(service); break;
                case Op::write: {
                    auto* w = new QKeychain::WritePasswordJob(service);
                    w->setTextData(qvalue);
                    job = w;
                    break;
                }
                case Op::remove: job = new QKeychain::DeletePasswordJob(service); break;
            }
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(qkey);
            QObject::connect(job, &QKeychain::Job::finished, [op, promise](QKeychain::Job* done) {
                SecretRead result{statusOf(done->error()), {}};
                if (op == Op::read && result.status == SecretStatus::ok)
                    result.value = static_cast<QKeychain::ReadPasswordJob*>(done)->textData().toStdString();
                promise->set_value(std::move(result));
            });
            job->start();
        },
        Qt::QueuedConnection);
    // After a time-out the job may still finish later; its result then lands in a promise nobody
    // reads, and the caller has already got failed.
    if (answer.wait_for(m_timeout) != std::future_status::ready) return {SecretStatus::failed, {}};
    return answer.get();
}

}  // namespace korvessa
