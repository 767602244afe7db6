#pragma once
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPixmap>

namespace hw {

// A window's picture from the resources, decoded for the label that shows it alone. QPixmap's own
// file loading also keeps a copy in the pixmap cache, whose flush timer then wakes the program
// that waits in the tray half a minute later. The format is named by the file's suffix: guessing it
// from the content would load every image plugin of the toolkit (and their libraries) to ask.
inline QPixmap LoadArtwork(const char* resource) {
  const QString name(resource);
  QImageReader reader(name, name.section('.', -1).toLatin1());
  reader.setAutoDetectImageFormat(false);
  return QPixmap::fromImage(reader.read());
}

// The sizes the logo is drawn at (assets/logoN.png): what panels and window lists ask for (16, 22,
// 24, 32, 48) and twice each for scaled screens. A host picks the nearest; none has to scale up.
inline constexpr int kLogoSizes[] = {16, 22, 24, 32, 44, 48, 64, 96};

// The logo at each of its sizes, smallest first.
inline QList<QImage> LoadLogo() {
  QList<QImage> pictures;
  for (const int size : kLogoSizes)
    pictures.append(LoadArtwork(QStringLiteral(":/logo%1.png").arg(size).toLatin1().constData()).toImage());
  return pictures;
}

inline QIcon IconOf(const QList<QImage>& pictures) {
  QIcon icon;
  for (const QImage& picture : pictures) icon.addPixmap(QPixmap::fromImage(picture));
  return icon;
}

}  // namespace hw
