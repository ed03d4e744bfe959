/*
 * Builds the extension dialog from a list of detected browser entries. Beside that list it keeps
 * two pieces of state: m_installing (ids whose installation is under way) and m_messages (the last
 * installer message for each id). Every change passes through _rebuild: construction, the start
 * and end of an installation, a refresh answer and a language change. _rebuild resets all texts,
 * the main button and the all-installed banner, then discards every row and recreates it from
 * m_items via _row. install rebuilds once to show a spinner, runs the installer on a later
 * event-loop turn and rebuilds again with the result. refresh runs detection on the runner's
 * worker and replaces m_items when it answers.
 */
#include "ui/dialogs/browser_extension_dialog.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings_notifier.h"
#include "app/task_runner.h"
#include "core/browser/browser_extension_installer.h"
#include "ui/components/app_logo.h"
#include "ui/components/busy_indicator.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Pixel width at which a row's status line is elided.
constexpr int kStatusWidth = 300;

// Safari and Firefox are chosen by family. Chromium-family browsers are matched by substring of
// their name, tested in the order Edge, Brave, Chromium, with the first match winning. An
// unmatched name gets the generic tab icon.
QString browserIcon(const BrowserExtensionInfo& info) {
    switch (info.family) {
        case BrowserFamily::safari: return QStringLiteral("explore");
        case BrowserFamily::firefox: return QStringLiteral("local_fire_department");
        case BrowserFamily::chromium: break;
    }
    if (info.name.find("Edge") != std::string::npos) return QStringLiteral("language");
    if (info.name.find("Brave") != std::string::npos) return QStringLiteral("shield");
    if (info.name.find("Chromium") != std::string::npos) return QStringLiteral("web_asset");
    return QStringLiteral("tab");
}

// The fixed size keeps the layout from stretching the label beyond its pixmap.
QLabel* iconLabel(const QString& icon, const QColor& colour, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::get(icon, colour).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// A row is shown when the browser is present or the extension is found, so an installed extension
// whose browser is absent is still listed.
bool visible(const BrowserExtensionInfo& info) { return info.browserPresent || info.extensionInstalled; }

}  // namespace

BrowserExtensionDialog::BrowserExtensionDialog(std::vector<BrowserExtensionInfo> items,
                                               BrowserExtensionEnvironment environment, SettingsNotifier* settings,
                                               TaskRunner& runner, QWidget* parent)
    : QDialog(parent),
      m_items(std::move(items)),
      m_environment(std::move(environment)),
      m_settings(settings),
      m_runner(runner),
      m_title(new PlainLabel(QString(), this)),
      m_subtitle(new PlainLabel(QString(), this)),
      m_refresh(new QToolButton(this)),
      m_rows(new QWidget),
      m_rowsLayout(new QVBoxLayout(m_rows)),
      m_note(new PlainLabel(QString(), this)),
      m_allInstalled(new QWidget(this)),
      m_allInstalledText(new PlainLabel(QString(), m_allInstalled)),
      m_dontAsk(new QPushButton(this)),
      m_main(new QPushButton(this)) {
    setObjectName(QStringLiteral("browserExtensionDialog"));
    setModal(true);
    setMinimumWidth(540);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new AppLogo(32, this), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("muted", true);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    m_refresh->setObjectName(QStringLiteral("refresh"));
    m_refresh->setProperty("iconButton", true);
    m_refresh->setIcon(Icons::get(QStringLiteral("refresh")));
    m_refresh->setIconSize(QSize(20, 20));
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // setWidget gives m_rows its parent; it was created without one.
    scroll->setWidget(m_rows);
    column->addWidget(scroll, 1);

    auto* note = new QFrame(this);
    note->setProperty("card", true);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(12, 10, 12, 10);
    noteRow->addWidget(iconLabel(QStringLiteral("info"), AppTheme::kSecondary, 18, note), 0, Qt::AlignTop);
    m_note->setWordWrap(true);
    noteRow->addWidget(m_note, 1);
    column->addWidget(note);

    m_allInstalled->setObjectName(QStringLiteral("allInstalled"));
    auto* allRow = new QHBoxLayout(m_allInstalled);
    allRow->setContentsMargins(0, 0, 0, 0);
    allRow->addWidget(iconLabel(QStringLiteral("check_circle"), AppTheme::kSuccess, 18, m_allInstalled));
    allRow->addWidget(m_allInstalledText, 1);
    column->addWidget(m_allInstalled);

    m_dontAsk->setObjectName(QStringLiteral("dontAskAgain"));
    m_dontAsk->setProperty("variant", "text");
    m_dontAsk->setAutoDefault(false);
    m_main->setObjectName(QStringLiteral("mainButton"));
    m_main->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_dontAsk);
    buttons->addStretch(1);
    buttons->addWidget(m_main);
    column->addLayout(buttons);

    connect(m_refresh, &QToolButton::clicked, this, &BrowserExtensionDialog::refresh);
    connect(m_dontAsk, &QPushButton::clicked, this, &BrowserExtensionDialog::_dontAskAgain);
    // Both "Skip" and "Close" only reject, so the sole Accepted path is "Don't ask again".
    connect(m_main, &QPushButton::clicked, this, &QDialog::reject);
    _rebuild();
}

