/*
 * Speaks the module loader's upgrade command (0x5F) over a Zepric entity. Each step sends one
 * sub-command through request and waits through awaitReply for the packet that starts with 0x5F
 * and an expected second byte; loader_reply then reads that packet. TransferPrepare yields the
 * block size that FirmwareTransfer requires. FirmwareTransfer sends each block as DATA packets,
 * optionally checks SUM, and then asks for a WRITE. init stores the module that reconnects, link
 * queries and the reboot wait all use, along with whether sums are checked.
 */
#include "UpdaterEntity.h"

#include <algorithm>
#include <cstring>

#include "LoaderReply.h"
#include "Log.h"
#include "aLink.h"
#include "aTime.h"
#include "aUEI.h"

using Halvik::Zepric::Module;

namespace {

constexpr uint8_t cmdUPGRADE = 0x5F;
// The second byte of each request. The loader echoes INIT, DATA and LOAD in its replies, and
// answers PREPARE, SUM and WRITE with STATUS.
enum : uint8_t {
  val_UPGRADE_INIT = 0,
  val_UPGRADE_DATA = 1,
  val_UPGRADE_LOAD = 2,
  val_UPGRADE_PREPARE = 3,
  val_UPGRADE_SUM = 4,
  val_UPGRADE_WRITE = 5,
  val_UPGRADE_REBOOT = 6,
  val_UPGRADE_STATUS = 7,  // the loader's answer to PREPARE, SUM and WRITE
};

constexpr uint32_t kTrace = DEBUG_Network_FIRM;
constexpr uint32_t kAlways = 0;
constexpr uint32_t kReplyRoom = 28;  // a whole packet payload
// With the sub-command byte this fills 27 of the 28 payload bytes. request's buffer is sized from
// it, so no payload may exceed it.
constexpr uint32_t kDataPerPacket = 26;
constexpr uint32_t kAddressBytes = 4;
// A loader that keeps miscounting a piece will not come right by being asked forever.
constexpr int kDataResends = 3;
// Counted per round in sAttempts; _reconnect can run two rounds, so up to ten tries.
constexpr int kReconnectAttempts = 5;
constexpr uint32_t kLoaderStartDelayMS = 500;
// The serial number that _reconnect's second round connects to over USB.
constexpr uint32_t kDefaultSerialNumber = 0xDEADDEAD;
constexpr uint32_t kRebootPollMS = 250;
const char* const kRebootLabel = "Verifying Update";
// As long as a conversation waits for a link that is getting back in step.
constexpr uint32_t kInStepWaitMS = 2000;

// Every block starts with a 4-byte load address ahead of its data, so null or shorter input is
// refused.
bool sHasAddress(const uint8_t* data, uint32_t length) {
  if (data && length >= kAddressBytes) return true;
  Log::log(kTrace, "NETWORK: Block of %u bytes has no load address.\n", length);
  return false;
}

// Runs connect up to kReconnectAttempts times, pausing delay ms after each failure.
template <typename Connect>
aErr sAttempts(uint32_t delay, Connect connect) {
  aErr err = aErrConnection;
  for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt) {
    err = connect(attempt);
    if (err == aErrNone) {
      Log::log(DEBUG_Network, "NETWORK: Reconnected to device\n");
      return err;
    }
    Log::log(DEBUG_Network, "NETWORK: Couldn't reconnect to device delaying: %d ms\n", int(delay));
    // The pause follows every failure, including the last, so five failures cost five delays
    // before the last error is returned.
    aTime_MSSleep(delay);
  }
  return err;
}

}  // namespace

aErr UpdaterEntity::init(Module* target, uint8_t index, bool verifySums) {
  module = target;
  verify = verifySums;
  return EntityClass::init(target, cmdUPGRADE, index);
}

uint32_t UpdaterEntity::SyncCount() const {
  // 0 when init has not run or the module has no link.
  return module && module->getLink() ? aLink_GetSyncCount(module->getLink()->getLinkID()) : 0;
}

