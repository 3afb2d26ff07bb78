/*
 * Exercises UpdaterStore, which keeps one directory per device under a base path, and the
 * UpdaterStoreItem values it hands back. Each test builds a store inside the fixture's scratch
 * directory. It then checks the entries left on disk, the trace lines captured through
 * TraceCapture, and both the message and the Cause text of what is thrown. The usual order is:
 * construct the store (which creates the base), call AddDevice or FindDevice to get a device item,
 * then call FindLocalBuilds, FileExists, WriteFile or ReadBirdFile. Further tests check that
 * device names, stored file names and lock paths cannot reach outside the store.
 */
#include "UpdaterStore.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "BirdWriter.h"
#include "ScratchDir.h"
#include "TraceCapture.h"
#include "UpdaterStoreLock.h"
#include "WholeFile.h"

namespace {

class UpdaterStoreTest : public ::testing::Test {
 protected:
  // Returns the what() text of a std::runtime_error thrown by the action. If nothing is thrown, it
  // records a non-fatal failure and returns an empty string, so the caller's EXPECT_EQ also fails
  // with a readable difference.
  std::string ExpectThrow(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::runtime_error& e) { return e.what(); }
    ADD_FAILURE() << "no exception";
    return "";
  }
  // The cause a failure carries up to the operator.
  std::string ExpectCause(const std::function<void()>& action) {
    // Only FailureError is caught here; any other exception leaves the helper and fails the test
    // as unexpected.
    try {
      action();
    } catch (const FailureError& e) { return e.Cause().Text(); }
    ADD_FAILURE() << "no failure";
    return "";
  }

  // Owned by the fixture, so every test has its own scratch directory; operator/ joins a relative
  // part to its path, as in dir_ / "plain".
  ScratchDir dir_;
};

// stat follows symbolic links, so a link to a regular file also counts; the lock test relies on
// this to see whether anything appeared at a link's target.
bool IsRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

TEST_F(UpdaterStoreTest, BaseDirectoryIsCreatedWithItsParentsOrRefused) {
  // Neither "home" nor ".halvik" exists yet, so the constructor has to create every missing
  // parent, not just the last component.
  std::string base = dir_ / "home/.halvik/updater";
  {
    TraceCapture trace(DEBUG_Updater);
    UpdaterStore store(base);
    EXPECT_EQ(store.BasePath(), base);
    EXPECT_TRUE(trace.has("UpdaterStore: Created directory [" + base + "].\n"));
  }
  EXPECT_TRUE(IsDirectory(base));
  {
    TraceCapture trace(DEBUG_Updater);
    // Opening a base that already exists succeeds and is traced rather than refused.
    UpdaterStore again(base);
    EXPECT_TRUE(trace.has("UpdaterStore: [" + base + "] already exists.\n"));
  }

  std::string file = dir_ / "plain";
  // A regular file given as the base is refused with "exists and is a file", and its cause says it
  // is not a directory.
  WriteText(file, "x");
  EXPECT_EQ(ExpectThrow([&] { UpdaterStore store(file); }),
            "UpdaterStore: " + file + " exists and is a file");
  EXPECT_EQ(ExpectCause([&] { UpdaterStore store(file); }), file + ": it is not a directory");
  // A file in the way is neither missing nor forbidden: an entry of the wrong kind is there.
  std::string below = file + "/updater";
  // Creating a directory beneath a regular file fails; the message carries the numeric code
  // aErrDuplicate, and the cause names the file that is in the way.
  EXPECT_EQ(ExpectThrow([&] { UpdaterStore store(below); }),
            "UpdaterStore: Could not create directory " + below + " error " +
                std::to_string(aErrDuplicate));
  EXPECT_EQ(ExpectCause([&] { UpdaterStore store(below); }),
            below + ": " + file + " is in the way, not a directory");
}

