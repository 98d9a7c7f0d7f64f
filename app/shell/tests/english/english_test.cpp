// The menus and the tool bar in a translated run (English): menu titles lose their key hints
// and mnemonics after translation, fixed titles stay as they are, and tooltips name this
// platform's keys in the translated text.
#include "../../../editor/tests/commands_test_support.h"

#include <shell/MainMenu.h>
#include <shell/StatusItem.h>

#include <editor/ZibWindowController.h>
#include <localisation/text.h>

#include <JVZibBridge.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include <string>
#include <vector>

namespace {

using English = cmdtest::OutDirTest;

// Lists the titles of one menu level in menu order. Separators are skipped, so back() on the
// result is the last real entry; a submenu adds its own title but not its entries.
std::vector<std::string> titlesOf(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions())
    if (!a->isSeparator()) out.push_back(a->text().toStdString());
  return out;
}

TEST_F(English, MenuTitlesAreCleanedAfterTranslation) {
  // Every expected title below is English, so a run in another language stops here instead of
  // failing on each comparison.
  ASSERT_EQ(JVZibBridge::lang(), QStringLiteral("en"));
  ZibWindowController c;
  QMenuBar* bar = MainMenu::build(c, {});
  std::vector<std::string> top;
  for (QAction* a : bar->actions()) top.push_back(a->text().toStdString());
  EXPECT_EQ(top, (std::vector<std::string>{"Capture", "Edit", "Record", "Options", "Help"}));
  // Covers the direct entries of each top menu, submenu titles included; entries inside submenus
  // are not reached.
  for (QAction* a : bar->actions())
    for (const std::string& t : titlesOf(a->menu())) {
      EXPECT_EQ(t.find('\t'), std::string::npos) << t;
      EXPECT_EQ(t.find('&'), std::string::npos) << t;
    }
  QMenu* capture = bar->actions()[0]->menu();
  EXPECT_EQ(titlesOf(capture).back(), "Quit");
  // The preset sizes are fixed titles in every language.
  QMenu* sizes = nullptr;
  // There is no break, so the last submenu wins: a second one added further down this menu would
  // be the one compared.
  for (QAction* a : capture->actions())
    if (a->menu()) sizes = a->menu();
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ(titlesOf(sizes), (std::vector<std::string>{"640 × 480", "800 × 600", "1024 × 768", "1280 × 720",
                                                       "1920 × 1080", "Custom…"}));
  std::vector<std::string> widths;
  // The width submenu is known only by its five actions, and separators count towards that number.
  // If none matches, widths stays empty and the comparison fails.
  for (QAction* a : bar->actions()[1]->menu()->actions())
    if (a->menu() && a->menu()->actions().size() == 5) widths = titlesOf(a->menu());
  EXPECT_EQ(widths, (std::vector<std::string>{"1 px", "3 px", "5 px", "8 px", "12 px"}));
  std::vector<std::string> fps;
  // The length limit, in bytes, keeps only the bare rates: "15 fps" has 6, while a longer title
  // that mentions fps is dropped.
  for (const std::string& t : titlesOf(bar->actions()[2]->menu()))
    if (t.find("fps") != std::string::npos && t.size() < 8) fps.push_back(t);
  EXPECT_EQ(fps, (std::vector<std::string>{"15 fps", "30 fps", "60 fps"}));
}

TEST_F(English, TooltipsNameThisPlatformsKeys) {
  // A null `from` means the translated tooltip must appear unchanged; `to` is read only when
  // `from` is set.
  struct Tip {
    bool edit;
    const char* key;       // the button's Korean title
    const char* tooltip;   // its Korean tooltip text
    const char* from;      // what the translation says
    const char* to;        // what the user is shown
  };
  const Tip tips[] = {
      {false, "창", "캡처할 창을 선택합니다 (Ctrl+W)", "Ctrl+W", "Ctrl+Shift+W"},
      {false, "새캡처", "끌어서 고른 자리를 캡쳐합니다 (Ctrl+Shift+A)", nullptr, nullptr},
      {false, "이 모니터", "마우스가 있는 모니터를 캡쳐합니다 (Ctrl+M)", nullptr, nullptr},
      {true, "저장", "«다른 이름으로 저장» 창을 띄웁니다 — 기본 폴더는 바탕화면 (Ctrl+S)", "Ctrl+S", "Ctrl+Shift+S"},
      {true, "다시", "되돌린 표시를 다시 넣습니다 (Ctrl+Y)", nullptr, nullptr},
  };
  ZibWindowController capture;
  ZibWindowController edit;
  cmdtest::stageImage(edit);
  for (const Tip& t : tips) {
    SCOPED_TRACE(t.key);
    QToolButton* b = cmdtest::buttonTitled(t.edit ? edit : capture, T(t.key));
    ASSERT_NE(b, nullptr);
    QString want = T(t.tooltip);
    // T giving back its Korean input would mean no translation was found, and the comparison below
    // would prove nothing about English.
    ASSERT_NE(want, QString::fromUtf8(t.tooltip)) << "the test needs the English translation";
    if (t.from) {
      // Without this check, replace() would silently change nothing when the translation lacks the
      // key.
      ASSERT_TRUE(want.contains(QString::fromUtf8(t.from)));
      want.replace(QString::fromUtf8(t.from), QString::fromUtf8(t.to));
    }
    EXPECT_EQ(b->toolTip().toStdString(), want.toStdString());
  }
}

TEST_F(English, StatusItemTitles) {
  ZibWindowController c;
  auto status = MainMenu::buildStatusItem(c, {});
  const std::vector<std::string> titles = titlesOf(status->menu());
  // Separators are not among the eight. Stopping on a wrong count also keeps back() from running
  // on an empty vector.
  ASSERT_EQ(titles.size(), 8u);
  EXPECT_EQ(titles.back(), "Quit");
  for (const std::string& t : titles) EXPECT_EQ(t.find('\t'), std::string::npos) << t;
}

}  // namespace
