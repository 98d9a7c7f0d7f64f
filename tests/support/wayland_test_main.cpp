// Test entry inside a Wayland test desktop: a QApplication on Qt's native Wayland platform,
// Korean texts by default. With ZIB_TEST_BUS=private the program gets a session bus of its
// own, where no portal answers; with ZIB_TEST_BUS=refusing one where the portal refuses every
// screenshot. Listing the tests (ctest does, outside the desktop too) needs no desktop.
#include <gtest/gtest.h>

#include <support/wayland_kit.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <optional>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  setenv("JV_LANG", "ko", 0);
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  std::optional<zibtest::PrivateBus> bus;
  std::optional<zibtest::RefusingDesktop> refusing;
  const char* kind = std::getenv("ZIB_TEST_BUS");
  if (kind && (std::strcmp(kind, "private") == 0 || std::strcmp(kind, "refusing") == 0)) {
    bus.emplace();
    if (!bus->ok()) return 1;
    bus->use();
    if (std::strcmp(kind, "refusing") == 0) {
      refusing.emplace();
      if (!refusing->ok()) return 1;
    }
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