bool UpdaterEntity::ResynchronisedSince(uint32_t count) const {
  if (!module || !module->getLink()) return false;
  const aLinkID id = module->getLink()->getLinkID();
  // True only when the sync count differs from the caller's snapshot and the link is running again
  // within kInStepWaitMS. Because of short-circuiting, the wait happens only once the count has
  // changed.
  return aLink_GetSyncCount(id) != count && aLink_AwaitRunning(id, kInStepWaitMS) == aLinkRunning;
}

// INIT and PREPARE start over on the module's side, so a lost reply may have them sent again;
// a second DATA would append its bytes twice, a second SUM or WRITE act on what came since.
aErr UpdaterEntity::request(uint8_t subCommand, const uint8_t* payload, uint8_t length) {
  // Room for the sub-command plus one full DATA piece, so length must not exceed kDataPerPacket.
  uint8_t bytes[1 + kDataPerPacket];
  bytes[0] = subCommand;
  if (length) std::memcpy(bytes + 1, payload, length);
  const bool repeatable = subCommand == val_UPGRADE_INIT || subCommand == val_UPGRADE_PREPARE;
  return sendPacket(
      cmdUPGRADE, uint8_t(length + 1), bytes,
      repeatable ? Halvik::Zepric::Link::REQUEST_REPEATABLE : Halvik::Zepric::Link::REQUEST_ONCE);
}

// reply must hold kReplyRoom bytes; only the first *length of them are the reply's.
aErr UpdaterEntity::awaitReply(uint8_t second, uint8_t* reply, uint8_t* length) {
  // *length is set to the match's size before the call, and callers read it afterwards as the
  // reply's length.
  const uint8_t match[2] = {cmdUPGRADE, second};
  *length = sizeof match;
  return receivePacket(match, length, reply);
}

aErr UpdaterEntity::LoaderInit() {
  Log::log(kTrace, "NETWORK: Loader Initialization {cmdUPGRADE, val_UPGRADE_INIT}\n");
  aErr err = request(val_UPGRADE_INIT, nullptr, 0);
  if (err != aErrNone) {
    Log::log(kTrace, "NETWORK: Error sending UPGRADE_INIT (%d)\n", err);
    return err;
  }
  uint8_t reply[kReplyRoom];
  uint8_t length = 0;
  err = awaitReply(val_UPGRADE_INIT, reply, &length);
  if (err != aErrNone) return err;
  uint32_t base = 0;
  // A reply shorter than six bytes lacks the load base and counts as a bad packet; the base is
  // only logged.
  if (!loader_reply::Init(reply, length, base)) return aErrPacket;
  Log::log(kTrace, "NETWORK: load base = %d [%08X]\n", int(base), base);
  return aErrNone;
}

aErr UpdaterEntity::TransferPrepare(const uint8_t* data, uint32_t length, uint8_t flags,
                                    uint16_t* blockSize) {
  // *blockSize is read here only for the log, and it is written only on success.
  if (!blockSize || !sHasAddress(data, length)) return aErrParam;
  Log::log(kTrace, "NETWORK: TransferPrepare(..., %d, %02X, %d)\n", int(length), flags, *blockSize);
  // The decoded address is only logged. The loader gets the four raw bytes after the flags, in the
  // order they sit in the block.
  const uint32_t address = aUEI_RetrieveInt(data);
  Log::log(kTrace,
           "NETWORK: TransferPrepare {cmdUPGRADE, val_UPGRADE_PREPARE, %02X, "
           "[%02X %02X %02X %02X]} \n",
           flags, data[0], data[1], data[2], data[3]);
  Log::log(kTrace, "NETWORK: Address: %d\n", int(address));

  const uint8_t payload[5] = {flags, data[0], data[1], data[2], data[3]};
  aErr err = request(val_UPGRADE_PREPARE, payload, sizeof payload);
  if (err != aErrNone) {
    Log::log(kTrace, "NETWORK: Error sending UPGRADE_PREPARE (%d)\n", err);
    return err;
  }
  uint8_t reply[kReplyRoom];
  uint8_t replyLength = 0;
  err = awaitReply(val_UPGRADE_STATUS, reply, &replyLength);
  if (err != aErrNone) return err;
  const loader_reply::Prepared prepared = loader_reply::ReadPrepare(reply, replyLength);
  if (!prepared.accepted) {
    Log::log(kTrace, "NETWORK: Invalid or error reply when initializing loader for firmware.\n");
    return aErrInvalidOption;
  }
  // Without a block size the firmware could never be written; streaming would not advance.
  if (prepared.blockSize == 0) {
    Log::log(kTrace, "NETWORK: Loader accepted firmware init without a block size.\n");
    return aErrInvalidOption;
  }
  *blockSize = prepared.blockSize;
  Log::log(kTrace, "NETWORK: Loader validated firmware init [%d block size]\n", prepared.blockSize);
  return aErrNone;
}

