#pragma once

#include <QDialog>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/browser/browser_extension_detector.h"
#include "ui/dialogs/browser_extension_environment.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace korvessa {

class PlainLabel;
class SettingsNotifier;
class TaskRunner;

// Browser by browser, whether the companion extension "Korvessa Bridge" is
// installed, with an Install button for each browser that lacks it. Lists
// only browsers found on this machine.
//
// Finished with Accepted after "Don't ask again" (the start-up check is off
// from then on), Rejected for "Skip for now" / "Close".
//
// Detection runs on the worker pool; an installation runs on the GUI thread
// (it starts a browser or asks the desktop to open an address, both quick),
// after the row has shown its spinner. A row's status is not detected again
// after its installation; Refresh does that.
class BrowserExtensionDialog : public QDialog {
    Q_OBJECT
public:
    BrowserExtensionDialog(std::vector<BrowserExtensionInfo> items, BrowserExtensionEnvironment environment,
                           SettingsNotifier* settings, TaskRunner& runner, QWidget* parent = nullptr);

    // The browsers shown, in detection order.
    std::vector<std::string> visibleIds() const;
    int missingCount() const;
    bool isInstalling(const std::string& id) const { return m_installing.count(id) > 0; }
    // Children by object name: "row_<id>", "status_<id>", "install_<id>",
    // "spinner_<id>"; the buttons below.
    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* dontAskButton() const { return m_dontAsk; }
    QPushButton* mainButton() const { return m_main; }

    // Detects again; rows and messages follow when it answers.
    void refresh();
    void install(const std::string& id);

signals:
    void refreshed();
    void installFinished(const QString& id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _rebuild();
    QWidget* _row(const BrowserExtensionInfo& info);
    void _dontAskAgain();

    std::vector<BrowserExtensionInfo> m_items;
    BrowserExtensionEnvironment m_environment;
    SettingsNotifier* m_settings;
    TaskRunner& m_runner;
    std::set<std::string> m_installing;
    std::map<std::string, std::string> m_messages;

    PlainLabel* m_title;
    PlainLabel* m_subtitle;
    QToolButton* m_refresh;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    PlainLabel* m_note;
    QWidget* m_allInstalled;
    PlainLabel* m_allInstalledText;
    QPushButton* m_dontAsk;
    QPushButton* m_main;
};

}  // namespace korvessa
