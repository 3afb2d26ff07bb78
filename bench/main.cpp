// link-bench: what the link engine costs and how fast it is, measured against the virtual
// module in a private network, how an LPC recovery keeps to its ISP client's schedule, and how
// long updates of many modules take when their runs start together.
// See docs/performance.md for the method and the figures.
//
//   link-bench [--smoke] [--json FILE]
//
// --smoke runs every measurement once, small and short, only to show that it runs.

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "Fleet.h"
#include "HostRole.h"
#include "LpcRecovery.h"
#include "PrivateNetwork.h"
#include "Report.h"
#include "Scenarios.h"
#include "TimerFloor.h"

using namespace bench;

namespace {

// One run's sizes and counts: each vector lists the cases a measure function loops over, one
// report section per entry, and the scalars set how long the idle, pickup and pause measurements
// run and the image size of every fleet update.
struct Plan {
  std::vector<size_t> imageSizes;
  double idleSeconds;
  long exchanges;
  std::vector<int> modulesBehind;
  std::vector<int> modulesBehindSilence;  // behind a router whose absent addresses stay silent
  std::vector<size_t> lpcImageSizes;
  int pauseSamples;
  std::vector<int> fleetSizes;  // modules updated by runs of their own
  size_t fleetImageBytes;
};

// 125 behind the router fill every address a scan asks.
const Plan kFull = {{32768, 131072, 524288},
                    10.0,
                    2000,
                    {0, 4, 16},
                    {0, 2, 16, 125},
                    {65536},
                    5000,
                    {1, 4, 16},
                    32768};
// Two runs through one router, so that one of them waits its turn.
const Plan kSmoke = {{4096}, 1.0, 50, {0}, {0}, {4096}, 200, {2}, 4096};

// Formats a ratio limit as goal text with two decimals: 1.10 gives "<= 1.10".
std::string ratioGoal(double limit) {
  char text[32];
  std::snprintf(text, sizeof(text), "<= %.2f", limit);
  return text;
}

// Measures the machine's timer once, then runs one update per image size; each update's stage time
// is compared with a floor of 1 ms per stage host packet and with the send thread's measured
// pause.
void measureUpdates(const Programs& programs, const Plan& plan, Report& report) {
  // Read once before the loop, so that each update's peak RSS can be reported less this start-up
  // figure.
  const long startupKiB = startupRssKiB(programs);
  const PauseFigures pauses = measuredPauses(plan.pauseSamples);
  report.add({"this machine's timer", "1 ms sleep, mean", pauses.sleepSeconds * 1e3, "ms", ""});
  report.add({"this machine's timer", "the send thread's 1 ms pause, mean",
              pauses.engineSeconds * 1e3, "ms", ""});
  for (size_t size : plan.imageSizes) {
    const UpdateFigures u = runUpdate(programs, size);
    const std::string section = "update over TCP/IP, image " + std::to_string(size / 1024) + " KiB";
    if (!u.succeeded) report.note(section + ": the update failed");
    report.add({section, "firmware stage", u.stageSeconds, "s", ""});
    report.add({section, "floor (stage host packets x 1 ms)", u.floorSeconds(), "s", ""});
    // A zero floor would divide by zero, so the ratio is shown as 0 then; the same guard covers
    // the packet counts in the next two rows.
    report.add({section, "stage / floor",
                u.floorSeconds() > 0 ? u.stageSeconds / u.floorSeconds() : 0, "ratio",
                ratioGoal(1.10)});
    report.add({section, "stage / (stage host packets x the send thread's measured pause)",
                u.stagePackets > 0 ? u.stageSeconds / (u.stagePackets * pauses.engineSeconds) : 0,
                "ratio", ""});
    report.add({section, "updater CPU per host packet",
                u.hostPackets ? u.cpuSeconds * 1e6 / u.hostPackets : 0, "us", ""});
    // The RSS goal allows twice the image plus 8 MiB: a 131072-byte image gives 2 × 128 + 8192 =
    // 8448 KiB.
    const double limitKiB = 2.0 * double(size) / 1024 + 8192;
    report.add({section, "peak RSS", double(u.peakRssKiB), "KiB", ""});
    report.add({section, "peak RSS less start-up (updater -h)", double(u.peakRssKiB - startupKiB),
                "KiB", "<= " + std::to_string(long(limitKiB))});
  }
}

void measureIdle(const Programs& programs, const Plan& plan, Report& report) {
  // Runs the same idle test over each transport; a transport whose host side did not start gets a
  // note instead of its four rows.
  for (const char* transport : {"tcp", "serial"}) {
    const IdleFigures idle = runIdle(programs, transport, plan.idleSeconds);
    const std::string section =
        std::string("idle link over ") + (idle.transport == "tcp" ? "TCP/IP" : "serial");
    if (!idle.measured) {
      report.note(section + ": not measured (the host side did not start)");
      continue;
    }
    // CPU comes as a fraction of one core and is shown as a percentage, against a goal of at most
    // 1 %.
    report.add({section, "CPU, nothing arriving", idle.quietCpu * 100, "% core", "<= 1"});
    report.add({section, "wake-ups, nothing arriving", idle.quietSwitches, "/s", "<= 50"});
    report.add(
        {section, "CPU, a caller awaiting an answer", idle.awaitingCpu * 100, "% core", "<= 1"});
    report.add({section, "wake-ups, a caller awaiting", idle.awaitingSwitches, "/s", "<= 50"});
  }
}

void measurePickup(const Programs& programs, const Plan& plan, Report& report) {
  // The median and p99 are taken from the pickup times collected over plan.exchanges request and
  // answer pairs.
  const PickupFigures p = runPickup(programs, plan.exchanges);
  const std::string section = "answer pickup over TCP/IP";
  report.add({section, "exchanges measured", double(p.pickupsUs.size()), "", ""});
  report.add({section, "answer to next request, median", p.percentile(50), "us", "< 100"});
  report.add({section, "answer to next request, p99", p.percentile(99), "us", ""});
  report.add({section, "host CPU per packet", p.cpuPerPacketUs, "us", ""});
}

// The first pass calls runRouterDiscovery with true and the second with false, the case whose
// absent addresses stay silent; the silent scan's time goal is 3 s below 125 modules and 10 s at
// 125.
void measureRouter(const Programs& programs, const Plan& plan, Report& report) {
  for (int behind : plan.modulesBehind) {
    const RouterFigures r = runRouterDiscovery(programs, behind, true);
    const std::string section = "discovery behind a router, " + std::to_string(behind) + " modules";
    report.add({section, "modules listed (router included)", double(r.found), "", ""});
    report.add({section, "elapsed", r.seconds, "s", ""});
    report.add({section, "updater CPU", r.cpuSeconds, "s", ""});
    report.add({section, "updater context switches", double(r.switches), "", ""});
  }
  for (int behind : plan.modulesBehindSilence) {
    const RouterFigures r = runRouterDiscovery(programs, behind, false);
    const std::string section =
        "router scan, absent addresses silent, " + std::to_string(behind) + " modules behind";
    report.add({section, "modules listed (router included)", double(r.found), "", ""});
    report.add({section, "elapsed", r.seconds, "s", behind < 125 ? "<= 3" : "<= 10"});
    report.add({section, "updater CPU", r.cpuSeconds, "s", ""});
  }
}

// The window is judged against the client's scheduled waits plus the chip's erase time, with a
// goal of at most 1.05, and a second ratio leaves the erase out.
void measureLpcRecovery(const Programs& programs, const Plan& plan, Report& report) {
  for (size_t size : plan.lpcImageSizes) {
    const LpcRecoveryFigures r = runLpcRecovery(programs, size);
    const std::string section =
        "LPC recovery over serial, image " + std::to_string(size / 1024) + " KiB";
    if (!r.succeeded) report.note(section + ": the recovery failed");
    report.add({section, "window, first request to chip started", r.windowSeconds, "s", ""});
    report.add({section, "scheduled waits (the client's trace)", r.scheduledSeconds, "s", ""});
    report.add(
        {section, "chip erasing its flash (30 sectors), waited out", r.eraseSeconds, "s", ""});
    report.add({section, "window / (scheduled waits + erase)", r.ratioToSchedule(), "ratio",
                ratioGoal(1.05)});
    report.add(
        {section, "window less the erase / scheduled waits", r.ratioLessErase(), "ratio", ""});
    report.add({section, "updater CPU", r.cpuSeconds, "s", ""});
  }
}

// For each layout and fleet size, the same updates run twice, first all started together and then
// one after another, and their wall times are set against each other.
void measureFleet(const Programs& programs, const Plan& plan, Report& report) {
  for (FleetLayout layout : {FleetLayout::kBehindOneRouter, FleetLayout::kOwnLinks}) {
    const bool routed = layout == FleetLayout::kBehindOneRouter;
    for (int modules : plan.fleetSizes) {
      const std::string section = "updates of " + std::to_string(modules) + " modules " +
                                  (routed ? "behind one router" : "on links of their own");
      const FleetFigures together =
          runFleetUpdate(programs, layout, modules, true, plan.fleetImageBytes);
      const FleetFigures inTurn =
          runFleetUpdate(programs, layout, modules, false, plan.fleetImageBytes);
      for (const FleetFigures* f : {&together, &inTurn}) {
        // A shortfall adds a note but the rows are still written: with 4 modules and 3 successes
        // the note reads "1 of 4 runs failed", then the mode and the first failure's text.
        if (f->succeeded != modules) {
          report.note(section + ": " + std::to_string(modules - f->succeeded) + " of " +
                      std::to_string(modules) + " runs failed" +
                      (f == &together ? " (started together)" : " (one after another)") +
                      ", the first saying: " + f->firstFailure);
        }
      }
      report.add({section, "started together, wall time", together.seconds, "s", ""});
      report.add({section, "started together, per module", together.secondsPerModule(), "s", ""});
      report.add({section, "one after another, wall time", inTurn.seconds, "s", ""});
      report.add({section, "one after another, per module", inTurn.secondsPerModule(), "s", ""});
      report.add({section, "together / one after another",
                  inTurn.seconds > 0 ? together.seconds / inTurn.seconds : 0, "ratio", ""});
      // Only runs through a shared router can wait for it, so the count is reported only for that
      // layout.
      if (routed) {
        report.add({section, "runs started together that waited for the router",
                    double(together.waited), "", ""});
      }
    }
  }
}

// Takes the first three fields of /proc/loadavg; if the file cannot be read the fields stay empty
// and only the label remains.
std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen + " (1, 5, 15 min)";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The host role is split off before option parsing: its arguments, everything after --host,
  // would otherwise fail the usage check.
  if (!arguments.empty() && arguments[0] == "--host")
    return runHostRole(std::vector<std::string>(arguments.begin() + 1, arguments.end()));