// The count the loader answered a DATA request with (0 when the reply carries none);
// false when no reply came.
bool UpdaterEntity::awaitDataReply(uint8_t* accepted) {
  uint8_t reply[kReplyRoom];
  uint8_t length = 0;
  if (awaitReply(val_UPGRADE_DATA, reply, &length) != aErrNone) return false;
  *accepted = loader_reply::DataCount(reply, length);
  return true;
}

aErr UpdaterEntity::_block_transfer(const uint8_t* data, uint32_t length, uint32_t* count) {
  // A zero length with null data is allowed and sends nothing.
  if (!count || (length && !data)) return aErrParam;
  Log::log(kTrace, "\nNETWORK: Block Transfer\n");
  uint32_t remaining = length;
  uint32_t sum = 0;
  const uint8_t* next = data;
  int resends = 0;
  aErr err = aErrNone;
  // Each pass sends at most 26 bytes; a 60-byte block, for example, goes out as 26, 26 and 8.
  while (remaining > 0 && err == aErrNone) {
    const uint8_t n = uint8_t(std::min(remaining, kDataPerPacket));
    Log::log(kTrace, "\nNETWORK: Block Transfer {cmdUPGRADE, val_UPGRADE_DATA, %d} \n", n);
    err = request(val_UPGRADE_DATA, next, n);
    if (err != aErrNone) {
      Log::log(kTrace, "\nNETWORK: Error sending UPGRADE_DATA (%d)\n", err);
      return err;
    }
    uint8_t accepted = 0;
    if (!awaitDataReply(&accepted)) {
      Log::log(kTrace, "\nNETWORK(DATA): No reply when initializing upgrade.\n");
      err = aErrPacket;
    } else if (accepted != n) {
      Log::log(kTrace, "\nNETWORK: Invalid upgrade transfer response [%d != %d].\n", accepted, n);
      if (++resends > kDataResends) {
        Log::log(kTrace, "\nNETWORK: Giving up after %d resends of %d bytes.\n", kDataResends, n);
        err = aErrPacket;
      }
    } else {
      // A good reply clears the tally, so the resend limit applies to each piece separately.
      resends = 0;
      // A plain byte total that wraps at 32 bits; validateSum compares it with the module's.
      for (uint8_t i = 0; i < n; ++i) sum += next[i];
      next += n;
      remaining -= n;
      *count += 1;
      Log::log(kTrace, "\nNETWORK: accepted %d more bytes (%d of %d remaining)\n", n,
               int(remaining), int(length));
    }
  }
  Log::log(kTrace, "\nNETWORK: transferred %d of %d bytes\n", int(length - remaining), int(length));
  // SUM is never sent with verify off or after a failure.
  if (err != aErrNone || !verify) return err;
  return validateSum(sum, *count);
}

aErr UpdaterEntity::validateSum(uint32_t sum, uint32_t count) {
  Log::log(kTrace, "\nNETWORK: Block Transfer Validation {cmdUPGRADE, val_UPGRADE_SUM}\n");
  request(val_UPGRADE_SUM, nullptr, 0);  // a failed send shows as the missing reply
  uint8_t reply[kReplyRoom];
  uint8_t length = 0;
  if (awaitReply(val_UPGRADE_STATUS, reply, &length) != aErrNone) {
    Log::log(kTrace, "\nNETWORK(STATUS): No reply when initializing upgrade.\n");
    return aErrPacket;
  }
  const loader_reply::Sum answer = loader_reply::ReadSum(reply, length, sum);
  if (answer.accepted) {
    Log::log(kTrace, "\nNETWORK: Validate transfer [%02X] [%08X == %08X][%d blocks].\n",
             answer.status, sum, answer.moduleSum, int(count));
    return aErrNone;
  }
  Log::log(kAlways, "\nNETWORK: Unable to validate transfer [%02X] [%08X != %08X].\n",
           answer.status, sum, answer.moduleSum);
  return aErrInvalidOption;
}

