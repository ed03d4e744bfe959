/*
 * Renders the logo icon into a fixed square label at the screen's device pixel ratio, so it stays
 * sharp on high-density displays.
 */
#include "ui/components/app_logo.h"

#include "ui/theme/icons.h"

namespace korvessa {

AppLogo::AppLogo(int size, QWidget* parent) : QLabel(parent) {
    setFixedSize(size, size);
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = Icons::logo().pixmap(QSize(size, size) * ratio);
    // The icon may return a pixmap of another size than asked; it is then scaled, keeping its
    // aspect ratio. For example, size 40 at ratio 2 asks for 80×80.
    if (pixmap.size() != QSize(size, size) * ratio) {
        pixmap = pixmap.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    pixmap.setDevicePixelRatio(ratio);
    setPixmap(pixmap);
    setAccessibleName(QStringLiteral("Korvessa"));
}

}  // namespace korvessa
