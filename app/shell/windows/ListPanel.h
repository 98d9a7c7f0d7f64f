// The capture list: every capture and recording of the run as a grid of thumbnails with a
// caption, in one window per process. The list itself is the main window controller's
// `shots`, reached through ListOwner; the panel keeps only thumbnails and the files prepared
// for the current drag. Main thread only.
#pragma once

#include <shell/windows/ListOwner.h>
#include <shell/windows/Shot.h>

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QWidget>

#include <map>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QMimeData;

// Paints one item of the grid: the thumbnail above a one-line caption, on a rounded
// highlight while selected.
class ListCell : public QStyledItemDelegate {
 public:
  static constexpr int kWidth = 160, kHeight = 130, kPicHeight = 104;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class ListPanel : public QObject {
  Q_OBJECT

 public:
  static ListPanel& shared();

  // Binds the controller, builds the window the first time, reloads, and brings it up.
  void show(ListOwner* main);
  // Binds the controller and, once the window exists, reloads the grid and the summary.
  void reload(ListOwner* main);
  // The selected records in list order.
  std::vector<ShotPtr> selected() const;
  // The thumbnail of a record, made once and kept.
  QImage thumb(const ShotPtr& shot);
  // The caption of a record under its thumbnail.
  static QString caption(const Shot& shot);

  void openSel();
  void saveSel();
  void copySel();
  void rotateSel();
  void removeSel();

  // Dragging records out: prepares their files (written now) and answers whether there is
  // any; then the drag data of the rows, one file for each row that has one.
  bool mayDrag(const std::vector<int>& rows);
  QMimeData* dragData(const std::vector<int>& rows) const;
  const QList<QUrl>& dragURLs() const { return dragURLs_; }

  // Selects exactly these rows (the self-test picks items this way).
  void selectRows(const std::vector<int>& rows);

  QWidget* panel() const { return panel_.get(); }
  QListView* cv() const { return cv_; }
  QLabel* info() const { return info_; }
  ListOwner* owner() const;

 private:
  ListPanel();
  void build();
  std::vector<ShotPtr> targets() const;
  std::vector<ShotPtr> shotsAt(std::vector<int> rows) const;

  std::unique_ptr<QWidget> panel_;
  QListView* cv_ = nullptr;
  QAbstractListModel* model_ = nullptr;
  QLabel* info_ = nullptr;
  // The owner, forgotten once its object is gone.
  class Owner {
   public:
    Owner& operator=(ListOwner* o) {
      to_ = o;
      alive_ = o ? o->listObject() : nullptr;
      return *this;
    }
    operator ListOwner*() const { return alive_ ? to_ : nullptr; }
    ListOwner* operator->() const { return *this; }

   private:
    QPointer<QObject> alive_;
    ListOwner* to_ = nullptr;
  };
  Owner owner_;
  // Thumbnails by record identity; the weak reference tells a record that is gone from a
  // new one made at the same address.
  std::map<const Shot*, std::pair<std::weak_ptr<Shot>, QImage>> thumbs_;
  QList<QUrl> dragURLs_;
  // The prepared file of each dragged record.
  std::vector<std::pair<std::weak_ptr<Shot>, QUrl>> dragFiles_;
};