TEST_F(UpdaterStoreTest, AddDeviceMakesAnEightDigitDirectoryWithSettings) {
  UpdaterStore store(dir_.path());
  // The serial is written as eight uppercase hex digits with leading zeros, so 0x00ABCDEF becomes
  // "00ABCDEF".
  UpdaterStoreItem item = store.AddDevice(0x00ABCDEFu);
  EXPECT_EQ(item.Base(), dir_.path());
  EXPECT_EQ(item.Name(), "00ABCDEF");
  EXPECT_EQ(item.Kind(), STORE_ITEM_DIRECTORY);
  EXPECT_TRUE(item.IsValid());
  std::string settings = ReadText(dir_ / "00ABCDEF/.settings");
  // rfind from position 0 succeeds only if the text starts with CREATED_TIME=, and UPDATED_TIME=
  // must begin a later line.
  EXPECT_EQ(settings.rfind("CREATED_TIME=", 0), 0u) << settings;
  EXPECT_NE(settings.find("\nUPDATED_TIME="), std::string::npos) << settings;

  // Known already: the settings are loaded, not replaced.
  item.Settings().Add("LATEST_DOWNLOAD", "99528558.bird");
  // After Save, a second AddDevice, this time given the serial as text, loads the saved file;
  // GetInt is expected to return 99528558 from the stored value "99528558.bird".
  item.Settings().Save();
  UpdaterStoreItem again = store.AddDevice("00ABCDEF");
  EXPECT_EQ(again.Settings().GetInt("LATEST_DOWNLOAD", 0), 99528558);

  // A regular file that holds the device's name makes AddDevice throw instead of replacing the
  // file.
  WriteText(dir_ / "40F5849A", "not a directory");
  std::string what = ExpectThrow([&] { store.AddDevice(0x40F5849Au); });
  EXPECT_EQ(what, "UpdaterStore: " + (dir_ / "40F5849A") + " exists and is a file");
}

TEST_F(UpdaterStoreTest, FindDeviceMatchesTheEntryNameAndFillsTheItem) {
  UpdaterStore store(dir_.path());
  store.AddDevice(0x12345678u);
  // The only directory that holds the serial is one whose name merely contains it; it has settings
  // of its own.
  ASSERT_EQ(mkdir((dir_ / "old-40F5849A-copy").c_str(), 0755), 0);
  WriteText(dir_ / "old-40F5849A-copy/.settings", "NOTE=kept\n");

  TraceCapture trace(DEBUG_Updater);
  UpdaterStoreItem item;
  EXPECT_FALSE(item.IsValid());
  // The serial may appear anywhere in an entry's name, so "old-40F5849A-copy" is found, and the
  // item takes that name and its settings.
  EXPECT_TRUE(store.FindDevice(0x40F5849Au, &item));
  EXPECT_TRUE(trace.has("UpdaterStore: FindDevice Found 40F5849A.\n"));
  EXPECT_TRUE(trace.has("_find_item([" + (dir_ / "old-40F5849A-copy") + "], 1, "));
  EXPECT_EQ(item.Base(), dir_.path());
  EXPECT_EQ(item.Name(), "old-40F5849A-copy");
  EXPECT_EQ(item.Kind(), STORE_ITEM_DIRECTORY);
  EXPECT_EQ(item.Settings().GetString("NOTE"), "kept");

  // A null item pointer is accepted when only the yes or no answer is wanted.
  EXPECT_TRUE(store.FindDevice("12345678", nullptr));
  EXPECT_FALSE(store.FindDevice(0x00000001u, &item));
  EXPECT_TRUE(trace.has("UpdaterStore: FindDevice Not Found 00000001.\n"));
  // A failed lookup leaves the item passed in as it was.
  EXPECT_EQ(item.Name(), "old-40F5849A-copy");
}

// A copy an operator made beside the device's own directory must never stand in for it, in
// whichever order the directory lists them; a copy alone is still found.
TEST_F(UpdaterStoreTest, TheDevicesOwnDirectoryWinsOverCopiesThatHoldItsName) {
  UpdaterStore store(dir_.path());
  // These names carry the serial with a suffix, a prefix or both, but none equals it.
  for (const char* copy : {"40F5849A.bak", "old-40F5849A", "40F5849A~", "x40F5849A"}) {
    ASSERT_EQ(mkdir((dir_ / copy).c_str(), 0755), 0);
    WriteText(dir_ / (std::string(copy) + "/.settings"), "NOTE=copy\n");
  }
  UpdaterStoreItem item;
  ASSERT_TRUE(store.FindDevice(0x40F5849Au, &item));
  EXPECT_NE(item.Name(), "40F5849A");  // only copies so far: one of them serves

  // The exact directory is created before the later copies, so creation order cannot be what makes
  // it win; "40F5849B.bak" is a near miss that must not match.
  store.AddDevice(0x40F5849Au);
  for (const char* copy : {"40F5849B.bak", "40F5849A.old", "40F5849A-2"}) {
    ASSERT_EQ(mkdir((dir_ / copy).c_str(), 0755), 0);
  }
  ASSERT_TRUE(store.FindDevice(0x40F5849Au, &item));
  EXPECT_EQ(item.Name(), "40F5849A");
  // The copies' settings hold NOTE=copy, so an empty NOTE shows that the exact directory's own
  // settings were loaded.
  EXPECT_EQ(item.Settings().GetString("NOTE", ""), "");
}

