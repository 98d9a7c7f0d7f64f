// Start-up in Arabic: the layout turns right to left before any window exists, and Qt's own
// dialogs speak the language too.
#include <shell/AppDelegate.h>

#include <JVZibBridge.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

TEST(RightToLeft, TheLayoutTurnsBeforeAnyWindowIsMade) {
  ASSERT_EQ(JVZibBridge::lang(), "ar");
  const QString okBefore = QCoreApplication::translate("QPlatformTheme", "OK");
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  AppDelegate d({"jorvane-zib"});
  d.applicationWillFinishLaunching();
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
  QWidget w;
  EXPECT_EQ(w.layoutDirection(), Qt::RightToLeft);
  // Qt's translation of its own button texts is loaded for the language.
  EXPECT_EQ(okBefore, "OK");
  EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "OK"), "OK");
}
