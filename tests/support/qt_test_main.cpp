// Test entry for window code: a QApplication on the test display, Korean texts by default so
// that sentences can be compared as written.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("JV_LANG", "ko", 0);
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (ctest's discovery) needs no display: ctest -L pure lists every program.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
