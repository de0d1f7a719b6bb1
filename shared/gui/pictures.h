// The drawn pictures of the suite's windows: no image files to ship.
#pragma once

#include <QColor>

class QPainter;

namespace zt {

// The background of every picture.
inline const QColor kPictureGreen(20, 60, 35);

// A straight track across the given width: sleepers every `spacing` pixels under
// two rails, the upper rail at y = railTop and the lower one `gauge` below it.
void paintTrack(QPainter &p, int width, int railTop, int gauge, int spacing);

} // namespace zt
