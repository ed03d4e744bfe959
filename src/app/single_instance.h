#pragma once

#include <QLocalServer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace korvessa {

// One GUI instance per user: two would fight over port 51720 and the token.
// The first instance listens on a local socket in the user's runtime folder;
// a later launch hands its arguments over that socket and exits.
class SingleInstance {
public:
    // `socketPath` absolute; by default the runtime folder's korvessa.sock.
    explicit SingleInstance(QString socketPath = defaultSocketPath());
    ~SingleInstance();

    // True when this process is the first (it now listens and passes what
    // later launches send to `onActivated` on the GUI thread); false when
    // another instance took `arguments`.
    bool claim(const QStringList& arguments, std::function<void(const QStringList&)> onActivated);

    static QString defaultSocketPath();

private:
    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace korvessa
