/*
 * Drives _get_params through Parse, which puts a program path in front of the words and collects
 * the ERROR texts from a RecordingDisplay. The cases cover the defaults and option matching by
 * unique prefix. They check how an argument is taken from "=" or from the next word, and which
 * malformed words are skipped without a word. Refused arguments make the result 1 with one message
 * each. The whole-word number parsers are also checked directly. The log-mask case changes global
 * Log state and resets it on both sides.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.h"
#include "RecordingDisplay.h"

namespace {

// result is 0 on success and 1 when any argument is refused. errors keeps the ERROR texts in the
// order they were shown.
struct Parsed {
  int result;
  Parameters parameters;
  std::vector<std::string> errors;
};

Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/updater");
  std::vector<const char*> argv;
  // argv has no terminating null pointer here; the count passed to _get_params bounds the parse.
  for (const std::string& word : words) argv.push_back(word.c_str());
  RecordingDisplay display;
  Parsed parsed;
  parsed.result =
      _get_params(display, static_cast<int>(argv.size()), argv.data(), parsed.parameters);
  parsed.errors = display.Texts(UpdaterDisplayInterface::ERROR);
  return parsed;
}

TEST(GetParams, DefaultsOfAnEmptyCommandLine) {
  Parsed parsed = Parse({});
  EXPECT_EQ(parsed.result, 0);
  const Parameters& p = parsed.parameters;
  EXPECT_FALSE(p.commands.IsSet(0xFFFFFFFF));
  // Transport 1 is USB, as the "-t USB" case confirms. The app name is the last component of the
  // program path.
  EXPECT_EQ(p.transport, 1u);
  EXPECT_EQ(p.baudRate, 115200u);
  EXPECT_EQ(p.logFileName, "Updater.log");
  EXPECT_EQ(p.serverURL, UPDATER_DEFAULT_SERVER_URL);
  EXPECT_EQ(p.appName, "updater");
  EXPECT_TRUE(p.build.empty());
}

TEST(GetParams, AbbreviationsArgumentsAndSkippedWords) {
  struct Case {
    std::vector<std::string> words;
    uint32_t commands;  // every bit expected set
    uint32_t serial;
    std::string logFile;
  };
  const Case cases[] = {
      {{"-D"}, CMD_DISCOVER, 0, "Updater.log"},
      {{"-d=40F5849A", "-U"}, CMD_UPDATE, 0x40F5849A, "Updater.log"},
      {{"-d", "0X40f5849a"}, 0, 0x40F5849A, "Updater.log"},
      // The argument is the next word, whatever it looks like.
      {{"-k", "-d", "40F5849A", "-U"}, CMD_UPDATE, 0, "-d"},
      // Unknown words, words longer than an option and "=" on a plain option are skipped.
      {{"-Q", "-DU", "-D=1", "=", "", "plain", "\xff\xfe"}, 0, 0, "Updater.log"},
      // A missing argument at the end is skipped silently.
      {{"-G", "-d"}, CMD_GET_BUILD, 0, "Updater.log"},
      {{"-Z", "-D"}, CMD_Z, 0, "Updater.log"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.words);
    SCOPED_TRACE(c.words.front());
    EXPECT_EQ(parsed.result, 0);
    EXPECT_TRUE(parsed.errors.empty());
    if (c.commands != 0) { EXPECT_TRUE(parsed.parameters.commands.IsSet(c.commands)); }
    EXPECT_EQ(parsed.parameters.serialNumber, c.serial);
    EXPECT_EQ(parsed.parameters.logFileName, c.logFile);
    // logFileGiven tracks whether a log file was named, even when the parse leaves other words
    // unused.
    EXPECT_EQ(parsed.parameters.logFileGiven, c.logFile != "Updater.log");
  }
  EXPECT_FALSE(Parse({"-Q", "-DU", "-D=1"}).parameters.commands.IsSet(kAnyCommand));
  EXPECT_FALSE(Parse({"-Z", "-D"}).parameters.commands.IsSet(CMD_DISCOVER));
}

TEST(GetParams, PrefixMustBeUnique) {
  // "-O" and "-OV" are accepted as prefixes of one option. "-OVERRIDEX" runs past the option's
  // name and is skipped.
  EXPECT_TRUE(Parse({"-O"}).parameters.override);
  EXPECT_TRUE(Parse({"-OV"}).parameters.override);
  EXPECT_FALSE(Parse({"-OVERRIDEX"}).parameters.override);
  // A bare "--" is a prefix of every long option, so it names none of them.
  EXPECT_FALSE(Parse({"--"}).parameters.helpRequested);
  EXPECT_FALSE(Parse({"-"}).parameters.commands.IsSet(0xFFFFFFFF));
}

// Long options share their "--" and differ from their first letter on, so every word that
// named one before a new one came still names the same one.
TEST(GetParams, LongOptionsByUniquePrefix) {
  // One letter after "--" is enough, since each long option differs from its first letter. A
  // single dash with that letter is a short option word and sets none of these. Text after "=" or
  // past the full name matches nothing.
  const struct {
    const char* word;
    bool help;
    bool json;
    bool version;
    bool ifNeeded;
  } cases[] = {
      {"--help", true, false, false, false},      {"--he", true, false, false, false},
      {"--h", true, false, false, false},         {"--json", false, true, false, false},
      {"--js", false, true, false, false},        {"--j", false, true, false, false},
      {"--version", false, false, true, false},   {"--vers", false, false, true, false},
      {"--v", false, false, true, false},         {"--if-needed", false, false, false, true},
      {"--if", false, false, false, true},        {"--i", false, false, false, true},
      {"--", false, false, false, false},         {"-j", false, false, false, false},
      {"-v", false, false, false, false},         {"-i", false, false, false, false},
      {"--json=1", false, false, false, false},   {"--jsonx", false, false, false, false},
      {"--versions", false, false, false, false}, {"--if-needed=1", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const Parsed parsed = Parse({c.word});
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.parameters.helpRequested, c.help);
    EXPECT_EQ(parsed.parameters.json, c.json);
    EXPECT_EQ(parsed.parameters.versionRequested, c.version);
    EXPECT_EQ(parsed.parameters.ifNeeded, c.ifNeeded);
  }
  // None is a command: with nothing else the run shows the usage.
  EXPECT_FALSE(Parse({"--json"}).parameters.commands.IsSet(kAnyCommand));
  EXPECT_FALSE(Parse({"--version"}).parameters.commands.IsSet(kAnyCommand));
  EXPECT_FALSE(Parse({"--if-needed"}).parameters.commands.IsSet(kAnyCommand));
}

TEST(GetParams, HelpStopsTheParse) {
  // Help ends the parse, so the bad "-Y" and "-d zz" after "-h" produce no errors.
  Parsed parsed = Parse({"-D", "-h", "-Y", "-d", "zz"});
  EXPECT_EQ(parsed.result, 0);
  EXPECT_TRUE(parsed.parameters.helpRequested);
  EXPECT_TRUE(parsed.parameters.commands.IsSet(CMD_HELP));
  EXPECT_TRUE(parsed.errors.empty());
}

TEST(GetParams, RejectedArgumentsFailWithTheirMessage) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // A leading "0x" is removed before the check, so the message shows the empty remainder or "ZZ".
  // A serial of 0 is refused. More than eight hex digits would overflow 32 bits and are refused
  // too.
  const Case cases[] = {
      {{"-d", "0x"}, "Invalid serial number obtained from argument []"},
      {{"-d", "40F5849G"}, "Invalid serial number obtained from argument [40F5849G]"},
      {{"-d", "0"}, "Invalid serial number obtained from argument [0]"},
      // Nine digits do not fit: refused instead of naming another device.
      {{"-d", "140F5849A"}, "Invalid serial number obtained from argument [140F5849A]"},
      {{"-r", "0xZZ"}, "Invalid router serial number obtained from argument [ZZ]"},
      {{"-t", "tcp"},
       "Invalid transport type:[tcp]\nMust be one of the following: USB, TCPIP, RECOVER"},
      {{"-Y"}, "Unhandled command: [-Y]"},
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(c.words);
    SCOPED_TRACE(c.words.front() + " " + (c.words.size() > 1 ? c.words[1] : ""));
    EXPECT_EQ(parsed.result, 1);
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_EQ(parsed.errors[0], c.error);
  }
  // Every rejected option is reported, not just the first.
  EXPECT_EQ(Parse({"-Y", "-d", "x", "-U"}).errors.size(), 2u);
  // A refused transport leaves the field at 0, not at the default of 1.
  EXPECT_EQ(Parse({"-t", "bogus"}).parameters.transport, 0u);
}

TEST(GetParams, TransportsAndNumbers) {
  struct Case {
    std::string text;
    uint32_t transport;
  };
  // The transport is recognised from the start of the text, case-sensitively. "USBX", "TCP",
  // "TCPxyz" and "RECOVERY" are taken, while "tcp" was refused above.
  for (const Case& c : {Case{"USB", 1}, Case{"USBX", 1}, Case{"TCPIP", 2}, Case{"TCP", 2},
                        Case{"TCPxyz", 2}, Case{"RECOVER", 255}, Case{"RECOVERY", 255}}) {
    Parsed parsed = Parse({"-t", c.text});
    EXPECT_EQ(parsed.result, 0) << c.text;
    EXPECT_EQ(parsed.parameters.transport, c.transport) << c.text;
    EXPECT_TRUE(parsed.parameters.transportGiven);
  }
  // The build is kept as normalised decimal text. Leading zeros are dropped, 4294967295 (the
  // largest 32-bit value) is kept, and 0 is accepted here although it is refused as a serial.
  EXPECT_EQ(Parse({"-b", "0099528558"}).parameters.build, "99528558");
  EXPECT_EQ(Parse({"-b", "4294967295"}).parameters.build, "4294967295");
  EXPECT_EQ(Parse({"-b", "0"}).parameters.build, "0");
  EXPECT_EQ(Parse({"-o", "9600"}).parameters.baudRate, 9600u);
  EXPECT_EQ(Parse({"-o=230400"}).parameters.baudRate, 230400u);
  EXPECT_EQ(Parse({"-u", "http://127.0.0.1:1/cgi/u"}).parameters.serverURL,
            "http://127.0.0.1:1/cgi/u");
}

// A build or rate that is not exactly what the help allows fails the parse, naming the text:
// read as 0 or as another number it would install or drive something nobody asked for.
TEST(GetParams, BuildAndBaudRateOutsideWhatTheHelpAllowsFailTheParse) {
  struct Case {
    std::string option, text, firstLine;
  };
  const std::string build = "Invalid build number obtained from argument [";
  const std::string rate = "Invalid baud rate obtained from argument [";
  // A build must be plain digits within 32 bits: "4294967296" is one past the limit, and a sign, a
  // space, a trailing letter or an empty text all fail. For a rate, digits are not enough: "12345"
  // and "0" are refused while 9600 and 230400 pass.
  const Case cases[] = {
      {"-b", "abc", build},        {"-b", "9952860l", build},   {"-b", "-1", build},
      {"-b", "4294967296", build}, {"-b", "4294967297", build}, {"-b", "", build},
      {"-b", " 1", build},         {"-o", "abc", rate},         {"-o", "12345", rate},
      {"-o", "0", rate},           {"-o", "115200x", rate},     {"-o", "", rate},
  };
  for (const Case& c : cases) {
    // "-U -d 40F5849A" are valid, so the single error must come from the option under test.
    Parsed parsed = Parse({"-U", "-d", "40F5849A", c.option, c.text});
    EXPECT_EQ(parsed.result, 1) << c.option << " " << c.text;
    ASSERT_EQ(parsed.errors.size(), 1u) << c.option << " " << c.text;
    // Only the first line is compared, since a message may add more lines after '\n'.
    EXPECT_EQ(parsed.errors[0].substr(0, parsed.errors[0].find('\n')), c.firstLine + c.text + "]");
  }
}

// The server is spoken to over HTTP only; any other text fails the parse, named without the
// password it may carry.
TEST(GetParams, ServerURLMustBeHTTP) {
  for (const char* url : {"http://127.0.0.1:1/cgi/u", "https://h/cgi/u", "HTTP://h/cgi/u"}) {
    Parsed parsed = Parse({"-G", "-d", "40F5849A", "-u", url});
    EXPECT_EQ(parsed.result, 0) << url;
    EXPECT_TRUE(parsed.errors.empty()) << url;
    EXPECT_EQ(parsed.parameters.serverURL, url);
  }
  const struct {
    const char* url;
    const char* shown;
  } refused[] = {
      {"ftp://127.0.0.1/cgi/u", "ftp://127.0.0.1/cgi/u"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"127.0.0.1:80/cgi/u", "127.0.0.1:80/cgi/u"},
      {"http://", "http://"},
      {"", ""},
      {"ftp://user:secret@h/x", "ftp://h/x"},
      {"user:secret@h/cgi/u", "h/cgi/u"},
  };
  for (const auto& c : refused) {
    Parsed parsed = Parse({"-G", "-d", "40F5849A", "-u", c.url});
    EXPECT_EQ(parsed.result, 1) << c.url;
    ASSERT_EQ(parsed.errors.size(), 1u) << c.url;
    EXPECT_EQ(parsed.errors[0], std::string("Invalid server URL obtained from argument [") +
                                    c.shown + "]\nMust begin with http:// or https://");
  }
}

TEST(GetParams, LogMaskActivatesOnlyWhenWholeTextIsANumber) {
  // All packages are deactivated first, so a bitmask of 0 afterwards shows that "12zz" activated
  // nothing.
  Log::DeactivatePackage(0xFFFFFFFF);
  Parsed bad = Parse({"-X", "12zz"});
  // A bad mask is reported, yet the parse still returns 0.
  EXPECT_EQ(bad.result, 0);
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0], "Invalid format for \"-X\" parameter, unprocessed characters [zz]");
  EXPECT_EQ(Log::package_bitmask, 0u);

  // The mask takes "0x" hex as well as decimal, as "257" shows.
  Parsed hex = Parse({"-X", "0x10000"});
  EXPECT_TRUE(hex.errors.empty());
  EXPECT_EQ(hex.parameters.logMask, 0x10000u);
  EXPECT_EQ(Log::package_bitmask, 0x10000u);
  EXPECT_EQ(Parse({"-X", "257"}).parameters.logMask, 257u);
  // The mask is cleared again so that no later test starts with packages active.
  Log::DeactivatePackage(0xFFFFFFFF);
}

TEST(WholeWordParsers, RefuseAnythingButDigits) {
  const char* end = nullptr;
  // On success, end points at the word's terminating zero. With a null end pointer, even a valid
  // word gives 0.
  EXPECT_EQ(_get_hex_arg("40F5849a", &end), 0x40F5849Au);
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(_get_hex_arg("40F5849A", nullptr), 0u);
  const char* untouched = "sentinel";
  end = untouched;
  // A refused word returns 0 and leaves end as it was; the "sentinel" pointer is still there after
  // three refusals. _get_int_arg is decimal only ("1F" fails) and gives 0 for empty text or a
  // value past 4294967295.
  EXPECT_EQ(_get_hex_arg(" 1", &end), 0u);
  EXPECT_EQ(_get_int_arg("-1", &end), 0u);
  EXPECT_EQ(_get_int_arg("1F", &end), 0u);
  EXPECT_EQ(end, untouched);
  EXPECT_EQ(_get_int_arg("", &end), 0u);
  EXPECT_EQ(_get_int_arg("4294967295", &end), 4294967295u);
  EXPECT_EQ(_get_int_arg("4294967296", &end), 0u);
}

TEST(GetParams, SurvivesHostileArgumentVectors) {
  // An empty vector, null words and very long words must not crash.
  Parameters parameters;
  RecordingDisplay display;
  // A count of 0 with a null vector parses to success. Null words in the vector are stepped over,
  // and "-d" at the end lacks its argument and is skipped.
  EXPECT_EQ(_get_params(display, 0, nullptr, parameters), 0);
  const char* withNull[] = {"updater", nullptr, "-d", nullptr};
  EXPECT_EQ(_get_params(display, 4, withNull, parameters), 0);
  std::string longWord(100000, 'A');
  // Of the three 100000-character words, only the serial is refused, and its message is cut to
  // 2047 characters. "-f" keeps its long word whole as the bird file, and the overlong option word
  // is skipped without a message.
  Parsed parsed = Parse({"-d", longWord, "-f", longWord, "-" + longWord});
  EXPECT_EQ(parsed.result, 1);
  ASSERT_EQ(parsed.errors.size(), 1u);
  EXPECT_EQ(parsed.errors[0].size(), 2047u);
  EXPECT_EQ(parsed.parameters.birdFile, longWord);
}

}  // namespace
