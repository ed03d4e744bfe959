#pragma once

#include <QString>

#include "ui/components/sticky_page_scaffold.h"

namespace korvessa {

class EmptyState;

// Stands in for a destination whose screen is not built yet: its rail label
// as the title, and an empty state with the same icon.
class PlaceholderScreen : public StickyPageScaffold {
public:
    PlaceholderScreen(QString (*title)(), const QString& iconName, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();

    QString (*m_title)();
    EmptyState* m_empty;
};

}  // namespace korvessa