aErr UpdaterEntity::LoaderTransfer(const uint8_t* data, uint32_t length) {
  // The four address bytes are only logged and never sent; DATA carries only the rest, with a
  // fresh count.
  if (!sHasAddress(data, length)) return aErrParam;
  Log::log(kTrace, "NETWORK: Loader Transfer (addr=%08X, len=%d)\n", aUEI_RetrieveInt(data),
           int(length - kAddressBytes));
  uint32_t count = 0;
  return _block_transfer(data + kAddressBytes, length - kAddressBytes, &count);
}

aErr UpdaterEntity::LoaderStart() {
  Log::log(kTrace, "NETWORK: Loader Start {cmdUPGRADE, val_UPGRADE_LOAD}\n");
  aErr err = request(val_UPGRADE_LOAD, nullptr, 0);
  if (err != aErrNone) {
    Log::log(kTrace, "NETWORK: Error sending UPGRADE_LOAD (%d)\n", err);
    return err;
  }
  uint8_t reply[kReplyRoom];
  uint8_t length = 0;
  // A reply over the current link means the loader answered without the module leaving the link.
  if (awaitReply(val_UPGRADE_LOAD, reply, &length) == aErrNone) {
    Log::log(kTrace, "NETWORK: Loader validated start\n");
    return aErrNone;
  }
  // The module usually restarts into its loader and drops off the link first.
  err = _reconnect(kLoaderStartDelayMS);
  if (err != aErrNone) {
    Log::log(kTrace, "NETWORK: Invalid or reply when starting loader. [%d, %s]\n", err,
             aError_GetErrorText(err));
    // Any reconnect failure is returned as aErrTimeout; the underlying error reaches only the
    // trace.
    return aErrTimeout;
  }
  // The LOAD reply is awaited again over the new connection.
  err = awaitReply(val_UPGRADE_LOAD, reply, &length);
  if (err == aErrNone) {
    Log::log(kTrace, "NETWORK: Loader validated start (Reconnect)\n");
    return aErrNone;
  }
  Log::log(kTrace, "NETWORK: Invalid or reply when starting loader (Reconnect). [%d, %s]\n", err,
           aError_GetErrorText(err));
  return aErrTimeout;
}

aErr UpdaterEntity::_reconnect(uint32_t delay) {
  if (!module) return aErrResource;
  // Disconnects first. The first round then tries module->reconnect, and the second connects over
  // USB to kDefaultSerialNumber.
  module->disconnect();
  aErr err = sAttempts(delay, [&](int attempt) {
    Log::log(DEBUG_Network, "NETWORK: Attempting to reconnect. Attempt: %d of %d\n", attempt,
             kReconnectAttempts);
    return module->reconnect();
  });
  if (err == aErrNone) return err;
  return sAttempts(delay, [&](int attempt) {
    Log::log(DEBUG_Network, "NETWORK: Attempting to reconnect DEFAULT sn. Attempt: %d of %d\n",
             attempt, kReconnectAttempts);
    return module->connect(USB, kDefaultSerialNumber);
  });
}

