#include "Player.h"

#include "Workspace.h"

#include <JVZibBridge.h>
#include <localisation/text.h>

#include <QAudioOutput>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZIB_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIB_LEAK_CHECK 1
#endif
#endif
#ifdef ZIB_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

std::vector<Player*> Player::open_;

namespace {

// Set once a player has made its sound output.
std::atomic<bool> soundMade{false};

// The media library ends the PulseAudio connection behind the sound outputs from a destructor
// of its own at exit, without the lock of that connection's thread, which is still running:
// now and then the two change the same lists at once and PulseAudio aborts the process
// ("Assertion 'm->io_events_please_scan == 0' failed"), after everything of ours has ended.
// Once a player has made its sound output the process ends here instead, with its status. The
// handler is registered as the program is loaded, after the libraries' destructors, so it runs
// after every exit handler registered later (a recording is still finished at exit) and
// before those.
void endBeforeTheMediaLibrary(int status, void*) {
  if (!soundMade.load()) return;
  std::fflush(nullptr);
#ifdef ZIB_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}
[[maybe_unused]] const bool endRegistered = ::on_exit(endBeforeTheMediaLibrary, nullptr) == 0;

// A press on the slider's track goes straight to that place, as in every player; the
// platform's default moves only one page step towards it.
class SeekWhereClicked : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

PlayerVideo::PlayerVideo(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The decoder's thread waits while this runs, and gives up on the stream when the wait is
  // long: only keep the frame here, and turn it into a picture when it is painted.
  connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
    if (!f.isValid()) return;
    pending_ = f;
    update();
  });
}

const QImage& PlayerVideo::frame() const {
  if (pending_.isValid()) {
    QImage img = pending_.toImage();
    pending_ = QVideoFrame();
    if (!img.isNull()) frame_ = std::move(img);
  }
  return frame_;
}

void PlayerVideo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  const QImage& img = frame();
  if (img.isNull()) return;
  QSize fit = img.size().scaled(size(), Qt::KeepAspectRatio);
  QRect target(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, img);
}

Player* Player::open(const QUrl& url, Tell tell) {
  auto* p = new Player(url, std::move(tell));
  open_.push_back(p);
  return p;
}

Player::Player(const QUrl& url, Tell tell)
    : win_(std::make_unique<QWidget>()),
      player_(new QMediaPlayer(this)),
      audio_(new QAudioOutput(this)),
      slider_(new QSlider(Qt::Horizontal)),
      play_(new QPushButton),
      time_(new QLabel),
      video_(new PlayerVideo),
      tell_(std::move(tell)) {
  slider_->setRange(0, kSliderSteps);
  auto* style = new SeekWhereClicked;
  style->setParent(slider_);
  slider_->setStyle(style);
  slider_->setValue(0);
  soundMade = true;
  player_->setAudioOutput(audio_);
  player_->setVideoSink(video_->sink());
  player_->setSource(url);

  win_->setWindowFlags(Qt::Window);
  win_->setWindowTitle(QFileInfo(url.toLocalFile().isEmpty() ? url.path() : url.toLocalFile()).fileName());
  win_->resize(800, 520);

  play_->setText(T("일시정지"));
  connect(play_, &QPushButton::clicked, this, [this] { toggle(); });
  // Every change of the slider that the observer did not make is the user's: seek.
  connect(slider_, &QSlider::valueChanged, this, [this] { seek(); });
  connect(slider_, &QAbstractSlider::actionTriggered, this, [this](int action) { stepped(action); });
  auto* ext = new QPushButton(T("기본 재생기로 열기"));
  connect(ext, &QPushButton::clicked, this, [this] { external(); });

  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(8, 6, 8, 6);
  controls->addWidget(play_);
  controls->addWidget(slider_, 1);
  controls->addWidget(time_);
  controls->addWidget(ext);
  auto* column = new QVBoxLayout(win_.get());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(video_, 1);
  column->addLayout(controls);

  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect avail = s->availableGeometry();
    win_->move(avail.center() - QPoint(win_->width() / 2, win_->height() / 2));
  }
  win_->installEventFilter(this);
  // The keys move through the file from the start.
  slider_->setFocus();
  win_->show();
  win_->raise();
  win_->activateWindow();

  obs_ = new QTimer(this);
  obs_->setInterval(250);
  connect(obs_, &QTimer::timeout, this, [this] { observe(); });
  obs_->start();

  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus st) {
    if (st == QMediaPlayer::LoadedMedia && startPending_) start();
  });
  // Playback that ends by itself (end of the file, or a stream the backend gives up on)
  // leaves nothing to pause: the button must offer to play again.
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState st) {
    if (st == QMediaPlayer::StoppedState) stopped();
  });
  connect(player_, &QMediaPlayer::errorOccurred, this, [this] { stopped(); });
  // A file that is already known to be unplayable has nothing to start.
  if (player_->error() != QMediaPlayer::NoError)
    stopped();
  else
    start();
}

