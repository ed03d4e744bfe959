#pragma once

#include <QSizePolicy>
#include <QStackedWidget>
#include <QVariant>

namespace korvessa {

// Makes `stack` as tall as the page it shows rather than its tallest page (a
// QStackedWidget's default): a short list or a chosen file's row does not
// keep the height of the empty state or drop area behind it. Hidden pages
// get the Ignored vertical policy; the shown one gets its own back. Call it
// once the pages are added.
inline void fitToCurrentPage(QStackedWidget* stack) {
    static constexpr const char* kOwnPolicy = "korvessaOwnVerticalPolicy";
    auto fit = [stack](int current) {
        for (int i = 0; i < stack->count(); ++i) {
            QWidget* page = stack->widget(i);
            if (!page->property(kOwnPolicy).isValid())
                page->setProperty(kOwnPolicy, static_cast<int>(page->sizePolicy().verticalPolicy()));
            QSizePolicy policy = page->sizePolicy();
            policy.setVerticalPolicy(i == current ? static_cast<QSizePolicy::Policy>(page->property(kOwnPolicy).toInt())
                                                  : QSizePolicy::Ignored);
            page->setSizePolicy(policy);
        }
        stack->updateGeometry();
    };
    QObject::connect(stack, &QStackedWidget::currentChanged, stack, fit);
    fit(stack->currentIndex());
}

}  // namespace korvessa
