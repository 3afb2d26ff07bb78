/*
 * Runs the benchmark scenarios. Each one starts the programs found beside the benchmark as child
 * processes in a scratch directory on the private network, then turns what they print and log into
 * figures. The updater runs against the virtual module, and pickups run against an answering peer.
 * The idle and exchange runs start the benchmark itself in a host role and read its "key value"
 * lines with keyValues. Times come from the stamps on output lines or from the child's resource
 * usage.
 */
#include "Scenarios.h"

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "AnsweringPeer.h"
#include "ChildProcess.h"
#include "ModuleChild.h"
#include "PrivateNetwork.h"
#include "Scratch.h"

namespace bench {
namespace {

const char kSerial[] = "40F5849A";

std::string directoryOfSelf() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) throw std::runtime_error("cannot find the benchmark's own directory");
  // The string is built from the returned length because readlink writes no terminating null.
  std::string self(path, size_t(n));
  return self.substr(0, self.rfind('/'));
}

// The virtual module 40F5849A at the private network's own address.
std::unique_ptr<ChildProcess> startModule(const Programs& programs, const Scratch& scratch,
                                          const std::vector<std::string>& extra,
                                          std::string* port = nullptr) {
  return startVirtualModule(programs, scratch, kModuleAddress, kSerial, extra, port);
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Host packets in the module's log: all of them, and those of the firmware stage (the
// loader's PREPARE, DATA, SUM and WRITE after the restart into the loader).
void countHostPackets(const std::string& logPath, UpdateFigures* figures) {
  std::ifstream log(logPath);
  bool inLoader = false;
  for (std::string line; std::getline(log, line);) {
    // Every line after the first "# restart" belongs to the loader stage.
    if (startsWith(line, "# restart")) inLoader = true;
    if (!startsWith(line, "> ")) continue;
    figures->hostPackets++;
    std::istringstream bytes(line.substr(2));
    std::string address, length, command, sub;
    // A line such as "> 02 04 5F 03" yields address 02, length 04, command 5F and sub 03, and
    // counts as a stage packet only after a restart.
    bytes >> address >> length >> command >> sub;
    if (inLoader && command == "5F" && (sub == "01" || sub == "03" || sub == "04" || sub == "05"))
      figures->stagePackets++;
  }
}

double secondsBetween(const std::vector<StampedLine>& lines, const std::string& from,
                      const std::string& to) {
  Clock::time_point start{}, end{};
  bool started = false;
  // The start is the first line beginning with `from`, and the end is the last later line
  // beginning with `to`. The result is 0 when there is no start or the end is not after it.
  for (const auto& line : lines) {
    if (!started && startsWith(line.text, from)) {
      start = line.time;
      started = true;
    } else if (started && startsWith(line.text, to)) {
      end = line.time;
    }
  }
  return started && end > start ? std::chrono::duration<double>(end - start).count() : 0;
}

std::map<std::string, double> keyValues(const std::vector<StampedLine>& lines) {
  std::map<std::string, double> values;
  for (const auto& line : lines) {
    std::istringstream words(line.text);
    std::string key;
    double value;
    // Keeps only lines whose first two words are a key and a number, and a repeated key keeps its
    // last value.
    if (words >> key >> value) values[key] = value;
  }
  return values;
}

}  // namespace

Programs Programs::besideSelf() {
  const std::string directory = directoryOfSelf();
  // The paths follow the order of the fields in Programs, with the benchmark itself last.
  return {directory + "/updater", directory + "/virtual-module", directory + "/bird-writer",
          directory + "/lpc-isp-rom", directory + "/link-bench"};
}

UpdateFigures runUpdate(const Programs& programs, size_t imageBytes) {
  Scratch scratch;
  UpdateFigures figures;
  figures.imageBytes = imageBytes;
  const std::string image = scratch.file("image.bird");
  writeFirmwareImage(programs, scratch, image, kSerial, "Tamsel", imageBytes);

  const std::string log = scratch.file("module.log");
  // The module writes its packets to `log`, which countHostPackets reads only after the module has
  // been stopped.
  auto module = startModule(programs, scratch, {"--load-reply", "after-restart", "--log", log});
  ChildProcess updater(programs.updater, {"-U", "-d", kSerial, "-f", image, "-u", kNoServer},
                       scratch.path());
  const ChildResult result = updater.finish();
  module->stop();

  figures.succeeded = result.status == 0;
  figures.stageSeconds =
      secondsBetween(result.lines, "Transferring firmware block", "Transferred ");
  figures.cpuSeconds = result.cpuSeconds();
  figures.peakRssKiB = result.usage.ru_maxrss;
  countHostPackets(log, &figures);
  return figures;
}

