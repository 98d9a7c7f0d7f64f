// Taking captures out of the program: the clipboard, the quick save, save-as, saving and
// copying several records, and the files behind drags.
#include "ZibWindowController.h"

#include <editor/Canvas.h>

#include <localisation/text.h>
#include <JVZibClipboard.h>
#include <JVZibWriter.h>
#include <selftest/hooks/SelfTest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

// Takes the staged picture, or a list of records, out to files and the clipboard. save() and
// saveAs() settle on a path and pass it to saveTo(), which snapshots the image, lists the path in
// writing_ and leaves the rest to JVZibWriter, whose callback notes path and picture key on the
// shot. exportFiles() reads that pair back to decide whether a saved file can be reused, and
// copyFiles() and dragOutURLs() both build on its result. saveSelected() and exportFiles() commit
// text still being typed before they read an image.
constexpr int kJpegQuality = 92;

// The folder, made with its parents; a failure shows up when a file is written there.
QString ensureDir(const QString& path) {
  QDir().mkpath(path);
  return path;
}

QString outSub(const char* sub) { return QDir(*SelfTest::outDir).filePath(QString::fromLatin1(sub)); }

QString userSub(QStandardPaths::StandardLocation where) {
  return QDir(QStandardPaths::writableLocation(where)).filePath(QStringLiteral("Jorvane Zib"));
}

// A null shot is never held, even when the list has null entries, so with nothing staged no text
// is committed.
bool holds(const std::vector<ShotPtr>& list, const ShotPtr& shot) {
  return shot && std::find(list.begin(), list.end(), shot) != list.end();
}

}  // namespace

QString ZibWindowController::saveAsStartDir() {
  // A dialog given a folder that is not there opens wherever the program was started from.
  const QString desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return desktop;
  const QString pictures = shotDir();
  // shotDir() has just tried to create this folder, so the home folder is reached only when that
  // failed.
  if (QFileInfo(pictures).isDir()) return pictures;
  return QDir::homePath();
}

QString ZibWindowController::shotDir() {
  return ensureDir(SelfTest::outDir ? outSub("Pictures") : userSub(QStandardPaths::PicturesLocation));
}

QString ZibWindowController::movieDir() {
  return ensureDir(SelfTest::outDir ? outSub("Movies") : userSub(QStandardPaths::MoviesLocation));
}

QString ZibWindowController::exportDir() {
  return ensureDir(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                       .filePath(QStringLiteral("Jorvane Zib/drag")));
}

bool ZibWindowController::copyImage(JVZibImage& img) {
  const QImage snapshot = img.exportCGImage();
  const auto failed = [this] { setNote(T("클립보드에 올리지 못했습니다.")); };
  if (snapshot.isNull() || !JVZibClipboard::copyImage(snapshot, this, failed)) {
    // Emptying the clipboard keeps a later paste from delivering whatever was copied before.
    QGuiApplication::clipboard()->clear();
    failed();
    return false;
  }
  return true;
}

void ZibWindowController::save() {
  if (!stage || !stage->img) {
    setNote(T("저장할 그림이 없습니다."));
    return;
  }
  // writing_ lists the files still being written, so a name already promised to an unfinished save
  // is passed along although its file may not exist yet.
  const QString path = JVZibBridge::uniquePath(shotDir(), JVZibBridge::shotName(QStringLiteral("png")), writing_);
  saveTo(stage->img, path, stage);
}

void ZibWindowController::saveTo(const std::shared_ptr<JVZibImage>& img, const QString& path, const ShotPtr& shot) {
  if (!img) {
    setNote(T("저장할 그림이 없습니다."));
    return;
  }
  // The picture of this moment: later edits do not reach the file, and mark it stale.
  const QImage snapshot = img->exportCGImage();
  // The key belongs to the very picture handed to the writer. Reading it from the image in the
  // callback instead would mark the file as current even after an edit made during the write.
  const int64_t key = snapshot.cacheKey();
  // Listed before the writer starts, so the removal in the callback finds the path whenever it
  // runs.
  writing_.push_back(path);
  JVZibWriter::save(snapshot, path, kJpegQuality, this, [this, path, shot, key](bool ok, const QString& err) {
    writing_.removeOne(path);
    if (ok) {
      if (shot) {
        shot->savedPath = path;
        // What the file shows: a later edit makes it stale for exports.
        shot->savedKey = key;
      }
      setNote(TF("저장했습니다: %ls", path));
    } else if (!err.isEmpty()) {
      setNote(err);
    } else {
      setNote(TF("파일을 쓰지 못했습니다: %s", path));
    }
  });
}

