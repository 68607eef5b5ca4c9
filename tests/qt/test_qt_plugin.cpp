// SPDX-License-Identifier: MIT
// The Qt image-format plug-in through Qt itself: QImageReader and
// QImageWriter under the offscreen platform, with QT_PLUGIN_PATH naming the
// build tree's plug-in folder alone. Pixels are held to imgtool's PPM of the
// same file; failures to the handler's message in Qt's log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpSocket>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gemimg.h"
#include "header_kinds.h"
#include "img_bytes.h"
#include "qt_test_main.h"
#include "support/disc_images.h"
#include "support/rgb_picture.h"
#include "tool_helpers.h"

namespace {

using tooltest::Bytes;
using tooltest::Compare;
using tooltest::ImgtoolPicture;
using tooltest::RGB_BYTES;
using tooltest::RgbPicture;
namespace fs = std::filesystem;

using qttest::TakeWarnings;

constexpr char GEM_MIME_TYPE[] = "image/x-gem";

// ---- pictures --------------------------------------------------------------------

RgbPicture PictureOf(const QImage& image) {
  // Converting first means one layout serves every source format: mono and indexed pixels are
  // looked up in their colour table, and what remains is red, green and blue, a byte each.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  RgbPicture picture{rgb.width(), rgb.height(), {}};
  // Copied line by line because QImage pads its scan lines to a multiple of 4 bytes, and the
  // picture has no padding. At 37 pixels a line holds 111 bytes of colour in a stride of 112, so
  // copying the whole block would shift each later line by one byte.
  for (int y = 0; y < rgb.height(); ++y)
    picture.rgb.insert(picture.rgb.end(), rgb.constScanLine(y),
                       rgb.constScanLine(y) + rgb.width() * RGB_BYTES);
  return picture;
}

// ---- files -----------------------------------------------------------------------

std::vector<std::string> Samples() { return tooltest::ImgFilesUnder(IMG_SAMPLES_DIR); }

// Every sample, and a file of each header kind written into the folder.
std::vector<std::string> SamplesAndHeaderKinds(const tooltest::TempFolder& folder) {
  // The paths of the header kinds point into the folder, so the caller must keep the folder alive
  // for as long as it uses them.
  std::vector<std::string> paths = Samples();
  for (const qttest::HeaderKindFile& file : qttest::HeaderKindFiles()) {
    paths.push_back(folder / file.name);
    tooltest::WriteFile(paths.back(), file.bytes);
  }
  return paths;
}

// The size is passed with the pointer because image data holds zero bytes, at which a plain C
// string would end. The QByteArray keeps a copy of its own, so the source may go away.
QByteArray ToQt(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Asks the library directly, so that tests have expected values that did not come through the
// plug-in. A failed probe marks the test failed but does not stop it: the caller still gets the
// info.
gemimg_info Probed(const QByteArray& bytes) {
  gemimg_info info{};
  EXPECT_EQ(gemimg_probe(bytes.constData(), static_cast<size_t>(bytes.size()), &info), GEMIMG_OK);
  return info;
}

// The QImage format a file of these planes is read into.
QImage::Format FormatForDepth(uint32_t bitsPerPixel) {
  // One bit gives Mono, up to 8 bits Indexed8 (so 2 and 4 bits take a byte a pixel in memory), and
  // anything deeper RGB888.
  if (bitsPerPixel == 1) return QImage::Format_Mono;
  return bitsPerPixel <= 8 ? QImage::Format_Indexed8 : QImage::Format_RGB888;
}

// Bytes 2 and 3 hold the header's length in 16-bit words, high byte first: 00 08 means 8 words, so
// the data starts at byte 16. The caller must have at least 4 bytes.
size_t DataStart(const Bytes& bytes) { return 2 * (static_cast<size_t>(bytes[2]) << 8 | bytes[3]); }

// ---- devices -------------------------------------------------------------------------

// A sequential device, as a pipe or a socket is, over bytes in memory,
// that hands out at most `piece` bytes a read. (A QBuffer cannot merely
// say it is sequential: its reads start at pos(), which QIODevice keeps
// for random-access devices alone.)
class PipeDevice : public QIODevice {
 public:
  // The device is open from the start, with nothing for the test to call. The piece must be above
  // 0, or no read would ever advance.
  PipeDevice(const QByteArray& bytes, qint64 piece) : bytes_(bytes), piece_(piece) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return true; }
  // The base class's count is added because QIODevice may already have taken bytes through
  // readData() into its own buffer. Those are past at_ but not yet handed to the reader; without
  // them atEnd() could be true too early.
  qint64 bytesAvailable() const override { return bytes_.size() - at_ + QIODevice::bytesAvailable(); }

 protected:
  // The smallest of what is asked, the piece and what is left: 20 bytes in pieces of 7 come as 7,
  // 7, 6 and then 0. The end is thus told by 0 here, where a finished process or a closed socket
  // answers -1.
  qint64 readData(char* data, qint64 maxSize) override {
    // Qt may ask for no bytes, with no buffer.
    const qint64 count = std::min({maxSize, piece_, bytes_.size() - at_});
    if (count > 0) std::memcpy(data, bytes_.constData() + at_, static_cast<size_t>(count));
    at_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray bytes_;
  qint64 piece_;
  qint64 at_ = 0;
};

// A device that takes no byte.
class RefusingDevice : public QIODevice {
 public:
  RefusingDevice() { open(QIODevice::WriteOnly); }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  // The error string set here must come out at the end of the handler's message;
  // WriteFailuresAreReported looks for it there.
  qint64 writeData(const char*, qint64) override {
    setErrorString("the disc is full");
    return -1;
  }
};

// Each test starts with no warning of another's.
class QtPlugin : public testing::Test {
 protected:
  void SetUp() override { TakeWarnings(); }
};

// ---- what Qt knows of the plug-in ------------------------------------------------------

TEST_F(QtPlugin, QtOffersTheFormatsAndTheMimeType) {
  const QList<QByteArray> readable = QImageReader::supportedImageFormats();
  EXPECT_TRUE(readable.contains("img"));
  EXPECT_TRUE(readable.contains("ximg"));
  // Writing is asked about for \"img\" alone here; ImgtoolReadsWhatQImageWriterWrites covers the
  // other suffix by writing grey.ximg.
  EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("img"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains(GEM_MIME_TYPE));
  EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains(GEM_MIME_TYPE));
  EXPECT_TRUE(QImageReader::imageFormatsForMimeType(GEM_MIME_TYPE).contains("img"));
}

// ---- reading ---------------------------------------------------------------------------

TEST_F(QtPlugin, EverySampleAndHeaderKindReadsAsImgtoolConvertsIt) {
  tooltest::TempFolder folder;
  for (const std::string& path : SamplesAndHeaderKinds(folder)) {
    SCOPED_TRACE(path);
    // The expected size, depth and kind come from the library's probe of the same bytes, so a
    // header misread by the plug-in shows up as a difference.
    const gemimg_info header = Probed(ToQt(tooltest::ReadBytes(path)));
    QImageReader reader(QString::fromStdString(path));
    ASSERT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), "img");
    // The options come from the header, before anything is decoded.
    EXPECT_EQ(reader.size(), QSize(static_cast<int>(header.width), static_cast<int>(header.height)));
    EXPECT_EQ(reader.imageFormat(), FormatForDepth(header.bits_per_pixel));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.format(), FormatForDepth(header.bits_per_pixel));
    // An XIMG or ST file's own palette, or the fixed one of the depth.
    if (header.kind == GEMIMG_KIND_XIMG_PALETTE || header.kind == GEMIMG_KIND_ST_PALETTE ||
        header.kind == GEMIMG_KIND_STTT_PALETTE) {
      // A file's own palette has an entry for each combination of its planes, so 4 planes give 16
      // colours. The fixed palettes below are counted by bits per pixel instead.
      EXPECT_EQ(image.colorCount(), 1 << header.planes);
    } else if (image.format() != QImage::Format_RGB888) {
      EXPECT_EQ(image.colorCount(), 1 << header.bits_per_pixel);
    }
    EXPECT_EQ(Compare(PictureOf(image), ImgtoolPicture(path)), "identical");
    // A read that succeeds must also be silent. Taking the log inside the loop ties a stray
    // warning to the file in the trace.
    EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
  }
}

// The small program of the tests reads the same files as any Qt program
// would, in a process of its own.
TEST_F(QtPlugin, TheSmallProgramReadsEveryFileAsImgtoolConvertsIt) {
  // Holds both the header-kind files and the PPMs, so it has to outlive the run of the program
  // further down.
  tooltest::TempFolder folder;
  std::vector<std::string> command = {QT_READS_LIKE_IMGTOOL};
  const std::vector<std::string> files = SamplesAndHeaderKinds(folder);
  for (size_t i = 0; i < files.size(); ++i) {
    // Named by index, so that two inputs with the same file name in different folders cannot
    // overwrite each other's PPM.
    const std::string ppm = folder / (std::to_string(i) + ".ppm");
    tooltest::RunResult converted = tooltest::RunImgtool({"convert", files[i], ppm});
    ASSERT_EQ(converted.status, 0) << converted.err;
    // The program takes its arguments in pairs, an image and then the PPM that it must match.
    command.insert(command.end(), {files[i], ppm});
  }
  tooltest::RunResult run = tooltest::Run(command, false, {"QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" img "), std::string::npos) << run.out;
  // The leading newline anchors the number: with 12 files, \"112 passed\" would otherwise match as
  // well. The exact count also shows that no file was skipped, which the exit status alone would
  // not.
  EXPECT_NE(run.out.find("\n" + std::to_string(files.size()) + " passed, 0 failed\n"), std::string::npos)
      << run.out;
}

TEST_F(QtPlugin, TheResolutionIsInDotsPerMetre) {
  struct Case {
    int pixelWidth;  // microns, as stored
    int pixelHeight;
    int dotsPerMetreX;
    int dotsPerMetreY;
  };
  // Dots per metre are 1,000,000 divided by the microns, rounded to the nearest: 1,000,000 / 85 =
  // 11764.7 gives 11765, and 1,000,000 / 169 = 5917.2 gives 5917. For the default, 150 / 0.0254 =
  // 5905.5 gives 5906.
  const Case cases[] = {
      {.pixelWidth = 85, .pixelHeight = 169, .dotsPerMetreX = 11765, .dotsPerMetreY = 5917},
      {.pixelWidth = 1000, .pixelHeight = 1, .dotsPerMetreX = 1000, .dotsPerMetreY = 1000000},
      // Not given: the library's 150 dpi.
      {.pixelWidth = 0, .pixelHeight = 0, .dotsPerMetreX = 5906, .dotsPerMetreY = 5906},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixelWidth) + " x " + std::to_string(c.pixelHeight) + " microns");
    // The buffer is handed over unopened; QImageReader opens a closed device for reading by
    // itself.
    QBuffer buffer;
    buffer.setData(ToQt(testkernel::MakeImg(
        {.planes = 1, .width = 8, .height = 1, .pixelWidth = c.pixelWidth, .pixelHeight = c.pixelHeight},
        {0x01})));
    const QImage image = QImageReader(&buffer).read();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.dotsPerMeterX(), c.dotsPerMetreX);
    EXPECT_EQ(image.dotsPerMeterY(), c.dotsPerMetreY);
  }
}

TEST_F(QtPlugin, SequentialDevicesAreReadInPieces) {
  for (const std::string& sample : Samples()) {
    const QImage whole = QImageReader(QString::fromStdString(sample)).read();
    const QByteArray bytes = ToQt(tooltest::ReadBytes(sample));
    // Pieces of 1 byte split every field of more than one byte, pieces of 7 put the breaks at odd
    // places in header and data, and the last size gives the whole file at once.
    for (qint64 piece : {qint64{1}, qint64{7}, qint64{4096}, bytes.size()}) {
      SCOPED_TRACE(sample + " in pieces of " + std::to_string(piece));
      PipeDevice device(bytes, piece);
      QImageReader reader(&device);
      // Asking for the size makes the handler take the header from a device that cannot go back.
      // The read that follows must carry on from there with nothing lost.
      EXPECT_EQ(reader.size(), whole.size());
      const QImage image = reader.read();
      ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
      EXPECT_EQ(image, whole);
      // Compared on its own because equality of indexed images goes by the colours of the pixels:
      // a wrong entry that no pixel uses would pass the line above.
      EXPECT_EQ(image.colorTable(), whole.colorTable());
      EXPECT_TRUE(device.atEnd()) << "every byte of the file is read";
    }
  }
}

// ---- the devices a program reads from ----------------------------------------------------

constexpr int DEVICE_WAIT_MS = 10000;

// Uses EXPECT because the ASSERT macros need a function that returns void. After a failure the
// null image goes back to the caller, whose comparison then fails too. Each call makes a new
// reader, so what carries over between two calls is the device's position alone.
QImage ReadFrom(QIODevice* device) {
  QImageReader reader(device);
  const QImage image = reader.read();
  EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
  return image;
}

// Every sample through `cat` in a QProcess: read once the process has
// finished (its read() then answers -1 at the end), and while it runs.
TEST_F(QtPlugin, EverySampleReadsThroughAProcess) {
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    // Reading the same file by its name gives the reference, so the test is about the device and
    // not about the decoding.
    const QImage want = QImageReader(QString::fromStdString(sample)).read();
    for (bool finished : {true, false}) {
      SCOPED_TRACE(finished ? "finished" : "running");
      QProcess process;
      process.start("cat", {QString::fromStdString(sample)});
      ASSERT_TRUE(process.waitForStarted(DEVICE_WAIT_MS));
      // Output that the process wrote before it ended stays readable in the QProcess, so the whole
      // file is waiting when the reader starts.
      if (finished) {
        ASSERT_TRUE(process.waitForFinished(DEVICE_WAIT_MS));
      }
      EXPECT_EQ(ReadFrom(&process), want);
      // A QProcess destroyed while its program still runs logs a warning, which the check at the
      // end of the test would take for the plug-in's. When the process has already finished, this
      // returns at once.
      process.waitForFinished(DEVICE_WAIT_MS);
    }
  }
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
}

// A peer on the loopback that sends the bytes to the one that connects,
// then closes the connection.
class ClosingPeer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname() reports it. Listening
  // starts before the constructor returns, so a client can connect at once, even if the thread has
  // not yet reached accept().
  explicit ClosingPeer(const Bytes& bytes) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    // The bytes are captured by value: the argument may be a temporary that is gone before the
    // thread sends.
    sender_ = std::thread([this, bytes] {
      const int connection = accept(listener_, nullptr, nullptr);
      // send() may take fewer bytes than offered, so the loop goes on from what was sent. A failed
      // accept() gives a negative descriptor and skips the loop and the close.
      for (size_t sent = 0; connection >= 0 && sent < bytes.size();) {
        // With MSG_NOSIGNAL a connection that the reader has dropped ends the loop with an error;
        // otherwise SIGPIPE would end the whole test process.
        const ssize_t count = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<size_t>(count);
      }
      if (connection >= 0) close(connection);
    });
  }
  ~ClosingPeer() {
    // Joined first, since the thread uses the listener until accept() returns. That call waits for
    // a client, so something must connect to each peer before it is destroyed.
    sender_.join();
    close(listener_);
  }
  // Not copyable: the object owns a descriptor and a thread, and that thread holds a pointer to
  // it.
  ClosingPeer(const ClosingPeer&) = delete;
  ClosingPeer& operator=(const ClosingPeer&) = delete;
  quint16 Port() const { return port_; }

 private:
  int listener_ = -1;
  quint16 port_ = 0;
  std::thread sender_;
};

// Every sample from a QTcpSocket whose peer sent it and closed: read once
// the peer has closed (read() then answers -1 at the end), and as the
// bytes come.
TEST_F(QtPlugin, EverySampleReadsFromASocketItsPeerClosed) {
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const QImage want = QImageReader(QString::fromStdString(sample)).read();
    for (bool closed : {true, false}) {
      SCOPED_TRACE(closed ? "after the peer closed" : "as the bytes come");
      // Declared before the socket, so destroyed after it. If a test stops early with data unsent,
      // the socket goes first, the blocked send() fails, and the peer's join can finish.
      ClosingPeer peer(tooltest::ReadBytes(sample));
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, peer.Port());
      ASSERT_TRUE(socket.waitForConnected(DEVICE_WAIT_MS));
      if (closed) {
        socket.waitForDisconnected(DEVICE_WAIT_MS);
        // The state is checked, not the answer of the wait, because the wait also returns false
        // for a socket that is already disconnected. The bytes received before the close stay
        // readable.
        ASSERT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
      }
      EXPECT_EQ(ReadFrom(&socket), want);
    }
  }
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
}

// Two images back to back: each read leaves the device at its image's end,
// so that the second reads too, from a QBuffer, a pipe and a process.
TEST_F(QtPlugin, TwoImagesBackToBackBothRead) {
  const std::vector<std::string> samples = Samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string& first = samples[i];
    // The last sample is paired with the first, so each one is read once in front of another and
    // once behind. A single sample would be paired with itself.
    const std::string& second = samples[(i + 1) % samples.size()];
    SCOPED_TRACE(first + ", then " + second);
    const QImage wantFirst = QImageReader(QString::fromStdString(first)).read();
    const QImage wantSecond = QImageReader(QString::fromStdString(second)).read();
    const QByteArray firstBytes = ToQt(tooltest::ReadBytes(first));
    const QByteArray both = firstBytes + ToQt(tooltest::ReadBytes(second));

    QBuffer buffer;
    buffer.setData(both);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(ReadFrom(&buffer), wantFirst);
    // A device with random access shows its position, so an overshoot is caught here to the byte.
    // For the pipe and the process it can only show as a second image that does not read.
    EXPECT_EQ(buffer.pos(), firstBytes.size());
    EXPECT_EQ(ReadFrom(&buffer), wantSecond);
    EXPECT_TRUE(buffer.atEnd());

    // One reader, read twice.
    buffer.seek(0);
    // Unlike the two readers above, a single reader keeps its handler, which must find the second
    // image at its next read().
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.read(), wantFirst);
    EXPECT_EQ(reader.read(), wantSecond);

    // In pieces of 4096 bytes, one piece can hold the end of the first image and the start of the
    // second. What belongs to the second must still be there for the next reader.
    PipeDevice pipe(both, 4096);
    EXPECT_EQ(ReadFrom(&pipe), wantFirst);
    EXPECT_EQ(ReadFrom(&pipe), wantSecond);
    EXPECT_TRUE(pipe.atEnd());

    QProcess process;
    // cat writes the two files one after the other with nothing between them, the same bytes as in
    // the buffer above.
    process.start("cat", {QString::fromStdString(first), QString::fromStdString(second)});
    ASSERT_TRUE(process.waitForFinished(DEVICE_WAIT_MS));
    EXPECT_EQ(ReadFrom(&process), wantFirst);
    EXPECT_EQ(ReadFrom(&process), wantSecond);
  }
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
}

// ---- a part, a size: decoded to directly -------------------------------------------------

struct Asked {
  QRect clip;  // null: the whole image
  QSize size;  // invalid: the clip's
};

TEST_F(QtPlugin, AClipAndASizeAreDecodedToDirectly) {
  for (const std::string& sample : Samples()) {
    SCOPED_TRACE(sample);
    const QImage whole = QImageReader(QString::fromStdString(sample)).read();
    // What is expected is computed from the full picture: BoxMeans takes the clip's rectangle of
    // it and brings that to the size asked for.
    const RgbPicture full = PictureOf(whole);
    const int w = whole.width(), h = whole.height();
    // The cases are a different scale on each axis, the whole image in one pixel, a clip alone, a
    // clip with a size, and a clip from x = 1, which in a mono image starts inside a byte. For 640
    // x 400 the middle clip is 320 x 133 at 160,133. std::max keeps the sides of small samples
    // from becoming 0.
    const Asked cases[] = {
        {QRect(), QSize(std::max(1, w / 3), std::max(1, h / 5))},
        {QRect(), QSize(1, 1)},
        {QRect(w / 4, h / 3, std::max(1, w / 2), std::max(1, h / 3)), QSize()},
        {QRect(w / 4, h / 3, std::max(1, w / 2), std::max(1, h / 3)), QSize(std::max(1, w / 7), 3)},
        {QRect(1, 0, w - 1, h), QSize()},
    };
    for (const Asked& asked : cases) {
      // The defaults are filled in for the expected picture alone. The reader is given just what
      // the case asks for, so an option left unset is tested as unset.
      const QRect part = asked.clip.isNull() ? whole.rect() : asked.clip;
      const QSize size = asked.size.isValid() ? asked.size : part.size();
      SCOPED_TRACE("clip " + std::to_string(part.x()) + "," + std::to_string(part.y()) + " " +
                   std::to_string(part.width()) + " x " + std::to_string(part.height()) + " at " +
                   std::to_string(size.width()) + " x " + std::to_string(size.height()));
      QImageReader reader(QString::fromStdString(sample));
      EXPECT_TRUE(reader.supportsOption(QImageIOHandler::ScaledSize));
      EXPECT_TRUE(reader.supportsOption(QImageIOHandler::ClipRect));
      if (!asked.clip.isNull()) reader.setClipRect(asked.clip);
      if (asked.size.isValid()) reader.setScaledSize(asked.size);
      const QImage image = reader.read();
      ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
      EXPECT_EQ(image.size(), size);
      EXPECT_EQ(Compare(PictureOf(image), tooltest::BoxMeans(full, part.x(), part.y(), part.width(),
                                                             part.height(), size.width(), size.height())),
                "identical");
    }
  }
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
}

