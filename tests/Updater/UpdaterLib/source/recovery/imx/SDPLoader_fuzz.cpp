// Takes arbitrary bytes as what an i.MX boot ROM answers to the Serial Download Protocol, read
// through the serial line's or the HID device's own answer parsing (the first input byte picks
// which, and the image size). Each read takes a chunk of the input: a length byte, then that
// many bytes; a write takes one byte deciding whether the transport refuses it. Runs the
// client's whole conversation: probe, image transfer, jump, fingerprint.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "HID_SDPLoader.h"
#include "SDPLoader.h"
#include "Serial_SDPLoader_unix.h"

namespace {

// The answers come from the input; reading them into words is the real transport's.
class RomAnswers : public SDPLoader_Interface {
 public:
  RomAnswers(FuzzInput& input, std::unique_ptr<SDPLoader_Interface> parser)
      : input_(input), parser_(std::move(parser)) {}

  bool init() override { return true; }
  ssize_t writeData(const std::vector<uint8_t>& report) override {
    if (report.empty() || report.size() > MAX_WRITE_BYTES + 1) abort();
    return input_.next() == 0xFF ? -1 : static_cast<ssize_t>(report.size());
  }
  ssize_t readData(std::vector<uint8_t>& buffer, int) override {
    const std::vector<uint8_t> answer = input_.chunk();
    buffer.insert(buffer.end(), answer.begin(), answer.end());
    return static_cast<ssize_t>(answer.size());
  }
  bool getDataFromBuffer(const std::vector<uint8_t>& response, size_t index,
                         uint32_t& word) override {
    return parser_->getDataFromBuffer(response, index, word);
  }

 private:
  FuzzInput& input_;
  std::unique_ptr<SDPLoader_Interface> parser_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input{data, size};
  const uint8_t setup = input.next();
  std::unique_ptr<SDPLoader_Interface> parser;
  if (setup & 1)
    parser = std::make_unique<HID_SDPLoader>(IMX1050::VID, IMX1050::PID);
  else
    parser = std::make_unique<Serial_SDPLoader>("/dev/null");
  SDPLoader loader;
  if (!loader.setLoader(std::make_unique<RomAnswers>(input, std::move(parser)))) abort();
  const int probed = loader.init();
  if (probed < SDPLoader::SUCCESS || probed > SDPLoader::REGISTER_UNREADABLE) abort();
  const std::vector<uint8_t> image((setup >> 1) * 37u, 0xA5);
  const int written = loader.writeLoader(image, IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS);
  if (written < SDPLoader::SUCCESS || written > SDPLoader::REGISTER_UNREADABLE) abort();
  loader.startLoader(IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS);
  uint64_t fingerprint = 0;
  loader.getFingerprint(fingerprint);
  return 0;
}
