#include "ListPanel.h"

#include "Player.h"

#include <JVZibBridge.h>
#include <localisation/text.h>
#include <shell/windows/Symbols.h>
#include <selftest/hooks/SelfTest.h>

#include <QApplication>
#include <QColorSpace>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Thumbnails are shown at most 160 x 104 points; twice that keeps them sharp on a dense
// screen without holding a second full-size copy of every capture.
constexpr QSize kThumbMax(320, 208);
constexpr QSize kVideoThumbMax(320, 240);

// The picture shrunk into `box` (its proportions kept), each pixel the mean of the pixels it
// stands for. Read straight from the capture's RGB rows: Qt's smooth scaling would first make
// a 32-bit copy of the whole picture.
QImage Shrunk(const QImage& src, QSize box) {
  const QImage rgb = src.format() == QImage::Format_RGB888 ? src : src.convertToFormat(QImage::Format_RGB888);
  const int sw = rgb.width(), sh = rgb.height();
  const QSize to = rgb.size().scaled(box, Qt::KeepAspectRatio);
  const int tw = std::max(to.width(), 1), th = std::max(to.height(), 1);
  QImage out(tw, th, QImage::Format_RGB888);
  if (rgb.isNull() || out.isNull()) return QImage();
  // The output column of every source column.
  std::vector<int> col(static_cast<size_t>(sw));
  std::vector<uint32_t> per(static_cast<size_t>(tw), 0);
  for (int x = 0; x < sw; ++x) {
    col[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * tw / sw);
    ++per[static_cast<size_t>(col[static_cast<size_t>(x)])];
  }
  std::vector<uint64_t> sum(static_cast<size_t>(tw) * 3);
  for (int oy = 0; oy < th; ++oy) {
    const int y0 = static_cast<int>(int64_t{oy} * sh / th), y1 = static_cast<int>(int64_t{oy + 1} * sh / th);
    std::fill(sum.begin(), sum.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const uchar* s = rgb.constScanLine(y);
      for (int x = 0; x < sw; ++x, s += 3) {
        uint64_t* d = &sum[static_cast<size_t>(col[static_cast<size_t>(x)]) * 3];
        d[0] += s[0];
        d[1] += s[1];
        d[2] += s[2];
      }
    }
    uchar* d = out.scanLine(oy);
    for (int ox = 0; ox < tw; ++ox) {
      const uint64_t n = std::max<uint64_t>(uint64_t{per[static_cast<size_t>(ox)]} * static_cast<uint64_t>(y1 - y0), 1);
      for (int c = 0; c < 3; ++c)
        d[ox * 3 + c] = static_cast<uchar>((sum[static_cast<size_t>(ox) * 3 + c] + n / 2) / n);
    }
  }
  out.setColorSpace(rgb.colorSpace());
  return out;
}

// A Qt button takes "&" as a mnemonic mark; the texts mean the character.
QString buttonText(const QString& s) {
  QString out = s;
  return out.replace('&', "&&");
}

// The rows of the grid are the owner's records, read live.
class ListModel : public QAbstractListModel {
 public:
  explicit ListModel(ListPanel& panel) : QAbstractListModel(&panel), panel_(panel) {}

  // The list is flat, so a valid parent has no children. With the owner gone the grid is simply
  // empty.
  int rowCount(const QModelIndex& parent) const override {
    if (parent.isValid() || !panel_.owner()) return 0;
    return static_cast<int>(panel_.owner()->listShots().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    ListOwner* o = panel_.owner();
    // The owner's vector can shrink before the model is reset, so a row the view still knows is
    // checked against the present size.
    if (!o || index.row() < 0 || index.row() >= static_cast<int>(o->listShots().size())) return {};
    const ShotPtr& s = o->listShots()[static_cast<size_t>(index.row())];
    if (!s) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return ListPanel::caption(*s);
    if (role == Qt::DecorationRole) return panel_.thumb(s);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
  }
  // Tells the view that everything may have changed. The records live outside the model, which
  // cannot notice a change by itself; the view drops its selection on this.
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  ListPanel& panel_;
};

// The grid: dragging out hands over the records' files.
class ListGrid : public QListView {
 public:
  explicit ListGrid(ListPanel& panel) : panel_(panel) {}

