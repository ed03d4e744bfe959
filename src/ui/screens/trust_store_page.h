#pragma once

#include "ui/components/sticky_page_scaffold.h"

class QListWidget;
class QPushButton;
class QToolButton;

namespace korvessa {

class PlainLabel;
class TrustStoreNotifier;

// "Trusted Certificates": the downloaded CA list, its folder and a refresh
// from the server. Opened over the shell (from the settings screen) with a
// close button; it shows what is on disk at once and refreshes on opening.
// Every text that comes from the server is shown as plain text.
class TrustStorePage : public StickyPageScaffold {
    Q_OBJECT
public:
    explicit TrustStorePage(TrustStoreNotifier* notifier, QWidget* parent = nullptr);

    QPushButton* refreshButton() const { return m_refresh; }
    QToolButton* closeButton() const { return m_close; }
    QListWidget* list() const { return m_list; }
    PlainLabel* errorLabel() const { return m_error; }
    PlainLabel* emptyLabel() const { return m_empty; }

signals:
    void closeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _show();

    TrustStoreNotifier* m_notifier;
    QToolButton* m_close;
    QPushButton* m_refresh;
    PlainLabel* m_path;
    PlainLabel* m_error;
    QListWidget* m_list;
    PlainLabel* m_empty;
};

}  // namespace korvessa
