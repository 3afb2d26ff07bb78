// The update mirror's core: the five queries answered from a directory tree, and every way a
// request or the tree can be wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BirdVersion.h"
#include "BirdWriter.h"
#include "MirrorOptions.h"
#include "MirrorService.h"
#include "RequestLog.h"
#include "ScratchDir.h"
#include "WholeFile.h"
#include "base64.h"

using namespace updatemirror;

namespace {

// Every file carries serial 0x40F5849A. With descriptor false no version can be read, which is why
// build 99 is listed as "99;" with an empty version.
std::vector<uint8_t> Firmware(uint32_t build, const std::string& version, bool descriptor = true) {
  birdwriter::FirmwareOptions options;
  options.serial = 0x40F5849A;
  options.build = build;
  options.version = version;
  options.descriptor = descriptor;
  options.imageSize = 600;
  options.imageSeed = build;
  return birdwriter::Encode(birdwriter::FirmwareBlocks(options));
}

// base64_decode's buffer is released with free. A null result gives the range (nullptr, nullptr),
// so the vector is empty rather than undefined.
std::vector<uint8_t> Decoded(const std::string& text) {
  size_t length = 0;
  unsigned char* bytes = base64_decode(text.data(), text.size(), &length);
  std::vector<uint8_t> decoded(bytes, bytes == nullptr ? bytes : bytes + length);
  free(bytes);
  return decoded;
}

// One tree for every query test:
//   40F5849A  builds 99, 100, 99528558, no "current" (so the highest is current), and entries
//             that are no builds: a leading zero, a number too large, a directory, other files
//   0000ABCD  builds 5 and 6, "current" naming 5
//   11111111  a device without builds
//   22222222  "current" naming a build that has no file; 33333333 "current" naming nothing
//   fingerprints for 40F5849A, 11111111 and 44444444 (which has no directory)
// and next to the root a file no request may reach.
class UpdateMirrorQueries : public testing::Test {
 protected:
  // service is built from root before any directory exists, so these tests depend on the service
  // reading the tree when it is asked, not when it is made.
  UpdateMirrorQueries() : root(scratch / "root"), service(root) {
    mkdir(root.c_str(), 0755);
    for (const char* device : {"40F5849A", "0000ABCD", "11111111", "22222222", "33333333"})
      mkdir((root + "/" + device).c_str(), 0755);
    Put("40F5849A/99528558.bird", Firmware(99528558, "2.1.7"));
    Put("40F5849A/100.bird", Firmware(100, "2.0;beta"));
    Put("40F5849A/99.bird", Firmware(99, "", false));
    Put("40F5849A/0101.bird", Firmware(101, "leading"));
    Put("40F5849A/4294967296.bird", Firmware(1, "too large"));
    mkdir((root + "/40F5849A/5.bird").c_str(), 0755);
    // .settings names 100.bird, yet qu still answers 99528558, so this file has no say in which
    // build is current.
    WriteText(root + "/40F5849A/.settings", "LATEST_DOWNLOAD=100.bird\n");
    WriteText(root + "/40F5849A/notes.txt", "not a build\n");
    Put("0000ABCD/5.bird", Firmware(5, "1.0.5"));
    Put("0000ABCD/6.bird", Firmware(6, "1.0.6"));
    // The leading space and the newline are tolerated: qu for 0000ABCD answers build 5 even though
    // 6 is higher.
    WriteText(root + "/0000ABCD/current", " 5\n");
    Put("22222222/3.bird", Firmware(3, "3"));
    // 77 has no file, and "3.bird" below is not a bare number; both make qu fail with 500 instead
    // of falling back to the highest build.
    WriteText(root + "/22222222/current", "77\n");
    Put("33333333/3.bird", Firmware(3, "3"));
    WriteText(root + "/33333333/current", "3.bird\n");
    // Comment and blank lines are skipped. A line with only three words before other text matches
    // nothing. Lowercase hex, a tab separator and a CRLF ending are all accepted. 44444444
    // resolves although it has no directory.
    WriteText(root + "/fingerprints",
              "# chip words, then the device\n"
              "\n"
              "00000001 00000002 00000003 00000004 40F5849A\n"
              "00000001 00000002 00000003 a different device\n"
              "0000000a 0000000B 0000000C 0000000D\t11111111\r\n"
              "AAAAAAAA BBBBBBBB CCCCCCCC DDDDDDDD 44444444\n");
    // The file lands one level above root; the traversal tests below must never return it.
    Put("../1.bird", Firmware(1, "outside"));
  }

  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(birdwriter::WriteBytes(root + "/" + name, bytes));
  }