long startupRssKiB(const Programs& programs) {
  Scratch scratch;
  ChildProcess updater(programs.updater, {"-h"}, scratch.path());
  return updater.finish().usage.ru_maxrss;
}

IdleFigures runIdle(const Programs& programs, const std::string& transport, double seconds) {
  Scratch scratch;
  IdleFigures figures;
  figures.transport = transport;
  figures.seconds = seconds;
  std::vector<std::string> role = {"--host", "idle", transport};
  std::unique_ptr<ChildProcess> module;
  int master = -1, slave = -1;
  if (transport == "tcp") {
    std::string port;
    module = startModule(programs, scratch, {}, &port);
    role.insert(role.end(), {kModuleAddress, port});
  } else {
    // The far end of the serial line stays open and silent.
    char name[128];
    // When no pseudo-terminal can be opened, the figures come back with measured false.
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return figures;
    handToChild(name);
    role.push_back(name);
  }
  role.push_back(std::to_string(seconds));
  ChildProcess host(programs.self, role, scratch.path());
  const ChildResult result = host.finish();
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
  const auto values = keyValues(result.lines);
  // awaiting_seconds is printed after the quiet lines, so its presence shows that both phases were
  // reported.
  if (result.status != 0 || values.count("awaiting_seconds") == 0) return figures;
  figures.measured = true;
  // Each figure is per second of its phase, e.g. 0.02 s of CPU over a 10 s window gives 0.002.
  figures.quietCpu = values.at("quiet_cpu") / values.at("quiet_seconds");
  figures.quietSwitches = values.at("quiet_switches") / values.at("quiet_seconds");
  figures.awaitingCpu = values.at("awaiting_cpu") / values.at("awaiting_seconds");
  figures.awaitingSwitches = values.at("awaiting_switches") / values.at("awaiting_seconds");
  return figures;
}

PickupFigures runPickup(const Programs& programs, long exchanges) {
  Scratch scratch;
  PickupFigures figures;
  figures.exchanges = exchanges;
  AnsweringPeer peer(kModuleAddress);
  ChildProcess host(programs.self,
                    {"--host", "exchange", kModuleAddress, std::to_string(peer.port()),
                     std::to_string(exchanges)},
                    scratch.path());
  const ChildResult result = host.finish();
  figures.pickupsUs = peer.pickups();
  // Sorted so that percentile can index by rank.
  std::sort(figures.pickupsUs.begin(), figures.pickupsUs.end());
  const auto values = keyValues(result.lines);
  if (values.count("exchange_cpu") != 0 && exchanges > 0)
    figures.cpuPerPacketUs = values.at("exchange_cpu") * 1e6 / double(2 * exchanges);
  return figures;
}

double PickupFigures::percentile(double p) const {
  if (pickupsUs.empty()) return 0;
  // The index is the rank p percent of the way through, capped at the last: with 10 pickups, p =
  // 50 gives index 5 and p = 100 gives index 9.
  const size_t index = std::min(pickupsUs.size() - 1, size_t(p / 100.0 * double(pickupsUs.size())));
  return pickupsUs[index];
}

RouterFigures runRouterDiscovery(const Programs& programs, int modulesBehind, bool absentAnswer) {
  Scratch scratch;
  RouterFigures figures;
  figures.modulesBehind = modulesBehind;
  std::vector<std::string> extra;
  if (absentAnswer) extra.push_back("--answer-absent");
  for (int i = 0; i < modulesBehind; i++) {
    // Spread over the 125 addresses after the router's (4 to 252), all of them for 125.
    const int address = absentAnswer ? 4 + 2 * i : 4 + 2 * (i * 125 / modulesBehind);
    char module[64];
    // Each serial is 0x11110000 plus the index, e.g. "54:11110001:17" for the second of five.
    snprintf(module, sizeof(module), "%d:%08X:17", address, 0x11110000u + unsigned(i));
    extra.push_back("--module");
    extra.push_back(module);
  }
  auto module = startModule(programs, scratch, extra);
  ChildProcess updater(programs.updater, {"-D", "-r", kSerial, "-t", "TCP"}, scratch.path());
  const ChildResult result = updater.finish();
  module->stop();
  figures.seconds = result.seconds;
  figures.cpuSeconds = result.cpuSeconds();
  figures.switches = result.usage.ru_nvcsw + result.usage.ru_nivcsw;
  for (const auto& line : result.lines)
    if (line.text.find("[10.77.0.1]") != std::string::npos) figures.found++;
  return figures;
}

}  // namespace bench