 protected:
  // Order matters: mayDrag fills the lists that dragData reads. Both get the rows unsorted, since
  // shotsAt sorts its own copy.
  void startDrag(Qt::DropActions) override {
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row());
    if (!panel_.mayDrag(rows)) return;
    QMimeData* data = panel_.dragData(rows);
    if (!data) return;
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the data here.
    drag->setMimeData(data);
    // The selection comes in no promised order; sorted, the front row is the topmost one and gives
    // the drag its picture. The rows cannot be empty, because mayDrag has found at least one file.
    std::sort(rows.begin(), rows.end());
    const QImage pic = model()->data(model()->index(rows.front(), 0), Qt::DecorationRole).value<QImage>();
    if (!pic.isNull()) drag->setPixmap(QPixmap::fromImage(pic.scaled(96, 96, Qt::KeepAspectRatio)));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
  }

 private:
  ListPanel& panel_;
};

}  // namespace

void ListCell::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  // The cell is drawn at its fixed size from the top left corner, whatever size the view hands
  // over.
  const QRect r(option.rect.topLeft(), QSize(kWidth, kHeight));
  if (option.state & QStyle::State_Selected) {
    QColor c = option.palette.color(QPalette::Highlight);
    c.setAlphaF(0.35f);
    QPainterPath path;
    path.addRoundedRect(QRectF(r), 6, 6);
    p->fillPath(path, c);
  }
  const QRect picBox(r.left(), r.top(), kWidth, kPicHeight);
  const QImage pic = index.data(Qt::DecorationRole).value<QImage>();
  if (!pic.isNull()) {
    // Fits the picture in the box with its proportions kept, enlarging small ones too. A 320 x 180
    // thumbnail becomes 160 x 90 and sits (104 - 90) / 2 = 7 below the top.
    const QSize fit = pic.size().scaled(picBox.size(), Qt::KeepAspectRatio);
    const QRect target(picBox.left() + (picBox.width() - fit.width()) / 2,
                       picBox.top() + (picBox.height() - fit.height()) / 2, fit.width(), fit.height());
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    p->drawImage(target, pic);
  }
  QFont f = option.font;
  f.setPixelSize(10);
  p->setFont(f);
  p->setPen(option.palette.color(QPalette::Text));
  // QRect::bottom() is top + height - 1, so the added 1 starts the caption just under the picture
  // box. Its height is 130 - 104 - 2 = 24.
  const QRect capBox(r.left() + 2, picBox.bottom() + 1, kWidth - 4, kHeight - kPicHeight - 2);
  const QString text = QFontMetrics(f).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, capBox.width());
  p->drawText(capBox, Qt::AlignHCenter | Qt::AlignVCenter, text);
  p->restore();
}

QSize ListCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {kWidth, kHeight}; }

ListPanel& ListPanel::shared() {
  static ListPanel* one = new ListPanel;  // lives for the process
  return *one;
}

// The grid and the label exist before the window does, so cv() and info() are never null; the
// layout made in build() gives them their parent. The grid has no selection model until build()
// sets the model, hence the null checks in selected() and selectRows().
ListPanel::ListPanel() {
  cv_ = new ListGrid(*this);
  model_ = new ListModel(*this);
  info_ = new QLabel;
}

ListOwner* ListPanel::owner() const { return owner_; }

void ListPanel::build() {
  panel_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  panel_->setWindowTitle(T("전체 목록"));
  panel_->resize(720, 480);

  cv_->setModel(model_);
  cv_->setItemDelegate(new ListCell(cv_));
  cv_->setViewMode(QListView::IconMode);
  cv_->setFlow(QListView::LeftToRight);
  cv_->setWrapping(true);
  cv_->setResizeMode(QListView::Adjust);
  cv_->setMovement(QListView::Static);
  cv_->setSpacing(8);
  cv_->setUniformItemSizes(true);
  cv_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  cv_->setDragEnabled(true);
  cv_->setDragDropMode(QAbstractItemView::DragOnly);
  cv_->setDefaultDropAction(Qt::CopyAction);
  cv_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  cv_->setMinimumHeight(280);
  // Opening is a double click on an item, which becomes the selection first.
  connect(cv_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    // openSel reads the selection, not the clicked index, so the selection is narrowed to this
    // item first.
    cv_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    openSel();
  });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  const std::pair<const char*, void (ListPanel::*)()> actions[] = {
      {"저장… — 폴더를 골라 모두 저장", &ListPanel::saveSel},
      {"복사(파일 목록) — 다른 폴더에서 Ctrl+V", &ListPanel::copySel},
      {"회전", &ListPanel::rotateSel},
      {"목록에서만 지우기", &ListPanel::removeSel},
  };
  for (const auto& [key, act] : actions) {
    auto* b = new QPushButton(buttonText(T(key)));
    // A structured binding cannot be captured by name in C++17, so the member pointer is copied
    // into the lambda.
    connect(b, &QPushButton::clicked, this, [this, act = act] { (this->*act)(); });
    buttons->addWidget(b);
  }
  buttons->addStretch(1);

  QFont small = info_->font();
  small.setPixelSize(11);
  info_->setFont(small);
  QPalette pal = info_->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
  info_->setPalette(pal);

  auto* column = new QVBoxLayout(panel_.get());
  column->setContentsMargins(6, 6, 6, 8);
  column->addWidget(cv_, 1);
  column->addLayout(buttons);
  column->addWidget(info_);

  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect avail = s->availableGeometry();
    panel_->move(avail.center() - QPoint(panel_->width() / 2, panel_->height() / 2));
  }
}

