#pragma once

#include <QMargins>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace korvessa {

class PageHeader;

// A page of the rail: the header fixed at the top, the body under it,
// scrolling as a whole when `scrollable`.
class StickyPageScaffold : public QWidget {
public:
    explicit StickyPageScaffold(bool scrollable, QMargins bodyMargins = QMargins(24, 20, 24, 24),
                                QWidget* parent = nullptr);

    PageHeader* header() const { return m_header; }
    // The column to fill.
    QVBoxLayout* body() const { return m_body; }
    QWidget* bodyWidget() const { return m_bodyWidget; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    PageHeader* m_header;
    QWidget* m_bodyWidget;
    QVBoxLayout* m_body;
    QScrollArea* m_scroll = nullptr;
};

}  // namespace korvessa
