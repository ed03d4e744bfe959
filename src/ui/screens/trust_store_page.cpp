/*
 * Shows the trust store's path, any error, and a list of certificates with name, optional subject,
 * short fingerprint and expiry date. It also has a refresh button and a close button. Refresh
 * calls the notifier directly, and every stateChanged rebuilds the whole page in _show. Close only
 * emits closeRequested for the owner to act on.
 */
#include "ui/screens/trust_store_page.h"

#include <QEvent>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/trust_store_notifier.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/icons.h"

namespace korvessa {

TrustStorePage::TrustStorePage(TrustStoreNotifier* notifier, QWidget* parent)
    : StickyPageScaffold(false, QMargins(24, 16, 24, 16), parent),
      m_notifier(notifier),
      m_close(new QToolButton(this)),
      m_refresh(new QPushButton(this)),
      m_path(new PlainLabel({}, this)),
      m_error(new PlainLabel({}, this)),
      m_list(new QListWidget(this)),
      m_empty(new PlainLabel({}, this)) {
    m_close->setProperty("iconButton", true);
    m_close->setIcon(Icons::get(QStringLiteral("cancel")));
    m_close->setIconSize(QSize(20, 20));
    header()->setLeading(m_close);
    m_refresh->setProperty("variant", "filled");
    m_refresh->setIcon(Icons::get(QStringLiteral("download"), Qt::white));
    header()->addAction(m_refresh);

    m_path->setProperty("mono", true);
    m_path->setProperty("muted", true);
    m_path->selectable();
    m_path->setWordWrap(true);
    body()->addWidget(m_path);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral(
        "color: #E17055; background: rgba(225, 112, 85, 0.10); border: 1px solid rgba(225, 112, 85, 0.35);"
        " border-radius: 8px; padding: 10px;"));
    m_error->selectable();
    body()->addWidget(m_error);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; } QListWidget::item {"
                                         " border-bottom: 1px solid rgba(127, 127, 127, 0.25); padding: 6px; }"));
    body()->addWidget(m_list, 1);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setProperty("muted", true);
    body()->addWidget(m_empty, 1);

    connect(m_close, &QToolButton::clicked, this, &TrustStorePage::closeRequested);
    // Wired to the notifier itself; the page learns the outcome only through stateChanged.
    connect(m_refresh, &QPushButton::clicked, m_notifier, &TrustStoreNotifier::refresh);
    connect(m_notifier, &TrustStoreNotifier::stateChanged, this, &TrustStorePage::_show);
    _show();
}

void TrustStorePage::changeEvent(QEvent* event) {
    // _show sets every text, so it also serves as the retranslation.
    if (event->type() == QEvent::LanguageChange) _show();
    StickyPageScaffold::changeEvent(event);
}

void TrustStorePage::_show() {
    const AppStrings s = AppStrings::of();
    const TrustStoreState& state = m_notifier->state();
    header()->setTitle(s.trustStoreTitle());
    header()->setSubtitle(s.trustStoreCount(static_cast<int>(state.certificates.size())));
    m_close->setToolTip(s.commonClose());
    m_refresh->setText(state.busy ? s.trustStoreRefreshing() : s.trustStoreRefresh());
    // Disabled while the notifier is busy; the label switches to the refreshing text.
    m_refresh->setEnabled(!state.busy);
    m_path->setText(s.trustStoreLocalPath() + QStringLiteral(": ") + QString::fromStdString(state.storePath));
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error ? QString::fromStdString(*state.error) : QString());

    // Cleared and rebuilt on every call, so items never pile up.
    m_list->clear();
    // QListWidget items show their text as it stands (never as markup).
    for (const auto& c : state.certificates) {
        QString text = QString::fromStdString(c.name);
        if (c.subject && !c.subject->empty()) text += QStringLiteral("\n") + QString::fromStdString(*c.subject);
        // The first 16 characters of the fingerprint plus an ellipsis; the full fingerprint goes
        // into the item's tooltip.
        QString line = QString::fromStdString(c.fingerprint.substr(0, 16)) + QStringLiteral("…");
        // The first 10 characters of the ISO string are its date part.
        if (c.notAfter) line += QStringLiteral("  •  exp ") + QString::fromStdString(formatIsoUtc(*c.notAfter).substr(0, 10));
        text += QStringLiteral("\n") + line;
        auto* item = new QListWidgetItem(Icons::get(QStringLiteral("shield")), text, m_list);
        item->setToolTip(QString::fromStdString(c.fingerprint));
    }
    // The list stays visible while busy even with no certificates, so the empty text is not shown
    // during a refresh.
    const bool showList = !state.certificates.empty() || state.busy;
    m_list->setVisible(showList);
    m_empty->setVisible(!showList);
    m_empty->setText(s.trustStoreEmpty());
}

}  // namespace korvessa
