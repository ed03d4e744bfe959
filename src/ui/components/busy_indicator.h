#pragma once

#include <QProgressBar>

namespace korvessa {

// The thin indeterminate bar in the primary colour that stands for "working".
class BusyIndicator : public QProgressBar {
public:
    explicit BusyIndicator(int width = 160, QWidget* parent = nullptr) : QProgressBar(parent) {
        setRange(0, 0);
        setTextVisible(false);
        setFixedSize(width, 3);
    }
};

}  // namespace korvessa
