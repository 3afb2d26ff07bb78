#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DatagramSender.h"
#include "Eventually.h"
#include "JsonDocument.h"
#include "NetworkModule.h"
#include "UpdaterProcess.h"

namespace {

// A router on the private network with two modules behind it, answering absent addresses at
// once so that a scan of the module network ends in seconds.
class DiscoveryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    module_ =
        std::make_unique<NetworkModule>(NetworkDevice(0x40F5849A, 0x13, 2, {2, 1, 7}, 99528558));
    module_->core.addModule(behind(0x11112222, 17, 4));
    module_->core.addModule(behind(0x33334444, 5, 10));
    virtualmodule::Faults faults;
    faults.answerAbsent = true;
    module_->core.setFaults(faults);
  }
  static virtualmodule::DeviceModel behind(uint32_t serial, uint8_t model, uint8_t address) {
    return NetworkDevice(serial, model, address, {1, 2, 3}, 77);
  }
  std::unique_ptr<NetworkModule> module_;
  UpdaterProcess updater_;
};

const char kHeader[] =
    "    Device    Module   Router  Model          Firmware Version (Build)   [IP address]\n";

TEST_F(DiscoveryCommand, ListsTheModulesFoundOverTCPIP) {
  ProcessResult r = updater_.Run({"-D", "-t", "TCP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("Searching for Zepric devices\n"
                                   "Discovered Devices: (TCPIP)\n") +
                       kHeader +
                       "    40F5849A  02       02      Tamsel         2.1.7 (99528558) "
                       "[10.77.0.1]\n"),
            std::string::npos)
      << r.out;
}

TEST_F(DiscoveryCommand, ListsTheModulesBehindARouter) {
  ProcessResult r = updater_.Run({"-D", "-r", "40F5849A", "-t", "TCP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(std::string(kHeader) +
                 "    40F5849A  02       02      Tamsel         2.1.7 (99528558) [10.77.0.1]\n"
                 "    11112222  04       02      Rushel         1.2.3 (77) [10.77.0.1]\n"
                 "    33334444  0A       02      Marrin         1.2.3 (77) [10.77.0.1]\n"),
      std::string::npos)
      << r.out;
  EXPECT_FALSE(module_->core.device(2).routeToMe);
}

