#pragma once

#include <string>
#include <vector>

namespace bench {

// Where the programs the benchmark runs are: next to the benchmark itself.
struct Programs {
  std::string updater;
  std::string virtualModule;
  std::string birdWriter;
  std::string lpcIspRom;
  std::string self;  // for the host roles
  static Programs besideSelf();
};

// An update server that refuses at once: the runs take their images from files.
constexpr const char* kNoServer = "http://127.0.0.1:1/cgi/u";

// A firmware update over TCP/IP by the real updater against the virtual module.
struct UpdateFigures {
  size_t imageBytes = 0;
  double stageSeconds = 0;  // first to last line of the firmware stage
  long stagePackets = 0;    // host packets of that stage, as the module logged them
  long hostPackets = 0;     // every host packet of the run
  double cpuSeconds = 0;    // the updater's, user and system
  long peakRssKiB = 0;
  bool succeeded = false;
  double floorSeconds() const { return stagePackets * 0.001; }
};
UpdateFigures runUpdate(const Programs& programs, size_t imageBytes);

// The updater's peak resident memory when it only prints its usage: the shared libraries and
// start-up that every run pays before it does anything.
long startupRssKiB(const Programs& programs);

// A link that is connected while nothing arrives.
struct IdleFigures {
  std::string transport;
  double seconds = 0;
  double quietCpu = 0, quietSwitches = 0;        // per second, nobody waiting on the link
  double awaitingCpu = 0, awaitingSwitches = 0;  // per second, a caller waiting for an answer
  bool measured = false;
};
IdleFigures runIdle(const Programs& programs, const std::string& transport, double seconds);

// Request and answer, with the answer arriving while the host's workers sleep.
struct PickupFigures {
  long exchanges = 0;
  std::vector<double> pickupsUs;  // sorted
  double cpuPerPacketUs = 0;      // the host's, requests and answers counted
  double percentile(double p) const;
};
PickupFigures runPickup(const Programs& programs, long exchanges);

// Discovery behind a router by the real updater: every address is asked. With absentAnswer
// the absent ones answer at once, so the time and cost grow with the modules that are there;
// without, they stay silent as behind a real router, and each costs the probe's time-out.
struct RouterFigures {
  int modulesBehind = 0;
  int found = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  long switches = 0;
};
RouterFigures runRouterDiscovery(const Programs& programs, int modulesBehind, bool absentAnswer);

}  // namespace bench