// A base path that contains the serial text must not make "." or ".." match.
TEST_F(UpdaterStoreTest, SerialInTheBasePathDoesNotMatch) {
  // Because the base name contains the serial, a lookup that wrongly considered "." or ".." would
  // match it.
  std::string base = dir_ / "store-40F5849A";
  UpdaterStore store(base);
  UpdaterStoreItem item;
  EXPECT_FALSE(store.FindDevice(0x40F5849Au, &item));
  EXPECT_FALSE(item.IsValid());

  UpdaterStoreItem device = store.AddDevice(0x11111111u);
  EXPECT_FALSE(device.FileExists("40F5849A"));
  std::vector<UpdaterStoreItem> items;
  // Even with no matching device, FindLocalBuilds returns true and leaves the list empty.
  EXPECT_TRUE(store.FindLocalBuilds(0x40F5849Au, items));
  EXPECT_TRUE(items.empty());
}

// Found by fuzzing: an empty text matched ".." and made the parent of the store an item,
// whose settings file then appeared outside the store.
TEST_F(UpdaterStoreTest, NoTextPicksTheStoreItselfOrItsParent) {
  UpdaterStore store(dir_ / "store");
  // These three texts name the store itself or its parent, whether as a substring of every entry
  // or as an entry; none may give an item.
  for (const char* text : {"", ".", ".."}) {
    SCOPED_TRACE(std::string("text \"") + text + "\"");
    UpdaterStoreItem item;
    EXPECT_FALSE(store.FindDevice(text, &item));
    EXPECT_FALSE(item.IsValid());
  }
  // Had an item been opened on either directory, a settings file would have been written there.
  EXPECT_FALSE(IsRegularFile(dir_ / ".settings"));
  EXPECT_FALSE(IsRegularFile(dir_ / "store/.settings"));
}

TEST_F(UpdaterStoreTest, LocalBuildsListEveryVisibleEntry) {
  UpdaterStore store(dir_.path());
  UpdaterStoreItem device = store.AddDevice(0x40F5849Au);
  WriteText(dir_ / "40F5849A/99528558.bird", "bird");
  WriteText(dir_ / "40F5849A/.hidden", "x");
  // A visible subdirectory is listed as a directory item; ".hidden" is left out because of its
  // leading dot.
  ASSERT_EQ(mkdir((dir_ / "40F5849A/x").c_str(), 0755), 0);

  std::vector<UpdaterStoreItem> items;
  EXPECT_TRUE(store.FindLocalBuilds(0x40F5849Au, items));
  // The directory listing has no fixed order, so the items are sorted by name before they are
  // indexed.
  std::sort(items.begin(), items.end(), [](const UpdaterStoreItem& a, const UpdaterStoreItem& b) {
    return a.Name() < b.Name();
  });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Name(), "99528558.bird");
  EXPECT_EQ(items[0].Kind(), STORE_ITEM_FILE);
  EXPECT_EQ(items[0].Base(), dir_ / "40F5849A");
  EXPECT_EQ(items[1].Name(), "x");
  EXPECT_EQ(items[1].Kind(), STORE_ITEM_DIRECTORY);
  // A plain file has no settings beside it, so its times stay in memory only.
  EXPECT_NE(items[0].Settings()[KeyValueStore::KEY_CREATED_TIME], nullptr);

  EXPECT_TRUE(device.FileExists("99528558.bird"));
  // Part of a name is enough: "9952" matches "99528558.bird".
  EXPECT_TRUE(device.FileExists("9952"));
  EXPECT_FALSE(device.FileExists("12345.bird"));

  std::vector<UpdaterStoreItem> none;
  EXPECT_TRUE(store.FindLocalBuilds(0x22222222u, none));
  EXPECT_TRUE(none.empty());
}

