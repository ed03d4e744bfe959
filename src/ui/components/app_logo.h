#pragma once

#include <QLabel>

namespace korvessa {

// The application's logo, square, `size` logical pixels.
class AppLogo : public QLabel {
public:
    explicit AppLogo(int size = 40, QWidget* parent = nullptr);
};

}  // namespace korvessa
