/*
 * Turns block descriptions into BIRD file bytes: each block is a type-and-flags byte, a 32-bit
 * length and its data, and Payload puts a block count in front and a CRC-32 at the end. Encode
 * compresses that payload with zlib behind the "bird" signature and a 16-bit version, and
 * WriteBytes stores the result. FirmwareBlocks builds the ordered list from FirmwareOptions:
 * loader, loader start, firmware image (marked, then scrambled if asked), serial offsets,
 * descriptor. Invalid options throw std::invalid_argument, and a zlib failure throws
 * std::runtime_error.
 */
#include "BirdWriter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <zlib.h>

#include "FirmwareMarker.h"

namespace birdwriter {
namespace {
// Every descriptor field takes 16 bytes, so the four fields make a 64-byte descriptor.
constexpr size_t kFieldSize = 16;
// Serial and descriptor patch offsets, measured from the firmware image address when no offset is
// given.
constexpr uint32_t kDefaultSerialPatch = 0x20;
constexpr uint32_t kDefaultDescriptorPatch = 0x40;

void _append_be32(std::vector<uint8_t>& out, uint32_t value) {
  // Most significant byte first: 0x01020304 is appended as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void _append_field(std::vector<uint8_t>& out, const std::string& text) {
  // Longer texts are cut to 16 bytes and shorter ones padded with spaces, so "2.1.7" becomes those
  // five characters and 11 spaces.
  std::string field = text.substr(0, kFieldSize);
  field.resize(kFieldSize, ' ');
  out.insert(out.end(), field.begin(), field.end());
}

// MAJOR.MINOR.PATCH packed as modules report it: 4, 4 and 24 bits.
uint32_t _packed_version(const std::string& text) {
  unsigned major = 0, minor = 0, patch = 0;
  char end = 0;
  // sscanf returns 4 when a character follows the patch number, as in "1.2.3x" or "1.2.3.", so
  // anything but exactly 3 fails. The character check also rejects signs and spaces that %u would
  // accept.
  if (sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end) != 3 || major > 0xF ||
      minor > 0xF || patch > 0xFFFFFF || text.find_first_not_of("0123456789.") != std::string::npos)
    throw std::invalid_argument("birdwriter: version " + text + " is not MAJOR.MINOR.PATCH");
  // For example, "1.0.0" packs to 0x10000000.
  return major << 28 | minor << 24 | patch;
}

Block _addressed_block(uint8_t type, uint32_t address, const std::vector<uint8_t>& image,
                       uint8_t flags) {
  Block block{type, flags, {}};
  // The load address and the image are written into one buffer, so its full size is reserved once.
  block.data.reserve(4 + image.size());
  _append_be32(block.data, address);
  block.data.insert(block.data.end(), image.begin(), image.end());
  return block;
}
}  // namespace

Block LoaderBlock(uint32_t address, const std::vector<uint8_t>& image, uint8_t flags) {
  return _addressed_block(kLoader, address, image, flags);
}

Block FirmwareBlock(uint32_t address, const std::vector<uint8_t>& image, uint8_t flags) {
  return _addressed_block(kFirmware, address, image, flags);
}

Block SerialOffsetsBlock(uint32_t serialAddress, uint32_t descriptorAddress) {
  Block block{kSerialOffsets, 0, {}};
  _append_be32(block.data, serialAddress);
  _append_be32(block.data, descriptorAddress);
  return block;
}

Block DescriptorBlockText(const std::string& build, const std::string& version,
                          const std::string& serial, const std::string& model) {
  Block block{kDescriptor, 0, {}};
  for (const std::string* field : {&build, &version, &serial, &model})
    _append_field(block.data, *field);
  return block;
}

Block DescriptorBlock(uint32_t build, const std::string& version, uint32_t serial,
                      const std::string& model) {
  // Eight hex digits plus the terminating NUL.
  char serialText[9];
  snprintf(serialText, sizeof serialText, "%08X", serial);
  return DescriptorBlockText(std::to_string(build), version, serialText, model);
}

Block LoaderStartBlock(uint32_t startAddress) {
  Block block{kLoaderStart, 0, {}};
  _append_be32(block.data, startAddress);
  return block;
}

std::vector<uint8_t> ImageBytes(size_t size, uint32_t seed) {
  // xorshift32: cheap, deterministic and incompressible enough for deflate.
  uint32_t state = seed ? seed : 0x9E3779B9u;
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Each output byte is the top byte of the state after one xorshift step.
    byte = uint8_t(state >> 24);
  }
  return bytes;
}

std::vector<uint8_t> Scramble(const std::vector<uint8_t>& plain, const Fingerprint& fingerprint) {
  uint8_t key[16];
  // Key bytes come from the words most significant first: a first word of 0x01020304 gives key
  // bytes 01 02 03 04.
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(fingerprint[i / 4] >> (24 - 8 * (i % 4)));
  std::vector<uint8_t> scrambled(plain.size());
  uint8_t previous = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    scrambled[i] = uint8_t(plain[i] ^ key[i % 16] ^ previous);
    // The chain uses the previous plain byte, not the scrambled one, and the first byte is mixed
    // with 0.
    previous = plain[i];
  }
  return scrambled;
}