void ListPanel::show(ListOwner* main) {
  owner_ = main;
  if (!panel_) build();
  reload(main);
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void ListPanel::reload(ListOwner* main) {
  owner_ = main;
  // Before the first show there is nothing to refresh; the binding above is kept, and show()
  // reloads after building.
  if (!panel_) return;
  // The cast holds because the constructor makes model_ a ListModel and nothing replaces it.
  static_cast<ListModel*>(model_)->reset();
  int64_t bytes = 0;
  int n = 0;
  if (owner_) {
    for (const ShotPtr& s : owner_->listShots())
      if (s) bytes += s->bytes();
    n = static_cast<int>(owner_->listShots().size());
  }
  // Bytes are shown in units of 1024 x 1024: 5242880 bytes read as 5.0MB.
  info_->setText(TF("전체 목록 — %d장 (%.1fMB · 끝내면 사라짐)", n, static_cast<double>(bytes) / 1048576.0));
}

// A recording is named by its file, a capture by its kind and pixel size; a record with neither
// image nor video reads 0×0.
QString ListPanel::caption(const Shot& shot) {
  if (shot.video) return QStringLiteral("🎬 ") + QFileInfo(*shot.video).fileName();
  const int w = shot.img ? shot.img->width() : 0;
  const int h = shot.img ? shot.img->height() : 0;
  return shot.kind + QStringLiteral(" · ") + QString::number(w) + QStringLiteral("×") + QString::number(h);
}

QImage ListPanel::thumb(const ShotPtr& shot) {
  if (!shot) return QImage();
  auto it = thumbs_.find(shot.get());
  if (it != thumbs_.end() && it->second.first.lock() == shot) return it->second.second;
  QImage img;
  QImage whole = shot->img ? shot->img->cgImage() : QImage();
  if (!whole.isNull()) {
    img = (whole.width() > kThumbMax.width() || whole.height() > kThumbMax.height()) ? Shrunk(whole, kThumbMax)
                                                                                          : whole.copy();
  } else if (shot->video) {
    img = JVZibBridge::firstVideoFrame(*shot->video, kVideoThumbMax);
    if (img.isNull()) img = SymbolImage("film", QColor(0, 0, 0, 160), 64);
  }
  thumbs_[shot.get()] = {shot, img};
  return img;
}

// Sorts and deduplicates its own copy of the rows, then skips those out of range: rows 3, 1, 3 in
// a list of three give the record of row 1 alone. The returned pointers keep the records alive
// even if the list changes afterwards.
std::vector<ShotPtr> ListPanel::shotsAt(std::vector<int> rows) const {
  std::vector<ShotPtr> out;
  if (!owner_) return out;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int r : rows)
    if (r >= 0 && r < static_cast<int>(owner_->listShots().size())) out.push_back(owner_->listShots()[static_cast<size_t>(r)]);
  return out;
}

std::vector<ShotPtr> ListPanel::selected() const {
  if (!owner_ || !cv_->selectionModel()) return {};
  std::vector<int> rows;
  for (const QModelIndex& i : cv_->selectionModel()->selectedIndexes()) rows.push_back(i.row());
  return shotsAt(rows);
}

// Saving and copying fall back to the whole list when nothing is selected. Opening, rotating and
// removing use selected() instead and then do nothing.
std::vector<ShotPtr> ListPanel::targets() const {
  std::vector<ShotPtr> sel = selected();
  if (sel.empty() && owner_) return owner_->listShots();
  return sel;
}

void ListPanel::selectRows(const std::vector<int>& rows) {
  if (!cv_->selectionModel()) return;
  cv_->selectionModel()->clearSelection();
  for (int r : rows) {
    const QModelIndex i = model_->index(r, 0);
    if (i.isValid()) cv_->selectionModel()->select(i, QItemSelectionModel::Select);
  }
}

void ListPanel::openSel() {
  if (!owner_) return;
  const std::vector<ShotPtr> sel = selected();
  // With several records selected, the first in list order is opened.
  if (sel.empty() || !sel.front()) return;
  const ShotPtr& s = sel.front();
  if (s->video) {
    // The lambda holds a copy of the Owner wrapper, not a bare pointer, so a note that arrives
    // after the owner's window is gone is dropped.
    Player::open(QUrl::fromLocalFile(*s->video), [owner = owner_](const QString& text) {
      if (owner) owner->setNote(text);
    });
  } else {
    owner_->showStage(s);
    owner_->bringUp();
  }
}

