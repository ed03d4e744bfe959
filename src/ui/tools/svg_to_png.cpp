// Build tool: renders an SVG into square PNGs.
//     svg_to_png INPUT.svg OUTPUT_PREFIX SIZE...   -> OUTPUT_PREFIX_<SIZE>.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Exit code 2 means bad arguments (too few, or a size that is not a positive integer) and 1 means
// a read or write failure. Sizes listed before a bad one are already written.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: svg_to_png INPUT.svg OUTPUT_PREFIX SIZE...\n");
        return 2;
    }
    // Rendering needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable is set before this object is created, because creating it is when the
    // variable is read.
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg_to_png: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // toInt() gives 0 for text that is not a number, so "abc" stops the run at the check
        // below.
        const int size = QString::fromLatin1(argv[i]).toInt();
        if (size <= 0) return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
        painter.end();
        // Prefix "out/logo" with size 64 writes "out/logo_64.png".
        const QString out = QString::fromLocal8Bit(argv[2]) + QStringLiteral("_%1.png").arg(size);
        if (!image.save(out, "PNG")) {
            std::fprintf(stderr, "svg_to_png: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
