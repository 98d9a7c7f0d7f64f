// Pinned images: a copy of a capture as a small frameless window that floats above ordinary
// windows on every desktop, at the capture's size in points. Its content drags it; a
// double-click or Esc closes it. A pin is a snapshot: later edits of the capture leave it as
// it was. Main thread only.
#pragma once

#include <JVZibImage.h>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <memory>
#include <optional>

class Pin : public QWidget {
  Q_OBJECT

 public:
  // The open pins in opening order.
  static QList<Pin*> all;

  // Opens a pin showing the capture's export image; nothing when it has none.
  static void open(const std::shared_ptr<JVZibImage>& image);
  // Hides every open pin and empties `all`.
  static void closeAll();

  // Hides this pin and takes it out of `all`; it is released afterwards.
  void closePin();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // A close asked for from outside (the window manager) closes the pin the same way.
  void closeEvent(QCloseEvent* e) override;

 private:
  Pin();
};

class PinView : public QWidget {
  Q_OBJECT

 public:
  explicit PinView(QWidget* parent = nullptr);

  // The pinned picture.
  std::optional<QImage> cg;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  // The pointer (global) and the window's place at the press that started a drag.
  std::optional<std::pair<QPointF, QPoint>> press_;
};
