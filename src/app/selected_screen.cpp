/*
 * Keeps the shell's current screen index and maps the tray's text ids to indexes through one fixed
 * table; navigateTo looks the id up and then goes through setIndex, so both paths share its range
 * check and its signal.
 */
#include "app/selected_screen.h"

#include <array>

namespace korvessa {
namespace {

constexpr std::array<const char*, SelectedScreen::count> kIds{"home",   "tokens",   "certificates", "sign",
                                                               "verify", "settings", "logs"};

}  // namespace

void SelectedScreen::setIndex(int index) {
    // Out-of-range and unchanged indexes return silently, so indexChanged fires only on a real
    // change.
    if (index < 0 || index >= count || index == m_index) return;
    m_index = index;
    emit indexChanged(index);
}

std::optional<int> SelectedScreen::indexOf(const QString& screenId) {
    for (std::size_t i = 0; i < kIds.size(); ++i) {
        if (screenId == QLatin1String(kIds[i])) return static_cast<int>(i);
    }
    return std::nullopt;
}

QString SelectedScreen::idOf(int index) {
    if (index < 0 || index >= count) return {};
    return QString::fromLatin1(kIds[static_cast<std::size_t>(index)]);
}

bool SelectedScreen::navigateTo(const QString& screenId) {
    const auto index = indexOf(screenId);
    if (!index) return false;
    setIndex(*index);
    return true;
}

}  // namespace korvessa
