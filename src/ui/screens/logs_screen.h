#pragma once

#include <QString>

#include <functional>

#include "ui/components/sticky_page_scaffold.h"

class QComboBox;
class QFrame;
class QListView;
class QStackedWidget;
class QToolButton;

namespace korvessa {

class EmptyState;
class LogListModel;
class PlainLabel;
class QtLogNotifier;

// "Diagnostics": the application log, newest first, with a level filter,
// refresh, export to a file, the log folder and deleting everything.
class LogsScreen : public StickyPageScaffold {
    Q_OBJECT
public:
    // The platform services the screen reaches, replaceable so that tests and
    // screenshots run without native dialogs.
    struct Platform {
        // Save dialog: (parent, title, proposed path) -> chosen path, or empty.
        std::function<QString(QWidget*, const QString&, const QString&)> chooseSaveFile;
        // Yes/no question: (parent, title, text, no label, yes label) -> yes.
        std::function<bool(QWidget*, const QString&, const QString&, const QString&, const QString&)> confirm;
        // Opens a folder in the file manager; failures are ignored.
        std::function<void(const QString&)> openFolder;
    };
    static Platform nativePlatform();

    explicit LogsScreen(QtLogNotifier* log, Platform platform = nativePlatform(), QWidget* parent = nullptr);

    void exportLogs();
    void openFolder();
    void deleteLogs();

    QComboBox* filter() const { return m_filter; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* exportButton() const { return m_export; }
    QToolButton* folderButton() const { return m_folder; }
    QToolButton* deleteButton() const { return m_delete; }
    QFrame* pathStrip() const { return m_pathStrip; }
    QListView* list() const { return m_list; }
    EmptyState* emptyState() const { return m_empty; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _retranslate();
    void _show();
    void _copySelection() const;

    QtLogNotifier* m_log;
    Platform m_platform;
    QComboBox* m_filter;
    QToolButton* m_refresh;
    QToolButton* m_export;
    QToolButton* m_folder;
    QToolButton* m_delete;
    QFrame* m_pathStrip;
    PlainLabel* m_pathCaption;
    PlainLabel* m_path;
    QStackedWidget* m_stack;
    QListView* m_list;
    LogListModel* m_model;
    EmptyState* m_empty;
};

}  // namespace korvessa