TEST_F(UpdaterStoreTest, WriteFileReplacesTheWholeFile) {
  UpdaterStore store(dir_.path());
  UpdaterStoreItem device = store.AddDevice(0x40F5849Au);
  std::string path = dir_ / "40F5849A/7.bird";

  // Null data with a nonzero length is refused with aErrNotFound, and no file is created.
  EXPECT_EQ(device.WriteFile("7.bird", nullptr, 4).Code(), aErrNotFound);
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  EXPECT_EQ(device.WriteFile("7.bird", "first content", 13).Code(), aErrNone);
  // The 6-byte write leaves exactly "second", with no tail left from the 13-byte content, so the
  // whole file is replaced.
  EXPECT_EQ(device.WriteFile("7.bird", "second", 6).Code(), aErrNone);
  EXPECT_EQ(ReadText(path), "second");
  EXPECT_EQ(device.WriteFile("empty.bird", "", 0).Code(), aErrNone);
  EXPECT_EQ(ReadText(dir_ / "40F5849A/empty.bird"), "");

  // The item is built directly on a base that does not exist; the failure text is the full path
  // followed by the system error text.
  UpdaterStoreItem gone(dir_ / "nowhere", "40F5849A", STORE_ITEM_DIRECTORY);
  const Failure noDirectory = gone.WriteFile("7.bird", "x", 1);
  EXPECT_EQ(noDirectory.Code(), aErrNotFound);
  EXPECT_EQ(noDirectory.Text(), dir_ / "nowhere/40F5849A/7.bird" + ": No such file or directory");

  // A full disk, simulated by a file-size limit, leaves the old file as it was.
  std::string big(4096, 'b');
  // With RLIMIT_FSIZE at 100 bytes, writing 4096 bytes fails with EFBIG. SIGXFSZ is ignored so
  // that exceeding the limit does not end the process.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  limit.rlim_cur = 100;
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Failure result = device.WriteFile("7.bird", big.data(), big.size());
  // The limit and the handler are restored before any check, so later writes are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(result.Code(), aErrIO);
  EXPECT_EQ(result.Text(), path + ": " + strerror(EFBIG));
  EXPECT_EQ(ReadText(path), "second");
  // Exactly three entries remain, so the failed write left no partial or temporary file behind.
  std::vector<std::string> names = EntryNames(dir_ / "40F5849A");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".settings", "7.bird", "empty.bird"}));
}

TEST_F(UpdaterStoreTest, ReadBirdFileChecksTheHeaderThenLoads) {
  UpdaterStore store(dir_.path());
  UpdaterStoreItem device = store.AddDevice(0x40F5849Au);
  std::string folder = dir_ / "40F5849A";

  EXPECT_EQ(ExpectThrow([&] { device.ReadBirdFile("1.bird"); }),
            "Invalid bird " + folder + "/1.bird");
  // The length argument keeps the embedded NUL byte, which would otherwise end the literal after
  // the sixth byte.
  WriteText(folder + "/2.bird", std::string("bird\x01\x00 rest", 10));
  EXPECT_EQ(ExpectThrow([&] { device.ReadBirdFile("2.bird"); }),
            "Invalid bird " + folder + "/2.bird");
  // The header passes here, but the body is not a zlib stream, so the failure comes from loading
  // rather than from the header.
  WriteText(folder + "/3.bird", "bird\x01\x01 not a zlib stream");
  EXPECT_EQ(ExpectThrow([&] { device.ReadBirdFile("3.bird"); }), "Failed to load bird data");
  const struct {
    const char* name;
    std::string cause;
  } causes[] = {
      {"1.bird", "it cannot be read (No such file or directory)"},
      {"2.bird", "its format version 0x0100 is not one this updater reads"},
      {"3.bird", "its compressed data is damaged at byte 8 (zlib: incorrect header check)"},
  };
  // Each cause is the file's full path, a colon, then the reason for that file.
  for (const auto& c : causes) {
    EXPECT_EQ(ExpectCause([&] { device.ReadBirdFile(c.name); }),
              folder + "/" + c.name + ": " + c.cause);
  }

  // birdwriter builds a well-formed encoded image, so this read passes the header and load steps
  // and returns the build and full file name.
  birdwriter::FirmwareOptions o;
  o.build = 99528558;
  std::vector<uint8_t> bytes = birdwriter::Encode(birdwriter::FirmwareBlocks(o));
  ASSERT_EQ(device.WriteFile("99528558.bird", bytes.data(), bytes.size()).Code(), aErrNone);
  BirdFile loaded = device.ReadBirdFile("99528558.bird");
  EXPECT_EQ(loaded.GetBuild(), 99528558u);
  EXPECT_EQ(loaded.GetFilename(), folder + "/99528558.bird");
}

