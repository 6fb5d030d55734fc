// The header image's hot zones, in image pixels with inclusive bounds: the artwork paints its
// buttons and the minimise glyph exactly here, and the main window answers clicks here.
#pragma once

#include <array>

namespace tarnel {

enum class HeaderAction { Minimise, ScrollToTop, ScrollToPorts, ScrollToAbout, Exit };

struct HeaderZone {
    HeaderAction action;
    int left, top, right, bottom;  // inclusive
    int scrollTarget;              // page position for the scrolling zones, else 0
    const char* label;             // what the button says; empty for the glyph

    constexpr bool Contains(int x, int y) const {
        return x >= left && x <= right && y >= top && y <= bottom;
    }
};

// The minimise glyph first, then the button row from left to right. Image x 1381, 1382 and
// 1622 lie between buttons and answer nothing.
inline constexpr std::array<HeaderZone, 5> kHeaderZones{{
    {HeaderAction::Minimise, 1698, 0, 1733, 49, 0, ""},
    {HeaderAction::ScrollToTop, 1260, 66, 1380, 106, 0, "查询设备"},
    {HeaderAction::ScrollToPorts, 1383, 66, 1502, 106, 892, "配置端口"},
    {HeaderAction::ScrollToAbout, 1503, 66, 1621, 106, 1301, "关于"},
    {HeaderAction::Exit, 1623, 66, 1741, 106, 0, "退出"},
}};

constexpr const HeaderZone& HeaderZoneOf(HeaderAction action) {
    for (const HeaderZone& zone : kHeaderZones) {
        if (zone.action == action) {
            return zone;
        }
    }
    return kHeaderZones[0];
}

}  // namespace tarnel
