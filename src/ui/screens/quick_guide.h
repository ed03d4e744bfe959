#pragma once

#include <QFrame>

namespace korvessa {

class PlainLabel;

// The tokens screen's four numbered steps, from inserting the card to
// signing.
class QuickGuide : public QFrame {
public:
    explicit QuickGuide(QWidget* parent = nullptr);
    void retranslate();

private:
    PlainLabel* m_titles[4];
    PlainLabel* m_bodies[4];
};

}  // namespace korvessa