  // Parses and answers a target exactly as a request would arrive, without HTTP in between.
  MirrorResponse Ask(const std::string& target) const {
    return service.Answer(ParseTarget(target));
  }

  struct Exchange {
    const char* target;
    int status;
    const char* body;
  };

  // Every exchange is checked even after one fails, and each failure names its target.
  void Expect(const std::vector<Exchange>& exchanges) const {
    for (const Exchange& exchange : exchanges) {
      MirrorResponse answer = Ask(exchange.target);
      EXPECT_EQ(answer.status, exchange.status) << exchange.target;
      EXPECT_EQ(answer.body, exchange.body) << exchange.target;
    }
  }

  // Declaration order matters here: root is built from scratch, and service from root.
  ScratchDir scratch{"mirror"};
  std::string root;
  MirrorService service;
};

}  // namespace

// "ABCD" reaches 0000ABCD and "40f5849a" reaches 40F5849A, so serials are matched as numbers, not
// as text. Builds are listed in ascending numeric order. With brief=true, fix answers the device
// and then its current build, or the device alone when it has no directory.
TEST_F(UpdateMirrorQueries, AnswerInTheLinesTheClientReads) {
  Expect({
      {"/cgi/u?op=hi&rv=2&", 200, "ok\n"},
      // The highest build counts, by number: 99528558 over 100 over 99.
      {"/cgi/u?op=qu&sn=40F5849A&", 200, "ok\n99528558\n2.1.7\n"},
      {"/cgi/u?op=qu&sn=40f5849a&", 200, "ok\n99528558\n2.1.7\n"},
      {"/cgi/u?op=qu&sn=ABCD&", 200, "ok\n5\n1.0.5\n"},
      // Short lines would be skipped by the client and ";" would end the version text.
      {"/cgi/u?op=builds&sn=40F5849A&", 200, "ok\n99;\n100;2.0?beta\n99528558;2.1.7\n"},
      {"/cgi/u?op=builds&sn=0000ABCD&", 200, "ok\n5;1.0.5\n6;1.0.6\n"},
      {"/cgi/u?op=builds&sn=11111111&", 200, "ok\n"},
      {"/cgi/u?brief=true&fp=00000001%2000000002%2000000003%2000000004&op=fix&", 200,
       "ok\n40F5849A\n99528558\n"},
      {"/cgi/u?brief=true&fp=0000000A%200000000B%200000000C%200000000D&op=fix&", 200,
       "ok\n11111111\n"},
      {"/cgi/u?brief=true&fp=AAAAAAAA+BBBBBBBB+CCCCCCCC+DDDDDDDD&op=fix&", 200, "ok\n44444444\n"},
  });
}