aErr UpdaterEntity::FirmwareTransfer(const uint8_t* data, uint32_t length, uint16_t blockSize,
                                     UpdaterDisplayInterface& display) {
  if (!sHasAddress(data, length)) return aErrParam;
  if (blockSize == 0) {
    Log::log(kTrace, "NETWORK: Firmware Transfer needs a block size.\n");
    return aErrParam;
  }
  Log::log(kTrace, "NETWORK: Firmware Transfer (addr=%08X, len=%d)\n", aUEI_RetrieveInt(data),
           int(length - kAddressBytes));
  // For example, 4 + 1000 bytes with a block size of 256 go as blocks of 256, 256, 256 and 232,
  // each followed by a WRITE of its own size.
  uint32_t remaining = length - kAddressBytes;
  const uint8_t* next = data + kAddressBytes;
  uint32_t count = 0;
  Log::timestamped = false;
  display.display_progress(true);
  aErr err = aErrNone;
  while (remaining > 0 && err == aErrNone) {
    const uint32_t piece = std::min(remaining, uint32_t(blockSize));
    // count keeps growing across blocks, both here and inside _block_transfer; validateSum only
    // logs it.
    err = _block_transfer(next, piece, &count);
    if (err != aErrNone) break;
    next += piece;
    remaining -= piece;
    count += 1;
    // remaining excludes the four address bytes, so the fraction starts just above 0 and reaches 1
    // after the last block.
    display.update_progress(double(length - remaining) / length, nullptr);
    Log::log(kTrace, "\nNETWORK: accepted %d more bytes (%d of %d remaining)\n", int(piece),
             int(remaining), int(length));
    // A WRITE follows each accepted block, and its failure ends the loop through the while
    // condition.
    err = FirmwareWrite(uint16_t(piece));
  }
  display.display_progress(false);
  Log::log(kTrace, "NETWORK: transferred %d of %d bytes\n", int(length - remaining), int(length));
  if (err != aErrNone) Log::log(kAlways, "NETWORK: Failed to transfer firmware\n");
  return err;
}

aErr UpdaterEntity::FirmwareWrite(uint16_t count) {
  Log::log(kTrace, "NETWORK: Firmware Write {cmdUPGRADE, val_UPGRADE_WRITE, %d}\n\n", count);
  // The count is sent big-endian: a 256-byte block sends 0x01 0x00.
  const uint8_t payload[2] = {uint8_t(count >> 8), uint8_t(count)};
  aErr err = request(val_UPGRADE_WRITE, payload, sizeof payload);
  if (err != aErrNone) {
    Log::log(kTrace, "NETWORK: Error sending UPGRADE_WRITE (%d, %s)\n", err,
             aError_GetErrorText(err));
    return err;
  }
  uint8_t reply[kReplyRoom];
  uint8_t length = 0;
  err = awaitReply(val_UPGRADE_STATUS, reply, &length);
  // A missing reply and a non-zero status both give aErrInvalidOption.
  if (err != aErrNone || !loader_reply::WriteAccepted(reply, length)) {
    Log::log(kTrace, "NETWORK: invalid or error reply when loader writing firmware.\n\n");
    return aErrInvalidOption;
  }
  Log::log(kTrace, "NETWORK: Loader validated write\n\n");
  return aErrNone;
}

aErr UpdaterEntity::LoaderReboot(UpdaterDisplayInterface& display) {
  Log::log(kTrace, "NETWORK: LoaderReboot {cmdUPGRADE, val_UPGRADE_REBOOT}\n");
  const aErr sent = request(val_UPGRADE_REBOOT, nullptr, 0);
  if (sent != aErrNone) Log::log(kTrace, "NETWORK: Error sending Loader REBOOT\n");
  // Without init there is no module to watch, so the send result is returned as it is.
  if (!module) return sent;
  if (module->isReachedThroughRouter()) {
    // The link is the router's and stays up; there is no drop to wait for.
    Log::log(kTrace, "NETWORK: Module behind a router; its link does not drop on REBOOT.\n");
    return sent;
  }
  // A module that never leaves the link has not restarted into its new firmware.
  const uint64_t start = aTime_GetMSTicks();
  // Checked before the first sleep, so a link that is already down returns at once.
  bool dropped = !module->isConnected();
  // The spinner turns once per 250 ms poll until the link drops or rebootWaitMS passes.
  while (!dropped && aTime_GetMSTicks() - start < rebootWaitMS) {
    aTime_MSSleep(kRebootPollMS);
    display.update_spinner(true, kRebootLabel);
    Log::log(kTrace, "Waiting for link to drop.\n");
    Log::log(kTrace, "Rebooting Device\n");
    dropped = !module->isConnected();
  }
  display.update_spinner(false, kRebootLabel);
  if (!dropped) {
    Log::log(kTrace, "NETWORK: Link still up %u ms after REBOOT.\n", unsigned(rebootWaitMS));
    display.message(UpdaterDisplayInterface::ERROR, "Module did not restart after the update");
    return aErrTimeout;
  }
  // A dropped link returns the send's own result, even when the send failed.
  return sent;
}
