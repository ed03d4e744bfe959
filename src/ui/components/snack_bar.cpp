/*
 * Shows a short message bar centred near the bottom of the anchor's top-level window. show()
 * deletes any bar already sitting directly on that window, builds a new one, raises it over its
 * siblings and schedules its deletion after kDurationMs. The constructor lays out an optional icon
 * beside the wrapping text. It also installs the bar as an event filter on the window, so every
 * window resize runs _reposition again.
 */
#include "ui/components/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "ui/components/plain_label.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

SnackBar* SnackBar::show(QWidget* anchor, const QString& text, const QString& iconName, const QColor& iconColour) {
    QWidget* window = anchor ? anchor->window() : nullptr;
    // With no anchor, or an anchor without a window, nothing is shown and the caller gets null.
    if (!window) return nullptr;
    // One at a time: a new message replaces the one on screen.
    for (auto* old : window->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    auto* bar = new SnackBar(window, text, iconName, iconColour.isValid() ? iconColour : AppTheme::kOnSurface);
    // Qualified because the static show() hides QWidget::show within this class.
    bar->QFrame::show();
    bar->raise();
    QTimer::singleShot(kDurationMs, bar, &QObject::deleteLater);
    return bar;
}

SnackBar::SnackBar(QWidget* window, const QString& text, const QString& iconName, const QColor& iconColour)
    : QFrame(window), m_text(new PlainLabel(text, this)) {
    setObjectName(QStringLiteral("snackBar"));
    setAccessibleName(text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    if (!iconName.isEmpty()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(Icons::get(iconName, iconColour).pixmap(QSize(20, 20), devicePixelRatioF()));
        row->addWidget(icon);
    }
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    window->installEventFilter(this);
    _reposition();
}

QString SnackBar::text() const { return m_text->text(); }

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) _reposition();
    return QFrame::eventFilter(watched, event);
}

void SnackBar::_reposition() {
    auto* window = parentWidget();
    // Up to 560 px wide, keeping 24 px free on each side: an 800 px window gives 560, a 400 px
    // window gives 352.
    const int width = qMin(560, window->width() - 48);
    setFixedWidth(width);
    adjustSize();
    // Centred horizontally, with its bottom edge 24 px above the window's bottom edge.
    move((window->width() - width) / 2, window->height() - height() - 24);
}

}  // namespace korvessa
