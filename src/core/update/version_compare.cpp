/*
 * Validates version texts and orders them for update checks. compareVersions drops build metadata
 * after '+' and splits the rest at the first '-' into a dotted core and a dotted pre-release. Both
 * are compared part by part through compareIdentifiers. That function compares numbers by length
 * after stripping leading zeros, then digit by digit, and compares other text by bytes.
 */
#include "core/update/version_compare.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvessa::update {
namespace {

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Always returns at least one piece, and empty pieces are kept: "1..2" gives "1", "", "2", and ""
// gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find(separator, start);
        out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Numbers of any length, compared without overflow: leading zeros off,
// then the longer is larger, then digit by digit.
int compareNumbers(std::string_view a, std::string_view b) {
    // Stripping keeps one zero, so "000" becomes "0" and "007" becomes "7". After that, "10" beats
    // "9" on length alone.
    const auto strip = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return s;
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compareIdentifiers(std::string_view a, std::string_view b) {
    const bool na = isDigits(a), nb = isDigits(b);
    if (na && nb) return compareNumbers(a, b);
    // A numeric identifier sorts below an alphanumeric one, so in "rc.2" against "rc.beta", 2 is
    // older than beta.
    if (na != nb) return na ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

bool isValidVersionText(std::string_view version) noexcept {
    // Length must be 1 to 32. Only the characters are checked, not the structure, so "..." passes.
    if (version.empty() || version.size() > 32) return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
               c == '-';
    });
}

int compareVersions(std::string_view a, std::string_view b) {
    a = a.substr(0, a.find('+'));
    b = b.substr(0, b.find('+'));
    const auto dashA = a.find('-'), dashB = b.find('-');
    const std::string_view coreA = a.substr(0, dashA), coreB = b.substr(0, dashB);
    const auto partsA = split(coreA, '.'), partsB = split(coreB, '.');
    // Missing or empty core parts count as "0": 1.2 equals 1.2.0, and "1..3" equals 1.0.3.
    for (std::size_t i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        const std::string_view pa = i < partsA.size() ? partsA[i] : "0";
        const std::string_view pb = i < partsB.size() ? partsB[i] : "0";
        if (const int c = compareIdentifiers(pa.empty() ? "0" : pa, pb.empty() ? "0" : pb); c != 0) return c;
    }
    const bool preA = dashA != std::string_view::npos, preB = dashB != std::string_view::npos;
    // A release beats a pre-release of the same core: 1.0 against 1.0-rc gives 1.
    if (!preA || !preB) return preA == preB ? 0 : (preA ? -1 : 1);
    const auto idsA = split(a.substr(dashA + 1), '.'), idsB = split(b.substr(dashB + 1), '.');
    for (std::size_t i = 0; i < std::min(idsA.size(), idsB.size()); ++i)
        if (const int c = compareIdentifiers(idsA[i], idsB[i]); c != 0) return c;
    // When all shared identifiers match, the longer list is newer: 1.0-rc against 1.0-rc.1 gives
    // -1.
    if (idsA.size() == idsB.size()) return 0;
    return idsA.size() < idsB.size() ? -1 : 1;
}

}  // namespace korvessa::update
