// Takes arbitrary bytes as what the i.MX boot ROM's HID device delivers, read through the HID
// transport's own read path (reports assembled from hidapi reads, the security report cut to
// its size, the cap on reports per read) and its answer parsing, for the client's whole
// conversation: probe, image transfer, jump, fingerprint. The hidapi calls are this program's
// own (the executable's definitions take the place of the library's), fed from the input:
// every read takes a choice byte (0xFF fails the read, 0xFE times out) and then a chunk; every
// write a byte deciding whether it fails.
#include <hidapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "HID_SDPLoader.h"
#include "SDPLoader.h"

namespace {

FuzzInput* g_input = nullptr;
int g_device = 0;  // only its address is handed out
int g_open = 0;    // devices opened and not closed

hid_device* Device() { return reinterpret_cast<hid_device*>(&g_device); }

}  // namespace

extern "C" {

int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }

hid_device* hid_open(unsigned short vendor, unsigned short product, const wchar_t*) {
  if (vendor != IMX1050::VID || product != IMX1050::PID) abort();
  ++g_open;
  return Device();
}

void hid_close(hid_device* device) {
  if (device != Device() || --g_open != 0) abort();
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  if (device != Device() || data == nullptr || length == 0 || length > MAX_WRITE_BYTES + 1) abort();
  return g_input->next() == 0xFF ? -1 : int(length);
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int) {
  if (device != Device() || data == nullptr || length == 0) abort();
  switch (g_input->next()) {
    case 0xFF: return -1;
    case 0xFE: return 0;
    default: break;
  }
  const std::vector<uint8_t> report = g_input->chunk();
  const size_t count = report.size() < length ? report.size() : length;
  if (count > 0) std::memcpy(data, report.data(), count);
  return int(count);
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input{data, size};
  g_input = &input;
  const uint8_t setup = input.next();
  {
    SDPLoader loader;
    if (!loader.setLoader(std::make_unique<HID_SDPLoader>(IMX1050::VID, IMX1050::PID))) abort();
    const int probed = loader.init();
    if (probed < SDPLoader::SUCCESS || probed > SDPLoader::REGISTER_UNREADABLE) abort();
    const std::vector<uint8_t> image(setup * 29u, 0x5A);
    const int written = loader.writeLoader(image, IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS);
    if (written < SDPLoader::SUCCESS || written > SDPLoader::REGISTER_UNREADABLE) abort();
    loader.startLoader(IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS);
    uint64_t fingerprint = 0;
    loader.getFingerprint(fingerprint);
  }
  if (g_open != 0) abort();  // the device is closed with the loader
  g_input = nullptr;
  return 0;
}
