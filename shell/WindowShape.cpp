/*
 * Splits artwork at half opacity into a one-bit window shape and a picture whose kept pixels are
 * made fully opaque and whose dropped pixels become fully transparent.
 */
#include "shell/WindowShape.h"

namespace hw {

namespace {

constexpr int kHalfOpaque = 128;

}  // namespace

ShapedPicture ShapeByAlpha(const QImage& artwork) {
  QImage opaque = artwork.convertToFormat(QImage::Format_ARGB32);
  QImage shape(opaque.size(), QImage::Format_MonoLSB);
  shape.setColor(0, QColor(Qt::color0).rgba());
  shape.setColor(1, QColor(Qt::color1).rgba());
  shape.fill(0);
  for (int y = 0; y < opaque.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(opaque.scanLine(y));
    for (int x = 0; x < opaque.width(); ++x) {
      // Alpha 128 and above is inside: 127 is cut away, 128 is kept.
      const bool inside = qAlpha(line[x]) >= kHalfOpaque;
      shape.setPixel(x, y, inside ? 1 : 0);
      line[x] = inside ? (line[x] | 0xff000000u) : 0u;
    }
  }
  return {QPixmap::fromImage(opaque), QBitmap::fromImage(shape)};
}

}  // namespace hw
