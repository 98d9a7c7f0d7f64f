// The editing view in the middle of the main window: shows the staged document object fitted
// into the view, zooms and pans it, paints the stroke being drawn and the selected mark, and
// turns pointer and key events into edits of the document, directly or through its owner.
// It keeps no history and no document of its own. Main thread only.
#pragma once

#include <editor/Tools.h>

#include <JVZibImage.h>

#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ZibWindowController;
class QKeyEvent;
class QPainter;
class QTextEdit;

// Where the image is drawn in the view (points) and k, image pixels per view point.
struct CanvasLayout {
  QRectF rect;
  double k = 1;
};

class Canvas : public QWidget {
  Q_OBJECT
 public:
  explicit Canvas(QWidget* parent = nullptr);
  ~Canvas() override;

  // Supplies the tool, colour, width and edit permission; receives notes and pushes.
  QPointer<ZibWindowController> owner;
  // Painted when there is nothing to show; the owner sets it.
  QString hint;

  const std::shared_ptr<JVZibImage>& image() const { return image_; }
  // A different object drops the open text editor unsaved and resets selection and zoom;
  // the same object again only redraws.
  void setImage(std::shared_ptr<JVZibImage> img);

  // ---- gesture state (pixels are image pixels, points are view points) ----
  std::vector<QPointF> drag;  // points of the stroke being drawn
  bool drawing = false;
  struct Preview {
    QImage image;
    QRectF box;  // pixels
  };
  std::optional<Preview> preview;
  uint32_t selId = 0;
  int edMode = 0;  // 0 idle, 1 pressed on a mark, 2 moving, 3 resizing
  QPointF downPx;
  QPointF downView;
  QPointF delta;
  int handle = -1;
  QRectF box0;
  QRectF boxNow;
  bool reclick = false;
  bool nudging = false;
  QPointer<QTextEdit> textView;
  uint32_t textId = 0;
  QPointF textPt;
  int textPx = 24;
  Palette::C textColor = Palette::colors()[0];
  // A composition that ended a moment ago, in whatever way typing was ended or interrupted
  // (a press anywhere, a key, a command, the focus leaving). Input methods may send it a
  // second time, to whichever editor has the keyboard then (the same one or a new one);
  // that repeat is dropped once, when it is the next thing an editor receives from the
  // input method, before any key, within two seconds.
  QString imEcho;
  QDeadlineTimer imEchoUntil;
  double viewMul = 1;
  QPointF viewC{-1, -1};
  uint32_t pend = 0;
  double wheelRest = 0;
  const QColor blue = QColor::fromRgb(30, 111, 217);
  static constexpr double swCell = 20;
  static constexpr double swGap = 4;
  static constexpr double swPad = 5;

  // ---- layout, zoom and pan ----
  // Pure forms of the layout, for a view of the given bounds.
  static double fitFor(const QRectF& bounds, int imgW, int imgH, double scale);
  static CanvasLayout layoutFor(const QRectF& bounds, int imgW, int imgH, double scale,
                                double mul, QPointF center);
  CanvasLayout layoutRect() const;
  double fitScale() const;
  bool zoomOn() const;
  void zoomNormalize();
  void zoom(QPointF at, double mul);
  void zoomStep(int n);
  void zoomFit();
  QPointF toPixel(QPointF p) const;
  QRectF toView(const QRectF& px) const;
  int zoomPercent() const;
  void zoomAfter();
  // Ctrl+0, Ctrl+=, Ctrl++ and Ctrl+- anywhere in the canvas's window.
  bool performKeyEquivalent(QKeyEvent* e);

  // ---- painting ----
  QRectF selBoxPx() const;
  static QRectF fixed(const QRectF& r);
  static std::array<QPointF, 8> handlePoints(const QRectF& r);
  bool handleUsable(int i, const QRectF& box) const;
  // The colours the canvas paints with besides the palette's.
  static QColor separatorColor();
  static QColor labelColor();
  static QColor secondaryLabelColor();
  static QColor pinkColor();

  // ---- pointer gestures ----
  void move(QPointF px);
  void up(QPointF px);
  void cancel();
  void leaveScene();
  int handleAt(QPointF p) const;
  static QRectF resized(int i, const QRectF& box, QPointF d);
  static std::vector<int32_t> flat(const std::vector<QPointF>& pts);
  void selNote();
  static bool pickSkips(Tool t);
  // Mosaic, crop, redact and eraser: no live preview, a rubber band instead.
  static bool rubberBandTool(Tool t);
  static bool drawTool(Tool t);
  bool pendOn(Tool t, uint32_t id) const;

  // ---- inline text editor, colour bar and keys ----
  void openText(QPointF px, uint32_t id);
  void commitText();
  void layoutText();
  // Escape inside the editor: unless an input method is composing, the text is committed
  // after the current event. Answers whether the key was taken.
  bool editorCancel();
  // The composition that just ended, and that an input method may send again.
  void armImEcho(const QString& composition);
  void dropImEcho();
  // Whether an input method's commit repeats the composition that just ended; the echo is
  // forgotten either way.
  bool takeImEcho(const QString& commit);
  bool swatchOn() const;
  static QRectF swatchBarFor(const QRectF& source, const QRectF& bounds);
  QRectF swatchBar() const;
  static QRectF swatchCell(int i, const QRectF& bar);
  int swatchAt(QPointF p) const;
  std::array<int, 3> curColor() const;
  bool applyColor(int i);
  static QString undoNote(const char* key);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void drawSelection(QPainter& p);
  void drawSwatches(QPainter& p);
  void dropEditor();
  bool beyondThreshold(QPointF p) const;
  void startStrokeFromPress();

  std::shared_ptr<JVZibImage> image_;
};