void ListPanel::saveSel() {
  if (!owner_) return;
  const std::vector<ShotPtr> list = targets();
  if (SelfTest::folderAnswer) {
    owner_->saveSelected(list, *SelfTest::folderAnswer);
    return;
  }
  const QString dir = QFileDialog::getExistingDirectory(panel_.get(), T("고른 캡쳐·영상을 저장할 폴더를 고르십시오"),
                                                        owner_->saveFolderStart(), QFileDialog::ShowDirsOnly);
  if (dir.isEmpty() || !owner_) return;
  owner_->saveSelected(list, dir);
}

void ListPanel::copySel() {
  if (!owner_) return;
  owner_->copyFiles(targets());
}

void ListPanel::rotateSel() {
  const std::vector<ShotPtr> sel = selected();
  // Text being typed on the staged image ends before the turn, where it was typed; left
  // open, the re-staging would place it on the turned image at the old spot.
  if (owner_ && owner_->listStage() && std::find(sel.begin(), sel.end(), owner_->listStage()) != sel.end())
    owner_->commitStageText();
  for (const ShotPtr& s : sel) {
    if (!s || !s->img) continue;
    s->img->rotate(1);
    // The turn changes the pixels but not the record's identity, so thumb() would go on returning
    // the old picture.
    thumbs_.erase(s.get());
  }
  if (!owner_) return;
  reload(owner_);
  // A reload forgets the selection; the same records stay selected.
  std::vector<int> rows;
  // Rows are found again by record pointer, against the list as it is now.
  for (size_t i = 0; i < owner_->listShots().size(); ++i)
    if (std::find(sel.begin(), sel.end(), owner_->listShots()[i]) != sel.end()) rows.push_back(static_cast<int>(i));
  selectRows(rows);
  const std::vector<ShotPtr> now = selected();
  // If the staged record was among those turned, it is staged again so that the editor takes up
  // the turned image.
  if (const ShotPtr stage = owner_->listStage(); stage && std::find(now.begin(), now.end(), stage) != now.end())
    owner_->showStage(stage);
}

void ListPanel::removeSel() {
  if (!owner_) return;
  const std::vector<ShotPtr> sel = selected();
  if (sel.empty()) return;
  auto& shots = owner_->listShots();
  // Erases from the owner's own vector. The copies in sel keep the removed records alive, so the
  // stage can still be compared with them below.
  shots.erase(std::remove_if(shots.begin(), shots.end(),
                             [&](const ShotPtr& s) { return std::find(sel.begin(), sel.end(), s) != sel.end(); }),
              shots.end());
  if (owner_->listStage() && std::find(sel.begin(), sel.end(), owner_->listStage()) != sel.end())
    owner_->showStage(nullptr);
  reload(owner_);
}

bool ListPanel::mayDrag(const std::vector<int>& rows) {
  // Cleared before anything else, so files prepared for an earlier drag cannot be matched to this
  // one.
  dragURLs_.clear();
  dragFiles_.clear();
  if (!owner_) return false;
  // One record at a time, so that each prepared file is known to belong to its record.
  for (const ShotPtr& s : shotsAt(rows)) {
    const QList<QUrl> urls = owner_->dragOutURLs({s});
    dragURLs_ += urls;
    // Pairs an image record with the first file the owner returned for it; dragData uses the pair
    // when no saved path matches.
    if (s && s->img && !urls.isEmpty()) dragFiles_.emplace_back(s, urls.front());
  }
  return !dragURLs_.isEmpty();
}

// Needs mayDrag to have run for the same rows. A video gives its own file. An image gives its
// saved file if that is among the prepared ones, or else the file paired with it; a row with
// neither is left out. Returns null when no row has a file, and otherwise the caller owns the
// data.
QMimeData* ListPanel::dragData(const std::vector<int>& rows) const {
  QList<QUrl> urls;
  for (const ShotPtr& s : shotsAt(rows)) {
    if (!s) continue;
    if (s->video) {
      urls << QUrl::fromLocalFile(*s->video);
      continue;
    }
    std::optional<QUrl> file;
    if (s->savedPath)
      for (const QUrl& u : dragURLs_)
        if (u.toLocalFile() == *s->savedPath) file = u;
    if (!file)
      for (const auto& [who, u] : dragFiles_)
        if (who.lock() == s) file = u;
    if (file) urls << *file;
  }
  if (urls.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}
