// The operations every self-test flow shares (check lines, the closing line, waits that let
// the event loop turn, synthetic pointer and key input for the canvas) and the flows.
// Main thread only.
#pragma once

#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

class Canvas;
class JVZibImage;
class Overlay;
class QMouseEvent;
class QWidget;
class ZibWindowController;

namespace SelfTestUI {

inline int pass = 0;
inline int fail = 0;
// The report of the real-screen flow, written to its report file at its end.
inline QString realLog;

// One check line without its line feed.
QString checkLine(bool passed, const QString& label, const QString& detail = {});
// Counts and prints one check.
void ok(bool passed, const QString& label, const QString& detail = {});
// As ok, and adds the line to realLog with the detail of a passed check too.
void rok(bool passed, const QString& label, const QString& detail = {});
// The closing line of a window flow, without its line feed.
QString closingLine(int expects);
// Prints the closing line, stops a running recording and exits: 0 when exactly `expects`
// checks passed and none failed, else 5.
[[noreturn]] void finish(ZibWindowController* ctl, int expects);
// The exit code finish would use.
int finishCode(int expects);

// Lets the event loop turn for that long, in slices of 20 ms.
void spin(double seconds);
// Lets the event loop turn until cond holds or the time is up; the condition's value.
bool wait(double seconds, const std::function<bool()>& cond);

// Clears the last overlay, runs action and waits up to 5 s for an overlay on screen.
std::shared_ptr<Overlay> overlayAfter(const std::function<void()>& action);

// A plain picture of one colour (51, 102, 153).
std::shared_ptr<JVZibImage> solidImage(int w, int h);
// Spread of the luma and number of distinct colours, over at most about 20,000 samples.
std::pair<double, int> flatness(const QImage& rgb);
std::pair<double, int> flatness(const std::shared_ptr<JVZibImage>& img);
// The sampling step flatness uses for n pixels.
long long flatnessStep(long long n);

// Rounds halves away from zero, as the drawing code does.
QPoint roundPt(double x, double y);
// The i-th of n equal steps from a to b, rounded.
QPoint stepPt(QPoint a, QPoint b, int i, int n);

// A stroke through the canvas's stroke steps without a press: the current tool draws it.
void drag(Canvas* canvas, QPoint from, QPoint to, int steps = 6);
// One mouse event at the centre of image pixel p (MouseButtonPress, MouseMove with the left
// button held, MouseButtonRelease).
std::unique_ptr<QMouseEvent> ev(Canvas* canvas, QEvent::Type type, QPoint p,
                                Qt::KeyboardModifiers mods = Qt::NoModifier);
// The same at a point of the canvas view.
std::unique_ptr<QMouseEvent> evV(Canvas* canvas, QEvent::Type type, QPointF v,
                                 Qt::KeyboardModifiers mods = Qt::NoModifier);
// Press and release at an image pixel / at a view point.
void click(Canvas* canvas, QPoint p);
void clickV(Canvas* canvas, QPointF v);
// Press at from, eight drags of one eighth each, release at to.
void mdrag(Canvas* canvas, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier);
// Key codes the flows send.
enum KeyCode : int { kEscape = 53, kDelete = 51, kRight = 124, kEqual = 24, kZero = 29 };
// One key press handed to the canvas.
void key(Canvas* canvas, int code, const QString& chars, Qt::KeyboardModifiers mods = Qt::NoModifier);
// A key equivalent (Ctrl+= or Ctrl+0) offered to the canvas; whether it was taken.
bool keyEquivalent(Canvas* canvas, int code, const QString& chars, Qt::KeyboardModifiers mods);
// Writes the window's content as a PNG; no window: fail grows by one.
void shot(QWidget* window, const QString& path);

// The value of key in a probe line ("key=value" fields split at single spaces); empty when
// no field has that key.
QString v(const QString& key, const QString& line);
// A number as the details print it: whole values keep one decimal ("2.0"), others their
// shortest form.
QString num(double x);

// The number of direct-editing checks.
inline constexpr int kEditAxes = 22;
// The direct-editing checks on the staged image, inside the scripted flow.
void editFlow(ZibWindowController* ctl, const std::shared_ptr<JVZibImage>& img);

// The flows; each ends the process.
[[noreturn]] void run(ZibWindowController* ctl);
[[noreturn]] void runPerm(ZibWindowController* ctl);
[[noreturn]] void runReal(ZibWindowController* ctl);
[[noreturn]] void runShot(ZibWindowController* ctl, const QString& path);

}  // namespace SelfTestUI
