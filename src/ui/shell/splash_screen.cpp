/*
 * Draws the start-up page and animates it. A single animation runs t from 0 to 1 over kEntryMs.
 * Each step fades the content in through an opacity effect and grows the logo by shrinking its
 * margins. Separately, a single-shot timer emits finished after kShowMs, whatever the animation's
 * state. The background is a diagonal gradient painted directly, and the tagline is retranslated
 * on language change.
 */
#include "ui/shell/splash_screen.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "ui/components/app_logo.h"
#include "ui/components/busy_indicator.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"

namespace korvessa {
namespace {

// The logo's full side in pixels. The entry animation starts it at 85 % of this size.
constexpr int kLogoSize = 140;

// The part of an interval [from, to] of the whole animation reached at t.
double interval(double t, double from, double to) { return std::clamp((t - from) / (to - from), 0.0, 1.0); }

}  // namespace

SplashScreen::SplashScreen(QWidget* parent)
    : QWidget(parent),
      m_content(new QWidget(this)),
      m_logo(new AppLogo(kLogoSize, m_content)),
      m_tagline(new PlainLabel({}, m_content)),
      m_opacity(new QGraphicsOpacityEffect(m_content)),
      m_entry(new QVariantAnimation(this)),
      m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("splash"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(m_content, 0, Qt::AlignCenter);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(m_content);
    column->setSpacing(14);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    auto* name = new PlainLabel(QStringLiteral("Korvessa"), m_content);
    name->setStyleSheet(QStringLiteral("font-size: 28pt; font-weight: 700; letter-spacing: 1.2px;"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    m_tagline->setProperty("muted", true);
    column->addWidget(m_tagline, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(new BusyIndicator(160, m_content), 0, Qt::AlignHCenter);
    _retranslate();

    // The effect is a child of m_content and fades that whole column, including the busy
    // indicator.
    m_content->setGraphicsEffect(m_opacity);
    m_entry->setStartValue(0.0);
    m_entry->setEndValue(1.0);
    m_entry->setDuration(kEntryMs);
    connect(m_entry, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { _step(v.toDouble()); });
    // Applied once before starting, so the first frame already shows the faded, shrunken start
    // state.
    _step(0.0);
    m_entry->start();

    m_timer->setSingleShot(true);
    // The timer is independent of the entry animation; at 1600 ms the 1100 ms entry has long
    // ended.
    connect(m_timer, &QTimer::timeout, this, &SplashScreen::finished);
    m_timer->start(kShowMs);
}

// Stops the animation before the children it drives are destroyed, so no late step reaches them.
SplashScreen::~SplashScreen() { m_entry->stop(); }

// t runs 0..1 over kEntryMs, so the opacity is complete at 770 ms and the scale at 880 ms.
void SplashScreen::_step(double t) {
    // Opacity over the first 70 % (ease out), scale 0.85 -> 1.0 over the
    // first 80 % (ease out cubic); widgets cannot scale, the logo grows.
    m_opacity->setOpacity(QEasingCurve(QEasingCurve::OutQuad).valueForProgress(interval(t, 0.0, 0.7)));
    const double scale = 0.85 + 0.15 * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(interval(t, 0.0, 0.8));
    // For example, t = 0.4 gives interval 0.5; OutCubic(0.5) = 0.875 and scale = 0.98125, so side
    // = 137 and each margin is (140 - 137) / 2 = 1. At t = 0, side = 119 and each margin is 10.
    const int side = static_cast<int>(kLogoSize * scale);
    m_logo->setContentsMargins((kLogoSize - side) / 2, (kLogoSize - side) / 2, (kLogoSize - side) / 2,
                               (kLogoSize - side) / 2);
    m_logo->setScaledContents(true);
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The gradient runs from the top-left to the bottom-right corner, so it follows the widget's
    // size on every resize.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, QColor(0x1E, 0x1E, 0x2E));
    gradient.setColorAt(0.55, QColor(0x15, 0x14, 0x28));
    gradient.setColorAt(1.0, QColor(0x0B, 0x0B, 0x12));
    p.fillRect(rect(), gradient);
}

void SplashScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    QWidget::changeEvent(event);
}

void SplashScreen::_retranslate() { m_tagline->setText(AppStrings::of().appTagline()); }

}  // namespace korvessa
