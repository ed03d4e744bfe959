#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace korvessa {

// Which screen of the rail the shell shows. Written by the rail and by tray
// navigation only; it starts at Home on every start and is not saved.
class SelectedScreen : public QObject {
    Q_OBJECT
public:
    enum Index { home = 0, tokens, certificates, sign, verify, settings, logs, count };

    explicit SelectedScreen(QObject* parent = nullptr) : QObject(parent) {}

    int index() const { return m_index; }
    void setIndex(int index);

    // The fixed map of the tray's screen ids: "home" 0 ... "logs" 6.
    static std::optional<int> indexOf(const QString& screenId);
    static QString idOf(int index);
    // Selects the screen named `screenId`; an unknown id changes nothing and
    // answers false.
    bool navigateTo(const QString& screenId);

signals:
    void indexChanged(int index);

private:
    int m_index = home;
};

}  // namespace korvessa
