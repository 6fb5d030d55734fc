// Paints the program's own artwork with QPainter, so that it is made from source:
//   tarnel-artwork OUTDIR  ->  OUTDIR/PNG/146 (and its strips 146-0 .. 146-9), OUTDIR/BITMAP/147,
//                             OUTDIR/BITMAP/148,
//                             OUTDIR/ICON/128 (PNG files, named after their resource ids)
// The header's button row and minimise glyph sit exactly where the main window's hot zones
// answer.
#include <cmath>
#include <cstdio>
#include <optional>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "HeaderZones.h"

namespace {

// First family Font() asks for. The labels mix Chinese and Latin text, so a family that covers
// both comes before the Latin fallbacks.
const QString kSans = QStringLiteral("Noto Sans CJK SC");

// Sizes are in pixels, not points, so the text keeps its place in the fixed pixel layout whatever
// resolution the platform reports. Families are tried in list order. Without hinting, glyph
// outlines and advances keep their fractional widths, which DrawHeaderButton relies on when it
// centres a label.
QFont Font(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setFamilies({kSans, QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Inclusive pixel bounds as a rectangle.
QRectF Span(int x1, int y1, int x2, int y2) {
    // Both ends count, hence the + 1: Span(0, 0, 2559, 180) is 2560 wide and 181 tall. QRectF's
    // right() and bottom() then lie one past the last pixel.
    return QRectF(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

const QColor kBandTop(0x0B, 0x13, 0x1E);
const QColor kBandBottom(0x13, 0x21, 0x33);
// DrawTitleBand writes the same RGB out again for its foot edge, with varying alpha, so a new
// accent has to be changed there as well.
const QColor kAccent(30, 170, 215);  // the colour buttons' blue
const QColor kAccentDeep(0, 100, 125);
const QColor kLight(0xE8, 0xED, 0xF2);

// A fine grid of dots and hairlines, the texture of every light area.
void DrawLightPattern(QPainter& p, const QRectF& area, int originY) {
    p.fillRect(area, kLight);
    p.save();
    p.setClipRect(area);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC9, 0xD3, 0xDE));
    const int step = 16;
    // First grid row at or below the top of the area, on a grid anchored at originY. With originY
    // 0 and a top of 20, ceil(20 / 16) is 2 and the rows start at 32; when the top equals originY
    // they start right there.
    const int firstY = originY + int(std::ceil((area.top() - originY) / step)) * step;
    for (int y = firstY; y < area.bottom(); y += step) {
        // Columns are anchored to x 0 and not to the area: a left edge of 20 rounds down to 16.
        // The clip set above cuts off what falls outside.
        for (int x = int(area.left()) / step * step; x < area.right(); x += step) {
            p.drawEllipse(QPointF(x + 0.5, y + 0.5), 0.9, 0.9);
        }
    }
    p.setPen(QPen(QColor(0xD6, 0xDE, 0xE7), 1.0));
    // A hairline on one dot row in eight, 128 pixels apart, starting with the first row. The half
    // pixel puts the one-pixel pen on the centre of a pixel row.
    for (int y = firstY; y < area.bottom(); y += step * 8) {
        p.drawLine(QPointF(area.left(), y + 0.5), QPointF(area.right(), y + 0.5));
    }
    p.restore();
}

// Faint circuit traces: horizontal runs with 45-degree bends and pads.
void DrawTraces(QPainter& p, const QRectF& area, QColor colour, unsigned seed) {
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    // A small linear congruential generator in place of a random source: a given seed draws the
    // same traces on each run, so the artwork does not change when it is made again. Unsigned
    // overflow wraps by definition. Each call moves the state on, so an added, dropped or
    // reordered call changes the traces drawn after it.
    unsigned state = seed;
    const auto next = [&state](int range) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after very few
        // steps. The range must be above 0, as it is the divisor.
        return int((state >> 16) % unsigned(range));
    };
    QPen pen(colour, 1.2);
    p.setPen(pen);
    for (int i = 0; i < 26; ++i) {
        qreal x = area.left() + next(int(area.width()));
        // Starts stay 12 pixels clear of top and bottom, so the area must be taller than 24. At a
        // height of 177 the offset is 12 + 0..152, at most 164.
        qreal y = area.top() + 12 + next(int(area.height()) - 24);
        QPainterPath path(QPointF(x, y));
        for (int s = 0; s < 3; ++s) {
            x += 40 + next(140);
            path.lineTo(x, y);
            // A bend of 8 to 29 pixels, up or down.
            const int dy = (next(2) ? 1 : -1) * (8 + next(22));
            // A bend that would come within 8 pixels of the top or bottom is dropped, and the next
            // run simply carries on along the same line. Where it is taken, x grows by the same
            // amount as y changes, which gives the 45 degrees.
            if (y + dy > area.top() + 8 && y + dy < area.bottom() - 8) {
                x += std::abs(dy);
                y += dy;
                path.lineTo(x, y);
            }
        }
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(colour);
        // The pad closes the trace at its last point. Traces only run to the right, by at most 3 *
        // (179 + 29) = 624 pixels, and the clip hides a pad that ends beyond the area.
        p.drawEllipse(path.currentPosition(), 2.4, 2.4);
    }
    p.restore();
}

// The program's mark: a rounded tile with a nine-pin serial connector and a network arc.
void DrawLogoMark(QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The width is the unit for the connector, pins, arcs and line widths, so the mark scales from
    // the 60-pixel title to the 240-pixel icon. The rectangle should be square: its height only
    // shapes the tile and its gradient.
    const qreal s = r.width();
    QLinearGradient tile(r.topLeft(), r.bottomRight());
    tile.setColorAt(0.0, QColor(46, 190, 232));
    tile.setColorAt(1.0, QColor(0, 92, 128));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(r, s * 0.22, s * 0.22);
    // Connector shell: a trapezoid, wider at the top.
    const qreal cx = r.center().x();
    const qreal top = r.top() + s * 0.40, bottom = r.top() + s * 0.76;
    QPainterPath shell;
    shell.moveTo(cx - s * 0.34, top);
    shell.lineTo(cx + s * 0.34, top);
    shell.lineTo(cx + s * 0.26, bottom);
    shell.lineTo(cx - s * 0.26, bottom);
    shell.closeSubpath();
    QPen outline(QColor(240, 250, 255), s * 0.045);
    outline.setJoinStyle(Qt::RoundJoin);
    p.setPen(outline);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 250, 255));
    const qreal pin = s * 0.035;
    // Five pins from -0.22 to +0.22 of the width, then four from -0.165 to +0.165, both 0.11
    // apart. The lower pins therefore sit midway between the upper ones, and both rows are centred
    // on cx.
    for (int i = 0; i < 5; ++i) {
        p.drawEllipse(QPointF(cx - s * 0.22 + i * s * 0.11, top + s * 0.12), pin, pin);
    }
    for (int i = 0; i < 4; ++i) {
        p.drawEllipse(QPointF(cx - s * 0.165 + i * s * 0.11, top + s * 0.24), pin, pin);
    }
    // Network arcs above the connector.
    QPen arc(QColor(240, 250, 255), s * 0.045, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 2; ++i) {
        // Radii of 0.10 and 0.19 of the width around one centre, 0.33 below the top of the tile;
        // the outer arc peaks at 0.14.
        const qreal radius = s * (0.10 + 0.09 * i);
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: starting at
        // 45 and spanning 90 gives the upper quarter of the circle.
        p.drawArc(QRectF(cx - radius, r.top() + s * 0.33 - radius, 2 * radius, 2 * radius), 45 * 16,
                  90 * 16);
    }
    p.restore();
}

// ButtonStyleOf picks one of these for a button and DrawGlyph draws it. A new value needs a case
// in DrawGlyph, or its button stays without a picture.
enum class Glyph { Search, Ports, Info, Power };

// Draws around the centre c, reaching at most 8 pixels from it plus half the pen's width.
// DrawHeaderButton reserves a 16-pixel slot for it, so a larger glyph needs a wider slot there.
void DrawGlyph(QPainter& p, Glyph glyph, QPointF c, QColor colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case Glyph::Search:
            p.drawEllipse(QPointF(c.x() - 1.5, c.y() - 1.5), 5.0, 5.0);
            p.drawLine(QPointF(c.x() + 2.2, c.y() + 2.2), QPointF(c.x() + 6.0, c.y() + 6.0));
            break;
        case Glyph::Ports:
            for (int i = 0; i < 3; ++i) {
                const qreal y = c.y() - 5 + i * 5;
                p.drawLine(QPointF(c.x() - 7, y), QPointF(c.x() + 7, y));
            }
            p.setBrush(colour);
            p.drawEllipse(QPointF(c.x() - 3, c.y() - 5), 1.8, 1.8);
            p.drawEllipse(QPointF(c.x() + 3, c.y()), 1.8, 1.8);
            p.drawEllipse(QPointF(c.x() - 1, c.y() + 5), 1.8, 1.8);
            break;
        case Glyph::Info:
            p.drawEllipse(c, 7.0, 7.0);
            p.drawLine(QPointF(c.x(), c.y() - 0.5), QPointF(c.x(), c.y() + 3.8));
            p.setBrush(colour);
            // Without the pen the dot keeps its radius of 1.2; the 1.8 outline would swell it to
            // 2.1.
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(c.x(), c.y() - 3.6), 1.2, 1.2);
            break;
        case Glyph::Power:
            // From 125 degrees over 290 to 415, that is 55: the circle stays open for 70 degrees
            // around the top, and the upright bar stands in that gap.
            p.drawArc(QRectF(c.x() - 6.5, c.y() - 5.5, 13, 13), 125 * 16, 290 * 16);
            p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() - 1));
            break;
    }
    p.restore();
}

