#pragma once

#include "ui/components/selectable_card.h"

class QLabel;

namespace korvessa {

class PlainLabel;

// A clickable file slot of the verify form: the prompt while empty, the
// chosen path (green, cut with an ellipsis) once set. Click, Space or Enter
// asks for a file.
class FileCard : public SelectableCard {
    Q_OBJECT
public:
    explicit FileCard(QWidget* parent = nullptr);

    void setPrompt(const QString& prompt);
    void setPath(const QString& path);
    QString path() const { return m_path; }
    QString shownText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _show();
    void _elide();

    QString m_prompt;
    QString m_path;
    QLabel* m_icon;
    PlainLabel* m_text;
};

}  // namespace korvessa
