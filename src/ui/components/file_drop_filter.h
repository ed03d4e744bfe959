#pragma once

#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

namespace korvessa {

// Lets a widget take a file dropped from the file manager: one local,
// regular file at a time; folders, several files and remote URLs are
// refused while still dragged, so the cursor shows it. Installed on the
// widget; `fileDropped` carries the absolute path.
//
//     auto* drop = new FileDropFilter(fileCard);
//     connect(drop, &FileDropFilter::fileDropped, this, &SignScreen::_chooseFile);
class FileDropFilter : public QObject {
    Q_OBJECT
public:
    explicit FileDropFilter(QWidget* target);

    // The path a drop of `mime` would deliver, or empty when refused.
    static QString acceptedPath(const QMimeData* mime);

signals:
    void fileDropped(const QString& path);
    // True while an acceptable file hovers over the widget (for a highlight).
    void hoverChanged(bool hovering);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace korvessa