// Paints one segment in layers, body first, then highlight and accent line, then glyph and label
// as one centred group. The caller passes the hot zone's pixels as r and decides which ends are
// round; danger swaps the blue palette for the red one. The painter's state is restored at the
// end.
void DrawHeaderButton(QPainter& p, const QRectF& r, const QString& label, Glyph glyph, bool danger,
                      bool roundLeft, bool roundRight) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Square corners where the segments meet, rounded at the ends of the row.
    const qreal radius = 7.0;
    QPainterPath path;
    // Half a pixel inwards on each side, so the one-pixel outline lies on the outermost pixels of
    // the zone and does not spill over its border.
    const QRectF b = r.adjusted(0.5, 0.5, -0.5, -0.5);
    // The outline runs clockwise. At a round end the line stops 7 pixels short and a curve takes
    // the corner as its control point; at a square end the offset is 0 and the line reaches the
    // corner itself, so no curve is added.
    path.moveTo(b.left() + (roundLeft ? radius : 0), b.top());
    path.lineTo(b.right() - (roundRight ? radius : 0), b.top());
    if (roundRight) {
        path.quadTo(b.topRight(), QPointF(b.right(), b.top() + radius));
    }
    path.lineTo(b.right(), b.bottom() - (roundRight ? radius : 0));
    if (roundRight) {
        path.quadTo(b.bottomRight(), QPointF(b.right() - radius, b.bottom()));
    }
    path.lineTo(b.left() + (roundLeft ? radius : 0), b.bottom());
    if (roundLeft) {
        path.quadTo(b.bottomLeft(), QPointF(b.left(), b.bottom() - radius));
    }
    path.lineTo(b.left(), b.top() + (roundLeft ? radius : 0));
    if (roundLeft) {
        path.quadTo(b.topLeft(), QPointF(b.left() + radius, b.top()));
    }
    path.closeSubpath();

    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    if (danger) {
        fill.setColorAt(0.0, QColor(0x4A, 0x1F, 0x25));
        fill.setColorAt(1.0, QColor(0x33, 0x15, 0x1A));
    } else {
        fill.setColorAt(0.0, QColor(0x22, 0x36, 0x4C));
        fill.setColorAt(1.0, QColor(0x18, 0x28, 0x3A));
    }
    p.setPen(QPen(danger ? QColor(0x9A, 0x44, 0x4C) : QColor(0x35, 0x57, 0x78), 1.0));
    p.setBrush(fill);
    p.drawPath(path);
    // Top highlight and a thin accent under the label.
    p.setPen(QPen(QColor(255, 255, 255, 30), 1.0));
    p.drawLine(QPointF(b.left() + (roundLeft ? radius : 1), b.top() + 1.5),
               QPointF(b.right() - (roundRight ? radius : 1), b.top() + 1.5));
    p.setPen(QPen(danger ? QColor(0xE0, 0x5A, 0x64) : kAccent, 2.0));
    p.drawLine(QPointF(r.center().x() - 14, b.bottom() - 2.5),
               QPointF(r.center().x() + 14, b.bottom() - 2.5));

    const QColor text = danger ? QColor(0xFF, 0xD9, 0xDC) : QColor(0xDD, 0xEE, 0xFA);
    const QFont font = Font(15, QFont::Medium);
    // Measured with the very font the label is drawn in. A change of font for only one of the two
    // would push the group off centre.
    const QFontMetricsF metrics(font);
    const qreal labelWidth = metrics.horizontalAdvance(label);
    // 16 for the glyph, 7 for the gap, then the label. A label 60 wide makes 83, so the group
    // starts 41.5 left of the middle, the glyph's centre is 8 further on and the text begins at
    // 23.
    const qreal total = 16 + 7 + labelWidth;
    const qreal left = r.center().x() - total / 2;
    DrawGlyph(p, glyph, QPointF(left + 8, r.center().y() - 1),
              danger ? QColor(0xF2, 0x8C, 0x94) : QColor(0x7F, 0xD3, 0xF0));
    p.setFont(font);
    p.setPen(text);
    // The height less 2 lifts the text's centre by one pixel, level with the glyph, which is
    // placed one above the middle. The 2 extra pixels of width keep rounding from clipping the
    // last character.
    p.drawText(QRectF(left + 23, r.top(), labelWidth + 2, r.height() - 2),
               Qt::AlignVCenter | Qt::AlignLeft, label);
    p.restore();
}

