// The screen-cast portal's restore token: a recording asks the desktop's chooser only when
// the settings hold no token the portal still knows; the token it answers with is kept there
// ("ScreenCastRestoreToken") and the next recording starts without asking. In the sway test
// desktop the chooser (tools/wayland/cast-chooser.sh) picks the cast output at once and notes
// each time it is asked; its portal honours persist mode 2.
#include <zibmac/rec.h>
#include <zibmac/wlrecsource.h>

#include <localisation/jvi18n.h>

#include "../recorder/rec_test_util.h"
#include "wlrec_fixture.h"

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QSettings>
#include <QUuid>

#include <string>

namespace {

using namespace zibmac;

QString KeptToken() {
  QSettings s(QString::fromStdString(jvi18n::SettingsPath()), QSettings::IniFormat);
  return s.value(QLatin1String(PortalSource::kTokenKey)).toString();
}

void KeepToken(const QString& token) {
  QSettings s(QString::fromStdString(jvi18n::SettingsPath()), QSettings::IniFormat);
  if (token.isEmpty())
    s.remove(QLatin1String(PortalSource::kTokenKey));
  else
    s.setValue(QLatin1String(PortalSource::kTokenKey), token);
}

class WaylandRestoreToken : public rectest::WaylandCastTest {
 protected:
  void SetUp() override {
    rectest::WaylandCastTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_GE(zibtest::ChooserAsked(), 0) << "run inside tools/wayland/wayland-env.sh";
    ASSERT_FALSE(jvi18n::SettingsPath().empty());
  }
  // Records a second of the output (moving: a cast sends nothing while the screen stands
  // still); how often the chooser was asked meanwhile.
  int RecordAndCountChoosers(const char* name) {
    zibtest::Painter paint(QStringLiteral("HEADLESS-1"), 1, true);
    EXPECT_TRUE(paint.shown());
    const int before = zibtest::ChooserAsked();
    Recorder r;
    const rectest::Begun b = rectest::BeginAndWait(r, Spec(name));
    EXPECT_TRUE(b.ok) << b.err;
    if (!b.ok) return -1;
    zibtest::runFor(1000);
    std::string err;
    EXPECT_TRUE(r.Stop(err)) << err;
    EXPECT_GE(rectest::FrameTimes(dir_ + "/" + name).size(), 20u) << name;
    return zibtest::ChooserAsked() - before;
  }
};

// The first recording asks and keeps the token; the next two are restored from it.
TEST_F(WaylandRestoreToken, TheChooserComesOnceAndItsTokenIsReused) {
  KeepToken(QString());
  EXPECT_EQ(RecordAndCountChoosers("first.mp4"), 1);
  const QString token = KeptToken();
  ASSERT_FALSE(token.isEmpty()) << "no restore token kept";
  EXPECT_EQ(RecordAndCountChoosers("second.mp4"), 0) << "the kept token was not used";
  EXPECT_FALSE(KeptToken().isEmpty());
  EXPECT_EQ(RecordAndCountChoosers("third.mp4"), 0);
}

// A token the portal does not know (revoked, or another desktop's): the chooser is asked as
// the first time, the recording starts, and the new token replaces the old one.
TEST_F(WaylandRestoreToken, ATokenThePortalDoesNotKnowAsksAgainAndIsReplaced) {
  const QString stale = QUuid::createUuid().toString(QUuid::WithoutBraces);
  KeepToken(stale);
  EXPECT_EQ(RecordAndCountChoosers("stale.mp4"), 1);
  const QString kept = KeptToken();
  EXPECT_FALSE(kept.isEmpty());
  EXPECT_NE(kept.toStdString(), stale.toStdString());
  EXPECT_EQ(RecordAndCountChoosers("again.mp4"), 0);
}

}  // namespace