// The body is "ok\n", the base64 text, then "\n". substr(3, size - 4) removes both ends; for a
// 40-byte body it keeps 36 characters. bld=0100 is read as the number 100, and sn=ABCD works
// without a trailing "&".
TEST_F(UpdateMirrorQueries, SendsTheFileItselfInBase64) {
  for (const auto& [target, file] : std::vector<std::pair<std::string, std::string>>{
           {"/cgi/u?bld=99528558&fw=2.1.7&no_cal=false&op=bird&sn=40F5849A&",
            "40F5849A/99528558.bird"},
           {"/cgi/u?bld=0100&fw=x&no_cal=true&op=bird&sn=40F5849A&", "40F5849A/100.bird"},
           {"/cgi/u?bld=6&op=bird&sn=ABCD", "0000ABCD/6.bird"}}) {
    MirrorResponse answer = Ask(target);
    ASSERT_EQ(answer.status, 200) << target;
    ASSERT_EQ(answer.body.compare(0, 3, "ok\n"), 0) << target;
    ASSERT_EQ(answer.body.back(), '\n');
    const std::string text = answer.body.substr(3, answer.body.size() - 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(Decoded(text), ReadBytes(root + "/" + file)) << target;
  }
}

// Build 101 exists only as 0101.bird, and 5.bird is a directory, so neither one counts as a build.
TEST_F(UpdateMirrorQueries, AnswersWhatTheTreeLacksWithNotFound) {
  Expect({
      {"/cgi/u?op=qu&sn=12345678&", 404, "error: unknown device 12345678\n"},
      {"/cgi/u?op=builds&sn=12345678&", 404, "error: unknown device 12345678\n"},
      {"/cgi/u?op=qu&sn=11111111&", 404, "error: no builds for 11111111\n"},
      {"/cgi/u?bld=12345&op=bird&sn=40F5849A&", 404, "error: no build 12345 for 40F5849A\n"},
      {"/cgi/u?bld=101&op=bird&sn=40F5849A&", 404, "error: no build 101 for 40F5849A\n"},
      {"/cgi/u?bld=5&op=bird&sn=40F5849A&", 404, "error: no build 5 for 40F5849A\n"},
      {"/cgi/u?bld=1&op=bird&sn=12345678&", 404, "error: unknown device 12345678\n"},
      {"/cgi/u?fp=00000001%2000000002%2000000003%2000000005&op=fix&", 404,
       "error: unknown fingerprint\n"},
      {"/cgi/x?op=hi&", 404, "error: no such path\n"},
      {"/?op=hi", 404, "error: no such path\n"},
  });
}

// An inconsistent current file breaks only qu; builds still lists what is on disk.
TEST_F(UpdateMirrorQueries, ReportsATreeThatContradictsItself) {
  Expect({
      {"/cgi/u?op=qu&sn=22222222&", 500,
       "error: 22222222/current names build 77, which has no file\n"},
      {"/cgi/u?op=qu&sn=33333333&", 500, "error: 33333333/current names no build\n"},
      {"/cgi/u?op=builds&sn=22222222&", 200, "ok\n3;3\n"},
  });
}

// sn and bld are checked for their shape before any path is formed, so every escape attempt ends
// in 400 rather than in a file lookup. A traversal in the path itself gets 404.
TEST_F(UpdateMirrorQueries, NeverLeavesTheServedDirectory) {
  Expect({
      {"/cgi/u?bld=1&op=bird&sn=..&", 400, "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?bld=1&op=bird&sn=..%2F..%2Froot&", 400,
       "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?bld=1&op=bird&sn=40F5849A/..&", 400,
       "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?bld=1&op=bird&sn=40F5849A%00&", 400,
       "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?bld=..%2F..%2F1&op=bird&sn=40F5849A&", 400,
       "error: bld must be a build number from 1 to 4294967295\n"},
      {"/cgi/u?bld=1.bird&op=bird&sn=40F5849A&", 400,
       "error: bld must be a build number from 1 to 4294967295\n"},
      {"/cgi/u?bld=100%2F&op=bird&sn=40F5849A&", 400,
       "error: bld must be a build number from 1 to 4294967295\n"},
      {"/cgi/u/../../1.bird?op=hi", 404, "error: no such path\n"},
  });
}

// An unknown op is echoed with its control byte shown as "?". Leading zeros do not get past the
// bound, "+" and "-" are refused, and fp needs exactly four words, each at most 8 hex digits.
TEST_F(UpdateMirrorQueries, RefusesBadQueries) {
  const char* kBadBuild = "error: bld must be a build number from 1 to 4294967295\n";
  const char* kBadChip = "error: fp must be four hexadecimal words separated by spaces\n";
  Expect({
      {"/cgi/u", 400, "error: missing parameter op\n"},
      {"/cgi/u?sn=40F5849A&", 400, "error: missing parameter op\n"},
      {"/cgi/u?op=upload&", 400, "error: unknown op upload\n"},
      {"/cgi/u?op=%1B%5B2J&", 400, "error: unknown op ?[2J\n"},
      {"/cgi/u?op=qu&op=hi&", 400, "error: parameter op given twice\n"},
      {"/cgi/u?op=qu&", 400, "error: missing parameter sn\n"},
      {"/cgi/u?op=qu&sn=&", 400, "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?op=qu&sn=140F5849A&", 400, "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?op=qu&sn=0x40F5849A&", 400, "error: sn must be 1 to 8 hexadecimal digits\n"},
      {"/cgi/u?op=bird&sn=40F5849A&", 400, "error: missing parameter bld\n"},
      {"/cgi/u?bld=0&op=bird&sn=40F5849A&", 400, kBadBuild},
      {"/cgi/u?bld=4294967296&op=bird&sn=40F5849A&", 400, kBadBuild},
      {"/cgi/u?bld=000000000000000000000004294967296&op=bird&sn=40F5849A&", 400, kBadBuild},
      {"/cgi/u?bld=-1&op=bird&sn=40F5849A&", 400, kBadBuild},
      {"/cgi/u?bld=+5&op=bird&sn=40F5849A&", 400, kBadBuild},
      {"/cgi/u?op=fix&", 400, "error: missing parameter fp\n"},
      {"/cgi/u?fp=1%202%203&op=fix&", 400, kBadChip},
      {"/cgi/u?fp=1%202%203%204%205&op=fix&", 400, kBadChip},
      {"/cgi/u?fp=1%202%203%20G&op=fix&", 400, kBadChip},
      {"/cgi/u?fp=1%202%203%20123456789&op=fix&", 400, kBadChip},
  });
}

// Escapes are decoded in the path too (%75 becomes u). Empty pairs are dropped and "+" becomes a
// space. A bare key gets an empty value, malformed escapes stay as written, and only the first "="
// splits a pair. Order and duplicates are kept.
TEST(UpdateMirrorTarget, SplitsAndDecodesTheQuery) {
  MirrorRequest request = ParseTarget("/cgi/%75?a=1%202&&b=x+y&flag&c=%G1%2&d=%41=");
  EXPECT_EQ(request.path, "/cgi/u");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1 2"}, {"b", "x y"}, {"flag", ""}, {"c", "%G1%2"}, {"d", "A="}};
  EXPECT_EQ(request.parameters, expected);
  EXPECT_TRUE(ParseTarget("/cgi/u").parameters.empty());
  EXPECT_TRUE(ParseTarget("/cgi/u?").parameters.empty());
}

// The version is read from the file, which may be anything: nothing but the version of a
// sound descriptor comes out, and nothing is read past the data.
TEST(UpdateMirrorBirdVersion, ReadsTheDescriptorOfSoundFilesOnly) {
  using birdwriter::Block;
  auto descriptor = birdwriter::DescriptorBlock(5, "2.1.7", 0x40F5849A, "Tamsel");
  auto image = birdwriter::FirmwareBlock(0, birdwriter::ImageBytes(64));
  std::vector<uint8_t> sound = birdwriter::Encode({image, descriptor});
  std::vector<uint8_t> truncated(sound.begin(), sound.end() - 8);
  std::vector<uint8_t> wrongSignature = sound;
  wrongSignature[0] = 'B';
  std::vector<uint8_t> payload = birdwriter::Payload({image, descriptor});
  payload[4 + 5 + image.data.size() + 1] = 0x7F;  // the descriptor's length runs far past the end
  Block shortDescriptor{birdwriter::kDescriptor, 0, std::vector<uint8_t>(31, '1')};
  // The NUL ends the version text, so only "2.1" comes out.
  Block nulInVersion = birdwriter::DescriptorBlockText("5", std::string("2.1\0x", 5), "1", "T");

  // Whether the descriptor comes before or after the image, it is found. A 16-character version
  // comes out as its first 15 characters. Truncated, unsigned, overrunning, too-short and empty
  // inputs all give an empty version.
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {sound, "2.1.7"},
      {birdwriter::Encode({descriptor, image}), "2.1.7"},
      {birdwriter::Encode({birdwriter::DescriptorBlockText("5", "1234567890ABCDEF", "1", "T")}),
       "1234567890ABCDE"},
      {birdwriter::Encode({nulInVersion}), "2.1"},
      {birdwriter::Encode({image}), ""},
      {birdwriter::Encode({image, shortDescriptor}), ""},
      {birdwriter::Encode(payload), ""},
      {truncated, ""},
      {wrongSignature, ""},
      {{'b', 'i', 'r', 'd', 1, 1}, ""},
      {{}, ""},
      {birdwriter::Encode(std::vector<uint8_t>{1, 2}), ""},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(BirdVersionText(cases[i].first), cases[i].second) << "case " << i;
}

// Control bytes, spaces and backslashes in the target are written as \xNN: a newline becomes \x0A,
// a space \x20 and a backslash \x5C. A target therefore cannot start a forged line or add fields.
TEST(UpdateMirrorLog, ShowsEachRequestOnOneLineWhateverItHolds) {
  EXPECT_EQ(RequestLog::Line(1700000000, "127.0.0.1", "GET", "/cgi/u?op=qu&sn=40F5849A&", 200, 18),
            "2023-11-14T22:13:20Z 127.0.0.1 GET /cgi/u?op=qu&sn=40F5849A& 200 18\n");
  EXPECT_EQ(RequestLog::Line(0, "::1", "GET", "/x\n1970 forged 200\\ 0", 404, 20),
            "1970-01-01T00:00:00Z ::1 GET /x\\x0A1970\\x20forged\\x20200\\x5C\\x200 404 20\n");
}

// The log is opened for appending, so earlier lines survive. A log in a directory that does not
// exist is refused at construction.
TEST(UpdateMirrorLog, AppendsToTheFile) {
  ScratchDir scratch("mirror-log");
  WriteText(scratch / "requests.log", "earlier\n");
  {
    RequestLog log(scratch / "requests.log");
    log.Record("127.0.0.1", "GET", "/cgi/u?op=hi&rv=2&", 200, 3);
  }
  const std::string text = ReadText(scratch / "requests.log");
  EXPECT_EQ(text.compare(0, 8, "earlier\n"), 0);
  EXPECT_NE(text.find(" 127.0.0.1 GET /cgi/u?op=hi&rv=2& 200 3\n"), std::string::npos) << text;
  EXPECT_THROW(RequestLog(scratch / "missing/requests.log"), std::runtime_error);
}

TEST(UpdateMirrorOptions, TakesTheServedDirectoryAndWhereToListen) {
  auto parse = [](std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "update-mirror");
    return ParseMirrorOptions(static_cast<int>(arguments.size()), arguments.data());
  };
  MirrorOptions defaults = parse({"--root", "/srv/builds"});
  EXPECT_EQ(defaults.root, "/srv/builds");
  EXPECT_EQ(defaults.address, "127.0.0.1");
  EXPECT_EQ(defaults.port, 8080);
  EXPECT_EQ(defaults.logPath, "");
  MirrorOptions all =
      parse({"--port", "0", "--address", "10.0.0.2", "--log", "/tmp/l", "--root", "r"});
  EXPECT_EQ(all.port, 0);
  EXPECT_EQ(all.address, "10.0.0.2");
  EXPECT_EQ(all.logPath, "/tmp/l");
  EXPECT_TRUE(parse({"--help"}).help);
  for (std::vector<const char*> bad :
       std::vector<std::vector<const char*>>{{},
                                             {"--port", "80"},
                                             {"--root", "r", "--port", "65536"},
                                             {"--root", "r", "--port", "x"},
                                             {"--root", "r", "--port"},
                                             {"--root", "r", "--verbose"}})
    EXPECT_THROW(parse(bad), std::invalid_argument) << bad.size();
}
