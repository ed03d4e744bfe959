/*
 * Mirrors a QtLogNotifier. Every stateChanged reruns _show, which syncs the level filter, button
 * states, the storage path strip and the list model with the notifier's state. User actions go
 * back to the notifier (filter, refresh, clear, export) or through the Platform hooks that choose
 * a file, confirm and open the folder, so those dialogs can be replaced. A key filter on the list
 * turns the copy shortcut into copying the selected rows as text lines.
 */
#include "ui/screens/logs_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/qt_log_notifier.h"
#include "core/store/file_log_repository.h"
#include "ui/components/confirm_dialog.h"
#include "ui/components/empty_state.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/snack_bar.h"
#include "ui/screens/log_list.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Makes the icon-only header buttons: marked for the iconButton style and reachable with Tab.
QToolButton* iconButton(const QString& icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setProperty("iconButton", true);
    button->setIcon(Icons::get(icon));
    button->setIconSize(QSize(20, 20));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The filter's items after "All", in order of severity.
constexpr LogLevel kLevels[] = {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error};

}  // namespace

// The versions of the three hooks that use real dialogs; openFolder ignores whether the URL
// opened.
LogsScreen::Platform LogsScreen::nativePlatform() {
    Platform p;
    p.chooseSaveFile = [](QWidget* parent, const QString& title, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, title, proposed, QStringLiteral("Log (*.log);;Text (*.txt)"));
    };
    p.confirm = [](QWidget* parent, const QString& title, const QString& text, const QString& no, const QString& yes) {
        return ConfirmDialog::ask(parent, title, text, no, yes, ConfirmDialog::Emphasis::danger);
    };
    p.openFolder = [](const QString& folder) { (void)QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    return p;
}

LogsScreen::LogsScreen(QtLogNotifier* log, Platform platform, QWidget* parent)
    : StickyPageScaffold(false, QMargins(24, 16, 24, 16), parent),
      m_log(log),
      m_platform(std::move(platform)),
      m_filter(new QComboBox(this)),
      m_refresh(iconButton(QStringLiteral("refresh"), this)),
      m_export(iconButton(QStringLiteral("download"), this)),
      m_folder(iconButton(QStringLiteral("folder_open"), this)),
      m_delete(iconButton(QStringLiteral("delete"), this)),
      m_pathStrip(new QFrame(this)),
      m_pathCaption(new PlainLabel({}, m_pathStrip)),
      m_path(new PlainLabel({}, m_pathStrip)),
      m_stack(new QStackedWidget(this)),
      m_list(new QListView(this)),
      m_model(new LogListModel(this)),
      m_empty(new EmptyState(this)) {
    m_filter->setMinimumWidth(150);
    // The filter and the four buttons go into the page header in this order.
    for (QWidget* action : std::initializer_list<QWidget*>{m_filter, m_refresh, m_export, m_folder, m_delete}) {
        header()->addAction(action);
    }

    m_pathStrip->setProperty("strip", true);
    auto* strip = new QHBoxLayout(m_pathStrip);
    strip->setContentsMargins(10, 6, 10, 6);
    auto* folderIcon = new QLabel(m_pathStrip);
    folderIcon->setPixmap(Icons::get(QStringLiteral("folder_open")).pixmap(QSize(16, 16), devicePixelRatioF()));
    strip->addWidget(folderIcon);
    m_pathCaption->setProperty("muted", true);
    strip->addWidget(m_pathCaption);
    m_path->setProperty("mono", true);
    m_path->selectable();
    strip->addWidget(m_path, 1);
    body()->addWidget(m_pathStrip);

    m_list->setModel(m_model);
    m_list->setItemDelegate(new LogCardDelegate(m_list));
    // Uniform sizes match the delegate, whose row height never depends on the entry.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets eventFilter see key presses on the list, so it can take over Copy.
    m_list->installEventFilter(this);
    m_empty->setIcon(QStringLiteral("terminal"));
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    body()->addWidget(m_stack, 1);

    connect(m_filter, &QComboBox::activated, this, [this](int index) {
        // Item 0 is "All": no filter.
        m_log->setFilter(index <= 0 ? std::nullopt : std::optional<LogLevel>(kLevels[index - 1]));
    });
    connect(m_refresh, &QToolButton::clicked, m_log, &QtLogNotifier::refresh);
    connect(m_export, &QToolButton::clicked, this, &LogsScreen::exportLogs);
    connect(m_folder, &QToolButton::clicked, this, &LogsScreen::openFolder);
    connect(m_delete, &QToolButton::clicked, this, &LogsScreen::deleteLogs);
    connect(m_log, &QtLogNotifier::stateChanged, this, &LogsScreen::_show);
    _retranslate();
    // One refresh, right after the shell is first shown.
    QTimer::singleShot(0, m_log, &QtLogNotifier::refresh);
}

