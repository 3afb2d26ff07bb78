#pragma once

#include <cstdint>

// What the module loader's replies say, apart from how they arrive: each reader takes the
// reply's data bytes (0x5F and the sub-command first) and their count, and reads nothing
// beyond them, whatever a module sends.
namespace loader_reply {

// INIT: the loader answers with its load base; false for a reply too short to hold it.
bool Init(const uint8_t* reply, uint8_t length, uint32_t& base);

// PREPARE's status reply: whether it carries status 0, and the block size the loader writes
// between WRITEs (0 when the reply names none, with which streaming could never advance).
struct Prepared {
  bool accepted = false;
  uint16_t blockSize = 0;
};
Prepared ReadPrepare(const uint8_t* reply, uint8_t length);

// DATA: the number of bytes the loader took, 0 when the reply names none.
uint8_t DataCount(const uint8_t* reply, uint8_t length);

// SUM's status reply, read as far as it goes (missing bytes read as 0): its status and the
// module's sum. Accepted only when the whole reply came, with status 0 and the host's sum.
struct Sum {
  uint8_t status = 0;
  uint32_t moduleSum = 0;
  bool accepted = false;
};
Sum ReadSum(const uint8_t* reply, uint8_t length, uint32_t hostSum);

// WRITE's status reply: true when it carries status 0.
bool WriteAccepted(const uint8_t* reply, uint8_t length);

}  // namespace loader_reply
