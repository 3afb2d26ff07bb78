/*
 * Tests the process-wide interrupt_cleanup record. Remember registers a file still being written,
 * Forget unregisters it, and SetNotice and ClearNotice set the text to show. Finish deletes the
 * files still registered and writes the notice to a descriptor.
 */
#include "InterruptCleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// The write end is closed before reading, so the read loop sees end of file once Finish's output
// is used up.
std::string Finished() {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  interrupt_cleanup::Finish(ends[1]);
  close(ends[1]);
  std::string text;
  char buffer[1024];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  close(ends[0]);
  return text;
}

TEST(InterruptCleanup, RemovesTheFilesStillBeingWrittenAndShowsTheNotice) {
  ScratchDir scratch("interrupt");
  const std::string kept = scratch.path() + "/kept", partial = scratch.path() + "/.partial",
                    renamed = scratch.path() + "/renamed";
  for (const std::string& path : {kept, partial, renamed}) {
    ASSERT_TRUE(interrupt_cleanup::Remember(path));
    std::ofstream(path) << "bytes";
  }
  interrupt_cleanup::Forget(kept);
  interrupt_cleanup::Forget(renamed);
  interrupt_cleanup::SetNotice("first");
  // A later notice replaces the earlier one, and Finish adds a line feed to it.
  interrupt_cleanup::SetNotice("the module needs the update run again");

  EXPECT_EQ(Finished(), "the module needs the update run again\n");
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(partial));

  // Unregistering and clearing here leave the shared record empty for the second Finish call and
  // for later tests.
  interrupt_cleanup::Forget(partial);
  interrupt_cleanup::ClearNotice();
  EXPECT_EQ(Finished(), "");
  EXPECT_TRUE(fs::exists(kept));
}

TEST(InterruptCleanup, KeepsOnlyWhatItHasRoomFor) {
  // A path this long is refused outright rather than cut short.
  EXPECT_FALSE(interrupt_cleanup::Remember(std::string(8192, 'x')));
  std::vector<std::string> paths;
  // The loop registers paths until the fixed-size record is full. The check on 1000 stops the test
  // if no limit is ever reached.
  for (int i = 0;; ++i) {
    std::string path = "/nonexistent/file" + std::to_string(i);
    if (!interrupt_cleanup::Remember(path)) break;
    paths.push_back(path);
    ASSERT_LT(i, 1000);
  }
  EXPECT_FALSE(paths.empty());
  interrupt_cleanup::Forget(paths.front());
  EXPECT_TRUE(interrupt_cleanup::Remember("/nonexistent/again"));  // the slot is free again
  interrupt_cleanup::Forget("/nonexistent/again");
  // Every path is unregistered at the end, so the shared record is empty again.
  for (const std::string& path : paths) interrupt_cleanup::Forget(path);
}

}  // namespace