std::vector<std::string> BrowserExtensionDialog::visibleIds() const {
    std::vector<std::string> ids;
    for (const auto& info : m_items)
        if (visible(info)) ids.push_back(info.id);
    return ids;
}

// Counts only shown rows without the extension; a hidden browser is never counted as missing.
int BrowserExtensionDialog::missingCount() const {
    int missing = 0;
    for (const auto& info : m_items)
        if (visible(info) && !info.extensionInstalled) ++missing;
    return missing;
}

void BrowserExtensionDialog::_rebuild() {
    const AppStrings s = AppStrings::of();
    setWindowTitle(s.browserExtensionDialogTitle());
    m_title->setText(s.browserExtensionDialogTitle());
    m_subtitle->setText(s.browserExtensionDialogSubtitle());
    m_refresh->setToolTip(s.commonRefresh());
    m_refresh->setAccessibleName(s.commonRefresh());
    m_note->setText(s.browserExtensionAutoInstallNote());
    m_allInstalledText->setText(s.browserExtensionStatusInstalled());
    m_dontAsk->setText(s.browserExtensionDontAskAgain());
    const int missing = missingCount();
    // For example, two missing gives a filled "Skip" button, while zero missing gives a plain
    // "Close" button and shows the all-installed banner.
    m_main->setText(missing > 0 ? s.browserExtensionSkip() : s.commonClose());
    m_main->setProperty("variant", missing > 0 ? "filled" : "");
    // Stylesheet rules keyed on the "variant" property are not re-evaluated when the property
    // changes; unpolishing and polishing the button applies the new value.
    m_main->style()->unpolish(m_main);
    m_main->style()->polish(m_main);
    m_allInstalled->setVisible(missing == 0);

    // Draining with takeAt(0) until null also removes the stretch item added last time. Deleting
    // each layout item frees it; its widget, if any, is handled separately below.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later, not now: the click that rebuilds may come from inside
            // this row. Out of the dialog at once, so nothing finds it.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const auto& info : m_items)
        if (visible(info)) m_rowsLayout->addWidget(_row(info));
    // The stretch goes after the rows so they pack at the top of the scroll area.
    m_rowsLayout->addStretch(1);
}