  bool smoke = false;
  std::string json = "link-bench.json";
  // A --json with no file after it, or any unknown argument, falls through to the usage message
  // with status 2.
  for (size_t i = 0; i < arguments.size(); i++) {
    if (arguments[i] == "--smoke") {
      smoke = true;
    } else if (arguments[i] == "--json" && i + 1 < arguments.size()) {
      json = arguments[++i];
    } else {
      std::fprintf(stderr, "usage: link-bench [--smoke] [--json FILE]\n");
      return 2;
    }
  }
  std::string reason;
  // A machine that cannot give the run a private network counts as skipped, with status 0, not as
  // failed.
  if (!enterPrivateNetwork(&reason)) {
    // Without a network of its own the modules' discovery would reach the real network.
    std::printf("link-bench: skipped: %s\n", reason.c_str());
    return 0;
  }
  // --smoke selects the short plan, and the JSON output is labelled "smoke" to match.
  const Plan& plan = smoke ? kSmoke : kFull;
  Report report;
  // The timing figures depend on what else the machine runs; the load says how busy it was.
  report.note("load average before: " + loadAverage());
  // The measurements run in a fixed order; an exception from any of them ends the run with status
  // 1, and neither the table nor the JSON is written.
  try {
    const Programs programs = Programs::besideSelf();
    measureUpdates(programs, plan, report);
    measurePickup(programs, plan, report);
    measureIdle(programs, plan, report);
    measureRouter(programs, plan, report);
    measureLpcRecovery(programs, plan, report);
    measureFleet(programs, plan, report);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "link-bench: %s\n", error.what());
    return 1;
  }
  // Read again after the runs, so a change in load during them shows in the report.
  report.note("load average after: " + loadAverage());
  report.printTable();
  // The table is printed first, so a failure to write the JSON still leaves the figures on
  // standard output.
  if (!report.writeJson(json, smoke ? "smoke" : "full")) {
    std::fprintf(stderr, "link-bench: cannot write %s\n", json.c_str());
    return 1;
  }
  std::printf("written: %s\n", json.c_str());
  return 0;
}
