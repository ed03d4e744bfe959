/*
 * Shows the update status: current and latest versions, an error or up-to-date notice, a box for
 * an available update with an optional forced badge, release notes and download progress, and
 * buttons to check and install. Both buttons call the notifier directly, and every stateChanged or
 * language change sets all texts and visibility again in _show. When the notifier asks to quit,
 * _quitSoon shows a dialog that cannot be dismissed and schedules the quit callback after
 * kQuitDelayMs.
 */
#include "ui/screens/updates_page.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/update_notifier.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

constexpr const char* kErrorStyle =
    "color: #E17055; background: rgba(225, 112, 85, 0.10); border: 1px solid rgba(225, 112, 85, 0.35);"
    " border-radius: 8px; padding: 10px;";
constexpr const char* kOkStyle = "color: #00B894; border: 1px solid #00B894; border-radius: 8px; padding: 10px;";

// A dialog that neither a click outside nor Escape closes.
class StickyDialog : public QDialog {
public:
    using QDialog::QDialog;
    // QDialog calls reject on Escape and on the window's close request; doing nothing keeps the
    // dialog open until the process ends.
    void reject() override {}
};

}  // namespace

// An empty quit callback falls back to exiting the event loop with code 0.
UpdatesPage::UpdatesPage(UpdateNotifier* notifier, Quit quit, QWidget* parent)
    : StickyPageScaffold(true, QMargins(24, 16, 24, 16), parent),
      m_notifier(notifier),
      m_quit(quit ? std::move(quit) : Quit([] { QCoreApplication::exit(0); })),
      m_close(new QToolButton(this)),
      m_currentKey(new PlainLabel({}, this)),
      m_current(new PlainLabel({}, this)),
      m_latestKey(new PlainLabel({}, this)),
      m_latest(new PlainLabel({}, this)),
      m_error(new PlainLabel({}, this)),
      m_upToDate(new PlainLabel({}, this)),
      m_available(new QFrame(this)),
      m_availableTitle(new PlainLabel({}, m_available)),
      m_force(new PlainLabel({}, m_available)),
      m_notesCaption(new PlainLabel({}, m_available)),
      m_notes(new PlainLabel({}, m_available)),
      m_progress(new QProgressBar(m_available)),
      m_progressText(new PlainLabel({}, m_available)),
      m_notice(new PlainLabel({}, this)),
      m_check(new QPushButton(this)),
      m_install(new QPushButton(this)) {
    m_close->setProperty("iconButton", true);
    m_close->setIcon(Icons::get(QStringLiteral("cancel")));
    m_close->setIconSize(QSize(20, 20));
    header()->setLeading(m_close);

    auto* rows = new QGridLayout();
    // The key column is at least 160 px wide, and column 1 takes the remaining width.
    rows->setColumnMinimumWidth(0, 160);
    for (PlainLabel* key : {m_currentKey, m_latestKey}) key->setProperty("muted", true);
    for (PlainLabel* value : {m_current, m_latest}) {
        value->setProperty("mono", true);
        value->selectable();
    }
    rows->addWidget(m_currentKey, 0, 0);
    rows->addWidget(m_current, 0, 1);
    rows->addWidget(m_latestKey, 1, 0);
    rows->addWidget(m_latest, 1, 1);
    rows->setColumnStretch(1, 1);
    body()->addLayout(rows);

    m_error->setWordWrap(true);
    m_error->setStyleSheet(QString::fromLatin1(kErrorStyle));
    m_error->selectable();
    body()->addWidget(m_error);
    m_upToDate->setStyleSheet(QString::fromLatin1(kOkStyle));
    body()->addWidget(m_upToDate);

    m_available->setStyleSheet(QStringLiteral(
        "QFrame#available { border: 1px solid #6C5CE7; border-radius: 8px; background: rgba(108, 92, 231, 0.08); }"));
    // The id selector gives the border and tint to this frame alone, not to other QFrame-derived
    // widgets inside it.
    m_available->setObjectName(QStringLiteral("available"));
    auto* box = new QVBoxLayout(m_available);
    auto* titleRow = new QHBoxLayout();
    m_availableTitle->setStyleSheet(QStringLiteral("font-weight: 600; color: #6C5CE7;"));
    titleRow->addWidget(m_availableTitle);
    m_force->setStyleSheet(QStringLiteral("color: #FFFFFF; background: #E17055; border-radius: 9px; padding: 2px 8px;"));
    titleRow->addWidget(m_force);
    titleRow->addStretch(1);
    box->addLayout(titleRow);
    m_notesCaption->setProperty("muted", true);
    box->addWidget(m_notesCaption);
    m_notes->setWordWrap(true);
    m_notes->selectable();
    box->addWidget(m_notes);
    box->addWidget(m_progress);
    m_progressText->setProperty("mono", true);
    box->addWidget(m_progressText);
    body()->addWidget(m_available);
    m_notice->setWordWrap(true);
    body()->addWidget(m_notice);

    auto* buttons = new QHBoxLayout();
    m_check->setIcon(Icons::get(QStringLiteral("refresh")));
    m_install->setProperty("variant", "filled");
    m_install->setIcon(Icons::get(QStringLiteral("download"), Qt::white));
    buttons->addWidget(m_check);
    buttons->addWidget(m_install);
    buttons->addStretch(1);
    body()->addLayout(buttons);
    body()->addStretch(1);

    connect(m_close, &QToolButton::clicked, this, &UpdatesPage::closeRequested);
    connect(m_check, &QPushButton::clicked, m_notifier, &UpdateNotifier::check);
    connect(m_install, &QPushButton::clicked, m_notifier, &UpdateNotifier::install);
    connect(m_notifier, &UpdateNotifier::stateChanged, this, &UpdatesPage::_show);
    connect(m_notifier, &UpdateNotifier::quitRequested, this, &UpdatesPage::_quitSoon);
    _show();
}

void UpdatesPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _show();
    StickyPageScaffold::changeEvent(event);
}

void UpdatesPage::_show() {
    const AppStrings s = AppStrings::of();
    const UpdateState& state = m_notifier->state();
    header()->setTitle(s.updatesTitle());
    m_close->setToolTip(s.commonClose());
    m_currentKey->setText(s.updatesCurrent());
    // Shows an ellipsis while the current version is still unknown.
    m_current->setText(state.currentVersion ? QString::fromStdString(*state.currentVersion) : QStringLiteral("…"));
    m_latestKey->setText(s.updatesLatest());
    const bool hasInfo = state.info.has_value();
    m_latestKey->setVisible(hasInfo);
    m_latest->setVisible(hasInfo);
    // Shows a dash when the update info has no latest version.
    m_latest->setText(hasInfo && state.info->latest ? QString::fromStdString(*state.info->latest) : QStringLiteral("—"));
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error ? QString::fromStdString(*state.error) : QString());

    const bool available = hasInfo && state.info->available;
    m_upToDate->setVisible(hasInfo && !available);
    m_upToDate->setText(QStringLiteral("✓ ") + s.updatesUpToDate());
    m_available->setVisible(available);
    m_availableTitle->setText(s.updatesAvailable());
    // The forced badge appears only with an available update that the info marks as forced.
    m_force->setVisible(available && state.info->forceUpdate);
    m_force->setText(s.updatesForceUpdate());
    // Notes appear only when an update is available and its notes are present and non-empty.
    const bool notes = available && state.info->releaseNotes && !state.info->releaseNotes->empty();
    m_notesCaption->setVisible(notes);
    m_notesCaption->setText(s.updatesReleaseNotes());
    m_notes->setVisible(notes);
    m_notes->setText(notes ? QString::fromStdString(*state.info->releaseNotes) : QString());
    // Progress is shown only while busy in the downloading phase.
    const bool downloading = state.phase == "downloading" && state.busy;
    m_progress->setVisible(downloading);
    m_progressText->setVisible(downloading);
    // With total 0 the range 0..0 gives an indeterminate bar, and the division below is never
    // reached.
    if (state.total >= 1) {
        // Permille keeps the range within int for any size.
        m_progress->setRange(0, 1000);
        // For example, 3,145,728 of 12,582,912 bytes gives 3,145,728,000 / 12,582,912 = 250, a
        // quarter of the bar. The min caps it at 1000 if received passes total.
        m_progress->setValue(static_cast<int>(std::min<std::uint64_t>(1000, state.received * 1000 / state.total)));
    } else {
        m_progress->setRange(0, 0);
    }
    // Integer division by 1024, so 1,536,000 bytes shows as 1500 KB.
    m_progressText->setText(QString::number(state.received / 1024) + QStringLiteral(" / ") +
                            QString::number(state.total / 1024) + QStringLiteral(" KB"));
    // Shown only in the handedOver phase.
    m_notice->setVisible(state.phase == "handedOver");
    m_notice->setText(s.updatesHandedOver());

    m_check->setText(s.updatesCheck());
    m_check->setEnabled(!state.busy);
    m_install->setVisible(available);
    m_install->setEnabled(!state.busy);
    // When busy, the label shows downloading in the downloading phase and installing in any other
    // phase.
    m_install->setText(!state.busy ? s.updatesDownload()
                                   : (state.phase == "downloading" ? s.updatesDownloading() : s.updatesInstalling()));
}

void UpdatesPage::_quitSoon() {
    const AppStrings s = AppStrings::of();
    const UpdateState& state = m_notifier->state();
    // Each call creates a new modal dialog and stores it in m_dialog. The version line is left
    // empty when the info has no latest version.
    m_dialog = new StickyDialog(this);
    m_dialog->setWindowTitle(s.updatesInstalling());
    m_dialog->setModal(true);
    auto* layout = new QVBoxLayout(m_dialog);
    auto* title = new PlainLabel(s.updatesInstalling(), m_dialog);
    title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(title);
    layout->addWidget(new PlainLabel(
        s.updatesLatest() + QStringLiteral(": ") +
            QString::fromStdString(state.info && state.info->latest ? *state.info->latest : std::string()),
        m_dialog));
    m_dialog->show();
    // The apply script waits for this process to end.
    // The application ends whether or not the page is still open then.
    QTimer::singleShot(kQuitDelayMs, QCoreApplication::instance(), [quit = m_quit] { quit(); });
}

}  // namespace korvessa
