// Whether a colour button paints its own face, as a template's button does once attached,
// rather than the style's push button: told from its pixels alone.
#pragma once

#include <QImage>
#include <QPixmap>

#include "ColorBtn.h"

// Every opaque pixel of the face the button renders for its look shows at (1, 1) of the
// button as it paints itself.
inline bool ShowsItsFace(CColorBtn& button) {
    const QImage shot = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage face = button.RenderFace(button.width(), button.height(),
                                          button.ChooseLook(!button.isEnabled(), false));
    int opaque = 0;
    for (int y = 0; y + 1 < shot.height() && y < face.height(); ++y) {
        for (int x = 0; x + 1 < shot.width() && x < face.width(); ++x) {
            if (qAlpha(face.pixel(x, y)) != 255) {
                continue;
            }
            if (shot.pixel(x + 1, y + 1) != face.pixel(x, y)) {
                return false;
            }
            ++opaque;
        }
    }
    return opaque > 0;
}