// A stray byte just before a reply puts the link out of step with the module, and the reply
// is thrown away with the bytes that follow it. Once the link is back in step the question
// goes out again, and the module is listed with what it answered.
TEST_F(DiscoveryCommand, AStrayByteBeforeAReplyStillListsTheModule) {
  const struct {
    const char* reply;
    std::vector<uint8_t> request;
  } cases[] = {
      {"build number", {0x49, 0xFF}},
      {"version (the first system entity read)", {0x03}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    virtualmodule::Faults faults = module_->core.faults();
    faults.strayByte = virtualmodule::StrayByte{c.request};
    module_->core.setFaults(faults);
    ProcessResult r = updater_.Run({"-D", "-t", "TCP"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(module_->core.faults().strayByte.seen, 1);
    EXPECT_NE(r.out.find("    40F5849A  02       02      Tamsel         2.1.7 (99528558) "
                         "[10.77.0.1]\n"),
              std::string::npos)
        << r.out;
  }
}

// A network module keeps its line (and its address) even when nothing could be read from it.
TEST_F(DiscoveryCommand, AModuleThatDoesNotAnswerIsStillListed) {
  virtualmodule::Faults faults;
  faults.silent = true;
  module_->core.setFaults(faults);
  ProcessResult r = updater_.Run({"-D", "-t", "TCP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    40F5849A  02       02      Tamsel         0.0.0 (0) [10.77.0.1]\n"),
            std::string::npos)
      << r.out;
}

// The lists as documents: every field of each module, the way it was reached included; one
// that could not be asked has no version or build, and says why.
TEST_F(DiscoveryCommand, JsonListsEachModulesFields) {
  const nlohmann::json port = module_->server.port();
  // The router answers discovery as the router of its own network.
  auto device = [&port](const char* serial, int address, int model, const char* name,
                        const char* version, int build) {
    return nlohmann::json{{"serial", serial}, {"transport", "TCPIP"}, {"ip", "10.77.0.1"},
                          {"port", port},     {"router", "40F5849A"}, {"module_address", address},
                          {"model", model},   {"model_name", name},   {"version", version},
                          {"build", build},   {"error", nullptr}};
  };
  const struct {
    std::vector<std::string> words;
    nlohmann::json devices;
  } cases[] = {
      {{"-D", "-t", "TCP", "--json"}, {device("40F5849A", 2, 19, "Tamsel", "2.1.7", 99528558)}},
      {{"-D", "-r", "40F5849A", "-t", "TCP", "--json"},
       {device("40F5849A", 2, 19, "Tamsel", "2.1.7", 99528558),
        device("11112222", 4, 17, "Rushel", "1.2.3", 77),
        device("33334444", 10, 5, "Marrin", "1.2.3", 77)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    ProcessResult r = updater_.Run(c.words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(OneJsonDocument(r.out)["devices"], c.devices) << r.out;
    EXPECT_NE(r.err.find("Discovered Devices: (TCPIP)\n"), std::string::npos) << r.err;
  }

  virtualmodule::Faults faults;
  faults.silent = true;
  module_->core.setFaults(faults);
  ProcessResult r = updater_.Run({"-D", "-t", "TCP", "--json"});
  EXPECT_EQ(r.status, 0);
  const nlohmann::json silent = OneJsonDocument(r.out)["devices"][0];
  EXPECT_EQ(silent["serial"], "40F5849A");
  EXPECT_TRUE(silent["version"].is_null()) << silent;
  EXPECT_TRUE(silent["build"].is_null()) << silent;
  EXPECT_EQ(silent["error"], nlohmann::json::parse(R"({"code": 18, "text": "Timeout occurred"})"))
      << silent;
}

// How often the device list names the module.
size_t timesListed(const std::string& output, const std::string& serialNumber) {
  size_t count = 0;
  for (size_t at = output.find("    " + serialNumber + "  "); at != std::string::npos;
       at = output.find("    " + serialNumber + "  ", at + 1))
    ++count;
  return count;
}

// The module's own reply, sent again every second to the address the requests go out from.
TEST_F(DiscoveryCommand, AStreamOfRepliesCannotKeepDiscoveryRunning) {
  const auto reply = virtualmodule::discoveryReply(
      module_->core.device(module_->core.primaryAddress()), module_->server.port());
  DatagramSender stream(kPrivateNetworkAddress, 9889, {reply.begin(), reply.end()},
                        std::chrono::seconds(1), 60);
  updater_.SetTimeoutSeconds(40);
  const auto start = std::chrono::steady_clock::now();
  ProcessResult r = updater_.Run({"-D", "-t", "TCP"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(timesListed(r.out, "40F5849A"), 1u) << r.out;
}

// A second run starts while the first still listens for answers. Both end up talking to the
// one module, which takes one connection at a time, so a reading may fail; finding it may not.
TEST_F(DiscoveryCommand, TwoRunsAtOnceBothListTheModule) {
  ProcessResult first;
  std::thread firstRun([&] { first = updater_.Run({"-D", "-t", "TCP"}); });
  const bool asked = eventually(
      [&] {
        for (const auto& entry : module_->core.traffic())
          if (entry.note.rfind("discovery request from", 0) == 0) return true;
        return false;
      },
      std::chrono::seconds(10));
  UpdaterProcess other;
  ProcessResult second = other.Run({"-D", "-t", "TCP"});
  firstRun.join();
  EXPECT_TRUE(asked);
  EXPECT_EQ(timesListed(first.out + first.err, "40F5849A"), 1u) << first.out << first.err;
  EXPECT_EQ(timesListed(second.out + second.err, "40F5849A"), 1u) << second.out << second.err;
}

// The request goes out from every address of the interface, and the module answers each.
TEST_F(DiscoveryCommand, AModuleAnsweringOnSeveralAddressesIsListedOnce) {
  ASSERT_EQ(std::system("ip addr add 10.77.0.3/24 dev v0"), 0);
  ProcessResult r = updater_.Run({"-D", "-t", "TCP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(timesListed(r.out, "40F5849A"), 1u) << r.out;
}

// Behind a real router an absent address stays silent. The list is the same however the
// scan waits: modules in address order, each with its own fields, a slow one included, and
// one that answers only after its time-out left out.
TEST_F(DiscoveryCommand, ARouterWhoseEmptyAddressesStaySilentListsItsModulesInOrder) {
  module_->core.addModule(behind(0x55556666, 17, 6));
  module_->core.addModule(behind(0x77778888, 5, 8));
  module_->core.addModule(behind(0x9999AAAA, 17, 252));
  virtualmodule::Faults faults;
  faults.replyDelayMs[6] = 300;
  faults.replyDelayMs[8] = 1300;
  module_->core.setFaults(faults);
  ProcessResult r = updater_.Run({"-D", "-r", "40F5849A", "-t", "TCP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(std::string(kHeader) +
                 "    40F5849A  02       02      Tamsel         2.1.7 (99528558) [10.77.0.1]\n"
                 "    11112222  04       02      Rushel         1.2.3 (77) [10.77.0.1]\n"
                 "    55556666  06       02      Rushel         1.2.3 (77) [10.77.0.1]\n"
                 "    33334444  0A       02      Marrin         1.2.3 (77) [10.77.0.1]\n"
                 "    9999AAAA  FC       02      Rushel         1.2.3 (77) [10.77.0.1]\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(timesListed(r.out, "77778888"), 0u) << r.out;
  EXPECT_FALSE(module_->core.device(2).routeToMe);
}

}  // namespace
