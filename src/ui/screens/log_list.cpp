/*
 * Holds log entries in a list model and paints each row with a delegate. The model exposes each
 * entry both as one display line, used for copying and accessibility, and as separate time, level,
 * source and message roles. The delegate reads those roles and draws them from left to right. It
 * moves an x offset forward after each part and elides the message to whatever width is left.
 */
#include "ui/screens/log_list.h"

#include <QPainter>
#include <QPainterPath>

#include "core/base/time_format.h"
#include "core/domain/enums.h"
#include "ui/theme/app_theme.h"

namespace korvessa {
namespace {

// Local time to the millisecond; the same text feeds both the display line and the delegate.
QString timeOf(const LogEntry& entry) { return QString::fromStdString(formatLocal(entry.timestamp, "HH:mm:ss.SSS")); }
QString labelOf(LogLevel level) { return QString::fromStdString(std::string(label(level))); }

}  // namespace

void LogListModel::setEntries(std::vector<LogEntry> entries) {
    // This is a full reset, not row inserts: each call replaces the whole list, so views drop
    // their selection and rebuild the visible rows.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    // An out-of-range row returns an empty QVariant instead of indexing past the vector.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LogEntry& entry = m_entries[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return lineOf(entry);
        case EntryTime: return timeOf(entry);
        // The level is passed as its int value and the delegate casts it back, so both sides
        // depend on the same enum values.
        case EntryLevel: return static_cast<int>(entry.level);
        case EntrySource: return QString::fromStdString(entry.source);
        case EntryMessage: return QString::fromStdString(entry.message);
        default: return {};
    }
}

QString LogListModel::lineOf(const LogEntry& entry) {
    return timeOf(entry) + QLatin1Char(' ') + labelOf(entry.level) + QStringLiteral(" [") +
           QString::fromStdString(entry.source) + QStringLiteral("] ") + QString::fromStdString(entry.message);
}

QColor LogCardDelegate::levelColour(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return QColor(0x9A, 0x9C, 0xB0);
        case LogLevel::info: return AppTheme::kSecondary;
        case LogLevel::warning: return AppTheme::kWarning;
        case LogLevel::error: return AppTheme::kError;
    }
    // Reached only by a value outside the four named levels.
    return AppTheme::kOnSurface;
}

QSize LogCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // A fixed height of one text line plus 18px, whatever the index, which fits the list's uniform
    // item sizes.
    return QSize(option.rect.width(), option.fontMetrics.height() + 18);
}

void LogCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto level = static_cast<LogLevel>(index.data(LogListModel::EntryLevel).toInt());
    const QColor colour = levelColour(level);
    // Trimming 2px at the top and bottom leaves a 4px gap between neighbouring cards.
    const QRect card = option.rect.adjusted(0, 2, 0, -2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor fill = colour;
    // A selected row gets a stronger tint of its level colour: 0.22 against 0.07.
    fill.setAlphaF((option.state & QStyle::State_Selected) ? 0.22f : 0.07f);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    painter->fillPath(path, fill);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(AppTheme::kSecondary, 1));
        painter->drawPath(path);
    }

    QFont mono = option.font;
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    const QFontMetrics monoMetrics(mono);
    int x = card.left() + 10;
    // Time, source and message share one baseline, placed near the card's vertical centre using
    // the normal font's ascent.
    const int baseline = card.center().y() + option.fontMetrics.ascent() / 2 - 1;

    QColor muted = AppTheme::kOnSurface;
    muted.setAlphaF(0.6f);
    painter->setFont(mono);
    painter->setPen(muted);
    const QString time = index.data(LogListModel::EntryTime).toString();
    painter->drawText(x, baseline, time);
    x += monoMetrics.horizontalAdvance(time) + 10;

    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.8);
    small.setBold(true);
    const QFontMetrics smallMetrics(small);
    const QString badge = labelOf(level);
    // The badge is 12px wider and 4px taller than its text and is centred vertically on the card.
    const QRect badgeRect(x, card.center().y() - smallMetrics.height() / 2 - 2, smallMetrics.horizontalAdvance(badge) + 12,
                          smallMetrics.height() + 4);
    QColor badgeFill = colour;
    badgeFill.setAlphaF(0.18f);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badgeRect, 6, 6);
    painter->fillPath(badgePath, badgeFill);
    painter->setFont(small);
    painter->setPen(colour);
    painter->drawText(badgeRect, Qt::AlignCenter, badge);
    x += badgeRect.width() + 10;

    painter->setFont(option.font);
    painter->setPen(muted);
    const QString source = QStringLiteral("[") + index.data(LogListModel::EntrySource).toString() + QStringLiteral("]");
    painter->drawText(x, baseline, source);
    x += option.fontMetrics.horizontalAdvance(source) + 10;

    painter->setPen(AppTheme::kOnSurface);
    // simplified() folds newlines and runs of spaces, so a multi-line message fits on one row. The
    // width left runs from x to 10px short of the card's right edge.
    const QString message = option.fontMetrics.elidedText(
        index.data(LogListModel::EntryMessage).toString().simplified(), Qt::ElideRight, card.right() - 10 - x);
    painter->drawText(x, baseline, message);
    // restore undoes the earlier save, so fonts, pens and render hints do not carry over to the
    // next row.
    painter->restore();
}

}  // namespace korvessa