void LogsScreen::exportLogs() {
    // Takes a local copy of the entries at click time, so the file matches what was listed even if
    // the state changes while the dialog is open.
    const std::vector<LogEntry> entries = m_log->state().entries;
    // With nothing to export no dialog opens; _show also disables the button in that case.
    if (entries.empty()) return;
    const AppStrings s = AppStrings::of();
    const QString proposed = QString::fromStdString(exportFileName(now()));
    const QString path = m_platform.chooseSaveFile(this, s.logsExport(), proposed);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    const Result<> written = m_log->exportTo(path.toStdString(), entries);
    // On failure the snack bar shows the error text and the success message is skipped.
    if (written.isFailure()) {
        SnackBar::show(this, QString::fromStdString(written.exception().toString()));
        return;
    }
    SnackBar::show(this, s.logsExported() + QStringLiteral(": ") + QFileInfo(path).fileName(),
                   QStringLiteral("check_circle"), QColor(0x00, 0xB8, 0x94));
}

void LogsScreen::openFolder() {
    const auto folder = m_log->directoryPath();
    // Needs both a known directory and a hook; a Platform without openFolder makes the button do
    // nothing.
    if (folder && m_platform.openFolder) m_platform.openFolder(QString::fromStdString(*folder));
}

void LogsScreen::deleteLogs() {
    const AppStrings s = AppStrings::of();
    // The hook gets Cancel as the negative label and Delete as the positive one; only a true
    // answer clears the logs.
    if (m_platform.confirm(this, s.logsClearConfirmTitle(), s.logsClearConfirmBody(), s.commonCancel(), s.logsDelete())) {
        m_log->clear();
    }
}

void LogsScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

bool LogsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        _copySelection();
        // Returning true consumes the key, so the view's own copy handling does not run.
        return true;
    }
    return StickyPageScaffold::eventFilter(watched, event);
}

void LogsScreen::_copySelection() const {
    QStringList lines;
    // Each selected row becomes the line lineOf builds. Nothing reaches the clipboard when no row
    // is selected.
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
        lines << m_model->data(index, Qt::DisplayRole).toString();
    }
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void LogsScreen::_retranslate() {
    const AppStrings s = AppStrings::of();
    header()->setTitle(s.logsTitle());
    // The items are rebuilt in the new language. Clearing resets the current index, and the _show
    // call at the end restores it.
    m_filter->clear();
    m_filter->addItem(s.logsAllLevels());
    for (LogLevel level : kLevels) m_filter->addItem(QString::fromStdString(std::string(label(level))));
    // The placeholder is what index -1 shows, so it is the label seen when no level filter is set.
    m_filter->setPlaceholderText(s.logsAllLevelsLabel());
    m_filter->setAccessibleName(s.logsAllLevelsLabel());
    const std::pair<QToolButton*, QString> tips[] = {
        {m_refresh, s.commonRefresh()}, {m_export, s.logsExport()}, {m_folder, s.logsOpenFolder()}, {m_delete, s.logsDelete()}};
    for (const auto& [button, text] : tips) {
        button->setToolTip(text);
        button->setAccessibleName(text);
    }
    m_pathCaption->setText(s.logsStoragePath());
    m_empty->setTitle(s.logsNoEntries());
    m_empty->setSubtitle(s.logsNoEntriesSubtitle());
    _show();
}

void LogsScreen::_show() {
    const LogState state = m_log->state();
    if (state.filter) {
        // The item index is the enum value plus one, to skip "All". This assumes the enum values
        // follow the kLevels order from zero, so debug at 0 maps to item 1.
        m_filter->setCurrentIndex(static_cast<int>(*state.filter) + 1);
    } else {
        m_filter->setCurrentIndex(-1);  // the "All Levels" hint
    }
    const bool empty = state.entries.empty();
    m_export->setEnabled(!empty);
    m_delete->setEnabled(!empty);
    const auto folder = m_log->directoryPath();
    m_folder->setEnabled(folder.has_value());
    // The strip is hidden when directoryPath gives no folder.
    m_pathStrip->setVisible(folder.has_value());
    m_path->setText(folder ? QString::fromStdString(*folder) : QString());
    // The model is always reset with every entry, even an empty list, so old rows never stay
    // behind the empty state.
    m_model->setEntries(state.entries);
    m_stack->setCurrentWidget(empty ? static_cast<QWidget*>(m_empty) : m_list);
}

}  // namespace korvessa
