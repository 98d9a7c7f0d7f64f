// The hop to the main thread at quit: work still queued when the application object goes
// away never runs, and its caller hears so instead of reading a value that was never made.
#include <updater/JVUpdate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child process of its own: the application object is made and destroyed there.
int hopsOutliveTheApplication() {
  int argc = 1;
  char name[] = "hop";
  char* argv[] = {name, nullptr};
  auto* app = new QCoreApplication(argc, argv);
  std::atomic<int> asking{0};
  std::optional<int> value = 1;
  bool ran = true;
  std::thread valueHop([&] {
    ++asking;
    value = JVUpdate::onMain([] { return 7; });
  });
  std::thread voidHop([&] {
    ++asking;
    ran = JVUpdate::onMain([] {});
  });
  while (asking < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Both hops are queued by now; the main loop never gets to them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  delete app;
  valueHop.join();
  voidHop.join();
  if (value) return 1;
  if (ran) return 2;
  return 0;
}

TEST(MainHop, QueuedWorkAtQuitAnswersNone) {
  const pid_t pid = fork();
  if (pid == 0) _exit(hopsOutliveTheApplication());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