// ButtonStyleOf fills this by position, so the order of the fields matters: glyph, danger, round
// left, round right.
struct ButtonStyle {
    Glyph glyph;
    bool danger, roundLeft, roundRight;
};

// How each button of the row looks; the glyph has no button.
std::optional<ButtonStyle> ButtonStyleOf(tarnel::HeaderAction action) {
    // No default case, so that a compiler can warn when an action is added without a style here.
    switch (action) {
        case tarnel::HeaderAction::ScrollToTop:
            return ButtonStyle{Glyph::Search, false, true, true};
        // Ports is round on the left only and About on the right only, so the two read as one
        // joined pair; the other two buttons are round at both ends and stand alone.
        case tarnel::HeaderAction::ScrollToPorts:
            return ButtonStyle{Glyph::Ports, false, true, false};
        case tarnel::HeaderAction::ScrollToAbout:
            return ButtonStyle{Glyph::Info, false, false, true};
        case tarnel::HeaderAction::Exit:
            return ButtonStyle{Glyph::Power, true, true, true};
        case tarnel::HeaderAction::Minimise:
            break;
    }
    // No style tells DrawHeaderButtons to skip the zone. The minimise zone is painted by
    // DrawMinimiseTab instead.
    return std::nullopt;
}

// Circuit traces at both ends of the title band, fading out towards the title and the buttons.
void DrawBandTraces(QPainter& p) {
    // The traces get a layer of their own because the fade below multiplies whatever is already on
    // its target; applied to the header directly it would wipe out the band too. A new QImage
    // holds undefined pixels, hence the fill.
    QImage traces(2560, 181, QImage::Format_ARGB32_Premultiplied);
    traces.fill(Qt::transparent);
    QPainter layer(&traces);
    // The two areas reach to x 1100 and from x 1500, well into the part that the fade clears, so
    // their inner borders never show. Different seeds keep the two ends from looking alike.
    DrawTraces(layer, Span(0, 0, 1100, 176), QColor(60, 130, 180, 44), 7);
    DrawTraces(layer, Span(1500, 0, 2559, 176), QColor(60, 130, 180, 44), 11);
    // This mode keeps what is there in proportion to the alpha of what is painted; the black of
    // the gradient plays no part. Traces stay whole up to x 620, are at half strength at 705 and
    // gone at 790, then return between 1790 and 1960.
    layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient fade(0, 0, 2560, 0);
    fade.setColorAt(0.0, QColor(0, 0, 0, 255));
    fade.setColorAt(620.0 / 2560, QColor(0, 0, 0, 255));
    fade.setColorAt(790.0 / 2560, QColor(0, 0, 0, 0));
    fade.setColorAt(1790.0 / 2560, QColor(0, 0, 0, 0));
    fade.setColorAt(1960.0 / 2560, QColor(0, 0, 0, 255));
    fade.setColorAt(1.0, QColor(0, 0, 0, 255));
    layer.fillRect(traces.rect(), fade);
    // Painting on the layer has to be finished before the image is drawn from.
    layer.end();
    p.drawImage(0, 0, traces);
}

