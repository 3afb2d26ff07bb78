/*
 * Runs the built updater as a child process through UpdaterProcess and checks its exact standard
 * output, standard error and exit status for banners, help text, refused arguments, trace options
 * and store-directory failures. Each test builds its own UpdaterProcess, which supplies a private
 * home, an environment that SetEnv changes for later runs, and the store path; Run takes the
 * argument words and returns a ProcessResult. Many tests then stat the store or its parent to
 * prove a run that stopped early created nothing. kDeadServer makes every network step fail at
 * once, and the mount test runs only as root.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "UpdaterProcess.h"
#include "Usage.h"

namespace {

// Expected stdout pieces: a full banner is all three lines, while most refusals stop after the
// first or second, so tests concatenate only the lines a case should print.
const std::string kVersion = "Updater (Version: 1.1 Jan 21 2023)\n";
const std::string kCopyright = "(Copyright (c) Halvik Inc.)\n";
const std::string kRelease = "[Zepric Release: 2.9.26]\n";
// The summary starts and ends with a newline and goes to standard error; the help text begins with
// it, which HelpPrintsAllFourBlocksInOrder relies on.
const std::string kSummary =
    "\nApplication Usage:\n"
    "Updater <-B | -D | -G | -U > [-Hh | --help] [-b build_num]\n"
    "    [-d serial_num]\n"
    "    [-t transport] [-r router_serial]\n"
    "    [-s serial_port] [-o baud_rate]\n"
    "\n"
    "  Zepric Update and Maintenance Application\n"
    "    -H -h or --help for full usage information.\n"
    "\n";
// Nothing listens on port 1 of the loopback address: every server request is refused.
const std::string kDeadServer = "http://127.0.0.1:1/cgi/u";

// Returns false if the file could not be opened or written, so ASSERT_TRUE stops a test whose
// setup did not happen.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return bool(file);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An empty command line and one with only options both count as "no command": status 0, banner on
// stdout, summary on stderr.
TEST(CommandLine, WithoutCommandPrintsBannerAndSummary) {
  UpdaterProcess updater;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{}, {"-OVERRIDE", "-n", "-d", "40F5849A"}}) {
    ProcessResult r = updater.Run(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersion + kCopyright + kRelease);
    EXPECT_EQ(r.err, kSummary);
  }
  // Nothing was asked for, so the store is left alone.
  struct stat info;
  // A failed stat proves a run that asked for nothing never created the store.
  EXPECT_NE(stat(updater.UpdaterDirectory().c_str(), &info), 0);
}

TEST(CommandLine, HelpPrintsAllFourBlocksInOrder) {
  UpdaterProcess updater;
  // "--he" is expected to behave exactly like --help, and the trailing -Y does not turn the run
  // into a refusal.
  for (const char* help : {"-h", "-H", "--help", "--he"}) {
    ProcessResult r = updater.Run({"-D", help, "-Y"});
    SCOPED_TRACE(help);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersion + kCopyright + kRelease);
    const std::string& e = r.err;
    // rfind with position 0 succeeds only when the text starts with the summary.
    ASSERT_EQ(e.rfind(kSummary, 0), 0u);
    const size_t parameters = e.find("\n  Parameters to commands:\n     -b <build number>");
    const size_t extended = e.find(
        "     -H or -h                 - Display extended usage information.\n\n"
        "  Extended Parameters:\n");
    // Built from the same helper and default URL macro the program uses, so the expectation
    // follows whatever default is configured; the value sits under a 32-space indent.
    const std::string defaultLine =
        "     -u <host:port>           - The hostname and port of the "
        "update server\n" +
        std::string(32, ' ') + "Default: " + _server_host_and_port(UPDATER_DEFAULT_SERVER_URL) +
        "\n  Extended Commands:\n";
    const size_t server = e.find(defaultLine);
    const size_t samples =
        e.find("     -C                       - Check the given BIRDFILE\n\n Sample usage:\n\n-D ");
    // The parameters block's leading newline is the summary's final one, so its match starts one
    // character before the summary's end.
    EXPECT_EQ(parameters, kSummary.size() - 1);
    EXPECT_NE(extended, std::string::npos);
    EXPECT_NE(server, std::string::npos);
    EXPECT_NE(samples, std::string::npos);
    EXPECT_LT(extended, server);
    EXPECT_LT(server, samples);
    const std::string end =
        "-D -r D272031D                 Discover all devices connected to the "
        "I2C Zepric network\n                               of the given "
        "routing device D272031D.\n\n";
    // True only when the help text ends with this sample; the earlier finds fix the order of the
    // middle blocks.
    EXPECT_EQ(e.size() - e.rfind(end), end.size());
  }
}

// A given port is kept, http without a port gets 80, https gets 443, and text without a scheme
// passes through unchanged.
TEST(CommandLine, ServerHostAndPortOfTheHelpText) {
  EXPECT_EQ(_server_host_and_port("http://update.halvik.example:80/cgi/u"),
            "update.halvik.example:80");
  EXPECT_EQ(_server_host_and_port("http://update.halvik.example/cgi/u"),
            "update.halvik.example:80");
  EXPECT_EQ(_server_host_and_port("https://10.0.0.1/cgi/u"), "10.0.0.1:443");
  EXPECT_EQ(_server_host_and_port("host:8080"), "host:8080");
}

// One refused command line with the whole expected output, compared exactly rather than by
// substring.
struct Failure {
  std::vector<std::string> words;
  int status;
  std::string out;  // all of stdout
  std::string err;  // all of stderr
};

TEST(CommandLine, MessagesAndExitStatusOfEveryRefusal) {
  const Failure cases[] = {
      {{"-Y"}, 1, kVersion + kCopyright, "Unhandled command: [-Y]\n" + kSummary},
      {{"-U", "-d", "0x"},
       1,
       kVersion + kCopyright,
       "Invalid serial number obtained from argument []\n" + kSummary},
      {{"-D", "-r", "xyz"},
       1,
       kVersion + kCopyright,
       "Invalid router serial number obtained from argument [xyz]\n" + kSummary},
      {{"-D", "-t", "tcp"},
       1,
       kVersion + kCopyright,
       "Invalid transport type:[tcp]\nMust be one of the following: USB, TCPIP, RECOVER\n" +
           kSummary},
      {{"-G"},
       1,
       kVersion,
       "-G must specify a specific device via -d\n--help for usage information\n"},
      {{"-U"}, 1, kVersion, "Must specify the specific device to be updated\n"},
      // -k takes -d as its file name, so no device is named.
      {{"-k", "-d", "40F5849A", "-U"},
       1,
       kVersion,
       "Must specify the specific device to be updated\n"},
      {{"-B"},
       1,
       kVersion,
       "Error must supply a serial number for the List Builds command\n" + kSummary},
      {{"-N", "-D"}, 1, kVersion, "Must specify the serial port used for connecting\n"},
      // Commands no step runs end with the status of the steps before them.
      {{"-I"}, 0, kVersion, ""},
      {{"-Q", "-Z", "-U"}, 0, kVersion, ""},
  };
  UpdaterProcess updater;
  for (const Failure& c : cases) {
    ProcessResult r = updater.Run(c.words);
    // Labels each case by its first one or two words so a failure names the command line.
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A run that performs a command creates the store; the permission bits are masked out and must be
// 0755.
TEST(CommandLine, RunCreatesTheStoreDirectory) {
  UpdaterProcess updater;
  ASSERT_EQ(updater.Run({"-D"}).status, 0);
  struct stat info;
  ASSERT_EQ(stat(updater.UpdaterDirectory().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// The store's root can't be made: the run stops before any command, and the line after the
// message says what stood in the way.
TEST(CommandLine, UnusableHomeStopsBeforeAnyCommand) {
  UpdaterProcess updater;
  const std::string home = updater.Home();
  // Three causes follow: a path through /dev/null, a regular file where the store directory goes,
  // and a parent without write permission.
  ASSERT_EQ(mkdir((home + "/locked").c_str(), 0555), 0);
  ASSERT_EQ(mkdir((home + "/taken").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/taken/.halvik").c_str(), 0755), 0);
  ASSERT_TRUE(WriteText(home + "/taken/.halvik/updater", "not a directory"));
  struct Case {
    std::string home;
    std::string cause;
  };
  const Case cases[] = {
      {"/dev/null/nowhere", "/dev/null is in the way, not a directory"},
      {home + "/taken", "it is not a directory"},
      {home + "/locked", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    // SetEnv persists on this UpdaterProcess, so each case and the empty-HOME run after the loop
    // overrides the last.
    updater.SetEnv("HOME", c.home);
    ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", kDeadServer});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kVersion);
    const std::string directory = c.home + "/.halvik/updater";
    // The message names the directory, then a cause line repeating the path with what blocked it.
    EXPECT_EQ(r.err, "Could not find updater directory at " + directory +
                         "\n  cause: " + directory + ": " + c.cause + "\n");
  }
  // The program runs as a user the user database does not know, so HOME is all it has.
  updater.SetEnv("HOME", "");
  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", kDeadServer});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Could not find updater directory at \n  cause: no home directory: the user database "
            "has no entry for this user and HOME is empty or not set\n");
}

// A home on a read-only file system. Needs root for a mount namespace of its own.
TEST(CommandLine, ReadOnlyHomeSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only tmpfs";
  // The new mount namespace, made recursively private, keeps the tmpfs mount from reaching the
  // host's mount table.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace: " << strerror(errno);
  UpdaterProcess updater;
  const std::string home = updater.Home() + "/readonly";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  // The tmpfs allows everyone to write by mode, so only the read-only flag can make the store
  // impossible to create.
  ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", MS_RDONLY, "size=16k,mode=0777"), 0)
      << strerror(errno);
  updater.SetEnv("HOME", home);
  ProcessResult r = updater.Run({"-G", "-d", "40F5849A", "-u", kDeadServer});
  // Unmounted before the expectations so a failed check cannot leave the mount behind; MNT_DETACH
  // detaches it even if still busy.
  umount2(home.c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1);
  const std::string directory = home + "/.halvik/updater";
  EXPECT_EQ(r.err, "Could not find updater directory at " + directory + "\n  cause: " + directory +
                       ": Read-only file system\n");
}

TEST(CommandLine, DownloadAnnouncesWhatItFetches) {
  UpdaterProcess updater;
  // The lowercase 0x-prefixed serial is printed uppercase without its prefix; the dead server
  // fails the fetch, hence status 1.
  ProcessResult latest = updater.Run({"-G", "-d", "0x40f5849a", "-u", kDeadServer});
  EXPECT_EQ(latest.status, 1);
  EXPECT_EQ(
      latest.out.rfind(kVersion + "Retrieving firmware for device with serial number 40F5849A\n"
                                  "No build specified\nUsing Latest build\n",
                       0),
      0u);
  // Leading zeros are dropped: 0099528558 is announced as build 99528558.
  ProcessResult named =
      updater.Run({"-G", "-d", "40F5849A", "-b", "0099528558", "-u", kDeadServer});
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(Contains(named.out, "Retrieving firmware build 99528558\n"));
}

TEST(CommandLine, StepsRunInFixedOrderAndDiscoveryEndsWithZero) {
  UpdaterProcess updater;
  // With both streams merged, the order of step messages can be compared within one string.
  updater.MergeStderr(true);
  // Given in reverse order on purpose; -U must not run after -D.
  ProcessResult r = updater.Run(
      {"-U", "-D", "-G", "-N", "-s", "/nonexistent/tty", "-d", "40F5849A", "-u", kDeadServer});
  // Serial probing and download both fail here, yet the run ends with 0 because discovery runs
  // last and its status decides.
  EXPECT_EQ(r.status, 0);
  const size_t fingerprint = r.out.find("Got no response from chip\n");
  const size_t download = r.out.find("Retrieving firmware for device with serial number 40F5849A");
  const size_t discovery = r.out.find("Searching for Zepric devices\nDiscovered Devices: (USB)\n");
  ASSERT_NE(fingerprint, std::string::npos);
  ASSERT_NE(download, std::string::npos);
  ASSERT_NE(discovery, std::string::npos);
  EXPECT_LT(fingerprint, download);
  EXPECT_LT(download, discovery);
  // -U never runs after -D, so neither its refusal nor its timing line appears.
  EXPECT_FALSE(Contains(r.out, "Must specify the specific device to be updated"));
  EXPECT_FALSE(Contains(r.out, "Update time"));
}

TEST(CommandLine, FailedStepsBeforeAnUnusedCommandDecideTheStatus) {
  UpdaterProcess updater;
  // -I and -C run no step, so the failed step before each sets status 1.
  EXPECT_EQ(updater.Run({"-N", "-s", "/nonexistent/tty", "-I"}).status, 1);
  EXPECT_EQ(updater.Run({"-G", "-d", "40F5849A", "-u", kDeadServer, "-C"}).status, 1);
}

TEST(CommandLine, TraceMaskGovernsTheLog) {
  UpdaterProcess updater;
  // -Z is a command no step runs.
  ProcessResult traced = updater.Run({"-X", "0x10001", "-d", "0x40F5849A", "-Z", "z"});
  EXPECT_EQ(traced.status, 0);
  EXPECT_EQ(traced.err,
            "Discarding '0x' serial number prefix\n"
            "\nApplication parameters:[updater]\n"
            "\t[" UPDATER_BINARY_DIR
            "/updater]\n\t[-X]\n\t[0x10001]\n\t[-d]\n"
            "\t[0x40F5849A]\n\t[-Z]\n\t[z]\n");

  // A malformed mask is reported with its leftover characters but does not fail the run.
  ProcessResult bad = updater.Run({"-X", "12zz", "-d", "0x40F5849A", "-Z", "z"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.err, "Invalid format for \"-X\" parameter, unprocessed characters [zz]\n");
}

// -k takes the whole trace, the lines of the command line included, after what the file held.
TEST(CommandLine, TraceFileTakesTheTraceInsteadOfStandardError) {
  UpdaterProcess updater;
  const std::string file = updater.Home() + "/trace.log";
  // Seeded with a line to prove -k appends rather than truncates.
  ASSERT_TRUE(WriteText(file, "earlier run\n"));
  ProcessResult r =
      updater.Run({"-X", "0x10021", "-k", file, "-G", "-d", "0x40F5849A", "-u", kDeadServer});
  EXPECT_EQ(r.status, 1);
  // Only the user-facing failure line stays on stderr; the trace goes to the file.
  EXPECT_EQ(r.err, "Server request failed for " + kDeadServer + "\n");
  std::ifstream in(file);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(trace.rfind("earlier run\nDiscarding '0x' serial number prefix\n"
                        "\nApplication parameters:[updater]\n",
                        0),
            0u)
      << trace;
  // What the run traced after the command line, its server request, reached the file too.
  EXPECT_TRUE(Contains(trace, "\t[" + kDeadServer + "]\nGET(" + kDeadServer + "?op=hi")) << trace;
}

// A trace file that can't be written stops the run before the store, the server or a module.
TEST(CommandLine, UnwritableTraceFileStopsTheRunFirst) {
  UpdaterProcess updater;
  // One path has no parent directory and the other is a directory, giving two different open
  // errors.
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {updater.Home() + "/missing/trace.log", "No such file or directory"},
      {updater.Home(), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ProcessResult r = updater.Run({"-k", c.file, "-G", "-U", "-d", "40F5849A", "-u", kDeadServer});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.err, "Could not open the log file given with -k\n  cause: " + c.file + ": " +
                         c.reason + "\n");
    struct stat info;
    // The store's parent under home must not exist: the run stopped before creating anything.
    EXPECT_NE(stat((updater.Home() + "/.halvik").c_str(), &info), 0);
  }
}

TEST(CommandLine, VersionPrintsTheVersionLineAlone) {
  UpdaterProcess updater;
  // "--v" is expected to behave like --version; the commands after it never run.
  for (const char* word : {"--version", "--v"}) {
    SCOPED_TRACE(word);
    ProcessResult r = updater.Run({word, "-G", "-d", "40F5849A", "-u", kDeadServer});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.err, "");
    struct stat info;
    EXPECT_NE(stat((updater.Home() + "/.halvik").c_str(), &info), 0);
  }
}

TEST(CommandLine, HostileArgumentVectorsNeverCrash) {
  UpdaterProcess updater;
  const std::string longWord(100000, 'F');
  // Empty and "=" words, overlong values for each option, invalid UTF-8 bytes, and options left
  // without a value.
  const std::vector<std::vector<std::string>> vectors = {
      {"", "=", "-=", "==", "-d=", "--help="},
      {"-d", longWord, "-r", "0x" + longWord, "-t", longWord, "-X", longWord, "-I"},
      {"-f", longWord, "-s", longWord, "-u", longWord, "-l", longWord, "-k", longWord, "-I"},
      {"\xff\xfe", "-\xc3\x28", "-d", "\xe2\x82", "-t", "\x80USB", "-" + longWord},
      {"-b", "-o", "-e", "-X"},
  };
  for (const auto& words : vectors) {
    ProcessResult r = updater.Run(words);
    EXPECT_FALSE(r.timedOut);
    // A crash by signal would show up as a status other than 0 or 1.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    // In a sanitizer build a fault ends with status 1 too, so look for its report.
    EXPECT_FALSE(Contains(r.err, "Sanitizer") || Contains(r.err, "runtime error")) << r.err;
    // Every run, however its arguments went, prints the version line first.
    EXPECT_EQ(r.out.rfind(kVersion, 0), 0u);
  }
}

TEST(CommandLine, TerminalShowsTheSameLines) {
  UpdaterProcess updater;
  // With a terminal attached, stdout must match the piped output exactly: the version line alone
  // for -I.
  updater.SetTerminal(true);
  ProcessResult r = updater.Run({"-I"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVersion);
}

}  // namespace
