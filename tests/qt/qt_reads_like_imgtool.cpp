// SPDX-License-Identifier: MIT
// qt_reads_like_imgtool IMG PPM [IMG PPM...]: reads each GEM IMG file with
// QImageReader, as any Qt program does, and holds its pixels to the PPM
// that `imgtool convert` made of it (read by Qt's own PPM handler). First
// prints the formats QImageReader offers.
#include <QGuiApplication>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  std::printf("formats: %s\n", QImageReader::supportedImageFormats().join(' ').constData());
  int failed = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    QImageReader gem(QString::fromLocal8Bit(argv[i])), ppm(QString::fromLocal8Bit(argv[i + 1]), "ppm");
    const QImage have = gem.read().convertToFormat(QImage::Format_RGB888);
    const bool same = !have.isNull() && have == ppm.read().convertToFormat(QImage::Format_RGB888);
    std::printf("%s %s%s\n", same ? "same:" : "DIFFERENT:", argv[i], have.isNull() ? " (not read)" : "");
    failed += same ? 0 : 1;
  }
  std::printf("%d passed, %d failed\n", (argc - 1) / 2 - failed, failed);
  return argc >= 3 && failed == 0 ? 0 : 1;
}
