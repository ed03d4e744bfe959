#pragma once

#include <functional>

#include "ui/components/sticky_page_scaffold.h"

class QDialog;
class QFrame;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace korvessa {

class PlainLabel;
class UpdateNotifier;

// "App Update": the running and the offered version, the release notes,
// and download and install with progress. Opened over the shell with a
// close button; it checks once on opening. When the apply script waits for
// the application to end, a dialog that cannot be dismissed says so and the
// application quits two seconds later. Server texts are plain text.
class UpdatesPage : public StickyPageScaffold {
    Q_OBJECT
public:
    // How the page ends the application (tests replace it).
    using Quit = std::function<void()>;
    static constexpr int kQuitDelayMs = 2000;

    explicit UpdatesPage(UpdateNotifier* notifier, Quit quit = {}, QWidget* parent = nullptr);

    QPushButton* checkButton() const { return m_check; }
    QPushButton* installButton() const { return m_install; }
    QToolButton* closeButton() const { return m_close; }
    PlainLabel* errorLabel() const { return m_error; }
    PlainLabel* currentValue() const { return m_current; }
    PlainLabel* latestValue() const { return m_latest; }
    PlainLabel* upToDateLabel() const { return m_upToDate; }
    QFrame* availableBox() const { return m_available; }
    PlainLabel* forcePill() const { return m_force; }
    PlainLabel* notesLabel() const { return m_notes; }
    QProgressBar* progressBar() const { return m_progress; }
    PlainLabel* progressText() const { return m_progressText; }
    PlainLabel* noticeLabel() const { return m_notice; }
    QDialog* installingDialog() const { return m_dialog; }

signals:
    void closeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _show();
    void _quitSoon();

    UpdateNotifier* m_notifier;
    Quit m_quit;
    QToolButton* m_close;
    PlainLabel* m_currentKey;
    PlainLabel* m_current;
    PlainLabel* m_latestKey;
    PlainLabel* m_latest;
    PlainLabel* m_error;
    PlainLabel* m_upToDate;
    QFrame* m_available;
    PlainLabel* m_availableTitle;
    PlainLabel* m_force;
    PlainLabel* m_notesCaption;
    PlainLabel* m_notes;
    QProgressBar* m_progress;
    PlainLabel* m_progressText;
    PlainLabel* m_notice;
    QPushButton* m_check;
    QPushButton* m_install;
    QDialog* m_dialog = nullptr;
};

}  // namespace korvessa
