// The scripted flow over the whole main window on the synthetic source: region captures,
// editing with every tool, saving, the other capture kinds, recording, the capture list,
// pins and the translations looked up on the way.
#include <selftest/hooks/SelfTest.h>
#include "SelfTestUI.h"

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <shell/windows/ListPanel.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/Pin.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>
#include <localisation/text.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace SelfTestUI {

namespace {

// Gives the name used in check titles. The switch has no default, so a compiler that warns about
// unhandled enum values can point at a newly added tool; until it is listed, such a tool gets an
// empty name.
QString toolName(Tool t) {
  switch (t) {
    case Tool::none: return QStringLiteral("none");
    case Tool::pen: return QStringLiteral("pen");
    case Tool::rect: return QStringLiteral("rect");
    case Tool::arrow: return QStringLiteral("arrow");
    case Tool::text: return QStringLiteral("text");
    case Tool::mosaic: return QStringLiteral("mosaic");
    case Tool::crop: return QStringLiteral("crop");
    case Tool::ellipse: return QStringLiteral("ellipse");
    case Tool::balloon: return QStringLiteral("balloon");
    case Tool::line: return QStringLiteral("line");
    case Tool::marker: return QStringLiteral("marker");
    case Tool::eraser: return QStringLiteral("eraser");
    case Tool::triangle: return QStringLiteral("triangle");
    case Tool::cloud: return QStringLiteral("cloud");
    case Tool::polygon: return QStringLiteral("polygon");
    case Tool::redact: return QStringLiteral("redact");
  }
  return {};
}

// Returns null both without an overlay and for one that has no views, so callers need a single
// test. The plain pointer does not keep the view alive.
OverlayView* firstView(const std::shared_ptr<Overlay>& ov) {
  if (!ov || ov->views().empty()) return nullptr;
  return ov->views().front();
}

QStringList names(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

std::shared_ptr<JVZibImage> stagedImage(ZibWindowController* ctl) {
  return ctl->stage ? ctl->stage->img : nullptr;
}

QString sizeText(const std::shared_ptr<JVZibImage>& img) {
  return img ? QStringLiteral("%1×%2").arg(img->width()).arg(img->height()) : QStringLiteral("0×0");
}

// Compares the visible text, so title has to be in the language the bar shows; the caller passes
// it through T. Layout items without a widget, such as spacers, fail the cast and are passed over.
bool barHasButton(ZibWindowController* ctl, const QString& title) {
  if (!ctl->bar || !ctl->bar->layout()) return false;
  QLayout* l = ctl->bar->layout();
  for (int i = 0; i < l->count(); ++i)
    if (auto* b = qobject_cast<QAbstractButton*>(l->itemAt(i)->widget()); b && b->text() == title) return true;
  return false;
}

// A null shot counts as one without a video, and two absent values are equal, so the caller also
// tests that the list is not empty.
bool videoEquals(const ShotPtr& shot, const std::optional<QString>& p) {
  const std::optional<QString> v = shot ? shot->video : std::nullopt;
  return v == p;
}

}  // namespace

void run(ZibWindowController* ctl) {
  // The sizes and counts expected below belong to the synthetic source, and the saved files need a
  // folder, so without either the run ends before it captures anything.
  if (!JVZibBridge::synthActive() || !SelfTest::outDir) {
    std::fputs("FAIL synth/out 없음\n", stdout);
    SelfTest::exitNow(6);
  }
  const QString out = *SelfTest::outDir;
  QDir().mkpath(out);
  Canvas* cv = ctl->canvas;

  // Stage 1: region selection.
  auto ov = overlayAfter([ctl] { ctl->capture(ZibKind::region(), false); });
  ok(ov && ov->views().size() == 1, QStringLiteral("영역: 얼린 그림을 쥔 뒤 덮개가 뜬다"));
  if (OverlayView* view = firstView(ov)) {
    const QSizeF vs = view->size();
    ok(view->image && view->image->width() == 1920 && view->image->height() == 1200 &&
           std::abs(vs.width() - 960) <= 1 && std::abs(vs.height() - 600) <= 1,
       QStringLiteral("덮개의 얼린 그림 = 디스플레이 화소(1920×1200) · 덮개 = 디스플레이 점(960×600)"),
       QStringLiteral("%1×%2").arg(num(vs.width()), num(vs.height())));
    // Taken before end, since the view lets go of its image when the overlay ends. 1920 pixels
    // over 960 points give 2, so the 300 × 200 points dragged below must become 600 × 400 pixels.
    const double ratio = view->image && vs.width() > 0 ? view->image->width() / vs.width() : 0;
    view->begin(QPointF(100, 80));
    view->moveTo(QPointF(300, 200));
    view->end(QPointF(400, 280));
    wait(2, [ctl] { return static_cast<bool>(stagedImage(ctl)); });
    const auto img = stagedImage(ctl);
    ok(ratio == 2 && img && img->width() == 600 && img->height() == 400,
       QStringLiteral("영역: 끈 자리 300×200 점 = 600×400 화소(Retina 2×)"),
       QStringLiteral("k=") + num(ratio) + QLatin1Char(' ') + sizeText(img));
  }
  ok(!Overlay::current && ctl->shots.size() == 1, QStringLiteral("영역: 덮개가 내려가고 목록에 한 장"));

  // Stage 2: selections that capture nothing.
  ov = overlayAfter([ctl] { ctl->capture(ZibKind::region(), false); });
  if (OverlayView* view = firstView(ov)) {
    // One point across and none down is too small to count as a selection, so end leaves the
    // overlay up, and cancel has to take it down before the next stage.
    view->begin(QPointF(10, 10));
    view->end(QPointF(11, 10));
    ok(Overlay::current && ctl->shots.size() == 1, QStringLiteral("영역: 1점 떨림은 캡쳐하지 않고 덮개가 남는다"));
    view->cancel();
    ok(!Overlay::current && ctl->shots.size() == 1, QStringLiteral("영역: Esc(그만두기) — 아무것도 안 생긴다"));
  } else {
    ok(false, QStringLiteral("영역 두 번째 덮개"));
    ok(false, QStringLiteral("Esc"));
  }

  // Stage 3: default tool.
  ok(ctl->tool == Tool::rect, QStringLiteral("찍은 뒤 기본 도구 = 도형(네모)"));

  // Stage 4: editing.
  const auto img = stagedImage(ctl);
  if (!img) finish(ctl, 75);
  const auto ops = [&] { return img->opCount(); };

  drag(cv, QPoint(20, 20), QPoint(200, 120));
  ok(ops() == 1, QStringLiteral("편집: 무대에서 끌면 네모 한 개(미리보기 → 놓을 때 넣기)"));
  ctl->cmdUndo();
  ok(ops() == 0 && img->canRedo(), QStringLiteral("편집: 되돌리기"));
  ctl->cmdRedo();
  ok(ops() == 1, QStringLiteral("편집: 다시 실행"));

  // n is read anew for each tool, so one that adds nothing fails its own check and not those after
  // it. The eraser is expected to add an operation as well, not to remove one.
  for (Tool t : {Tool::pen, Tool::marker, Tool::mosaic, Tool::redact, Tool::eraser}) {
    ctl->tool = t;
    const int n = ops();
    drag(cv, QPoint(30, 150), QPoint(260, 300));
    ok(ops() == n + 1, QStringLiteral("편집: ") + toolName(t) + QStringLiteral(" 한 번"));
  }
  // Each shape of the palette adds one check, so the total handed to finish has to follow the
  // palette's length.
  for (const Palette::S& s : Palette::shapes()) {
    ctl->shapeTool = s.tool;
    ctl->tool = s.tool;
    const int n = ops();
    drag(cv, QPoint(300, 40), QPoint(520, 220));
    ok(ops() == n + 1, QStringLiteral("편집: 도형 ") + toolName(s.tool));
  }

  ctl->tool = Tool::text;
  // Set before askTextAndPush, which takes this answer in place of the prompt; without it the flow
  // would stop to ask the user.
  SelfTest::textAnswer = QStringLiteral("맥 Zib 글자");
  int n = ops();
  ctl->askTextAndPush(QPointF(40, 260));
  ok(ops() == n + 1, QStringLiteral("편집: 글자(CoreText)"));

  ctl->tool = Tool::rect;
  n = ops();
  drag(cv, QPoint(50, 50), QPoint(50, 50));
  ok(ops() == n, QStringLiteral("편집: 제자리 클릭은 표시 아님"));

  const int w0 = img->width();
  ctl->tool = Tool::crop;
  drag(cv, QPoint(10, 10), QPoint(210, 160));
  // Both end points belong to the crop: 210 - 10 + 1 = 201 and 160 - 10 + 1 = 151. The overlay
  // selection of stage 1 counts differences instead: 400 - 100 = 300 points.
  ok(img->width() == 201 && img->height() == 151,
     QStringLiteral("편집: 자르기 → 201×151(끝점 포함 · 윈도우와 같은 zibedit 셈)"), sizeText(img));
  ctl->cmdUndo();
  ok(img->width() == w0, QStringLiteral("편집: 자르기 되돌리기 → 원래 폭"));
  ctl->cmdReset();
  ok(ops() == 0 && !img->canUndo(), QStringLiteral("편집: 초기화"));

  editFlow(ctl, img);

  ctl->tool = Tool::rect;
  drag(cv, QPoint(20, 20), QPoint(100, 100));
  ctl->cmdCopy();
  {
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    const QByteArray png = md ? md->data(QStringLiteral("image/png")) : QByteArray();
    const QImage back = QImage::fromData(png, "PNG");
    ok(!png.isEmpty() && !back.isNull() && back.width() == img->width() && back.height() == img->height(),
       QStringLiteral("복사: 클립보드 PNG = 지금 그림 크기(표시 포함)"));
  }

  // Both quick saves must fall within one second of the clock for the second name to
  // carry its number: start them early in a second. The names come from time(), whose
  // coarse clock trails the precise one by up to a timer tick, so not at its very start. A
  // plain sleep, since a turn of the event loop may take long enough to miss the moment.
  // The second save is asked for at once, while the first file is still being written: on a
  // busy machine writing it can take long enough to reach the next second.
  if (const int ms = QDateTime::currentDateTime().time().msec(); ms < 50 || ms > 500)
    QThread::msleep(static_cast<unsigned long>((1100 - ms) % 1000));
  // The clock now stands early in a second: a start at 700 ms slept (1100 - 700) % 1000 = 400 ms
  // and ended near 100 ms of the next one, a start at 20 ms slept 80 ms, and one from 50 to 500 ms
  // did not sleep.
  const QString pictures = QDir(out).filePath(QStringLiteral("Pictures"));
  ctl->save();
  ctl->save();
  // save can return before its file is written, so the folder is read only once writing() turns
  // false or the wait runs out.
  wait(5, [ctl] { return !ctl->writing(); });
  QStringList list = names(pictures);
  const auto numbered = [](const QString& name) { return name.endsWith(QLatin1String(" (2).png")); };
  // The position in the list does not tell the two apart: a space sorts before a dot, so the
  // numbered name can come first. The unnumbered one is searched for instead.
  const auto first = std::find_if_not(list.cbegin(), list.cend(), numbered);
  ok(first != list.cend() && first->startsWith(QLatin1String("JorvaneZib_")) && first->endsWith(QLatin1String(".png")),
     QStringLiteral("저장: 사진 폴더에 JorvaneZib_….png"), list.join(QLatin1Char(',')));
  // Counts the whole folder, so pictures left there by an earlier run would fail this check.
  ok(list.size() == 2 && std::count_if(list.cbegin(), list.cend(), numbered) == 1,
     QStringLiteral("저장: 같은 초에 또 저장하면 덮지 않고 « (2)»"), list.join(QLatin1Char(',')));

  ctl->saveAs(QDir(out).filePath(QStringLiteral("as.jpg")));
  wait(5, [ctl] { return !ctl->writing(); });
  ok(!QImage(QDir(out).filePath(QStringLiteral("as.jpg"))).isNull(), QStringLiteral("다른 이름으로 저장: jpg"));
  ctl->saveAs(QDir(out).filePath(QStringLiteral("as.webp")));
  wait(5, [ctl] { return !ctl->writing(); });
  ok(!QFileInfo::exists(QDir(out).filePath(QStringLiteral("as.webp"))) && ctl->note().contains(QLatin1String("png")),
     QStringLiteral("다른 이름으로: 표에 없는 형식은 거절하고 말한다"), ctl->note());

  // Stage 5: the other capture kinds.
  const size_t c0 = ctl->shots.size();
  ov = overlayAfter([ctl] { ctl->capture(ZibKind::window(), false); });
  if (OverlayView* view = firstView(ov)) {
    // Picks by pointing: the move puts the pointer over a window, and end at the same spot acts as
    // a click, where a region selection of that size would be ignored.
    view->moveTo(QPointF(500, 200));
    view->end(QPointF(500, 200));
    wait(3, [&] { return ctl->shots.size() == c0 + 1; });
    const auto wimg = stagedImage(ctl);
    ok(wimg && wimg->width() == 720 && wimg->height() == 480,
       QStringLiteral("창: 마우스 아래 창 하나만(720×480 · 그림자 없이)"), QString::number(wimg ? wimg->width() : 0));
  } else {
    ok(false, QStringLiteral("창 덮개"));
  }
  ctl->capture(ZibKind::monitor(), false);
  wait(3, [&] { return ctl->shots.size() == c0 + 2; });
  ok(stagedImage(ctl) && stagedImage(ctl)->width() == 1920, QStringLiteral("이 모니터: 디스플레이 한 장"));
  ctl->capture(ZibKind::full(), false);
  wait(3, [&] { return ctl->shots.size() == c0 + 3; });
  ok(ctl->shots.size() == c0 + 3, QStringLiteral("전체 화면: 디스플레이마다 한 장(합성 = 1)"));
  // The size is in pixels: on this 2× display 640 × 480 covers 320 × 240 points, yet the picture
  // must come out at exactly the size asked for.
  ov = overlayAfter([ctl] { ctl->capture(ZibKind::fixed(0, 640, 480), false); });
  if (OverlayView* view = firstView(ov)) {
    view->moveTo(QPointF(300, 200));
    view->end(QPointF(300, 200));
    wait(2, [&] { return ctl->shots.size() == c0 + 4; });
    const auto fimg = stagedImage(ctl);
    ok(fimg && fimg->width() == 640 && fimg->height() == 480, QStringLiteral("크기 지정 640×480(화소)"));
  } else {
    ok(false, QStringLiteral("크기 지정 덮개"));
  }

  // Would hold up the later captures too, so it goes back to 0 below once the overlay has been
  // timed.
  ctl->delay = 2;
  QElapsedTimer t0;
  t0.start();
  ov = overlayAfter([ctl] { ctl->capture(ZibKind::region(), false); });
  // Measured as the overlay comes, before the cancel ends the countdown's note.
  const double waited = t0.elapsed() / 1000.0;
  const bool noted = !ctl->note().isEmpty();
  const bool came = static_cast<bool>(ov);
  if (OverlayView* view = firstView(ov)) view->cancel();
  ctl->delay = 0;
  ok(came && waited >= 1.8 && noted, QStringLiteral("지연 2초: 초를 센 뒤 덮개"), num(waited));

  // Stage 6: recording.
  ctl->showRecFrame();
  const size_t c1 = ctl->shots.size();
  // recToggle both starts and stops: here it starts, and the next call stops and adds the movie to
  // the list.
  ctl->recToggle();
  ok(ctl->recorder->running(), QStringLiteral("녹화: 틀 띄우고 시작"));
  ok(barHasButton(ctl, T("멈춤")), QStringLiteral("녹화 중에는 캡쳐 전 도구모음(녹화·멈춤)"));
  spin(1.5);
  // Checked without a wait, so recShot has to add its picture before it returns.
  ctl->recShot();
  ok(ctl->shots.size() == c1 + 1, QStringLiteral("녹화 중 틀 안 찍기(F4) → 목록에 한 장"));
  ctl->recPause();
  ok(ctl->recorder->paused(), QStringLiteral("녹화: 멈춤"));
  spin(1);
  ctl->recPause();
  ok(!ctl->recorder->paused(), QStringLiteral("녹화: 계속"));
  spin(1.5);
  // Copied before the stop, so the comparison does not depend on what stopping does to recPath.
  const std::optional<QString> p = ctl->recPath;
  ctl->recToggle();
  ok(!ctl->recorder->running() && !ctl->shots.empty() && videoEquals(ctl->shots.back(), p),
     QStringLiteral("녹화: 정지 → 목록에 영상"));
  const QString line = p ? ctl->recorder->probeLine(*p, true, true) : QString();
  std::fwrite("    ", 1, 4, stdout);
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  bool durOk = false;
  const double dur = v(QStringLiteral("dur"), line).toDouble(&durOk);
  // Two stretches of 1.5 s make about 3 s; were the paused second recorded too, the length would
  // be near 4 and miss the upper bound of 3.6.
  ok(v(QStringLiteral("h264"), line) == QLatin1String("1") && v(QStringLiteral("aac"), line) == QLatin1String("1") &&
         durOk && dur > 2.6 && dur < 3.6,
     QStringLiteral("녹화 파일: H.264 + AAC · 길이 ≈3초(멈춘 1초 빠짐)"), QStringLiteral("dur=") + v(QStringLiteral("dur"), line));
  ctl->recGif = true;
  ctl->recToggle();
  spin(1.5);
  ctl->recToggle();
  ctl->recGif = false;
  {
    const ShotPtr last = ctl->shots.empty() ? nullptr : ctl->shots.back();
    ok(last && last->video && QFileInfo(*last->video).suffix() == QLatin1String("gif"),
       QStringLiteral("GIF 녹화 → 목록에 .gif"));
  }

  // Stage 7: capture list, pins, translations.
  const int count = static_cast<int>(ctl->shots.size());
  ListPanel::shared().show(ctl);
  const int c = ctl->copyFiles(ctl->shots);
  {
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    const QList<QUrl> urls = md ? md->urls() : QList<QUrl>();
    bool allReal = true;
    for (const QUrl& u : urls) allReal = allReal && QFileInfo::exists(u.toLocalFile());
    ok(c == count && urls.size() == count && allReal, QStringLiteral("목록: 파일 목록 복사 = 전부 실제 파일"),
       QStringLiteral("%1/%2/%3").arg(c).arg(count).arg(urls.size()));
  }
  const QString folder = QDir(out).filePath(QStringLiteral("folder"));
  QDir().mkpath(folder);
  const int s = ctl->saveSelected(ctl->shots, folder);
  // One file per shot is required, so a shot that overwrote another's file would show up as a
  // lower number here.
  ok(s == count && names(folder).size() == count, QStringLiteral("목록: 폴더에 모두 저장"));
  ok(!ctl->shots.empty() && ctl->dragOutURLs({ctl->shots.front()}).size() == 1, QStringLiteral("목록: 끌어내기 파일 준비"));
  {
    const ShotPtr first = ctl->shots.empty() ? nullptr : ctl->shots.front();
    // The width before the turn must be the height after it: a 600 × 400 picture becomes 400 ×
    // 600. The -1 stands for a shot without a picture, which fails the check.
    const int w = first && first->img ? first->img->width() : -1;
    ListPanel::shared().selectRows({0});
    ListPanel::shared().rotateSel();
    ok(first && first->img && first->img->height() == w, QStringLiteral("목록: 회전(오른쪽 90°)"));
  }
  if (ctl->shots.size() > 1) ctl->showStage(ctl->shots[1]);
  ctl->cmdPin();
  ok(Pin::all.size() == 1, QStringLiteral("화면에 고정(항상 맨 위)"));
  ctl->cmdPinCloseAll();
  ok(Pin::all.isEmpty(), QStringLiteral("고정 모두 닫기"));
  // Read last, so that the lookups made by the stages above are in the count.
  const int miss = JVZibBridge::missCount();
  ok(miss == 0, QStringLiteral("사전에 없는 글 0(창 흐름이 부른 글 전부 사전에 있다)"), QStringLiteral("miss=%1").arg(miss));

  finish(ctl, 75);
}

}  // namespace SelfTestUI
