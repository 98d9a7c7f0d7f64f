// Test entry inside a Wayland test desktop: a QApplication on Qt's native Wayland platform,
// Korean texts by default. With ZIB_TEST_BUS=private the program gets a session bus of its
// own, where no portal answers. Listing the tests (ctest does, outside the desktop too)
// needs no desktop.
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
  if (const char* b = std::getenv("ZIB_TEST_BUS"); b && std::strcmp(b, "private") == 0) {
    bus.emplace();
    if (!bus->ok()) return 1;
    bus->use();
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
