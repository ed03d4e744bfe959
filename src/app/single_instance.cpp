/*
 * Makes the first launch own a local socket and turns later launches into messages to it. claim
 * first tries to connect as a client; on success it sends its arguments as a serialized
 * QStringList and answers false. Otherwise it clears any leftover socket, listens on it, and hands
 * each well-formed list it reads to the callback.
 */
#include "app/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include "build_config.h"

namespace korvessa {

SingleInstance::SingleInstance(QString socketPath) : m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Falls back to the temp folder when the platform has no runtime location.
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + QLatin1Char('/') + QLatin1String(build::kBundleId) + QStringLiteral(".sock");
}

bool SingleInstance::claim(const QStringList& arguments, std::function<void(const QStringList&)> onActivated) {
    {
        QLocalSocket peer;
        peer.connectToServer(m_path);
        // Only a server that accepts within half a second counts as a running instance.
        if (peer.waitForConnected(500)) {
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            out << arguments;
            peer.write(payload);
            peer.waitForBytesWritten(2000);
            peer.disconnectFromServer();
            return false;
        }
    }
    // Nobody answered: a socket file left by a crashed instance is stale.
    QLocalServer::removeServer(m_path);
    m_server = std::make_unique<QLocalServer>();
    // Restricts the socket to the current user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) return true;  // run all the same, without the hand-over
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this, onActivated] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, onActivated] {
                QDataStream in(peer->readAll());
                QStringList args;
                in >> args;
                // Each readyRead reads everything available, and a payload that does not
                // deserialize cleanly is dropped.
                if (in.status() == QDataStream::Ok && onActivated) onActivated(args);
            });
        }
    });
    return true;
}

}  // namespace korvessa