// The title band, y 0..180: a dark gradient with a soft light behind the title, the traces
// and an accent edge at its foot.
void DrawTitleBand(QPainter& p) {
    QLinearGradient band(0, 0, 0, 181);
    band.setColorAt(0.0, kBandTop);
    band.setColorAt(1.0, kBandBottom);
    p.fillRect(Span(0, 0, 2559, 180), band);
    // A circle of radius 700 around the title. Past the radius the last colour stop applies, with
    // alpha 0, so filling the whole band leaves its far ends unchanged.
    QRadialGradient glow(QPointF(1000, 90), 700);
    glow.setColorAt(0.0, QColor(40, 120, 170, 48));
    glow.setColorAt(1.0, QColor(40, 120, 170, 0));
    p.fillRect(Span(0, 0, 2559, 180), glow);
    DrawBandTraces(p);
    QLinearGradient edge(0, 0, 2560, 0);
    edge.setColorAt(0.0, QColor(30, 170, 215, 40));
    edge.setColorAt(0.3, QColor(30, 170, 215, 255));
    edge.setColorAt(0.7, QColor(30, 170, 215, 255));
    edge.setColorAt(1.0, QColor(30, 170, 215, 40));
    // Painted last, over the band's bottom three rows; the traces stop at y 176 and do not touch
    // it.
    p.fillRect(Span(0, 178, 2559, 180), edge);
}