// Names reach ReadBirdFile from settings files ("LATEST_DOWNLOAD"), which a hand-edited or
// hostile store can fill with anything: none may lead out of the device's directory, even to
// a perfectly good image.
TEST_F(UpdaterStoreTest, ReadBirdFileReadsOnlyFilesOfTheDevicesOwnDirectory) {
  UpdaterStore store(dir_.path());
  UpdaterStoreItem device = store.AddDevice(0x40F5849Au);
  birdwriter::FirmwareOptions o;
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(dir_ / "outside.bird", o));
  ASSERT_EQ(mkdir((dir_ / "40F5849A/sub").c_str(), 0755), 0);
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(dir_ / "40F5849A/sub/inner.bird", o));
  // The list covers the parent, an absolute path, a path through a subdirectory, a file inside a
  // subdirectory, the directory itself and an empty name. Every one is refused, including
  // "sub/inner.bird", which stays inside the device directory but is not a direct entry of it.
  const std::string escapes[] = {"../outside.bird",
                                 dir_ / "outside.bird",
                                 "sub/../../outside.bird",
                                 "sub/inner.bird",
                                 "..",
                                 ".",
                                 ""};
  for (const std::string& name : escapes) {
    TraceCapture trace(DEBUG_Updater);
    EXPECT_EQ(ExpectThrow([&] { device.ReadBirdFile(name); }), "Not a stored file name: " + name)
        << name;
    EXPECT_TRUE(
        trace.has("UpdaterStore: [" + name + "] names no file of " + device.Path() + "; ignored\n"))
        << name;
  }
}

// A link planted where a lock file goes, or where their directory goes, is not followed:
// nothing is created at its target.
TEST_F(UpdaterStoreTest, ALockIsNeverTakenThroughASymbolicLink) {
  // The link stands either where the lock file would go or where the .locks directory would go.
  const struct {
    const char* link;
    const char* target;
    const char* created;  // what the lock would make, were the link followed
  } cases[] = {
      {".locks/40F5849A", "elsewhere", "elsewhere"},
      {".locks", "elsewhere-dir", "elsewhere-dir/40F5849A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    ScratchDir store("lock-link");
    ASSERT_EQ(mkdir((store / "elsewhere-dir").c_str(), 0755), 0);
    // This creates .locks for the first case; in the second case the parent is the store itself,
    // which already exists.
    std::filesystem::create_directories(std::filesystem::path(store / c.link).parent_path());
    ASSERT_EQ(symlink((store / c.target).c_str(), (store / c.link).c_str()), 0);
    TraceCapture trace(DEBUG_Updater);
    UpdaterStoreLock lock(store.path(), 0x40F5849Au);
    EXPECT_FALSE(lock.Busy());
    EXPECT_FALSE(IsRegularFile(store / c.created));
    EXPECT_TRUE(trace.has("(a symbolic link, not followed)")) << trace.text();
  }

  // A lock file appears at .locks/<serial>; while it is held, a second lock on the same serial
  // reports Busy.
  UpdaterStoreLock other(dir_.path(), 0x12345678u);  // an ordinary lock is still taken
  EXPECT_TRUE(IsRegularFile(dir_ / ".locks/12345678"));
  UpdaterStoreLock second(dir_.path(), 0x12345678u);
  EXPECT_TRUE(second.Busy());
}

}  // namespace
