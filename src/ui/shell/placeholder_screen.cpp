/*
 * Shows a page header and an empty state with the given icon. Both carry the title returned by the
 * stored function, which is called again on each language change.
 */
#include "ui/shell/placeholder_screen.h"

#include <QEvent>
#include <QVBoxLayout>

#include "ui/components/empty_state.h"
#include "ui/components/page_header.h"

namespace korvessa {

PlaceholderScreen::PlaceholderScreen(QString (*title)(), const QString& iconName, QWidget* parent)
    : StickyPageScaffold(false, QMargins(24, 20, 24, 24), parent), m_title(title), m_empty(new EmptyState(this)) {
    m_empty->setIcon(iconName);
    // The stretch factor 1 lets the empty state take up all the free height of the body.
    body()->addWidget(m_empty, 1);
    _retranslate();
}

void PlaceholderScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    StickyPageScaffold::changeEvent(event);
}

// The function is called on every retranslation rather than once, so the title follows the current
// language.
void PlaceholderScreen::_retranslate() {
    header()->setTitle(m_title());
    m_empty->setTitle(m_title());
}

}  // namespace korvessa
