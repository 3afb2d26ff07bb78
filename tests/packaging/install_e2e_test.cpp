/*
 * Checks what an install delivers. It runs cmake --install into a scratch DESTDIR under three
 * prefixes and compares every file found with kInstalled, then runs the installed program. It
 * renders the manual page with groff and checks that it names each option the program's help
 * lists. It sources the bash completion in a scratch HOME and compares the words it offers. It
 * parses the built udev rule, runs postinst and postrm with a fake udevadm on PATH, and builds a
 * Debian package with cpack to check its Depends field and contents. OptionsInTheHelp feeds both
 * the manual and completion tests, so both follow the program's own help text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "ShellCommand.h"
#include "WholeFile.h"

// What an operator gets from `cmake --install` and from the Debian package: the program, its
// manual page, the udev rule and the bash completion, and nothing else of the tree.

namespace {

// Parent of the program's build directory; cmake --install, the configured udev rule and
// CPackConfig.cmake are all looked up under it.
const std::string kBuild = UPDATER_BINARY_DIR "/..";
const std::string kSource = UPDATER_SOURCE_DIR;

// getline drops each newline, so a trailing newline adds no empty element, but empty lines in the
// middle are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Requires a regular file with all three execute bits (mode & 0111 == 0111), not just the owner's.
bool IsExecutable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0111;
}

// Every option the program's own full help names (the first word of each option row).
std::vector<std::string> OptionsInTheHelp() {
  // The help text is read from stderr. A row counts only if it starts with exactly five spaces and
  // a dash. Requiring at least 20 options makes an indentation change fail loudly rather than
  // check nothing.
  ShellResult help = RunShell(ShellQuoted(UPDATER_BINARY_DIR "/updater") + " -h");
  EXPECT_EQ(help.status, 0);
  std::vector<std::string> options;
  const std::regex row("^     (-[A-Za-z-]+)");
  for (const std::string& line : Lines(help.err)) {
    std::smatch match;
    if (std::regex_search(line, match, row)) options.push_back(match[1]);
  }
  EXPECT_GE(options.size(), 20u) << help.err;
  return options;
}

// The word occurs followed by something other than a letter.
bool ContainsWord(const std::string& text, const std::string& word) {
  // Searching again from at + 1 tries every occurrence: in "-to -t " the first hit is followed by
  // a letter and is skipped, the second is followed by a space and counts.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t after = at + word.size();
    if (after == text.size() || !isalpha(static_cast<unsigned char>(text[after]))) return true;
  }
  return false;
}

// Paths relative to the install prefix; the Debian test expects the same list under ./usr/.
const char* const kInstalled[] = {
    "bin/updater",
    "lib/udev/rules.d/60-updater.rules",
    "share/bash-completion/completions/updater",
    "share/man/man1/updater.1",
};

TEST(Install, PutsTheProductAndNothingElseBelowThePrefixInDestdir) {
  for (const std::string prefix : {"/usr", "/usr/local", "/opt/halvik"}) {
    SCOPED_TRACE(prefix);
    ScratchDir destdir;
    // Each prefix gets a fresh DESTDIR, so files from an earlier prefix cannot satisfy the
    // comparison.
    ShellResult install = RunShell("DESTDIR=" + ShellQuoted(destdir.path()) + " cmake --install " +
                                   ShellQuoted(kBuild) + " --prefix " + prefix);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    std::set<std::string> expected;
    for (const char* file : kInstalled) expected.insert(destdir.path() + prefix + "/" + file);
    const std::vector<std::string> found =
        Lines(RunShell("find " + ShellQuoted(destdir.path()) + " ! -type d").out);
    // find ! -type d lists every non-directory, and set equality fails on any extra file as well
    // as any missing one.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);

    const std::string program = destdir.path() + prefix + "/bin/updater";
    EXPECT_TRUE(IsExecutable(program));
    ShellResult run = RunShell(ShellQuoted(program));
    EXPECT_EQ(run.status, 0);
    // rfind with start 0 only matches at position 0, so this checks that stdout starts with the
    // banner.
    EXPECT_EQ(run.out.rfind("Updater (Version: 1.1 Jan 21 2023)\n", 0), 0u) << run.out;
  }
}

TEST(ManualPage, RendersWithoutAWarningAndCoversEveryOption) {
  const std::string page = kSource + "/docs/updater.1";
  // -ww turns on all warnings and -z discards the output, so any warning shows up as text on
  // stderr.
  ShellResult render = RunShell("groff -man -ww -z " + ShellQuoted(page));
  EXPECT_EQ(render.status, 0);
  EXPECT_EQ(render.err, "");

  const std::string roff = ReadText(page);
  for (const std::string& option : OptionsInTheHelp()) {
    // In roff every hyphen of an option is written \-; a longer option must not count.
    std::string written;
    // For example, -OVERRIDE becomes \-OVERRIDE, the way the page writes it.
    for (char c : option) written += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(ContainsWord(roff, written)) << option << " is not in the manual page";
  }
  for (const char* section : {".SH EXIT STATUS", ".SH FILES", ".SH EXAMPLES", ".SH NOTES"})
    EXPECT_NE(roff.find(section), std::string::npos) << section;
  EXPECT_NE(roff.find("~/.halvik/updater/"), std::string::npos);
  EXPECT_NE(roff.find("60\\-updater.rules"), std::string::npos);
}

// Completes COMMAND LINE (the last word being completed) the way bash would, with the store
// of a scratch home.
std::vector<std::string> Complete(const std::string& home, const std::vector<std::string>& words) {
  // Builds COMP_WORDS from the quoted words and sets COMP_CWORD to the last index, then calls
  // _updater and prints COMPREPLY one entry per line. An empty COMPREPLY still makes printf print
  // one blank line; removing blanks turns that into an empty list, and sorting makes order
  // irrelevant.
  std::string array;
  for (const std::string& word : words) array += " " + ShellQuoted(word);
  const std::string script =
      "source " + ShellQuoted(kSource + "/packaging/updater.bash-completion") + "\nCOMP_WORDS=(" +
      array + ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
      "\n_updater\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  ShellResult r = RunShell("HOME=" + ShellQuoted(home) + " bash -c " + ShellQuoted(script));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> offered = Lines(r.out);
  offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
  std::sort(offered.begin(), offered.end());
  return offered;
}

TEST(BashCompletion, OffersOptionsTransportsAndTheStoredSerialNumbers) {
  ScratchDir home;
  const std::string store = home / ".halvik/updater";
  // Two upper-case hex directories should be offered; the lower-case directory and the plain file
  // named like a serial number should not. The file with a space tests quoting.
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuoted(store + "/40F5849A") + " " +
                     ShellQuoted(store + "/0001ABCD") + " " + ShellQuoted(store + "/abcdef12") +
                     " && touch " + ShellQuoted(store + "/12345678") + " " +
                     ShellQuoted(home / "image one.bird"))
                .status,
            0);
  using Words = std::vector<std::string>;
  // Each case gives the words typed, last one being completed, and the sorted words expected; "4"
  // after -r keeps only 40F5849A, and -b offers nothing.
  const struct {
    Words line;
    Words offered;
  } cases[] = {
      {{"updater", "-t", ""}, {"RECOVER", "TCPIP", "USB"}},
      {{"updater", "-t", "T"}, {"TCPIP"}},
      // Device directories only: not a lower-case name, not a file.
      {{"updater", "-U", "-d", ""}, {"0001ABCD", "40F5849A"}},
      {{"updater", "-D", "-r", "4"}, {"40F5849A"}},
      {{"updater", "-o", "11"}, {"115200"}},
      {{"updater", "-f", home / "im"}, {home / "image one.bird"}},
      {{"updater", "-b", ""}, {}},
      {{"updater", "-O"}, {"-OVERRIDE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.back());
    EXPECT_EQ(Complete(home.path(), c.line), c.offered);
  }

  // Completing a bare dash must offer at least every option the help lists.
  const std::vector<std::string> options = Complete(home.path(), {"updater", "-"});
  for (const std::string& option : OptionsInTheHelp())
    EXPECT_TRUE(std::count(options.begin(), options.end(), option)) << option;
}

// One rule line as its KEY / operator / value triples.
std::vector<std::string> RuleTerms(const std::string& line) {
  std::vector<std::string> terms;
  // Captures a key with an optional {attribute}, the operator ==, += or =, and the quoted value.
  // SUBSYSTEM=="usb" becomes SUBSYSTEM==usb, and sorting makes the term order within a line
  // irrelevant.
  const std::regex term(R"(([A-Za-z]+(\{[A-Za-z_]+\})?)(==|\+=|=)\"([^\"]*)\")");
  for (std::sregex_iterator it(line.begin(), line.end(), term), end; it != end; ++it)
    terms.push_back((*it)[1].str() + (*it)[3].str() + (*it)[4].str());
  std::sort(terms.begin(), terms.end());
  return terms;
}

TEST(UdevRule, GivesTheSeatUserTheModulesTheBootRomAndItsHidrawNode) {
  std::vector<std::vector<std::string>> rules;
  // Reads the rule from the build tree; comment and empty lines are skipped, while the order of
  // the rule lines still matters.
  for (const std::string& line : Lines(ReadText(kBuild + "/packaging/60-updater.rules")))
    if (!line.empty() && line[0] != '#') rules.push_back(RuleTerms(line));
  using Terms = std::vector<std::string>;
  const std::vector<Terms> expected = {
      {"ATTR{idVendor}==3a17", "ENV{DEVTYPE}==usb_device", "SUBSYSTEM==usb", "TAG+=uaccess"},
      {"ATTR{idProduct}==0130", "ATTR{idVendor}==1fc9", "ENV{DEVTYPE}==usb_device",
       "SUBSYSTEM==usb", "TAG+=uaccess"},
      {"ATTRS{idProduct}==0130", "ATTRS{idVendor}==1fc9", "KERNEL==hidraw*", "SUBSYSTEM==hidraw",
       "TAG+=uaccess"},
  };
  EXPECT_EQ(rules, expected);
}

// The package's scripts reload the rules where there is udev, and never fail for want of it.
TEST(MaintainerScripts, ReloadTheUdevRulesWhereThereIsUdev) {
  ScratchDir bin;
  ScratchDir empty;
  const std::string calls = bin / "calls";
  // The fake udevadm appends its arguments as one line to calls and exits with UDEVADM_STATUS, or
  // 0 when that is unset.
  std::ofstream(bin / "udevadm") << "#!/bin/sh\necho \"$*\" >> " << ShellQuoted(calls)
                                 << "\nexit ${UDEVADM_STATUS:-0}\n";
  ASSERT_EQ(chmod((bin / "udevadm").c_str(), 0755), 0);
  const struct {
    const char* script;
    const char* argument;
    const char* reloads;  // what udevadm was asked, one call a line
  } cases[] = {
      {"postinst", "configure",
       "control --reload-rules\ntrigger --action=change --subsystem-match=usb "
       "--subsystem-match=hidraw\n"},
      {"postinst", "abort-upgrade", ""},
      {"postrm", "remove", "control --reload-rules\n"},
      {"postrm", "purge", "control --reload-rules\n"},
      {"postrm", "upgrade", ""},
  };
  for (const auto& c : cases) {
    for (const char* udevadmStatus : {"0", "1"}) {
      SCOPED_TRACE(std::string(c.script) + " " + c.argument + ", udevadm exits " + udevadmStatus);
      // Removed before each run so calls holds only what this run asked for.
      unlink(calls.c_str());
      const std::string script = ShellQuoted(kSource + "/packaging/" + c.script);
      ShellResult withUdev =
          RunShell("PATH=" + ShellQuoted(bin.path()) + " UDEVADM_STATUS=" + udevadmStatus +
                   " /bin/sh " + script + " " + c.argument);
      // The script must exit 0 whether udevadm succeeds or fails.
      EXPECT_EQ(withUdev.status, 0) << withUdev.err;
      EXPECT_EQ(ReadText(calls), c.reloads);
    }
    ShellResult withoutUdev =
        RunShell("PATH=" + ShellQuoted(empty.path()) + " /bin/sh " +
                 ShellQuoted(kSource + "/packaging/" + c.script) + " " + c.argument);
    EXPECT_EQ(withoutUdev.status, 0) << withoutUdev.err;
  }
}

TEST(DebianPackage, DependsOnTheLibrariesTheProgramLinksAndHoldsTheProduct) {
  if (RunShell("command -v dpkg-shlibdeps && command -v dpkg-deb").status != 0)
    GTEST_SKIP() << "needs dpkg-dev (sh scripts/install-deps.sh)";
  ScratchDir out;
  ShellResult pack = RunShell("cpack --config " + ShellQuoted(kBuild + "/CPackConfig.cmake") +
                              " -G DEB -B " + ShellQuoted(out.path()));
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  // The glob is expanded by the shell, and only the first line of ls output is used as the
  // package.
  const std::string deb = RunShell("ls " + ShellQuoted(out.path()) + "/*.deb").out;
  ASSERT_FALSE(deb.empty());
  const std::string package = ShellQuoted(deb.substr(0, deb.find('\n')));

  const std::string depends = RunShell("dpkg-deb -f " + package + " Depends").out;
  // The trailing space keeps a longer package name that starts with the same text from counting.
  for (const char* library : {"libusb-1.0-0 ", "libhidapi-hidraw0 ", "libcurl4 ", "zlib1g "})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing in " << depends;

  std::set<std::string> files;
  for (const std::string& line : Lines(RunShell("dpkg-deb -c " + package).out))
    if (line[0] != 'd') files.insert(line.substr(line.find("./")));
  std::set<std::string> expected;
  for (const char* file : kInstalled) expected.insert(std::string("./usr/") + file);
  EXPECT_EQ(files, expected);

  for (const char* script : {"postinst", "postrm"}) {
    // The packaged maintainer scripts must be byte-for-byte the files in packaging/.
    EXPECT_EQ(RunShell("dpkg-deb -I " + package + " " + script).out,
              ReadText(kSource + "/packaging/" + script))
        << script;
  }
}

}  // namespace
