#pragma once
#include <QBitmap>
#include <QImage>
#include <QPixmap>

namespace hw {

// A picture for a window cut to its shape where no compositor blends it with what lies below (X11
// without XWayland): the shape holds the pixels at least half opaque, and those are drawn fully
// opaque in their own colour. Drawn with their alpha instead, the soft edge pixels that the shape
// keeps were blended with the window's background, the magenta colour key of the notice: a pink
// fringe around its rounded corners.
struct ShapedPicture {
  QPixmap picture;
  QBitmap shape;
};

ShapedPicture ShapeByAlpha(const QImage& artwork);

}  // namespace hw