// The mark, the name and the two lines under it, left of the buttons.
void DrawTitle(QPainter& p) {
    // Positions are fixed header pixels. The mark and the lowest line share the left edge x 806,
    // 14 pixels inside the page column that starts at 792. Text is clipped to its rectangle, so a
    // longer string or a larger font needs more room here.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawLogoMark(p, QRectF(806, 58, 60, 60));
    p.setPen(QColor(0xF2, 0xF8, 0xFC));
    p.setFont(Font(38, QFont::Bold));
    p.drawText(QRectF(884, 50, 360, 46), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tarnel"));
    p.setPen(QColor(0x9F, 0xC7, 0xE0));
    p.setFont(Font(17, QFont::Medium));
    p.drawText(QRectF(886, 94, 360, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("串口服务器配置工具"));
    p.setPen(QColor(0x5E, 0x80, 0x9A));
    p.setFont(Font(12));
    p.drawText(QRectF(806, 132, 440, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("8 路以太网转串口设备服务器  ·  TCP 65530  ·  V1.0"));
    p.restore();
}

// The button row: four segments exactly on the hot zones.
void DrawHeaderButtons(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Place and label come from the shared zone table and only the look is decided here, so moving
    // a zone there moves the painted button with it. The labels are UTF-8.
    for (const tarnel::HeaderZone& zone : tarnel::kHeaderZones) {
        const auto style = ButtonStyleOf(zone.action);
        if (style.has_value()) {
            DrawHeaderButton(p, Span(zone.left, zone.top, zone.right, zone.bottom),
                             QString::fromUtf8(zone.label), style->glyph, style->danger,
                             style->roundLeft, style->roundRight);
        }
    }
    p.restore();
}

// The minimise glyph on its hot zone: a tab hanging from the top edge with a short bar near
// y 20.
void DrawMinimiseTab(QPainter& p) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tab;
    const tarnel::HeaderZone& zone = tarnel::HeaderZoneOf(tarnel::HeaderAction::Minimise);
    // Square corners at the top, where the tab meets the edge, and curves of 8 pixels at the
    // bottom. Its outline follows the zone from the shared table.
    const QRectF t = Span(zone.left, zone.top, zone.right, zone.bottom);
    tab.moveTo(t.left(), t.top());
    tab.lineTo(t.right(), t.top());
    tab.lineTo(t.right(), t.bottom() - 8);
    tab.quadTo(t.bottomRight(), QPointF(t.right() - 8, t.bottom()));
    tab.lineTo(t.left() + 8, t.bottom());
    tab.quadTo(t.bottomLeft(), QPointF(t.left(), t.bottom() - 8));
    tab.closeSubpath();
    p.setPen(QPen(QColor(0x35, 0x57, 0x78), 1.0));
    p.setBrush(QColor(0x1B, 0x2D, 0x41));
    p.drawPath(tab);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xDD, 0xEE, 0xFA));
    // The bar follows the zone sideways, but its y is fixed at 19 to 22; a zone moved up or down
    // needs a new value here.
    p.drawRoundedRect(QRectF(t.center().x() - 9, 19, 18, 3), 1.5, 1.5);
    p.restore();
}

// The page's blue band, 298 pixels tall from top: a gradient crossed by faint diagonals. The
// header paints it level with the page's top bitmap, which paints it too.
void DrawBlueBand(QPainter& p, int top, int width) {
    // Must equal the height of the image in PaintPageTop. In the header the band starts at 181, so
    // it ends just before 181 + 298 = 479, the row where the light pattern begins.
    const int height = 298;
    QLinearGradient blue(0, top, 0, top + height);
    blue.setColorAt(0.0, QColor(0x0E, 0x5C, 0x8C));
    blue.setColorAt(1.0, QColor(0x1A, 0x7F, 0xB5));
    p.fillRect(QRect(0, top, width, height), blue);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 14), 1.0));
    // Lines rise 298 over 298, at 45 degrees, and start about one height left of the image so that
    // the upper left corner is covered too. The page column starts at header x 792, which is 36 *
    // 22, so the header's lines meet those of the page bitmap; another spacing would have to
    // divide 792 as well.
    for (int x = -300; x < width; x += 22) {
        p.drawLine(QPointF(x, top + height), QPointF(x + 298, top));
    }
    p.restore();
}

