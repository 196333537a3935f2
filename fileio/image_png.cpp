#include "fileio/image_png.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include "fileio/atomic_file.h"

namespace pixmill {

std::string EncodePng(const TRgbImage& image) {
  if (image.Width < 1 || image.Height < 1 ||
      image.Rgb.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 3) {
    throw PixmillError("Invalid image dimensions.");
  }
  // Wraps the pixels without copying; the stride is Width * 3.
  const QImage view(image.Rgb.data(), image.Width, image.Height, static_cast<qsizetype>(image.Width) * 3,
                    QImage::Format_RGB888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(view)) throw PixmillError("Cannot encode PNG: " + writer.errorString().toStdString());
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void SavePreviewPng(const std::string& path, const TRgbImage& image) {
  WriteFileAtomic(path, EncodePng(image));
}

}  // namespace pixmill
