/*
 * Filters drag-and-drop events on the target widget and handles all of them itself. acceptedPath
 * decides, when the drag enters and again at the drop, whether the payload is exactly one local
 * regular file. Only then is the drop accepted and fileDropped emitted. hoverChanged turns the
 * highlight on at an accepted enter and off at leave or drop.
 */
#include "ui/components/file_drop_filter.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace korvessa {

// Parenting the filter to the target ties the filter's lifetime to the widget's.
FileDropFilter::FileDropFilter(QWidget* target) : QObject(target) {
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

QString FileDropFilter::acceptedPath(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    // Two URLs, or a single http URL, yield an empty path.
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QFileInfo info(urls.front().toLocalFile());
    // isFile is false for a folder or a path that does not exist.
    if (!info.isFile()) return {};
    return info.absoluteFilePath();
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            // Ignoring the enter event refuses the drag, so the cursor shows the refusal and no
            // Drop follows for it.
            if (!acceptedPath(e->mimeData()).isEmpty()) {
                e->acceptProposedAction();
                emit hoverChanged(true);
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            emit hoverChanged(false);
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            emit hoverChanged(false);
            // The path is worked out again from the drop's own data rather than remembered from
            // DragEnter.
            const QString path = acceptedPath(e->mimeData());
            if (path.isEmpty()) {
                e->ignore();
                return true;
            }
            e->acceptProposedAction();
            emit fileDropped(path);
            return true;
        }
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvessa
