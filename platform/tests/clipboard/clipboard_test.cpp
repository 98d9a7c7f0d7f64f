// The clipboard of one image as other programs see it: xclip reads it in processes of its
// own while the encoders are still at work, while a second copy replaces the first, and
// while another program takes the clipboard away.
#include <JVZibClipboard.h>
#include <JVZibWriter.h>

#include <support/wait.h>
#include <support/xclip.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTimer>

#include <random>

namespace {

using zibtest::XclipRead;

// A photo-like screen, slow enough to encode that every paste below comes early.
QImage Plasma(int w, int h) {
  QProcess p;
  p.start(QStringLiteral("convert"), {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                                      QStringLiteral("%1x%2").arg(w).arg(h), QStringLiteral("plasma:fractal"),
                                      QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgb:-")});
  p.waitForFinished(60000);
  const QByteArray rgb = p.readAllStandardOutput();
  if (rgb.size() != qsizetype(w) * h * 3) return {};
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) memcpy(img.scanLine(y), rgb.constData() + qsizetype(y) * w * 3, size_t(w) * 3);
  return img;
}

QImage Flat(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(c);
  return img;
}

// Decoded by ImageMagick, not by Qt: packed RGB.
QByteArray Rgb(const QByteArray& file, const char* format) {
  QProcess p;
  p.start(QStringLiteral("convert"), {QString::fromLatin1(format) + QStringLiteral(":-"), QStringLiteral("-depth"),
                                      QStringLiteral("8"), QStringLiteral("rgb:-")});
  p.waitForStarted();
  p.write(file);
  p.closeWriteChannel();
  p.waitForFinished(60000);
  return p.readAllStandardOutput();
}

QByteArray Packed(const QImage& img) {
  QByteArray out;
  const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < rgb.height(); ++y)
    out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
  return out;
}

class Clipboard : public testing::Test {
 protected:
  static void SetUpTestSuite() { big_ = new QImage(Plasma(3840, 2160)); }
  static void TearDownTestSuite() { delete big_; }
  void SetUp() override { ASSERT_FALSE(big_->isNull()) << "ImageMagick made no picture"; }
  void TearDown() override {
    JVZibWriter::drain();
    zibtest::runFor(20);
  }
  static QImage* big_;
};
QImage* Clipboard::big_ = nullptr;

TEST_F(Clipboard, PastesThatComeEarlyGetTheImageOnceItIsMade) {
  ASSERT_TRUE(JVZibClipboard::copyImage(*big_));
  // The main thread goes on at once: its very next turn comes while the encoders still run.
  bool busyOnNextTurn = false;
  QTimer::singleShot(0, [&] { busyOnNextTurn = JVZibClipboard::busy(); });
  XclipRead targets(QStringLiteral("TARGETS"));
  XclipRead png(QStringLiteral("image/png"));
  XclipRead tiff(QStringLiteral("image/tiff"));
  // The paste waits in this program while its event loop goes on.
  EXPECT_TRUE(zibtest::runUntil([] { return JVZibClipboard::heldPastes() >= 1; }, 10000));
  ASSERT_TRUE(targets.wait());
  EXPECT_TRUE(busyOnNextTurn);
  const QByteArray offered = targets.out();
  EXPECT_TRUE(offered.contains("image/png")) << offered.toStdString();
  EXPECT_TRUE(offered.contains("image/tiff")) << offered.toStdString();

  ASSERT_TRUE(png.wait());
  ASSERT_TRUE(png.ok());
  const QByteArray pngBytes = png.out();
  EXPECT_TRUE(pngBytes.startsWith("\x89PNG"));
  const QByteArray want = Packed(*big_);
  EXPECT_TRUE(Rgb(pngBytes, "png") == want);
  ASSERT_TRUE(tiff.wait());
  ASSERT_TRUE(tiff.ok());
  EXPECT_TRUE(Rgb(tiff.out(), "tiff") == want);
  EXPECT_EQ(JVZibClipboard::heldPastes(), 0);

  // Once made, the same bytes come at once, and a reader in this process gets them too.
  EXPECT_TRUE(zibtest::xclipOut(QStringLiteral("image/png")) == pngBytes);
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  EXPECT_TRUE(md->data(QStringLiteral("image/png")) == pngBytes);
}

TEST_F(Clipboard, AReaderInThisProcessWaitsForTheBytes) {
  ASSERT_TRUE(JVZibClipboard::copyImage(*big_));
  ASSERT_TRUE(JVZibClipboard::busy());
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  EXPECT_TRUE(Rgb(md->data(QStringLiteral("image/png")), "png") == Packed(*big_));
}

TEST_F(Clipboard, ASecondCopyWinsOverTheFirstStillBeingEncoded) {
  const QImage small = Flat(64, 48, QColor(10, 200, 30));
  ASSERT_TRUE(JVZibClipboard::copyImage(*big_));
  XclipRead early(QStringLiteral("image/png"));
  ASSERT_TRUE(zibtest::runUntil([] { return JVZibClipboard::heldPastes() == 1; }, 10000));
  ASSERT_TRUE(JVZibClipboard::copyImage(small));
  // The paste asked for the clipboard, and the clipboard is the second image now.
  ASSERT_TRUE(early.wait());
  ASSERT_TRUE(early.ok());
  EXPECT_TRUE(Rgb(early.out(), "png") == Packed(small));
  // The first image's encoders end later; what they made must not come back.
  JVZibWriter::drain();
  zibtest::runFor(50);
  EXPECT_TRUE(Rgb(zibtest::xclipOut(QStringLiteral("image/png")), "png") == Packed(small));
  EXPECT_TRUE(Rgb(zibtest::xclipOut(QStringLiteral("image/tiff")), "tiff") == Packed(small));
}

TEST_F(Clipboard, APasteHeldWhenAnotherProgramTakesTheClipboardIsAnsweredAtOnce) {
  ASSERT_TRUE(JVZibClipboard::copyImage(*big_));
  XclipRead early(QStringLiteral("image/png"));
  ASSERT_TRUE(zibtest::runUntil([] { return JVZibClipboard::heldPastes() == 1; }, 10000));
  QProcess other;
  other.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                     QStringLiteral("printf other | xclip -selection clipboard -i")});
  ASSERT_TRUE(other.waitForFinished(10000));
  // The held paste is refused by this program, which no longer owns the clipboard; it does
  // not wait for an image that will never be offered.
  ASSERT_TRUE(zibtest::runUntil([] { return JVZibClipboard::heldPastes() == 0; }, 5000));
  ASSERT_TRUE(early.wait(10000));
  EXPECT_FALSE(early.out().startsWith("\x89PNG"));
  EXPECT_EQ(zibtest::xclipOut(QStringLiteral("UTF8_STRING")), QByteArray("other"));
}

}  // namespace