// Below the blue band, down to the bottom: the light pattern, with a quiet shade along the
// page column's edges.
void DrawHeaderBackground(QPainter& p) {
    DrawLightPattern(p, Span(0, 479, 2559, 1999), 479);
    // The page column covers x 792 to 1791, and these are the twelve columns just outside it on
    // either side. The alpha falls from 22 by 2 a step to 0 at the twelfth, so a wider shade needs
    // a smaller step, or the alpha turns negative.
    for (int i = 0; i < 12; ++i) {
        const QColor shade(0x40, 0x55, 0x6A, 22 - i * 2);
        p.fillRect(Span(792 - 1 - i, 479, 792 - 1 - i, 1999), shade);
        p.fillRect(Span(1792 + i, 479, 1792 + i, 1999), shade);
    }
}

// Layers go from back to front: the title band fills its rows completely, so title, buttons and
// tab must follow it. The blue band then fills from y 181 down and would cover any zone that
// reached below 180. Rows 0..180, 181..478 and 479..1999 together cover the whole image.
QImage PaintHeader() {
    QImage image(2560, 2000, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    DrawTitleBand(p);
    DrawTitle(p);
    DrawHeaderButtons(p);
    DrawMinimiseTab(p);
    // Level with the page's own top bitmap (page y 0..297).
    DrawBlueBand(p, 181, 2560);
    p.fillRect(Span(0, 476, 2559, 478), QColor(0x0B, 0x4A, 0x72));
    DrawHeaderBackground(p);
    p.end();
    return image;
}

// The device drawn as a 1U box with eight serial ports in two rows and a network port.
void DrawDevice(QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0.0, QColor(0x2A, 0x3A, 0x4C));
    body.setColorAt(1.0, QColor(0x18, 0x24, 0x31));
    p.setPen(QPen(QColor(0x6F, 0x9C, 0xBE), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(r, 8, 8);
    p.setFont(Font(11, QFont::Medium));
    const qreal columnWidth = 74;
    for (int i = 0; i < 8; ++i) {
        // Ports fill the upper row first, then the lower. Port index 5 is row 1, column 1: 34 + 74
        // = 108 from the left and 20 + 46 = 66 from the top.
        const int row = i / 4, column = i % 4;
        const QRectF port(r.left() + 34 + column * columnWidth, r.top() + 20 + row * 46, 50, 24);
        QPainterPath shell;
        shell.moveTo(port.left(), port.top());
        shell.lineTo(port.right(), port.top());
        shell.lineTo(port.right() - 5, port.bottom());
        shell.lineTo(port.left() + 5, port.bottom());
        shell.closeSubpath();
        p.setPen(QPen(QColor(0x9F, 0xC7, 0xE0), 1.2));
        p.setBrush(QColor(0x0E, 0x17, 0x21));
        p.drawPath(shell);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9F, 0xC7, 0xE0));
        // Five pins at 9 to 41 across a port 50 wide, then four at 13 to 37 set midway between
        // them, both rows centred in the shell.
        for (int k = 0; k < 5; ++k) {
            p.drawEllipse(QPointF(port.left() + 9 + k * 8.0, port.top() + 8), 1.5, 1.5);
        }
        for (int k = 0; k < 4; ++k) {
            p.drawEllipse(QPointF(port.left() + 13 + k * 8.0, port.top() + 16), 1.5, 1.5);
        }
        p.setPen(QColor(0xC8, 0xDD, 0xEA));
        // The 24 pixels between two ports hold the link light of the left one and this number of
        // the right one, so neither can grow much without a wider column.
        p.drawText(QRectF(port.left() - 20, port.top(), 16, port.height()), Qt::AlignCenter,
                   QString::number(i + 1));
        // Link light.
        p.setPen(Qt::NoPen);
        // Indexes 0, 3 and 6 are lit, the ports numbered 1, 4 and 7; the others are shown dark.
        p.setBrush(i % 3 == 0 ? QColor(0x70, 0xFF, 0x77) : QColor(0x3A, 0x55, 0x44));
        p.drawEllipse(QPointF(port.right() + 7, port.top() + 4), 2.4, 2.4);
    }
    // Network port on the right.
    const QRectF eth(r.right() - 96, r.top() + 24, 44, 36);
    p.setPen(QPen(QColor(0x9F, 0xC7, 0xE0), 1.2));
    p.setBrush(QColor(0x0E, 0x17, 0x21));
    p.drawRect(eth);
    p.drawRect(QRectF(eth.center().x() - 9, eth.bottom() - 8, 18, 8));
    p.setPen(QColor(0xC8, 0xDD, 0xEA));
    p.drawText(QRectF(eth.left() - 10, eth.bottom() + 6, eth.width() + 20, 16), Qt::AlignCenter,
               QStringLiteral("LAN"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xB0, 0x40));
    p.drawEllipse(QPointF(r.right() - 30, r.top() + 30), 3.0, 3.0);
    p.setBrush(QColor(0x70, 0xFF, 0x77));
    p.drawEllipse(QPointF(r.right() - 30, r.top() + 46), 3.0, 3.0);
    p.setPen(QColor(0x8F, 0xAE, 0xC4));
    p.setFont(Font(9));
    // The text boxes are 12 tall and start at 24 and 40, so their middles fall at 30 and 46, level
    // with the two lights.
    p.drawText(QRectF(r.right() - 24, r.top() + 24, 22, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("PWR"));
    p.drawText(QRectF(r.right() - 24, r.top() + 40, 22, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("RUN"));
    p.restore();
}

QImage PaintPageTop() {
    // This format has no alpha and the new image is not cleared; the blue band, drawn first, fills
    // all 298 rows across the full width.
    QImage image(999, 298, QImage::Format_RGB888);
    QPainter p(&image);
    DrawBlueBand(p, 0, image.width());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(0xF2, 0xF8, 0xFC));
    p.setFont(Font(30, QFont::Bold));
    p.drawText(QRectF(48, 54, 520, 44), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("以太网转串口设备服务器"));
    p.setPen(QColor(0xCF, 0xE8, 0xF6));
    p.setFont(Font(15));
    p.drawText(QRectF(50, 104, 520, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("网络参数 · MAC 地址 · 8 路串口通道的端口与串口设置"));
    // The working steps, as a row of numbered chips.
    const QStringList steps = {QStringLiteral("连接设备"), QStringLiteral("查询配置"),
                               QStringLiteral("逐项修改"), QStringLiteral("确认保存")};
    qreal x = 50;
    p.setFont(Font(13, QFont::Medium));
    // Chips start at x 50, 172, 294 and 416, 104 wide plus a gap of 18, so the row ends at 520,
    // before the device at 560. The last step, index 3, is highlighted by its number, so adding or
    // removing a step means changing that test too.
    for (int i = 0; i < steps.size(); ++i) {
        const qreal w = 104;
        const QRectF chip(x, 156, w, 30);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
        p.setBrush(QColor(255, 255, 255, i == 3 ? 60 : 26));
        p.drawRoundedRect(chip, 15, 15);
        p.setPen(Qt::NoPen);
        p.setBrush(i == 3 ? QColor(255, 200, 120) : QColor(0xF2, 0xF8, 0xFC));
        p.drawEllipse(QPointF(chip.left() + 16, chip.center().y()), 9, 9);
        p.setPen(QColor(0x0E, 0x5C, 0x8C));
        p.setFont(Font(12, QFont::Bold));
        // The box is 18 wide from 7, which centres the number at 16, on the middle of the disc
        // drawn above.
        p.drawText(QRectF(chip.left() + 7, chip.top(), 18, chip.height()), Qt::AlignCenter,
                   QString::number(i + 1));
        p.setPen(QColor(0xF2, 0xF8, 0xFC));
        p.setFont(Font(13, QFont::Medium));
        p.drawText(chip.adjusted(30, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, steps[i]);
        if (i + 1 < steps.size()) {
            p.setPen(QPen(QColor(255, 255, 255, 120), 1.4));
            // The link takes 10 of the 18 pixels between two chips and leaves 4 free at either
            // end.
            p.drawLine(QPointF(chip.right() + 4, chip.center().y()),
                       QPointF(chip.right() + 14, chip.center().y()));
        }
        x += w + 18;
    }
    p.setPen(QColor(0xB5, 0xD8, 0xEC));
    p.setFont(Font(12));
    p.drawText(QRectF(50, 200, 560, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("设备端口 TCP 65530  ·  每项修改立即发送  ·  确认后写入设备"));
    DrawDevice(p, QRectF(560, 70, 410, 112));
    // Cable from the network port down and out of the picture.
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 80), 2.0, Qt::DashLine, Qt::RoundCap));
    // These numbers follow from the device's rectangle: its right edge 970 less 96 plus half of 44
    // gives 896, the middle of the network port, and 70 + 112 = 182 is the bottom of the box.
    // Moving the device means moving the cable.
    p.drawLine(QPointF(896, 182), QPointF(896, 232));
    p.drawLine(QPointF(896, 232), QPointF(999, 232));
    p.setRenderHint(QPainter::Antialiasing, false);
    // Fade to the page's dialog background below the controls' first row.
    p.fillRect(QRect(0, 288, 999, 10), QColor(0x0B, 0x4A, 0x72));
    p.end();
    return image;
}

QImage PaintPageBottom() {
    QImage image(1000, 180, QImage::Format_RGB888);
    QPainter p(&image);
    // Comes first because it fills the whole image, which has no alpha and starts with undefined
    // pixels. The two accent strips then cover its top four rows.
    DrawLightPattern(p, QRectF(0, 0, 1000, 180), 0);
    p.fillRect(QRect(0, 0, 1000, 3), kAccent);
    p.fillRect(QRect(0, 3, 1000, 1), kAccentDeep);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawLogoMark(p, QRectF(56, 54, 64, 64));
    p.setPen(QColor(0x12, 0x2A, 0x40));
    p.setFont(Font(30, QFont::Bold));
    p.drawText(QRectF(138, 50, 600, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tarnel 串口服务器配置工具"));
    p.setPen(QColor(0x3D, 0x5A, 0x72));
    p.setFont(Font(15, QFont::Medium));
    p.drawText(QRectF(140, 92, 600, 26), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("版本 1.0  ·  8 路以太网转串口设备服务器"));
    // Version plate on the right.
    const QRectF plate(806, 64, 138, 44);
    p.setPen(QPen(kAccentDeep, 1.2));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRoundedRect(plate, 8, 8);
    p.setPen(kAccentDeep);
    p.setFont(Font(22, QFont::Bold));
    // The version is also written out in the line to the left and in DrawTitle; a new number has
    // to be entered in all three places.
    p.drawText(plate, Qt::AlignCenter, QStringLiteral("V1.0"));
    p.setPen(QColor(0x6A, 0x80, 0x92));
    p.setFont(Font(12));
    // From 56 to 944, the same margins that the mark keeps on the left and the plate, 806 + 138,
    // on the right.
    p.drawText(QRectF(56, 140, 888, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("所有修改完成后请点击“确认当前配置”，设备才会保存这些修改。"));
    p.end();
    return image;
}

QImage PaintIcon() {
    QImage image(256, 256, QImage::Format_ARGB32);
    // The mark leaves a margin of 8 pixels and the rounded corners of its tile unpainted; clearing
    // the image first makes those parts transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    DrawLogoMark(p, QRectF(8, 8, 240, 240));
    p.end();
    return image;
}

// Creates the directory if needed and writes the picture under its bare id. The result of mkpath
// is not looked at: if the directory cannot be made, saving fails and is reported then.
bool Save(const QImage& image, const QString& dir, const QString& kind, int id) {
    QDir().mkpath(dir + QLatin1Char('/') + kind);
    const QString path = QStringLiteral("%1/%2/%3").arg(dir, kind).arg(id);
    // The format is named because the file has no extension from which Qt could derive it.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "tarnel-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The header again as vertical strips, PNG/146-0, -1, ...: a screen's start decodes only the
// strips its parts lie in, several at once, where one PNG decodes row after row.
bool SaveStrips(const QImage& header, const QString& dir) {
    constexpr int kStripWidth = 256;
    // 2560 / 256 gives ten strips, numbered 0 to 9. Were the width no multiple of 256, the last
    // strip would still be full width, with the part beyond the header left transparent.
    for (int k = 0; k * kStripWidth < header.width(); ++k) {
        const QImage strip = header.copy(k * kStripWidth, 0, kStripWidth, header.height());
        const QString path = QStringLiteral("%1/PNG/146-%2").arg(dir).arg(k);
        // Makes no directory itself, so Save must have written the whole header to PNG before. The
        // first failure ends the loop and leaves the strips already written in place.
        if (!strip.save(path, "PNG")) {
            std::fprintf(stderr, "tarnel-artwork: cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform is chosen while QGuiApplication is constructed, so this has to come before it.
    // Offscreen lets the tool run without a display; a value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // Checked after the application exists, because Qt removes its own options from argc and argv
    // and what remains should be just the directory. Wrong usage returns 2, a failed write 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnel-artwork OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QImage header = PaintHeader();
    // The chain stops at the first failure, and later pictures are not even painted then. The
    // header is saved before its strips, which need the directory that Save creates.
    const bool ok = Save(header, dir, QStringLiteral("PNG"), 146) && SaveStrips(header, dir) &&
                    Save(PaintPageTop(), dir, QStringLiteral("BITMAP"), 147) &&
                    Save(PaintPageBottom(), dir, QStringLiteral("BITMAP"), 148) &&
                    Save(PaintIcon(), dir, QStringLiteral("ICON"), 128);
    return ok ? 0 : 1;
}