uint32_t Checksum(const uint8_t* payload, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    // zlib's crc32 takes a uInt length, so inputs are fed in pieces of at most 1 GiB and lengths
    // beyond 32 bits are not cut short.
    uInt piece = length > 0x40000000u ? 0x40000000u : uInt(length);
    crc = crc32(crc, payload, piece);
    payload += piece;
    length -= piece;
  }
  return uint32_t(crc);
}

std::vector<uint8_t> Payload(const std::vector<Block>& blocks,
                             std::optional<uint32_t> declaredCount) {
  std::vector<uint8_t> payload;
  // A declared count that differs from the real number of blocks can be given to build
  // inconsistent files.
  _append_be32(payload, declaredCount.value_or(uint32_t(blocks.size())));
  for (const Block& block : blocks) {
    if (block.type > 0x1F || block.flags > 7)
      throw std::invalid_argument("birdwriter: block type or flags out of range");
    // The type fills the low five bits and the flags the top three: type 1 with flags 2 gives
    // 0x41.
    payload.push_back(uint8_t(block.flags << 5 | block.type));
    _append_be32(payload, uint32_t(block.data.size()));
    payload.insert(payload.end(), block.data.begin(), block.data.end());
  }
  // The checksum covers every byte before it, count included.
  _append_be32(payload, Checksum(payload.data(), payload.size()));
  return payload;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& payload, uint16_t version) {
  std::vector<uint8_t> file = {'b', 'i', 'r', 'd', uint8_t(version >> 8), uint8_t(version)};
  // compressBound gives the worst-case size; compress then lowers compressedSize to the bytes
  // really produced, and only those are kept.
  uLongf compressedSize = compressBound(uLong(payload.size()));
  std::vector<uint8_t> compressed(compressedSize);
  if (compress(compressed.data(), &compressedSize, payload.data(), uLong(payload.size())) != Z_OK)
    throw std::runtime_error("birdwriter: compression failed");
  file.insert(file.end(), compressed.begin(), compressed.begin() + long(compressedSize));
  return file;
}

std::vector<uint8_t> Encode(const std::vector<Block>& blocks, uint16_t version) {
  return Encode(Payload(blocks), version);
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  // An empty vector skips fwrite; fclose is still checked because buffered write errors can
  // surface when the file is closed.
  bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

bool WriteFile(const std::string& path, const std::vector<Block>& blocks, uint16_t version) {
  return WriteBytes(path, Encode(blocks, version));
}

std::vector<uint8_t> FirmwareImage(const FirmwareOptions& options) {
  std::vector<uint8_t> image =
      options.image ? *options.image : ImageBytes(options.imageSize, options.imageSeed);
  if (options.marker) {
    const auto marker =
        virtualmodule::encodeFirmwareMarker({options.build, _packed_version(options.version)});
    // The marker must end inside the image: an image shorter than kMarkerOffset plus the marker's
    // size is refused.
    if (image.size() < kMarkerOffset + marker.size())
      throw std::invalid_argument("birdwriter: image too small for the firmware marker");
    std::copy(marker.begin(), marker.end(), image.begin() + kMarkerOffset);
  }
  return image;
}

std::vector<uint8_t> LoaderImage(const FirmwareOptions& options) {
  return options.loaderImage ? *options.loaderImage
                             : ImageBytes(options.loaderSize, options.loaderSeed);
}

std::vector<Block> FirmwareBlocks(const FirmwareOptions& options) {
  std::vector<Block> blocks;
  if (options.loaderImage || options.loaderSize > 0)
    blocks.push_back(LoaderBlock(options.loaderAddress, LoaderImage(options), options.loaderFlags));
  if (options.loaderStart) blocks.push_back(LoaderStartBlock(*options.loaderStart));

  std::vector<uint8_t> image = FirmwareImage(options);
  // Scrambling happens after the marker is placed, so a scrambled image carries a scrambled
  // marker.
  if (options.scrambleFor) image = Scramble(image, *options.scrambleFor);
  blocks.push_back(FirmwareBlock(options.imageAddress, image, options.firmwareFlags));

  // With imageAddress 0x8000 and no offsets given, the block holds 0x8020 and 0x8040.
  if (options.generic)
    blocks.push_back(SerialOffsetsBlock(
        options.serialOffset.value_or(options.imageAddress + kDefaultSerialPatch),
        options.descriptorOffset.value_or(options.imageAddress + kDefaultDescriptorPatch)));
  if (options.descriptor)
    blocks.push_back(
        DescriptorBlock(options.build, options.version, options.serial, options.model));
  return blocks;
}

bool WriteFirmwareFile(const std::string& path, const FirmwareOptions& options) {
  return WriteFile(path, FirmwareBlocks(options));
}

}  // namespace birdwriter
