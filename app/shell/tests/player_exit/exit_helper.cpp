// A program that plays the file it is given in the program's player and then quits the way the
// program does: the event loop ends and main returns. Exit status 0 once the player has
// played, 3 when it never did.
#include <shell/windows/Player.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  Player* p = Player::open(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  bool played = false;
  QElapsedTimer since;
  since.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    played = p->player()->playbackState() == QMediaPlayer::PlayingState && p->player()->position() > 300;
    if (played || since.elapsed() > 20000) QCoreApplication::quit();
  });
  poll.start(20);
  QApplication::exec();
  return played ? 0 : 3;
}
