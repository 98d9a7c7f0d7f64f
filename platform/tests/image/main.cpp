// Test entry: the text rasteriser and the document object need a QGuiApplication.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

int main(int argc, char** argv) {
  // Offscreen: no display needed. Korean: the error sentences are compared as written.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("JV_LANG", "ko", 0);
  testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