// A large page's thumbnail costs its own pixels: the allocation limit
// bounds the image made, not the file's.
TEST_F(QtPlugin, AThumbnailOfAPagePastTheAllocationLimitReads) {
  // The limit is static and holds for the whole process, so the old value is kept and set back at
  // the end of the test for those that follow.
  const int before = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(4);
  // White lines of 500 bytes (solid runs of 127, 127, 127, 119), each
  // standing for up to 255 through a vertical replication record.
  constexpr int SIDE = 4000;
  constexpr int MOST_REPEATS = 255;
  Bytes lines;
  // 4000 lines take 16 records: 15 of 255 lines make 3825, and the last stands for the 175 left.
  // Each record is 8 bytes, 4 for the replication and 4 for the runs, so the whole page is 128
  // bytes of data.
  for (int left = SIDE; left > 0; left -= MOST_REPEATS)
    lines.insert(lines.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(std::min(left, MOST_REPEATS)), 0x7F,
                               0x7F, 0x7F, 0x77});
  QBuffer buffer;
  buffer.setData(ToQt(testkernel::MakeImg({.planes = 1, .width = SIDE, .height = SIDE}, lines)));
  QImageReader whole(&buffer);
  // At 4 bytes a pixel the full page needs 64,000,000 bytes, far over 4 MB, while the thumbnail of
  // 128 x 128 needs 65,536.
  EXPECT_TRUE(whole.read().isNull());
  EXPECT_EQ(TakeWarnings(),
            std::vector<std::string>{
                "the image of 4000 x 4000 pixels is larger than QImageReader's allocation limit of 4 MB"});
  // The second reader must start at the header again, wherever the refused read left the buffer.
  buffer.seek(0);
  QImageReader thumbnail(&buffer);
  thumbnail.setScaledSize(QSize(128, 128));
  const QImage image = thumbnail.read();
  ASSERT_FALSE(image.isNull()) << thumbnail.errorString().toStdString();
  EXPECT_EQ(image.size(), QSize(128, 128));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
  QImageReader::setAllocationLimit(before);
}

// ---- failures ------------------------------------------------------------------------------

