/*
 * Builds a page column with the header fixed at the top and the body filling the rest of the
 * height. When scrollable, the body widget is wrapped in a resizable, frameless QScrollArea, so
 * only the body scrolls and the header stays in place.
 */
#include "ui/components/sticky_page_scaffold.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/components/page_header.h"

namespace korvessa {

StickyPageScaffold::StickyPageScaffold(bool scrollable, QMargins bodyMargins, QWidget* parent)
    : QWidget(parent), m_header(new PageHeader(this)), m_bodyWidget(new QWidget), m_body(new QVBoxLayout) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    m_bodyWidget->setObjectName(QStringLiteral("pageBody"));
    m_bodyWidget->setLayout(m_body);
    m_body->setContentsMargins(bodyMargins);
    m_body->setSpacing(8);
    if (scrollable) {
        m_scroll = new QScrollArea(this);
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidget(m_bodyWidget);
        column->addWidget(m_scroll, 1);
    } else {
        m_bodyWidget->setParent(this);
        column->addWidget(m_bodyWidget, 1);
    }
}

}  // namespace korvessa
