#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

#include "core/domain/models.h"

namespace korvessa {

// The entries of the logs screen, in the order given (newest first). Views
// build only the rows they show, so two thousand entries cost nothing until
// scrolled to.
class LogListModel : public QAbstractListModel {
public:
    enum Role { EntryTime = Qt::UserRole + 1, EntryLevel, EntrySource, EntryMessage };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<LogEntry> entries);
    const std::vector<LogEntry>& entries() const { return m_entries; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // "HH:mm:ss.SSS LEVEL [source] message": what Ctrl+C copies of a row.
    static QString lineOf(const LogEntry& entry);

private:
    std::vector<LogEntry> m_entries;
};

// Paints one entry as a compact card tinted by its level: time in monospace,
// a level badge, "[source]", the message. Text is drawn as plain text.
class LogCardDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QColor levelColour(LogLevel level);
};

}  // namespace korvessa