void Player::stopped() {
  startPending_ = false;
  play_->setText(T("재생"));
}

void Player::observe() {
  const qint64 dur = player_->duration();
  if (player_->source().isEmpty() || dur <= 0) return;
  const qint64 cur = player_->position();
  if (!slider_->isSliderDown()) {
    QSignalBlocker quiet(slider_);
    slider_->setValue(static_cast<int>(static_cast<double>(cur) / static_cast<double>(dur) * kSliderSteps));
  }
  time_->setText(JVZibBridge::clockText(static_cast<int64_t>(cur)) + " / " +
                 JVZibBridge::clockText(static_cast<int64_t>(dur)));
}

void Player::toggle() {
  // A start still waiting for the file counts as playing.
  if (startPending_ || player_->playbackState() == QMediaPlayer::PlayingState) {
    halt();
    play_->setText(T("재생"));
  } else {
    start();
    play_->setText(T("일시정지"));
  }
}

void Player::start() {
  const QMediaPlayer::MediaStatus st = player_->mediaStatus();
  // A play or pause request while the file is still being opened can stall the pipeline:
  // such a request waits for the file.
  if (st == QMediaPlayer::LoadingMedia || st == QMediaPlayer::NoMedia) {
    startPending_ = true;
    return;
  }
  startPending_ = false;
  player_->play();
}

void Player::halt() {
  if (startPending_) {
    startPending_ = false;
    return;
  }
  player_->pause();
}

void Player::stepped(int action) {
  const qint64 dur = player_->duration();
  if (player_->source().isEmpty() || dur <= 0) return;
  qint64 by = 0;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: by = kArrowMs; break;
    case QAbstractSlider::SliderSingleStepSub: by = -kArrowMs; break;
    case QAbstractSlider::SliderPageStepAdd: by = dur / kPageParts; break;
    case QAbstractSlider::SliderPageStepSub: by = -dur / kPageParts; break;
    default: return;
  }
  const qint64 to = std::clamp<qint64>(player_->position() + by, 0, dur);
  // The slider takes the place that goes with the time; its change then seeks there.
  slider_->setSliderPosition(int(std::lround(double(to) / double(dur) * kSliderSteps)));
  if (slider_->sliderPosition() != slider_->value())
    stepTo_ = to;
  else
    player_->setPosition(to);  // the slider stays where it is: no change follows
}

void Player::seek() {
  const qint64 dur = player_->duration();
  if (player_->source().isEmpty() || dur <= 0) return;
  if (const std::optional<qint64> to = std::exchange(stepTo_, std::nullopt)) {
    player_->setPosition(*to);
    return;
  }
  const double fraction = static_cast<double>(slider_->value()) / kSliderSteps;
  player_->setPosition(static_cast<qint64>(fraction * static_cast<double>(dur)));
}

void Player::external() {
  const QUrl url = player_->source();
  if (!url.isLocalFile()) return;
  Workspace::open(url, [tell = tell_] {
    if (tell) tell(Workspace::failureText());
  });
}

bool Player::eventFilter(QObject* watched, QEvent* event) {
  // A closed window must not go on sounding where nobody can stop it.
  if (watched == win_.get() && event->type() == QEvent::Close &&
      (startPending_ || player_->playbackState() == QMediaPlayer::PlayingState)) {
    halt();
    play_->setText(T("재생"));
  }
  return QObject::eventFilter(watched, event);
}
