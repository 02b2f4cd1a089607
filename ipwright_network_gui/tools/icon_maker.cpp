// Draws the tool's icon: a 213 x 213 RGBA PNG of a depth camera (projector between two lenses)
// above a small network of three nodes. Optionally also writes a Windows icon file.
// Usage: ipwright_gui_icon_maker <out.png> [<out.ico>]
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr int kIconSide = 213;
constexpr int kWindowsIconSide = 256;

QImage drawIcon() {
  QImage image(kIconSide, kIconSide, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient background(0, 0, 0, kIconSide);
  background.setColorAt(0.0, QColor(38, 120, 196));
  background.setColorAt(1.0, QColor(18, 62, 118));
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(QRectF(6, 6, kIconSide - 12, kIconSide - 12), 36, 36);

  // Camera body with its three windows.
  painter.setBrush(QColor(236, 241, 247));
  painter.drawRoundedRect(QRectF(30, 48, 153, 64), 14, 14);
  const QColor lensRing(52, 58, 66);
  const QColor lensGlass(96, 196, 232);
  for (const int centreX : {62, 151}) {
    painter.setBrush(lensRing);
    painter.drawEllipse(QPointF(centreX, 80), 21, 21);
    painter.setBrush(lensGlass);
    painter.drawEllipse(QPointF(centreX, 80), 12, 12);
  }
  painter.setBrush(lensRing);
  painter.drawRoundedRect(QRectF(91, 67, 31, 26), 5, 5);
  painter.setBrush(QColor(255, 196, 64));
  painter.drawRoundedRect(QRectF(97, 73, 19, 14), 3, 3);

  // The network below it: a line from the camera to a hub and two hosts.
  QPen wire(QColor(236, 241, 247), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(wire);
  painter.setBrush(Qt::NoBrush);
  QPainterPath links;
  links.moveTo(106.5, 112);
  links.lineTo(106.5, 146);
  links.moveTo(56, 146);
  links.lineTo(157, 146);
  links.moveTo(56, 146);
  links.lineTo(56, 164);
  links.moveTo(157, 146);
  links.lineTo(157, 164);
  painter.drawPath(links);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 196, 64));
  painter.drawEllipse(QPointF(106.5, 146), 10, 10);
  painter.setBrush(QColor(236, 241, 247));
  painter.drawRoundedRect(QRectF(38, 162, 36, 24), 5, 5);
  painter.drawRoundedRect(QRectF(139, 162, 36, 24), 5, 5);
  painter.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Image format plug-ins (the icon file writer) are found through the application object.
  QCoreApplication application(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <out.png> [<out.ico>]\n", argv[0]);
    return 2;
  }
  const QImage icon = drawIcon();
  if (!icon.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    const QImage scaled = icon.scaled(kWindowsIconSide, kWindowsIconSide, Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation);
    if (!scaled.save(QString::fromLocal8Bit(argv[2]), "ICO")) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
