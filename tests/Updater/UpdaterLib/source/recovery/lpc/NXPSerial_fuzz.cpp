// Takes arbitrary bytes as what an LPC boot ROM answers over the serial line. The input drives
// both sides from one cursor: the client's next request is picked by one byte whenever it is
// idle, and each thing the client writes is answered (after its echo, when the line echoes)
// by a chunk of the input: a length byte, then that many bytes. Time is virtual, so the
// client's waits cost nothing. Every exchange must end, and a read must fill no more than
// asked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "NXPSerial.h"

namespace {

class RomAnswers : public NXPSerialTransport {
 public:
  RomAnswers(FuzzInput& input, bool echo) : input_(input), echo_(echo) {}

  aErr write(const uint8_t* data, size_t length) override {
    if (echo_) pending_.insert(pending_.end(), data, data + length);
    const std::vector<uint8_t> answer = input_.chunk();
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    return aErrNone;
  }
  aErr read(uint8_t& byte, uint32_t) override {
    if (pending_.empty()) return aErrNotReady;
    byte = pending_.front();
    pending_.pop_front();
    return aErrNone;
  }
  aErr setBaudRate(uint32_t) override { return aErrNone; }
  void setEcho(bool on) { echo_ = on; }

 private:
  FuzzInput& input_;
  bool echo_;
  std::deque<uint8_t> pending_;
};

void _request(NXPSerialClass& client, RomAnswers& line, uint8_t pick) {
  static const uint8_t kImage[300] = {0x5A, 0xA5, 0x01};
  uint8_t memory[600];
  switch (pick % 13) {
    case 0: client.Sync(); break;
    case 1: {
      const bool on = (pick & 0x80) != 0;
      if (client.SetEcho(on) == aErrNone) line.setEcho(on);
      break;
    }
    case 2: client.Unlock(); break;
    case 3: client.Prepare(0, pick % 30); break;
    case 4: client.Erase(pick % 30, 29); break;
    case 5: client.CopyToFlash(0x1000, NXPSerialClass::WRITE_ADDRESS, 256); break;
    case 6: client.ExecuteFrom(0); break;
    case 7: client.SetBaudRate(pick & 0x80 ? 230400 : 57600); break;
    case 8: {
      uint8_t first = 0, second = 0;
      client.GetBootLoaderVersion(first, second);
      break;
    }
    case 9: {
      int64_t part = 0;
      client.GetPartNumber(part);
      break;
    }
    case 10: client.GetDeviceID(); break;
    case 11: {
      const uint32_t count = 1 + pick % 200 * 3;
      memset(memory, 0xEE, sizeof memory);
      client.Read(0x10000000, count, memory);
      for (size_t i = count; i < sizeof memory; ++i)
        if (memory[i] != 0xEE) abort();
      break;
    }
    case 12: client.Write(NXPSerialClass::WRITE_ADDRESS, sizeof kImage, kImage); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input{data, size};
  auto transport = std::make_unique<RomAnswers>(input, true);
  RomAnswers& line = *transport;
  NXPSerialClass client;
  if (client.Attach(std::move(transport), 115200) != aErrNone) abort();
  while (!input.empty()) _request(client, line, input.next());
  NXPSerialClass::GetErrorText(std::string(reinterpret_cast<const char*>(data), size).c_str());
  return 0;
}
