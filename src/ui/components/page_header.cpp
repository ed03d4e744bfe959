/*
 * Builds the page header as a vertical column. Its first row holds the leading widget and a title
 * block. The actions container moves between the end of that row and a line of its own below it.
 * resizeEvent compares the new width with kWideWidth and calls _place only when the side changes;
 * m_wide records the current side. The actions container stays hidden until addAction puts
 * something in it.
 */
#include "ui/components/page_header.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/components/app_logo.h"
#include "ui/components/plain_label.h"

namespace korvessa {

PageHeader::PageHeader(QWidget* parent)
    : QWidget(parent),
      m_leading(new AppLogo(40, this)),
      m_title(new PlainLabel({}, this)),
      m_subtitle(new PlainLabel({}, this)),
      m_topRow(new QHBoxLayout),
      m_column(new QVBoxLayout(this)),
      m_actions(new QWidget(this)),
      m_actionsRow(new QHBoxLayout(m_actions)) {
    setObjectName(QStringLiteral("pageHeader"));
    setAttribute(Qt::WA_StyledBackground);
    m_column->setContentsMargins(24, 18, 24, 14);
    m_column->setSpacing(10);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    m_subtitle->setWordWrap(true);
    // The subtitle is capped at two lines plus 4 px; wrapped text beyond that is cut off.
    m_subtitle->setMaximumHeight(m_subtitle->fontMetrics().lineSpacing() * 2 + 4);
    m_subtitle->hide();
    // One line with an ellipsis: the label may shrink below its text.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_topRow->setSpacing(14);
    m_topRow->addWidget(m_leading, 0, Qt::AlignVCenter);
    m_topRow->addLayout(texts, 1);
    m_actionsRow->setContentsMargins(0, 0, 0, 0);
    m_actionsRow->setSpacing(8);
    m_actions->hide();
    m_column->addLayout(m_topRow);
    // m_wide starts true, so the actions begin beside the title; the first resize below 820 px
    // moves them.
    _place(true);
}

void PageHeader::setTitle(const QString& title) {
    m_title->setText(title);
    // The tooltip shows the full title when the narrowed label cannot show all of it.
    m_title->setToolTip(title);
}

void PageHeader::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void PageHeader::setLeading(QWidget* leading) {
    // The new widget takes the old one's slot in the top row before the old one is deleted.
    m_topRow->replaceWidget(m_leading, leading);
    delete m_leading;
    m_leading = leading;
}

void PageHeader::addAction(QWidget* action) {
    m_actionsRow->addWidget(action);
    m_actions->show();
}

QString PageHeader::title() const { return m_title->text(); }
QString PageHeader::subtitle() const { return m_subtitle->text(); }

void PageHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // For example, a width of 819 gives narrow and 820 gives wide.
    const bool wide = event->size().width() >= kWideWidth;
    if (wide != m_wide) _place(wide);
}

void PageHeader::_place(bool wide) {
    m_wide = wide;
    // The container is removed from both layouts first, since it sits in only one and removing it
    // from the other does nothing. This keeps it from being added twice.
    m_topRow->removeWidget(m_actions);
    m_column->removeWidget(m_actions);
    if (wide) {
        m_topRow->addWidget(m_actions, 0, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        m_column->addWidget(m_actions, 0, Qt::AlignLeft);
    }
}

}  // namespace korvessa
