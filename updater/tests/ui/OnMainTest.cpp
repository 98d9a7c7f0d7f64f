// The hop to the main thread: work sent from another thread runs there, and the caller gets
// its value back.
#include <updater/JVUpdate.h>

#include "AlertDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(OnMain, RunsOnTheMainThreadAndReturnsItsValue) {
  QThread* mainThread = QCoreApplication::instance()->thread();
  // Already on the main thread: the work runs at once, in place.
  EXPECT_EQ(JVUpdate::onMain([] { return QThread::currentThread(); }), mainThread);

  std::atomic<bool> done{false};
  QThread* valueThread = nullptr;
  QThread* voidThread = nullptr;
  std::string value;
  bool voidRan = false;
  std::thread worker([&] {
    value = JVUpdate::onMain([&] {
      valueThread = QThread::currentThread();
      return std::string("answer");
    }).value_or("no answer");
    voidRan = JVUpdate::onMain([&] { voidThread = QThread::currentThread(); });
    done = true;
  });
  // The worker waits until the main loop has run its work.
  EXPECT_TRUE(zibtest::pumpUntil([&] { return done.load(); }, 10000));
  worker.join();
  EXPECT_EQ(value, "answer");
  EXPECT_EQ(valueThread, mainThread);
  EXPECT_EQ(voidThread, mainThread);
  EXPECT_TRUE(voidRan);
}

}  // namespace
