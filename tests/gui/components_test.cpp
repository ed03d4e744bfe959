/*
 * Checks three shared UI components by their behaviour: which drops FileDropFilter accepts, that
 * PlainLabel and StatusCard show text as plain text, and when PageHeader moves its actions under
 * its title.
 */
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "ui/components/file_drop_filter.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/status_card.h"

namespace korvessa {
namespace {

TEST(FileDropFilter_AcceptedPath, OneLocalFileOnly) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doc.pdf");
    // Creates an empty file so the "one file" case points at an existing file, while "missing"
    // names a path that is never created.
    QFile(file).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    const Case cases[] = {
        {"one file", {QUrl::fromLocalFile(file)}, true},
        {"a folder", {QUrl::fromLocalFile(dir.path())}, false},
        {"two files", {QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}, false},
        {"remote", {QUrl("https://example.com/doc.pdf")}, false},
        {"missing", {QUrl::fromLocalFile(dir.filePath("gone.pdf"))}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mime;
        mime.setUrls(c.urls);
        // Only the single existing local file yields its path. Every rejected case, including a
        // folder, a repeated file or a remote URL, must yield an empty QString.
        EXPECT_EQ(FileDropFilter::acceptedPath(&mime), c.accepted ? file : QString());
    }
    // A null mime pointer is expected to return an empty string.
    EXPECT_EQ(FileDropFilter::acceptedPath(nullptr), QString());
}

TEST(PlainLabel_OutsideText, IsNeverRichText) {
    PlainLabel label(QStringLiteral("<img src=\"file:///etc/passwd\"><a href=\"x\">CN</a>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    StatusCard card;
    card.setSubtitle(QStringLiteral("<b>bold</b>"));
    // Checks every child label that has text, so the subtitle's markup set above must also be
    // shown literally.
    for (QLabel* child : card.findChildren<QLabel*>()) {
        if (!child->text().isEmpty()) {
            EXPECT_EQ(child->textFormat(), Qt::PlainText);
        }
    }
}

TEST(PageHeader_Actions, MoveUnderTheTitleBelow820Pixels) {
    PageHeader header;
    header.addAction(new QLabel(QStringLiteral("action")));
    header.resize(1000, 100);
    header.show();
    EXPECT_TRUE(header.actionsBesideTitle());
    header.resize(700, 120);
    EXPECT_FALSE(header.actionsBesideTitle());
    // Exactly kWideWidth keeps the actions beside the title, so the boundary width counts as wide.
    header.resize(PageHeader::kWideWidth, 100);
    EXPECT_TRUE(header.actionsBesideTitle());
}

}  // namespace
}  // namespace korvessa