void ZibWindowController::saveAs(const std::optional<QString>& path) {
  if (!stage || !stage->img) {
    setNote(T("저장할 그림이 없습니다."));
    return;
  }
  // The record of this moment, whatever is staged when the answer comes.
  const ShotPtr shot = stage;
  // Holding the image keeps it alive while the dialog is open; its snapshot is taken in saveTo(),
  // once a name is chosen.
  const std::shared_ptr<JVZibImage> img = shot->img;
  if (path) {
    saveTo(img, *path, shot);
    return;
  }
  if (SelfTest::saveAsAnswer) {
    saveTo(img, *SelfTest::saveAsAnswer, shot);
    return;
  }
  auto* dlg = new QFileDialog(this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setWindowModality(Qt::WindowModal);
  dlg->setDirectory(saveAsStartDir());
  dlg->setNameFilters({QStringLiteral("PNG (*.png)"), QStringLiteral("JPEG (*.jpg)"), QStringLiteral("BMP (*.bmp)"),
                       QStringLiteral("TGA (*.tga)")});
  dlg->setDefaultSuffix(QStringLiteral("png"));
  dlg->selectFile(JVZibBridge::shotName(QStringLiteral("png")));
  connect(dlg, &QFileDialog::filterSelected, dlg, [dlg](const QString& filter) {
    // For "JPEG (*.jpg)" the star is at 6, mid(8) gives "jpg)" and chopped(1) leaves "jpg", which
    // is then added to a name typed without a suffix.
    const int star = filter.indexOf(QLatin1String("*."));
    if (star >= 0) dlg->setDefaultSuffix(filter.mid(star + 2).chopped(1));
  });
  QPointer<ZibWindowController> self(this);
  connect(dlg, &QFileDialog::fileSelected, this, [self, img, shot](const QString& chosen) {
    if (self && !chosen.isEmpty()) self->saveTo(img, chosen, shot);
  });
  dlg->open();
}

int ZibWindowController::saveSelected(const std::vector<ShotPtr>& list, const QString& dir) {
  // The staged record goes out with the text still being typed on it.
  if (holds(list, stage)) canvas->commitText();
  int count = 0;
  for (const ShotPtr& s : list) {
    if (!s) continue;
    if (s->img) {
      const QString path = JVZibBridge::uniquePath(dir, JVZibBridge::shotName(QStringLiteral("png")));
      if (s->img->saveTo(path, kJpegQuality, nullptr)) ++count;
    } else if (s->video) {
      // QFile::copy() refuses to overwrite, so the movie needs a free name in the folder; a failed
      // copy is left out of the count.
      const QString path = JVZibBridge::uniquePath(dir, QFileInfo(*s->video).fileName());
      if (QFile::copy(*s->video, path)) ++count;
    }
  }
  setNote(TF("%d개를 저장했습니다: %ls", count, dir));
  return count;
}

int ZibWindowController::copyFiles(const std::vector<ShotPtr>& list) {
  const QList<QUrl> urls = exportFiles(list);
  QClipboard* cb = QGuiApplication::clipboard();
  cb->clear();
  if (!urls.isEmpty()) {
    auto* data = new QMimeData();
    data->setUrls(urls);
    QByteArray gnome("copy");
    // Two files give three lines: the verb, then one encoded URL each, with no newline at the end.
    for (const QUrl& u : urls) gnome += '\n' + u.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    cb->setMimeData(data);
  }
  setNote(TF("%d개를 클립보드에 올렸습니다 — 다른 곳에서 Ctrl+V", int(urls.size())));
  return int(urls.size());
}

QList<QUrl> ZibWindowController::exportFiles(const std::vector<ShotPtr>& list) {
  if (holds(list, stage)) canvas->commitText();
  const QString dir = exportDir();
  QList<QUrl> urls;
  for (const ShotPtr& s : list) {
    if (!s) continue;
    // The movie wins here when a record has both, while saveSelected() asks for the image first.
    if (s->video) {
      urls.push_back(QUrl::fromLocalFile(*s->video));
      continue;
    }
    if (!s->img) continue;
    // A saved file travels as itself only while it still shows the image as it is now.
    if (s->savedPath && QFileInfo::exists(*s->savedPath) && s->savedKey == s->img->exportCGImage().cacheKey()) {
      urls.push_back(QUrl::fromLocalFile(*s->savedPath));
      continue;
    }
    const QString path = JVZibBridge::uniquePath(dir, JVZibBridge::shotName(QStringLiteral("png")));
    // An image that cannot be written is left out, so the result can be shorter than the list.
    if (s->img->saveTo(path, kJpegQuality, nullptr)) urls.push_back(QUrl::fromLocalFile(path));
  }
  return urls;
}

QList<QUrl> ZibWindowController::dragOutURLs(const std::vector<ShotPtr>& list) { return exportFiles(list); }
