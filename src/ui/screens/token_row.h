#pragma once

#include <QFrame>

#include "core/domain/models.h"

namespace korvessa {

class Badge;
class PlainLabel;

// One connected token on the home screen: label, maker and model, serial
// number, and a "Connected" badge.
class TokenRow : public QFrame {
public:
    explicit TokenRow(const TokenInfo& token, QWidget* parent = nullptr);
    void retranslate();

private:
    Badge* m_badge;
};

}  // namespace korvessa
