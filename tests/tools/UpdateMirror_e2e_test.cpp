// The update-mirror program as an operator runs it, with the real updater as its client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "BirdWriter.h"
#include "HTTPRequest.h"
#include "ScratchDir.h"
#include "UpdateMirrorProcess.h"
#include "UpdateServerRequest.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

using updatemirror::UpdateMirrorProcess;

namespace {

// The program's path is built at compile time from the UPDATER_BINARY_DIR macro, so the build has
// to define it as a string literal.
const std::string kProgram = UPDATER_BINARY_DIR "/update-mirror";

// True for any entry stat can reach, file or directory; the last test uses it to show that the
// updater wrote nothing for a refused device.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class UpdateMirrorProgram : public testing::Test {
 protected:
  // Builds root/40F5849A holding two firmware files, plus a fingerprints file that maps chip words
  // 1, 2, 3, 4 to that device. It runs after the members below are initialised, and the mkdir
  // results are not checked.
  UpdateMirrorProgram() {
    mkdir(root.c_str(), 0755);
    mkdir(device.c_str(), 0755);
    Write("99528500.bird", 99528500, "2.1.6", false);
    // Of the two builds, 99528558 is the highest, so it is the one both the list and a plain
    // download treat as current.
    Write("99528558.bird", 99528558, "2.1.7", true);
    WriteText(root + "/fingerprints", "00000001 00000002 00000003 00000004 40F5849A\n");
  }

  // The generic flag also switches the serial written into the file. Using the build as imageSeed
  // gives each file its own image bytes. ASSERT_TRUE here returns only from this helper, not from
  // the test.
  void Write(const std::string& name, uint32_t build, const std::string& version, bool generic) {
    birdwriter::FirmwareOptions options;
    options.serial = generic ? 0xDEADDEAD : 0x40F5849A;
    options.build = build;
    options.version = version;
    options.generic = generic;
    options.imageSize = 20000;
    options.imageSeed = build;
    options.loaderSize = 2000;
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(device + "/" + name, options));
  }

  // These members are declared in this order on purpose: root and device are initialised from
  // scratch, so scratch must come first.
  ScratchDir scratch{"mirror-e2e"};
  std::string root = scratch / "root";
  std::string device = root + "/40F5849A";
};

TEST_F(UpdateMirrorProgram, ServesTheUpdatersListsAndDownloads) {
  const std::string log = scratch / "requests.log";
  UpdateMirrorProcess mirror(kProgram, root, {"--log", log});
  EXPECT_EQ(mirror.address(), "127.0.0.1");
  UpdaterProcess updater;
  // The updater stores its downloads per device under its own directory; this is compared byte for
  // byte with the mirror's copies.
  const std::string store = updater.UpdaterDirectory() + "/40F5849A/";

  ProcessResult list = updater.Run({"-B", "-d", "40F5849A", "-u", mirror.url()});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("99528500       \t2.1.6          \n"
                          "99528558       \t2.1.7          \n"),
            std::string::npos)
      << list.out;

  // Without -b the updater fetches the current build, which is 99528558 here.
  ProcessResult current = updater.Run({"-G", "-d", "40F5849A", "-u", mirror.url()});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(ReadText(store + "99528558.bird"), ReadText(device + "/99528558.bird"));

  ProcessResult named = updater.Run({"-G", "-d", "40F5849A", "-b", "99528500", "-u", mirror.url()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadText(store + "99528500.bird"), ReadText(device + "/99528500.bird"));

  // The log is read only after the mirror has stopped and exited with 0.
  EXPECT_EQ(mirror.stop(), 0);
  const std::string requests = ReadText(log);
  // Each expected line begins with a space because a timestamp comes before it. The qu size is 18
  // = "ok\n" (3) + "99528558\n" (9) + "2.1.7\n" (6). The bird and builds lines stop at the status,
  // because their body sizes are not fixed here.
  for (const char* line :
       {" 127.0.0.1 GET /cgi/u?op=hi&rv=2& 200 3\n",
        " 127.0.0.1 GET /cgi/u?op=builds&sn=40F5849A& 200 ",
        " 127.0.0.1 GET /cgi/u?op=qu&sn=40F5849A& 200 18\n",
        " 127.0.0.1 GET /cgi/u?bld=99528558&fw=2.1.7&no_cal=false&op=bird&sn=40F5849A& 200 ",
        " 127.0.0.1 GET /cgi/u?bld=99528500&fw=2.1.7&no_cal=false&op=bird&sn=40F5849A& 200 "})
    EXPECT_NE(requests.find(line), std::string::npos) << line << "\n" << requests;
}

TEST_F(UpdateMirrorProgram, RefusesOverHttpWhatItRefusesInProcess) {
  UpdateMirrorProcess mirror(kProgram, root);
  const std::string url = mirror.url();

  // Chip words 1 to 4 match the fingerprints line, so recovery answers with that device's serial
  // and current build.
  const uint32_t chip[4] = {1, 2, 3, 4};
  uint32_t serial = 0, build = 0;
  EXPECT_TRUE(UpdateServerRequest::GetRecoveryInfo(chip, serial, build, url.c_str()));
  EXPECT_EQ(serial, 0x40F5849Au);
  EXPECT_EQ(build, 99528558u);

  for (const HTTPRequest::Parameters& escape : std::vector<HTTPRequest::Parameters>{
           {{"bld", "1"}, {"op", "bird"}, {"sn", "../../etc"}},
           {{"bld", "../../../99528558"}, {"op", "bird"}, {"sn", "40F5849A"}},
           {{"bld", "99528558.bird%00"}, {"op", "bird"}, {"sn", "40F5849A"}}})
    EXPECT_EQ(HTTPRequest::GET(url, escape).get_status(), 400) << escape.begin()->second;
  // Dot segments in the URL path still do not reach the tree: anything but the query path is 404.
  EXPECT_EQ(HTTPRequest::GET(url + "/../../root/40F5849A/99528558.bird", {}).get_status(), 404);

  UpdaterProcess updater;
  // For an unknown device the updater exits with 1, and no file appears under that device's name.
  ProcessResult unknown = updater.Run({"-G", "-d", "12345678", "-u", url});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("No build information for device"), std::string::npos) << unknown.err;
  EXPECT_FALSE(Exists(updater.UpdaterDirectory() + "/12345678/99528558.bird"));
}

TEST_F(UpdateMirrorProgram, WillNotStartWithoutItsDirectory) {
  EXPECT_THROW(UpdateMirrorProcess(kProgram, scratch / "missing"), std::runtime_error);
}

}  // namespace
