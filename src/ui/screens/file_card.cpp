/*
 * Shows one file slot as a framed card whose whole look follows from whether a path is set. _show
 * recomputes the icon, text, tooltip, label style properties, accessible name and a solid or
 * dashed frame after every setPrompt or setPath. The text itself comes from _elide, which
 * resizeEvent reruns so the shortened path follows the card's width.
 */
#include "ui/screens/file_card.h"

#include <QHBoxLayout>
#include <QStyle>

#include <algorithm>

#include "ui/components/plain_label.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

FileCard::FileCard(QWidget* parent)
    : SelectableCard(QStringLiteral("fileCard"), true, parent), m_icon(new QLabel(this)), m_text(new PlainLabel({}, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(m_icon);
    // The Ignored horizontal policy lets the label shrink below its text width, so a long path
    // never widens the card; _elide fits the text to the label instead.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);
    _show();
}

void FileCard::setPrompt(const QString& prompt) {
    m_prompt = prompt;
    _show();
}

void FileCard::setPath(const QString& path) {
    m_path = path;
    _show();
}

QString FileCard::shownText() const { return m_text->text(); }

void FileCard::_show() {
    const bool chosen = !m_path.isEmpty();
    const QColor tint = chosen ? AppTheme::kSuccess : AppTheme::kMuted;
    m_icon->setPixmap(Icons::get(chosen ? QStringLiteral("check_circle") : QStringLiteral("upload_file"), tint)
                          .pixmap(QSize(20, 20)));
    _elide();
    m_text->setToolTip(chosen ? m_path : QString());
    m_text->setProperty("muted", !chosen);
    m_text->setProperty("mono", chosen);
    // Unpolish, then polish, reapplies the style sheet rules keyed on the muted and mono
    // properties just changed; without this the label keeps its old look.
    m_text->style()->unpolish(m_text);
    m_text->style()->polish(m_text);
    setAccessibleName(chosen ? m_path : m_prompt);
    Frame frame;
    frame.background = chosen ? AppTheme::rgba(AppTheme::kSuccess, 0.08) : AppTheme::kSurface.name();
    frame.border = chosen ? AppTheme::rgba(AppTheme::kSuccess, 0.4) : AppTheme::kOutline.name();
    frame.dashed = !chosen;
    frame.radius = 12;
    setFrame(frame);
}

void FileCard::_elide() {
    // One line: a long path is cut in the middle of the folders, not at the
    // file name.
    if (m_path.isEmpty()) {
        m_text->setText(m_prompt);
        return;
    }
    // The 40-pixel floor keeps some path text visible when the label is narrower than that.
    m_text->setText(m_text->fontMetrics().elidedText(m_path, Qt::ElideMiddle, std::max(40, m_text->width())));
}

void FileCard::resizeEvent(QResizeEvent* event) {
    SelectableCard::resizeEvent(event);
    _elide();
}

}  // namespace korvessa