// Reads the bytes as a file named .img and from a sequential device: each
// must fail with this message in the log (empty: the file is not claimed,
// and nothing is logged).
void ExpectRefused(const Bytes& bytes, const std::string& message) {
  tooltest::TempFolder folder;
  const std::string path = folder / "refused.img";
  tooltest::WriteFile(path, bytes);
  QImageReader named(QString::fromStdString(path));
  EXPECT_TRUE(named.read().isNull());
  // The two errors tell who refused. With no handler claiming the file Qt reports an unsupported
  // format; once the plug-in has claimed it, a failure counts as invalid data.
  EXPECT_EQ(named.error(),
            message.empty() ? QImageReader::UnsupportedFormatError : QImageReader::InvalidDataError)
      << named.errorString().toStdString();
  // Taken before the second read, so that the two logs stay apart: the message carries the path
  // for a file, and stands alone for a device without a name.
  const std::vector<std::string> saidOfFile = TakeWarnings();
  EXPECT_EQ(saidOfFile,
            message.empty() ? std::vector<std::string>{} : std::vector<std::string>{path + ": " + message});

  // In pieces of 7 even a 16-byte header takes three reads, so the refusal must be the same when
  // the bytes come bit by bit.
  PipeDevice device(ToQt(bytes), 7);
  QImageReader streamed(&device);
  EXPECT_TRUE(streamed.read().isNull());
  const std::vector<std::string> saidOfStream = TakeWarnings();
  EXPECT_EQ(saidOfStream, message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
}

// imgtool's line for a cut file ("... at line N"), which the plug-in must
// name too.
std::string ImgtoolFailureLine(const Bytes& cut) {
  tooltest::TempFolder folder;
  tooltest::WriteFile(folder / "cut.img", cut);
  tooltest::RunResult run = tooltest::RunImgtool({"convert", folder / "cut.img", folder / "cut.ppm"});
  EXPECT_EQ(run.status, tooltest::STATUS_FAILED) << run.err;
  const size_t at = run.err.rfind(" at line ");
  if (at == std::string::npos) return run.err;
  return run.err.substr(at + 1, run.err.find('\n', at) - at - 1);
}

TEST_F(QtPlugin, TruncatedFilesFailNamingTheLine) {
  for (const std::string& sample : Samples()) {
    const Bytes bytes = tooltest::ReadBytes(sample);
    const size_t dataStart = DataStart(bytes);
    // The fixed lengths lie around the ends of the shorter headers, dataStart - 1 lacks the
    // header's last byte, and dataStart has a whole header and no data. Samples must have at least
    // 21 bytes for these cuts to exist.
    std::vector<size_t> lengths = {0, 1, 5, 15, 16, 19, 20, 21, dataStart - 1, dataStart, bytes.size() - 1};
    // Multiplied before dividing, to keep the cuts evenly spread: 1005 bytes give 100, 201 and so
    // on up to 904.
    for (size_t tenth = 1; tenth < 10; ++tenth) lengths.push_back(bytes.size() * tenth / 10);
    for (size_t length : lengths) {
      SCOPED_TRACE(sample + " cut to " + std::to_string(length) + " bytes");
      const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
      gemimg_info info{};
      // The probe decides which outcome is due: bytes that it does not accept must go unclaimed
      // and unlogged, while anything longer must fail with a message. The probe can accept a
      // header that is still incomplete, hence the second branch.
      if (gemimg_probe(cut.data(), cut.size(), &info) != GEMIMG_OK)
        ExpectRefused(cut, "");  // too short to tell a GEM IMG file
      else if (length < dataStart)
        ExpectRefused(cut, "file is truncated in the header");
      else
        ExpectRefused(cut, "file is truncated " + ImgtoolFailureLine(cut));
    }
  }
}

TEST_F(QtPlugin, HostileFilesAreRefusedWithTheirReason) {
  using testkernel::HeaderFields;
  using testkernel::MakeImg;
  struct Hostile {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // Read at run time because the message quotes the limit in force, whatever Qt's default is.
  const std::string limit = std::to_string(QImageReader::allocationLimit());
  const Hostile cases[] = {
      {.what = "the largest header, no data",
       .bytes = MakeImg(HeaderFields{.planes = 8, .width = 65535, .height = 65535}, {0x00, 0x00, 0x00, 0x00}),
       .message = "the image of 65535 x 65535 pixels is larger than QImageReader's allocation limit of " +
                  limit + " MB"},
      // Cut at the line's end, as viewers show such files; then the data ends.
      {.what = "a solid run past the end of the line",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 8, .height = 2}, {0x05}),
       .message = "file is truncated at line 1"},
      // 16 pixels, lines of 2 bytes: a whole word, so that no reading of
      // padded planes can take the 3 bytes.
      {.what = "a bit string past the end of line 2",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 16, .height = 4},
                        {0x82, 0x02, 0x80, 0x03, 0xAA, 0x55, 0x66}),
       .message = "corrupt scan line at line 2"},
      // 6 bytes pass the line's 4, but fit its 8 padded to whole words: the
      // file's planes are read as padded, and the data ends first.
      {.what = "a pattern run past the end of the line, within its padded end",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 8, .height = 1, .patternLength = 3},
                        {0x00, 0x02, 0x11, 0x22, 0x33}),
       .message = "file is truncated at line 0"},
      {.what = "a pattern run past the end of the line",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 8, .height = 1, .patternLength = 3},
                        {0x00, 0x03, 0x11, 0x22, 0x33}),
       .message = "corrupt scan line at line 0"},
      {.what = "4000 x 4000 pixels, one line of data",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 4000, .height = 4000}, {0x7F, 0x7F, 0x7F, 0x77}),
       .message = "file is truncated at line 1"},
      {.what = "no columns",
       .bytes = MakeImg(HeaderFields{.planes = 1, .width = 0, .height = 5}, Bytes(4, 0)),
       .message = "the image has no pixels (0 x 5)"},
      {.what = "no lines",
       .bytes = MakeImg(HeaderFields{.planes = 4, .width = 7, .height = 0}, Bytes(4, 0)),
       .message = "the image has no pixels (7 x 0)"},
      {.what = "an XIMG colour model other than RGB",
       .bytes = MakeImg(HeaderFields{.planes = 1,
                                     .width = 8,
                                     .height = 1,
                                     .ximg = true,
                                     .colourModel = 1,
                                     .palette = {{0, 0, 0}, {1000, 1000, 1000}}},
                        {0x01}),
       .message = "a GEM IMG colour model other than RGB"},
      {.what = "5 planes in a basic header",
       .bytes = MakeImg(HeaderFields{.planes = 5}, {0x02}),
       .message = ""},
  };
  for (const Hostile& hostile : cases) {
    SCOPED_TRACE(hostile.what);
    // An empty message, as for the 5 planes, stands for a file that the plug-in does not claim at
    // all.
    ExpectRefused(hostile.bytes, hostile.message);
  }
}

// QImageReader's allocation limit is the decoder's: Qt counts every image
// at 32 bits a pixel at least, so 4 MB hold 1024 x 1024 pixels of any
// depth. The decoder refuses first; Qt's own refusal is never reached.
TEST_F(QtPlugin, TheAllocationLimitBoundsTheImage) {
  const int before = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(4);
  for (int planes : {1, 8, 24}) {
    SCOPED_TRACE(std::to_string(planes) + " planes");
    // The 24-plane case is given an XIMG header, the other two a basic one.
    const bool ximg = planes == 24;
    ExpectRefused(
        testkernel::MakeImg({.planes = planes, .width = 1024, .height = 1024, .ximg = ximg}, Bytes{}),
        "file is truncated at line 0");
    ExpectRefused(
        testkernel::MakeImg({.planes = planes, .width = 1025, .height = 1024, .ximg = ximg}, Bytes{}),
        "the image of 1025 x 1024 pixels is larger than QImageReader's allocation limit of 4 MB");
  }
  QImageReader::setAllocationLimit(before);
}

