// A small window that plays one recording of the capture list: the video above a row of
// play or pause, position slider, elapsed and total time, and "open in the default player".
// Each opening makes a new window; every player stays for the rest of the process.
#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QTimer;
class QVideoSink;

// The video surface: frames drawn in software, fitted to the view on black.
class PlayerVideo : public QWidget {
 public:
  explicit PlayerVideo(QWidget* parent = nullptr);
  QVideoSink* sink() const { return sink_; }
  // The last frame received (null before the first).
  const QImage& frame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVideoSink* sink_;
  mutable QVideoFrame pending_;  // received, not yet turned into a picture
  mutable QImage frame_;
};

class Player : public QObject {
 public:
  // The slider's steps for the fraction 0 to 1 of the duration.
  static constexpr int kSliderSteps = 10000;
  // What the slider's keys move: the arrows a few seconds, the page keys a part of the length.
  static constexpr qint64 kArrowMs = 5000;
  static constexpr int kPageParts = 10;

  // Where the player's sentences go (the main window's status line).
  using Tell = std::function<void(const QString&)>;

  // Creates a player for the file and keeps it for the process.
  static Player* open(const QUrl& url, Tell tell = {});
  static const std::vector<Player*>& all() { return open_; }

  explicit Player(const QUrl& url, Tell tell = {});

  void toggle();
  void seek();
  void external();

  QWidget* win() const { return win_.get(); }
  QMediaPlayer* player() const { return player_; }
  QSlider* slider() const { return slider_; }
  QPushButton* playButton() const { return play_; }
  QLabel* time() const { return time_; }
  PlayerVideo* video() const { return video_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void observe();
  void stepped(int action);
  void start();
  void halt();
  void stopped();

  // Never shrinks: a player lives until the process ends.
  static std::vector<Player*> open_;

  std::unique_ptr<QWidget> win_;
  QMediaPlayer* player_;
  QAudioOutput* audio_;
  QSlider* slider_;
  QPushButton* play_;
  QLabel* time_;
  PlayerVideo* video_;
  QTimer* obs_ = nullptr;
  bool startPending_ = false;
  // Where a key of the slider asked to go, in milliseconds: the slider's steps are too
  // coarse on a long file to carry it.
  std::optional<qint64> stepTo_;
  Tell tell_;
};
