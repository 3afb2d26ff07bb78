/*
 * Extracts the version text from a BIRD file. It checks the "bird" magic, inflates the zlib stream
 * that follows the six-byte header, and walks the payload's blocks. Each block is a type byte (low
 * five bits) and a four-byte big-endian length, followed by its data. The second 16-byte field of
 * the first descriptor block yields the version. Every malformed step returns an empty string
 * rather than an error.
 */
#include "BirdVersion.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

namespace updatemirror {

namespace {

constexpr size_t kHeaderSize = 6;
// Far beyond any firmware file; stops a hostile stream from inflating without end.
constexpr size_t kMaxPayload = 64u << 20;
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kDescriptorType = 4;
constexpr size_t kVersionField = 16;
constexpr size_t kVersionReadLength = 15;
constexpr size_t kChecksumSize = 4;

// Grows the output in 64 KiB steps. Any result other than a complete stream returns nothing: a
// zlib error, truncated input, or reaching kMaxPayload before the stream ends.
std::optional<std::vector<uint8_t>> Inflate(const uint8_t* data, size_t length) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<uint8_t> payload;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(length);
  int result = Z_OK;
  while (result == Z_OK && payload.size() < kMaxPayload) {
    const size_t done = payload.size();
    payload.resize(done + 65536);
    stream.next_out = payload.data() + done;
    stream.avail_out = 65536;
    result = inflate(&stream, Z_NO_FLUSH);
    // Shrinks the buffer back to what inflate actually wrote, so payload.size() always counts real
    // bytes.
    payload.resize(done + 65536 - stream.avail_out);
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return payload;
}

// For example, bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
         uint32_t(bytes[3]);
}

}  // namespace

std::string BirdVersionText(const std::vector<uint8_t>& file) {
  // Compressed files above 4 GiB can't be handed to zlib in one piece; none are real.
  if (file.size() <= kHeaderSize || file.size() > UINT32_MAX ||
      std::memcmp(file.data(), "bird", 4) != 0)
    return "";
  auto payload = Inflate(file.data() + kHeaderSize, file.size() - kHeaderSize);
  if (!payload || payload->size() < 4) return "";
  // Blocks run from after the declared count up to the trailing checksum.
  size_t at = 4;
  const size_t end = payload->size() - kChecksumSize;
  // The loop needs a whole five-byte block head before the trailing checksum. A payload shorter
  // than 9 bytes never enters it.
  while (at + 5 <= end) {
    const uint8_t type = (*payload)[at] & kTypeMask;
    const uint32_t length = BigEndian32(payload->data() + at + 1);
    const size_t data = at + 5;
    // Comparing against end - data, rather than data + length, keeps a 32-bit length near
    // UINT32_MAX from wrapping the sum.
    if (length > end - data) return "";
    if (type == kDescriptorType && length >= 2 * kVersionField) {
      const char* field = reinterpret_cast<const char*>(payload->data() + data + kVersionField);
      std::string version(field, kVersionReadLength);
      // Ends the version at the first space or NUL. For example, "1.2.3 beta" gives "1.2.3"; a
      // field with neither keeps all 15 characters.
      return version.substr(0, version.find_first_of(std::string(" \0", 2)));
    }
    at = data + length;
  }
  return "";
}

}  // namespace updatemirror