// Files named .img that are not GEM images are left to other handlers.
TEST_F(QtPlugin, DiscImagesNamedImgAreNotClaimed) {
  for (const testkernel::DiscImage& disc : testkernel::DiscImagesNamedImg()) {
    SCOPED_TRACE(disc.what);
    // Checks both halves of leaving a file alone: Qt reports an unsupported format, and nothing is
    // in the log.
    ExpectRefused(disc.bytes, "");
  }
}

// ---- writing -------------------------------------------------------------------------------------

QImage MadeUpImage(QImage::Format format, int width, int height, const QList<QRgb>& table = {}) {
  QImage image(width, height, format);
  if (!table.isEmpty()) image.setColorTable(table);
  // The fill runs over bytesPerLine(), so the unused bits and padding bytes hold made-up values
  // too. A writer that let them into the file's pixels would be caught by the comparison.
  qttest::MadeUpNumbers numbers;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < image.bytesPerLine(); ++x) image.scanLine(y)[x] = static_cast<uchar>(numbers.Next());
  // A byte may exceed the table, so it is reduced: 200 with 3 colours becomes 2. The table must
  // not be empty for this format. Mono needs no such step, as a bit can only pick one of two
  // entries.
  if (format == QImage::Format_Indexed8)  // indices within the table
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        image.scanLine(y)[x] = static_cast<uchar>(image.scanLine(y)[x] % static_cast<int>(table.size()));
  return image;
}

QList<QRgb> MadeUpTable(int entries) {
  qttest::MadeUpNumbers numbers;
  QList<QRgb> table;
  for (int i = 0; i < entries; ++i)
    table.append(qRgb(numbers.Next() & 0xFF, numbers.Next() & 0xFF, numbers.Next() & 0xFF));
  return table;
}

// Evenly spaced from black to white, rounded down: 5 entries give 0, 63, 127, 191 and 255. At
// least 2 are needed, since the divisor is entries - 1.
QList<QRgb> GreyTable(int entries) {
  QList<QRgb> table;
  for (int i = 0; i < entries; ++i)
    table.append(qRgb(i * 255 / (entries - 1), i * 255 / (entries - 1), i * 255 / (entries - 1)));
  return table;
}

struct WriteCase {
  const char* what;
  QImage::Format format;
  QList<QRgb> table;
  gemimg_kind kind;  // of the file written
  uint32_t planes;
};

// The format is named because a buffer has no file suffix to tell it by. If the write fails, the
// test is marked failed and whatever reached the buffer is returned.
QByteArray Written(const QImage& image) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "img");
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return buffer.data();
}

TEST_F(QtPlugin, ImagesWrittenReadBackTheSame) {
  // The tables differ in which bit value is black. Both are expected in a basic file, which
  // carries no palette, so the writer has to take the table into account for both to read back
  // alike.
  const QList<QRgb> blackInk = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
  const QList<QRgb> whiteInk = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
  // The colour counts sit on the edges of the depths: 2 colours take 1 plane, 3 to 16 take 4, and
  // 17 take 8. Greys in an 8-plane file need no palette, while 5 greys are kept in 4 planes with
  // one.
  const WriteCase cases[] = {
      {"Mono, 1 black", QImage::Format_Mono, blackInk, GEMIMG_KIND_BASIC, 1},
      {"Mono, 0 black (a new QImage's table)", QImage::Format_Mono, whiteInk, GEMIMG_KIND_BASIC, 1},
      {"MonoLSB", QImage::Format_MonoLSB, blackInk, GEMIMG_KIND_BASIC, 1},
      {"Mono, red and blue",
       QImage::Format_Mono,
       {qRgb(255, 0, 0), qRgb(0, 0, 255)},
       GEMIMG_KIND_XIMG_PALETTE,
       1},
      {"Indexed8, 2 colours", QImage::Format_Indexed8, MadeUpTable(2), GEMIMG_KIND_XIMG_PALETTE, 1},
      {"Indexed8, 3 colours", QImage::Format_Indexed8, MadeUpTable(3), GEMIMG_KIND_XIMG_PALETTE, 4},
      {"Indexed8, 16 colours", QImage::Format_Indexed8, MadeUpTable(16), GEMIMG_KIND_XIMG_PALETTE, 4},
      {"Indexed8, 17 colours", QImage::Format_Indexed8, MadeUpTable(17), GEMIMG_KIND_XIMG_PALETTE, 8},
      {"Indexed8, 256 colours", QImage::Format_Indexed8, MadeUpTable(256), GEMIMG_KIND_XIMG_PALETTE, 8},
      {"Indexed8, 5 greys", QImage::Format_Indexed8, GreyTable(5), GEMIMG_KIND_XIMG_PALETTE, 4},
      {"Indexed8, 256 greys", QImage::Format_Indexed8, GreyTable(256), GEMIMG_KIND_XIMG_GREY, 8},
      {"Indexed8, 40 greys", QImage::Format_Indexed8, GreyTable(40), GEMIMG_KIND_XIMG_GREY, 8},
      {"Grayscale8", QImage::Format_Grayscale8, {}, GEMIMG_KIND_XIMG_GREY, 8},
      {"Grayscale16", QImage::Format_Grayscale16, {}, GEMIMG_KIND_XIMG_GREY, 8},
      {"RGB888", QImage::Format_RGB888, {}, GEMIMG_KIND_XIMG_TRUE_COLOUR, 24},
      {"RGB32", QImage::Format_RGB32, {}, GEMIMG_KIND_XIMG_TRUE_COLOUR, 24},
      {"ARGB32", QImage::Format_ARGB32, {}, GEMIMG_KIND_XIMG_TRUE_COLOUR, 24},
  };
  // Widths of 1, 7, 9 and 17 leave the last byte of a mono line partly used, and 8 and 64 fill it.
  // With 9 pixels a line takes 2 bytes, and 7 bits of the second are padding.
  for (const WriteCase& c : cases)
    for (int width : {1, 7, 8, 9, 17, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(width) + " pixels wide");
      const QImage image = MadeUpImage(c.format, width, 3, c.table);
      const QByteArray file = Written(image);
      const gemimg_info header = Probed(file);
      // Reading back cannot show how the file stored the image, so kind and planes are checked in
      // its header.
      EXPECT_EQ(header.kind, c.kind);
      EXPECT_EQ(header.planes, c.planes);
      QBuffer buffer;
      buffer.setData(file);
      QImageReader reader(&buffer);
      const QImage read = reader.read();
      ASSERT_FALSE(read.isNull()) << reader.errorString().toStdString();
      // The alpha channel is what a GEM IMG file cannot hold.
      const QImage opaque = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB888) : image;
      // Compared as RGB pictures, because the image read back may have another format than the one
      // written: sixteen-bit greys, for one, are stored in 8 planes.
      EXPECT_EQ(Compare(PictureOf(read), PictureOf(opaque)), "identical");
      EXPECT_EQ(TakeWarnings(), std::vector<std::string>{});
    }
}

