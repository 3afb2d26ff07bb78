#pragma once
#include <cstdint>
#include <string>

namespace virtualmodule {

// How the module's loader is built.
struct LoaderSettings {
  uint32_t loadBase = 0x10000000;  // answered to INIT
  uint16_t blockSize = 256;        // answered to PREPARE; also what one WRITE may take
  uint32_t flashBase = 0;
  uint32_t flashSize = 4u << 20;
  uint32_t ramSize = 256u << 10;  // room for the loader blocks
  std::string flashDumpPath;      // empty: no dump file
};

// Misbehaviour of the loader on request, to see how the host copes.
struct LoaderFaults {
  // The transfers the data faults apply to: loader blocks go to RAM while the module's own
  // firmware runs, firmware pieces to flash once the loader runs.
  enum class Transfer { Any, LoaderBlocks, FirmwarePieces };
  enum class LoadReply { Immediately, AfterRestart, Never };
  static constexpr int kAlways = -1;

  Transfer transfer = Transfer::Any;
  int wrongDataCounts = 0;     // this many DATA replies (kAlways: all) announce one byte
                               // less than came, and the bytes are not taken
  bool sumOffByOne = false;    // SUM answers the true sum plus one
  uint8_t prepareStatus = 0;   // not 0: PREPARE is refused with this status
  bool zeroBlockSize = false;  // PREPARE announces a block size of 0
  int dropAfterData = 0;       // the link drops on this many-th DATA packet (once, unanswered)
  // The link drops at the first request of this sub-command (-1: none), once: the request is
  // lost unless answerBeforeDrop, in which case it is carried out and answered first.
  int dropAtRequest = -1;
  bool answerBeforeDrop = false;

  // LOAD is answered before the restart, after it (once the host starts the link again), or
  // never; the module restarts into the loader in every case.
  LoadReply loadReply = LoadReply::Immediately;
  bool defaultSerialInLoader = false;   // the loader comes back as 0xDEADDEAD
  bool goneAfterLoad = false;           // the restart into the loader never ends
  bool rebootIgnored = false;           // REBOOT does nothing: no restart, the link stays up
  bool goneAfterReboot = false;         // the restart after REBOOT never ends
  bool oldFirmwareAfterReboot = false;  // comes back with the build and version it had
};

}  // namespace virtualmodule
