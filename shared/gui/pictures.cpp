/*
 * Draws a straight track with wooden sleepers under two rails onto a caller's painter.
 */
#include "shared/gui/pictures.h"

#include <QPainter>

namespace zt {

void paintTrack(QPainter &p, int width, int railTop, int gauge, int spacing)
{
    // With gauge 12, the sleepers stick out 5 pixels beyond each rail and are 3 wide; they are
    // drawn before the rails so that the rails lie on top.
    const int overhang = gauge / 4 + 2;
    p.setPen(QPen(QColor(120, 90, 60), std::max(3, gauge / 4)));
    for (int x = spacing / 2; x < width; x += spacing)
        p.drawLine(x, railTop - overhang, x, railTop + gauge + overhang);
    p.setPen(QPen(QColor(200, 200, 210), std::max(2, gauge / 6)));
    p.drawLine(0, railTop, width, railTop);
    p.drawLine(0, railTop + gauge, width, railTop + gauge);
}

} // namespace zt