// Files that QImageWriter makes, named by their suffix, are what imgtool
// (the filter) reads.
TEST_F(QtPlugin, ImgtoolReadsWhatQImageWriterWrites) {
  tooltest::TempFolder folder;
  // At 37 pixels the mono line ends 5 bits into a byte, and the RGB line has a byte of padding in
  // memory.
  const std::pair<const char*, QImage> images[] = {
      {"mono.img", MadeUpImage(QImage::Format_Mono, 37, 5, {qRgb(255, 255, 255), qRgb(0, 0, 0)})},
      {"indexed.img", MadeUpImage(QImage::Format_Indexed8, 37, 5, MadeUpTable(16))},
      {"grey.ximg", MadeUpImage(QImage::Format_Grayscale8, 37, 5)},
      {"rgb.img", MadeUpImage(QImage::Format_RGB888, 37, 5)},
  };
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    const std::string path = folder / name;
    // No format is given, so Qt picks the handler by the suffix, and both .img and .ximg must lead
    // to the plug-in.
    QImageWriter writer(QString::fromStdString(path));
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    // The writer is still in scope while imgtool reads, so the file must be complete on disk once
    // write() has returned.
    EXPECT_EQ(Compare(ImgtoolPicture(path), PictureOf(image)), "identical");
  }
}

TEST_F(QtPlugin, TheResolutionIsWrittenInMicrons) {
  struct Case {
    int dotsPerMetreX;
    int dotsPerMetreY;
    int pixelWidth;  // microns, as stored
    int pixelHeight;
  };
  // The microns are 1,000,000 divided by the dots per metre, rounded: 11811 gives 84.7, so 85, and
  // 2835 gives 352.7, so 353. Whole microns lose a little, and 85 would read back as 11765.
  const Case cases[] = {
      {.dotsPerMetreX = 11811, .dotsPerMetreY = 5906, .pixelWidth = 85, .pixelHeight = 169},  // 300 x 150 dpi
      {.dotsPerMetreX = 3780, .dotsPerMetreY = 2835, .pixelWidth = 265, .pixelHeight = 353},  // 96 x 72 dpi
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dotsPerMetreX) + " x " + std::to_string(c.dotsPerMetreY) + " dots a metre");
    QImage image = MadeUpImage(QImage::Format_Mono, 16, 2, {qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.setDotsPerMeterX(c.dotsPerMetreX);
    image.setDotsPerMeterY(c.dotsPerMetreY);
    // The stored words are read straight from the file's header, so an error that writing and
    // reading had in common could not cancel out.
    const tooltest::ImgHeaderWords header = tooltest::ReadImgHeader(Written(image).toStdString());
    EXPECT_EQ(header.pixelWidth, c.pixelWidth);
    EXPECT_EQ(header.pixelHeight, c.pixelHeight);
  }
}

TEST_F(QtPlugin, WriteFailuresAreReported) {
  RefusingDevice refusing;
  QImageWriter toRefusing(&refusing, "img");
  // The handler's message must end with the device's own error string, so that the log tells why
  // the write failed.
  EXPECT_FALSE(toRefusing.write(MadeUpImage(QImage::Format_RGB888, 20, 20)));
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"cannot write the file: the disc is full"});

  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QImageWriter tooWide(&buffer, "img");
  // One column more than the 65535 that a 16-bit width can hold; stored in such a field, 65536
  // would become 0.
  EXPECT_FALSE(tooWide.write(QImage(65536, 1, QImage::Format_Mono)));
  EXPECT_EQ(TakeWarnings(),
            std::vector<std::string>{
                "the image of 65536 x 1 pixels is larger than a GEM IMG file holds (65535 x 65535)"});
  // The size must be refused before any output, leaving no partial header in the device.
  EXPECT_EQ(buffer.size(), 0);
}

}  // namespace

int main(int argc, char** argv) { return qttest::RunTests(argc, argv, QT_TEST_PLUGIN_PATH); }
