#pragma once

#include <cstdint>

#include "Entity.h"
#include "Module.h"
#include "UpdaterDisplayInterface.h"
#include "aError.h"

// The host side of a module's loader protocol (command 0x5F): the loader image is streamed
// in and started, then the firmware is streamed to that loader, written piece by piece, and
// the module rebooted. Every request waits for its reply before the next goes out.
//
// Block data is a block of a firmware file: four big-endian address bytes, then the image;
// lengths include the address bytes.
class UpdaterEntity : public Halvik::Zepric::EntityClass {
 public:
  UpdaterEntity() = default;
  ~UpdaterEntity() override = default;

  // verify: end every streaming run with a checksum validation.
  aErr init(Halvik::Zepric::Module* module, uint8_t index, bool verify);

  aErr LoaderInit();
  // Announces a block; on success *blockSize is how many bytes the loader takes per write.
  aErr TransferPrepare(const uint8_t* data, uint32_t length, uint8_t flags, uint16_t* blockSize);
  aErr LoaderTransfer(const uint8_t* data, uint32_t length);
  // Reconnects when the module drops off while it starts its loader.
  aErr LoaderStart();
  aErr FirmwareTransfer(const uint8_t* data, uint32_t length, uint16_t blockSize,
                        UpdaterDisplayInterface& display);
  aErr FirmwareWrite(uint16_t count);
  // Fails when the module is still connected once the reboot wait has run out.
  aErr LoaderReboot(UpdaterDisplayInterface& display);

  // Re-establishes the module's connection after a restart: the same specifier first, then
  // a started loader under the default serial number. delay is the pause between attempts.
  aErr _reconnect(uint32_t delay);
  // One streaming run of length image bytes; *count grows by one per accepted packet.
  aErr _block_transfer(const uint8_t* data, uint32_t length, uint32_t* count);

  // Moves each time the link falls out of step with the module and each time it is back in
  // step; 0 without a link.
  uint32_t SyncCount() const;
  // Whether the link fell out of step since SyncCount answered count, and runs in step again
  // (waited for, bounded). A reply due meanwhile may have been thrown away with the garbage.
  bool ResynchronisedSince(uint32_t count) const;

  // How long LoaderReboot waits for the link to drop.
  void setRebootWait(uint32_t milliseconds) { rebootWaitMS = milliseconds; }

 private:
  aErr request(uint8_t subCommand, const uint8_t* payload, uint8_t length);
  aErr awaitReply(uint8_t second, uint8_t* reply, uint8_t* length);
  bool awaitDataReply(uint8_t* accepted);
  aErr validateSum(uint32_t sum, uint32_t count);

  Halvik::Zepric::Module* module = nullptr;  // not owned
  bool verify = true;
  uint32_t rebootWaitMS = 30000;
};
