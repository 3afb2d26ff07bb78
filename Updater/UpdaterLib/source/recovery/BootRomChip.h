#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Failure.h"
#include "Updater.h"

class BirdFile;

// One family of chip whose boot ROM a recovery reaches a module through. The Updater keeps one
// object per family for the whole run, since a boot ROM stays as a step left it: the fingerprint
// read chooses the family, and the recovery goes on with the chip that read found.
class BootRomChip {
 public:
  virtual ~BootRomChip() = default;

  // The family's number in Updater::chipType.
  virtual uint8_t Type() const = 0;
  // False when this family's boot ROM can't be behind port, so that it is not tried there.
  virtual bool Probe(const std::string& port) const = 0;
  // As Updater::Get_Fingerprint, for a chip of this family; the failure names the step that
  // failed, no failure when the fingerprint was read. A boot ROM on a serial line is looked for
  // at each of rates in turn.
  virtual Failure Get_Fingerprint(Fingerprint& fingerprint, const std::string& port,
                                  uint32_t serialNumber, const std::string& birdFile,
                                  const std::vector<uint32_t>& rates, bool reset) = 0;
  // The rate the boot ROM listens at since the last fingerprint read; 0 when it keeps none.
  virtual uint32_t Baud() const = 0;
  // Puts the image's firmware into the chip the last fingerprint read found and restarts it;
  // the image may be changed on the way (descrambled for the chip).
  virtual bool Recover(BirdFile& image, const std::string& port, uint32_t baud,
                       uint32_t serialNumber, const Fingerprint& fingerprint) = 0;
};
