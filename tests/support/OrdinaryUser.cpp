#include "OrdinaryUser.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "RecordingDisplay.h"
#include "Updater.h"
#include "UpdaterProcess.h"

namespace {

// The C library's set*id calls change every thread of the process; the raw system calls change
// only the caller's. A forked child is no way out: the test's emulation threads may hold a lock
// (the allocator's, say) at the fork, and the child would wait on it for ever.
bool _become_ordinary_user() {
  if (geteuid() != 0) return true;
  const long id = UpdaterProcess::kChildId;
  return syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, id, id, id) == 0 &&
         syscall(SYS_setresuid, id, id, id) == 0;
}

}  // namespace

std::string ErrorLinesAsOrdinaryUser(const std::function<void()>& work) {
  std::string text;
  bool dropped = false;
  // The thread's credentials end with it.
  std::thread user([&] {
    dropped = _become_ordinary_user();
    if (!dropped) return;
    RecordingDisplay display;
    {
      Updater updater("http://127.0.0.1:1/cgi/u", "/nonexistent", display);
      work();
    }
    for (const std::string& line : display.Texts(RecordingDisplay::ERROR)) text += line + "\n";
  });
  user.join();
  EXPECT_TRUE(dropped) << "could not take the ordinary user's credentials";
  return text;
}
