#include "ui/theme/icons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <memory>

namespace korvessa::Icons {
namespace {

// Renders the glyph's SVG at the asked size and paints it in one colour
// (Material Symbols are single-colour shapes).
class TintedSvgEngine : public QIconEngine {
public:
    TintedSvgEngine(QString path, QColor colour, QString onPath = {}, QColor onColour = {})
        : m_path(std::move(path)),
          m_colour(colour),
          m_onPath(onPath.isEmpty() ? m_path : std::move(onPath)),
          m_onColour(onColour.isValid() ? onColour : colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, render(rect.size() * painter->device()->devicePixelRatioF(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return render(size, mode, state);
    }
    QIconEngine* clone() const override { return new TintedSvgEngine(m_path, m_colour, m_onPath, m_onColour); }
    QString key() const override { return QStringLiteral("korvessa-tinted-svg"); }

private:
    QPixmap render(const QSize& size, QIcon::Mode mode, QIcon::State state) const {
        const bool on = state == QIcon::On;
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QSvgRenderer renderer(on ? m_onPath : m_path);
        if (!renderer.isValid()) return pixmap;
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor colour = on ? m_onColour : m_colour;
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.35f);
        p.fillRect(pixmap.rect(), colour);
        return pixmap;
    }

    QString m_path;
    QColor m_colour;
    QString m_onPath;
    QColor m_onColour;
};

QString glyphPath(const QString& name) { return QStringLiteral(":/icons/%1.svg").arg(name); }

}  // namespace

QIcon get(const QString& name, const QColor& colour) {
    const QString path = glyphPath(name);
    if (!QFile::exists(path)) return {};
    return QIcon(new TintedSvgEngine(path, colour));
}

QIcon toggle(const QString& offName, const QColor& offColour, const QString& onName, const QColor& onColour) {
    const QString off = glyphPath(offName);
    const QString on = glyphPath(onName);
    if (!QFile::exists(off)) return {};
    return QIcon(new TintedSvgEngine(off, offColour, QFile::exists(on) ? on : off, onColour));
}

QIcon logo() {
    // One icon for the whole run: its engine keeps each size it decoded, so
    // the seven page headers built together do not decode the PNGs again.
    // Never destroyed: its pixmaps must not outlive the application object.
    static const QIcon* icon = [] {
        auto* out = new QIcon;
        for (int size : {16, 24, 32, 44, 48, 64, 128, 140, 256, 512}) {
            const QString path = QStringLiteral(":/logo/logo_%1.png").arg(size);
            if (QFile::exists(path)) out->addFile(path, QSize(size, size));
        }
        return out;
    }();
    return *icon;
}

}  // namespace korvessa::Icons