QWidget* BrowserExtensionDialog::_row(const BrowserExtensionInfo& info) {
    const AppStrings s = AppStrings::of();
    const QString id = QString::fromStdString(info.id);
    auto* row = new QFrame(m_rows);
    row->setObjectName(QStringLiteral("row_") + id);
    row->setProperty("card", true);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);

    auto* tile = new QFrame(row);
    tile->setProperty("strip", true);
    tile->setFixedSize(40, 40);
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(8, 8, 8, 8);
    tileLayout->addWidget(iconLabel(browserIcon(info), AppTheme::kOnSurface, 24, tile));
    line->addWidget(tile);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* name = new PlainLabel(QString::fromStdString(info.name), row);
    QFont nameFont = name->font();
    nameFont.setPointSize(14);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    text->addWidget(name);

    const bool installed = info.extensionInstalled;
    QString status = installed ? s.browserExtensionStatusInstalled() : s.browserExtensionStatusMissing();
    // The version suffix appears only for an installed extension whose version is known.
    if (installed && info.extensionVersion) status += QStringLiteral(" (v%1)").arg(QString::fromStdString(*info.extensionVersion));
    // An installer message replaces the whole status text and stays until a refresh clears
    // m_messages.
    if (const auto message = m_messages.find(info.id); message != m_messages.end())
        status = QString::fromStdString(message->second);
    // The colour and icon follow the installed flag even when a message has replaced the text.
    const QColor colour = installed ? AppTheme::kSuccess : AppTheme::kWarning;
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    statusLine->addWidget(iconLabel(installed ? QStringLiteral("check_circle") : QStringLiteral("cancel"), colour, 14, row));
    auto* statusLabel = new PlainLabel(QString(), row);
    statusLabel->setObjectName(QStringLiteral("status_") + id);
    QFont statusFont = statusLabel->font();
    statusFont.setPointSize(12);
    statusLabel->setFont(statusFont);
    statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    // One line; the whole text stays readable to a screen reader.
    statusLabel->setText(QFontMetrics(statusFont).elidedText(status, Qt::ElideRight, kStatusWidth));
    statusLabel->setAccessibleName(status);
    statusLine->addWidget(statusLabel, 1);
    text->addLayout(statusLine);
    line->addLayout(text, 1);

    // An installed row gets neither a spinner nor a button.
    if (installed) return row;
    if (isInstalling(info.id)) {
        auto* spinner = new BusyIndicator(72, row);
        spinner->setObjectName(QStringLiteral("spinner_") + id);
        line->addWidget(spinner, 0, Qt::AlignVCenter);
        return row;
    }
    const bool safari = info.family == BrowserFamily::safari;
    // Safari rows open Safari's settings instead of installing.
    auto* button = new QPushButton(safari ? s.browserExtensionOpenSafariSettings() : s.browserExtensionInstall(), row);
    button->setObjectName(QStringLiteral("install_") + id);
    button->setProperty("variant", "filled");
    button->setAutoDefault(false);
    button->setIcon(Icons::get(safari ? QStringLiteral("settings") : QStringLiteral("download"), QColor(Qt::white)));
    // The id is copied into the lambda because a refresh can replace m_items and destroy info
    // before the click.
    const std::string browser = info.id;
    connect(button, &QPushButton::clicked, this, [this, browser] { install(browser); });
    line->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

void BrowserExtensionDialog::install(const std::string& id) {
    // An unknown id, or one already installing, is ignored, so a repeated call cannot run the
    // installer twice.
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& i) { return i.id == id; });
    if (it == m_items.end() || isInstalling(id)) return;
    // Copied because the deferred lambda below may run after a refresh has replaced m_items.
    const BrowserExtensionInfo info = *it;
    // The store id is read now, from the settings as they are when the install starts.
    const std::string storeId = BrowserExtensionDetector::effectiveStoreId(m_settings->state().webStoreExtensionId);
    m_installing.insert(id);
    // Clearing the old message lets the spinner row show the plain status rather than a stale
    // result.
    m_messages.erase(id);
    _rebuild();
    // After the spinner has been painted.
    QTimer::singleShot(0, this, [this, info, storeId] {
        const BrowserExtensionInstaller installer({m_environment.platform, m_environment.env, m_environment.launchers});
        const auto result = installer.install(info, storeId);
        // Cleared before rebuilding so the row shows the result message instead of the spinner.
        m_installing.erase(info.id);
        m_messages[info.id] = result.message;
        _rebuild();
        emit installFinished(QString::fromStdString(info.id));
    });
}

void BrowserExtensionDialog::refresh() {
    // The options are assembled on the GUI thread and captured by value, so the worker lambda
    // touches no member of the dialog.
    BrowserExtensionDetector::Options options;
    options.platform = m_environment.platform;
    options.env = m_environment.env;
    options.storeId = BrowserExtensionDetector::effectiveStoreId(m_settings->state().webStoreExtensionId);
    options.listSafariExtensions = m_environment.listSafariExtensions;
    // The button stays disabled until the answer arrives, so clicking it cannot queue a second
    // detection.
    m_refresh->setEnabled(false);
    m_runner.runWorker(
        this, [options] { return BrowserExtensionDetector(options).detect(); },
        [this](std::vector<BrowserExtensionInfo> list) {
            m_items = std::move(list);
            m_messages.clear();  // rows still installing keep their spinner
            m_refresh->setEnabled(true);
            _rebuild();
            emit refreshed();
        });
}

void BrowserExtensionDialog::_dontAskAgain() {
    // Stored before the dialog closes: the next start shows nothing.
    m_settings->update(m_settings->state().copyWith({.skipBrowserExtensionCheck = true}));
    accept();
}

void BrowserExtensionDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // On a language change, _rebuild re-reads every text from AppStrings::of().
    if (event->type() == QEvent::LanguageChange) _rebuild();
}

}  // namespace korvessa
