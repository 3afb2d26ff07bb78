/*
 * Reads a BIRD firmware file and prepares its firmware images for a module. CheckHeader judges
 * only the 6-byte header. Load reads the whole file and inflates the zlib stream after the header
 * into data. ScanBlocks then splits that payload into typed blocks whose data pointers point into
 * it, so the blocks are only usable while data is unchanged. The queries on the descriptor, serial
 * offsets and loader start read those blocks. ReplaceSerialNumber, DecodeFirmwareBlocks and
 * ReplaceVectorChecksum rewrite firmware images in place inside the payload.
 */
#include "BirdFile.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "Log.h"
#include "aFile.h"
#include "aSerialNumber.h"
#include "aUEI.h"

const char* const BirdFile::BIRD_FILE_SIGNATURE = "bird";

namespace {
// Four signature bytes, then two version bytes.
constexpr size_t kHeaderSize = 6;
constexpr uint32_t kAddressSize = 4;
// One byte holding type and flags, then a four-byte length.
constexpr uint32_t kBlockHeaderSize = 5;
constexpr uint32_t kChecksumSize = 4;
// Four 16-byte descriptor fields, in the order of DescriptorField: build, version, serial number,
// model.
constexpr uint32_t kDescriptorSize = 64;
constexpr uint32_t kDescriptorFieldSize = 16;
// Two four-byte image addresses: first the serial number word, then the serial text.
constexpr uint32_t kSerialOffsetsSize = 8;
constexpr uint32_t kSerialTextDigits = 8;
// Output room allowed per compressed byte in Inflate. For example, 1000 compressed bytes get 8000
// bytes of room, unless MAX_PAYLOAD_SIZE is smaller.
constexpr uint32_t kInflateRatio = 8;
// The vector table's eight 32-bit words. Word 7 takes the value that makes the summed words, word
// 5 left out, add to zero.
constexpr uint32_t kVectorEntries = 8;
constexpr uint32_t kVectorChecksumEntry = 7;
constexpr unsigned kDumpLine = 50;

enum DescriptorField : unsigned {
  kBuildField = 0,
  kVersionField = 1,
  kSerialField = 2,
  kModelField = 3
};

// Image words are read and written little-endian, byte 0 lowest.
uint32_t _get_le32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

void _put_le32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

// Blocks too short for the fields their type promises would be read past their end.
uint32_t _minimum_length(uint8_t type) {
  // Loader, firmware and loader-start blocks open with a 4-byte address; other types have no
  // minimum length.
  switch (type) {
    case BirdFile::BLOCK_TYPE_LOADER:
    case BirdFile::BLOCK_TYPE_FIRMWARE:
    case BirdFile::BLOCK_TYPE_LOADER_START: return kAddressSize;
    case BirdFile::BLOCK_TYPE_SERIAL_OFFSETS: return kSerialOffsetsSize;
    case BirdFile::BLOCK_TYPE_DESCRIPTOR: return kDescriptorSize;
    default: return 0;
  }
}

bool _is_image(const BirdBlock& block) { return block.type == BirdFile::BLOCK_TYPE_FIRMWARE; }

// A loader or firmware image follows its 4 address bytes, so its size is the block length less 4.
// ScanBlocks keeps no such block shorter than 4 bytes.
uint8_t* _image(const BirdBlock& block) { return block.data + kAddressSize; }
uint32_t _image_size(const BirdBlock& block) { return block.length - kAddressSize; }

// The file position of an address inside a firmware image, when `width` bytes from there
// lie wholly inside it.
uint8_t* _image_bytes_at(const BirdBlock& block, uint32_t address, uint32_t width) {
  // The 64-bit ends keep address + width from wrapping. Example: an image at 0x1000 of 0x200
  // bytes, asked for address 0x11FE with width 4, would end at 0x1202, past 0x1200, so the result
  // is null.
  uint64_t start = block.address;
  uint64_t end = start + _image_size(block);
  if (address < start || uint64_t(address) + width > end) return nullptr;
  return _image(block) + (address - block.address);
}

// The header's bytes as the operator can read them: a hostile file's control bytes stay off
// the terminal.
std::string _printable(const unsigned char* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += isprint(bytes[i]) ? char(bytes[i]) : '.';
  return text;
}

Failure _unreadable(int errorNumber) {
  // ErrorCodeOf turns the errno into the aErr code, and strerror's text joins the message.
  return Failure(ErrorCodeOf(errorNumber),
                 std::string("it cannot be read (") + strerror(errorNumber) + ")");
}

// Why a file that can't be opened for loading can't be: gone, a directory in its place, or
// the open's own refusal.
Failure _not_openable(const char* path, int openError) {
  struct stat status;
  // A failing stat reports its own errno, not the open's.
  if (stat(path, &status) != 0) return Failure::FromErrno(errno);
  if (S_ISDIR(status.st_mode)) return Failure(aErrMode, "it is a directory");
  return _unreadable(openError);
}

// Why inflating stopped short of the stream's end; `offset` is where the stream starts in the
// file, so positions are the file's own.
Failure _inflate_failure(int result, bool endedEarly, const z_stream& stream, uint64_t offset) {
  // total_in counts only stream bytes, so the stream's offset is added to give a file position.
  // Example: with the stream at byte 6 and 100 bytes consumed, the message names byte 106.
  const std::string at = std::to_string(offset + stream.total_in);
  if (endedEarly) {
    return Failure(aErrEOF,
                   "the file is truncated at byte " + at + ": its compressed data ends early");
  }
  // A Z_BUF_ERROR that is not an early end means the output room filled up; total_out is then the
  // full room.
  if (result == Z_BUF_ERROR) {
    return Failure(aErrSize, "its data inflates to more than " + std::to_string(stream.total_out) +
                                 " bytes, past what a firmware file holds");
  }
  // zlib's own message is used when it set one, otherwise the text for the result code.
  const char* message = stream.msg != nullptr ? stream.msg : zError(result);
  return Failure(aErrParse,
                 "its compressed data is damaged at byte " + at + " (zlib: " + message + ")");
}

// Closes the file on every return from Load, success or failure.
struct FileCloser {
  aUnixFile* file;
  ~FileCloser() {
    if (file) aFile_Close(&file);
  }
};
}  // namespace

uint32_t BirdFile::GetInt(const uint8_t* bytes) { return aUEI_RetrieveInt(bytes); }

uint16_t BirdFile::GetShort(const uint8_t* bytes) { return aUEI_RetrieveShort(bytes); }

BirdFile::BirdFile() {}

BirdFile::BirdFile(const std::string& path) : filename(path) {
  assert(this->filename.length() > 0);
  // A failed load throws, with loadFailure placed within the path, so a constructed object is
  // always a loaded one.
  if (!Load()) throw FailureError("Failed to load bird data", Failure(loadFailure).Within(path));
}

bool BirdFile::VerifyFile(const std::string& path) { return !CheckHeader(path).Failed(); }

Failure BirdFile::CheckHeader(const std::string& path) {
  // Not blocking: a FIFO without a writer reads as empty instead of holding the run forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Log::log(DEBUG_BirdFile, "BIRDFILE: Error - cannot open bird file: '%s'\n", path.c_str());
    return _unreadable(error);
  }
  unsigned char header[kHeaderSize];
  const ssize_t count = read(fd, header, sizeof header);
  const int error = errno;
  close(fd);
  if (count < 0) return _unreadable(error);
  // A single read is taken as the whole header. Fewer than 6 bytes, including an empty FIFO, count
  // as truncation.
  if (size_t(count) < kHeaderSize) {
    return Failure(aErrEOF, "the file is truncated (" + std::to_string(count) +
                                " bytes, shorter than its header)");
  }
  if (memcmp(header, BIRD_FILE_SIGNATURE, 4) != 0) {
    return Failure(aErrParse, "its signature reads \"" + _printable(header, 4) + "\", not \"" +
                                  BIRD_FILE_SIGNATURE + "\"");
  }
  // A first version byte other than this reader's is a format it does not know; reading it as
  // this one would send a module whatever its blocks happen to parse as.
  if (header[4] != BIRD_FILE_VERSION >> 8 || header[5] == 0) {
    char version[8];
    snprintf(version, sizeof version, "%02X%02X", header[4], header[5]);
    return Failure(aErrVersion, std::string("its format version 0x") + version +
                                    " is not one this updater reads");
  }
  return Failure();
}

bool BirdFile::Load() {
  const char* name = filename.c_str();
  Log::log(DEBUG_BirdFile, "BIRDFILE: Loading File [%s]\n", name);
  // loadFailure is cleared first, so afterwards it describes only this load.
  loadFailure = Failure();
  if (!aFile_Exists(name)) {
    Log::log(DEBUG_BirdFile, "BIRDFILE: BIRD file not found [%s]\n", name);
    // A missing file is explained through _not_openable as if its open had failed with ENOENT.
    loadFailure = _not_openable(name, ENOENT);
    return false;
  }
  FileCloser closer{aFile_Open(name, aFileModeRead)};
  if (!closer.file) {
    loadFailure = _not_openable(name, errno);
    Log::log(DEBUG_BirdFile, "BIRDFILE: Error - cannot open bird file: '%s'\n", name);
    return false;
  }
  uint64_t size = 0;
  aErr err = aFile_GetSize(closer.file, &size);
  if (err != aErrNone) {
    Log::log(DEBUG_BirdFile, "BIRDFILE: Error (%d) getting bird file size from %s\n", err, name);
    loadFailure = Failure(err, "its size cannot be read");
    return false;
  }
  if (size > MAX_FILE_SIZE) {
    Log::log(DEBUG_BirdFile, "BIRDFILE: Error - bird file %s too large (%llu bytes)\n", name,
             (unsigned long long)size);
    loadFailure = Failure(aErrSize, "the file is too large (" + std::to_string(size) + " bytes)");
    return false;
  }

  // An empty file still gets a one-byte buffer, so the stream pointer below has a real base.
  std::unique_ptr<uint8_t[]> contents(new uint8_t[size ? size : 1]);
  uint64_t count = 0;
  if (size > 0) {
    err = aFile_Read(closer.file, contents.get(), size, &count);
    // aErrEOF is tolerated here; the count check that follows decides whether the whole file
    // arrived.
    if (err != aErrNone && err != aErrEOF) {
      Log::log(DEBUG_BirdFile, "BIRDFILE: Error (%d) reading %s\n", err, name);
      loadFailure = Failure(err, "it cannot be read");
      return false;
    }
  }
  if (count != size) {
    Log::log(DEBUG_BirdFile, "BIRDFILE: Error reading %s read %zu bytes of %zu byte file\n", name,
             size_t(count), size_t(size));
    loadFailure = Failure(aErrRead, "it cannot be read past byte " + std::to_string(count) +
                                        " of its " + std::to_string(size));
    return false;
  }

  // signature and version are only recorded, and only when the file runs past its header; Load
  // does not check them.
  if (size > kHeaderSize) {
    signature = GetInt(contents.get());
    version = GetShort(contents.get() + 4);
  }
  // A file of at most 6 bytes leaves an empty stream at its end. Example: a 4-byte file gives a
  // stream at byte 4 with length 0, which Inflate reports as truncated at byte 4.
  const uint8_t* stream = contents.get() + (size > kHeaderSize ? kHeaderSize : size);
  uint32_t streamLength = uint32_t(size > kHeaderSize ? size - kHeaderSize : 0);
  if (!Inflate(stream, streamLength, uint64_t(stream - contents.get()))) return false;

  // Load succeeds whatever the scan finds; a damaged layout shows in scanProblem and in which
  // blocks were kept. The serial offsets come from a scanned block, so they are read after the
  // scan.
  ScanBlocks(data.get(), dataSize);
  FindSerialNumberOffsets();
  serialPatch = FirstBlock(BLOCK_TYPE_SERIAL_OFFSETS) != nullptr;
  return true;
}

bool BirdFile::DecompressData(const uint8_t* compressed, uint32_t length) {
  // Positions in its failure messages count from the start of compressed, not from a file.
  return Inflate(compressed, length, 0);
}

bool BirdFile::Inflate(const uint8_t* compressed, uint32_t length, uint64_t offset) {
  // The buffer is bounded both by the inflate ratio the format allows and by a fixed cap,
  // computed in 64 bits so that large inputs can't wrap it round to something small.
  uint64_t capacity = uint64_t(length) * kInflateRatio;
  if (capacity > MAX_PAYLOAD_SIZE) capacity = MAX_PAYLOAD_SIZE;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity ? capacity : 1]);
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(compressed);
  stream.avail_in = uInt(length);
  stream.next_out = buffer.get();
  stream.avail_out = uInt(capacity);
  // One call with Z_FINISH must consume the whole stream. Any result but Z_STREAM_END fails,
  // including output that outgrows the room.
  int result = inflateInit(&stream);
  if (result == Z_OK) result = inflate(&stream, Z_FINISH);
  if (result != Z_STREAM_END) {
    // All input consumed with output room left, or no input at all, means the stream ended early.
    // Z_BUF_ERROR with the room used up means the data is too large.
    const bool endedEarly =
        result == Z_BUF_ERROR && stream.avail_in == 0 && (stream.avail_out != 0 || length == 0);
    // The trace keeps the codes zlib's uncompress gave here: Z_DATA_ERROR for input that ends
    // early or needs a dictionary, Z_BUF_ERROR for output that does not fit.
    const int traced = endedEarly || result == Z_NEED_DICT ? Z_DATA_ERROR : result;
    Log::log(DEBUG_BirdFile, "BIRDFILE: Error (%d) decompressing bird file.\n", traced);
    loadFailure = _inflate_failure(result, endedEarly, stream, offset);
    inflateEnd(&stream);
    // On failure data keeps whatever it held; only dataSize is cleared.
    dataSize = 0;
    return false;
  }
  inflateEnd(&stream);
  data = std::move(buffer);
  // Replacing data frees the old payload, so blocks from an earlier scan no longer point into
  // valid data until ScanBlocks runs again.
  dataSize = uint32_t(stream.total_out);
  return true;
}

// Payload layout: a 4-byte block count, the blocks, then a 4-byte checksum. Worked example: a
// 23-byte payload with one 10-byte block leaves 19 bytes after the count, 4 after the block and 0
// after the checksum, so it passes.
bool BirdFile::ScanBlocks(uint8_t* payload, uint32_t size) {
  bool result = true;
  blocks.clear();
  blockCount = 0;
  scanProblem.clear();
  // Signed so that a payload too short for its checksum shows as a negative remainder.
  int64_t remaining = size;
  uint8_t* cursor = payload;

  uint32_t declared = 0;
  if (remaining >= 4) {
    declared = GetInt(cursor);
    cursor += 4;
  }
  remaining -= 4;
  Log::log(DEBUG_BirdFile, "BIRDFILE:\t\t File reports %d blocks\n", declared);
  Log::log(DEBUG_BirdFile, "BIRDFILE: Bird file objects:\n");
  Log::log(DEBUG_BirdFile, "BIRDFILE: \t\tType Flags Length\n");

  bool overrun = false;
  // More than 4 bytes must remain for another block, so the last 4 are kept for the checksum.
  while (remaining > 4) {
    BirdBlock block;
    // The type comes from the bits in BIRD_FILE_TYPE_MASK; the flags are the masked bits shifted
    // down by 5.
    block.type = cursor[0] & BIRD_FILE_TYPE_MASK;
    block.flags = uint8_t((cursor[0] & BIRD_FILE_FLAG_MASK) >> 5);
    block.length = GetInt(cursor + 1);
    block.data = cursor + kBlockHeaderSize;
    // A length past the remaining bytes ends the scan at once, since nothing after it can be
    // located.
    if (block.length > remaining - kBlockHeaderSize) {
      Log::log(DEBUG_BirdFile,
               "BIRDFILE: Block of type %02X claims %u bytes but only %lld remain\n", block.type,
               block.length, (long long)(remaining - kBlockHeaderSize));
      overrun = true;
      result = false;
      scanProblem = "a block of type " + std::to_string(block.type) + " claims " +
                    std::to_string(block.length) + " bytes but only " +
                    std::to_string(remaining - kBlockHeaderSize) + " remain";
      break;
    }
    Log::log(DEBUG_BirdFile, "BIRDFILE:\t\t %02X   %02X   %d\n", block.type, block.flags,
             block.length);
    cursor += kBlockHeaderSize + block.length;
    remaining -= kBlockHeaderSize + int64_t(block.length);

    // The cursor has already moved past a too-short block, so later blocks are still found. The
    // short block itself is neither kept nor counted.
    if (block.length < _minimum_length(block.type)) {
      Log::log(DEBUG_BirdFile, "BIRDFILE: Block of type %02X too short (%u bytes), skipped\n",
               block.type, block.length);
      result = false;
      scanProblem = "a block of type " + std::to_string(block.type) + " is too short (" +
                    std::to_string(block.length) + " bytes)";
      continue;
    }
    if (block.type == BLOCK_TYPE_LOADER || block.type == BLOCK_TYPE_FIRMWARE)
      block.address = GetInt(block.data);
    if (block.type == BLOCK_TYPE_DESCRIPTOR) {
      // %16.16s prints at most 16 bytes of each field, since a field need not end in a NUL.
      for (uint32_t field = 0; field < kDescriptorSize; field += kDescriptorFieldSize)
        Log::log(DEBUG_BirdFile, "BIRDFILE:\t\t \t[%16.16s]\n",
                 reinterpret_cast<const char*>(block.data + field));
    }
    blockCount++;
    blocks.push_back(block);
  }

  // After an overrun the checksum's position is unknown, so neither the checksum nor the leftover
  // size is judged.
  if (!overrun) {
    if (remaining >= kChecksumSize) {
      checksum = GetInt(cursor);
      Log::log(DEBUG_BirdFile, "BIRDFILE:\t\t File checksum %08X\n", checksum);
    }
    remaining -= 4;
    // A payload shorter than its count leaves remaining negative. Example: 2 bytes give -2 before
    // the loop, then -6 here.
    if (remaining != 0) {
      Log::log(DEBUG_BirdFile,
               "BIRDFILE: Block parsing mismatch in data size. (%d bytes remaining)\n",
               int(remaining));
      result = false;
      scanProblem =
          "block parsing mismatch in data size (" + std::to_string(remaining) + " bytes remaining)";
    }
  }
  if (blockCount != declared) {
    Log::log(DEBUG_BirdFile, "BIRDFILE: Block parsing mismatch in number of blocks. (%d != %d)\n",
             blockCount, declared);
    result = false;
    // scanProblem keeps the last layout problem found; a count mismatch is named only when there
    // was no other problem.
    if (scanProblem.empty())
      scanProblem = "block parsing mismatch in number of blocks (" + std::to_string(blockCount) +
                    " != " + std::to_string(declared) + ")";
  }
  return result;
}

// Returns copies of the matching blocks, in file order; their data pointers still point into the
// payload.
std::vector<BirdBlock> BirdFile::FindBlocks(uint8_t type) const {
  std::vector<BirdBlock> found;
  for (const BirdBlock& block : blocks)
    if (block.type == type) found.push_back(block);
  return found;
}

// The returned pointer points into blocks and stays valid until the next scan clears it.
const BirdBlock* BirdFile::FirstBlock(uint8_t type) const {
  for (const BirdBlock& block : blocks)
    if (block.type == type) return &block;
  return nullptr;
}

bool BirdFile::FindSerialNumberOffsets() {
  // Only the first serial-offsets block is read. A zero offset means ReplaceSerialNumber skips
  // that patch.
  const BirdBlock* offsets = blockCount > 0 ? FirstBlock(BLOCK_TYPE_SERIAL_OFFSETS) : nullptr;
  if (!offsets) return false;
  // Both offsets are image addresses, matched against each firmware block's load address, not file
  // positions.
  serialNumberOffset = GetInt(offsets->data);
  descriptorOffset = GetInt(offsets->data + 4);
  Log::log(DEBUG_BirdFile, "BIRDFILE: Offsets: Serial number: %d, Descriptor: %d\n",
           serialNumberOffset, descriptorOffset);
  return true;
}

bool BirdFile::ReplaceSerialNumber(uint32_t serial) {
  const aSerialText text = aSerialNumber_Text(serial);
  // Only a serial number that actually landed in an image counts: a generic image whose
  // patch address lies outside every image would otherwise go out with the wrong serial.
  bool serialWritten = false;
  bool textWritten = false;
  // Every firmware image that holds an address is patched, so more than one image may receive the
  // serial number.
  for (const BirdBlock& block : blocks) {
    if (!_is_image(block)) continue;
    if (serialNumberOffset != 0) {
      if (uint8_t* word = _image_bytes_at(block, serialNumberOffset, 4)) {
        Log::log(DEBUG_BirdFile, "BIRDFILE: updating serial number from %08X ==> %08X\n",
                 _get_le32(word), serial);
        // The serial word is written little-endian: 0x1234ABCD becomes CD AB 34 12.
        _put_le32(word, serial);
        serialWritten = true;
      }
    }
    if (descriptorOffset != 0) {
      if (uint8_t* units = _image_bytes_at(block, descriptorOffset, 2 * kSerialTextDigits)) {
        // The eight digits go into the low byte of eight two-byte units, 16 bytes in all; the
        // other byte of each unit keeps its value.
        for (uint32_t i = 0; i < kSerialTextDigits; ++i) units[2 * i] = uint8_t(text.text[i]);
        textWritten = true;
      }
    }
  }
  return serialWritten || textWritten;
}

bool BirdFile::DecodeFirmwareBlocks(const uint32_t fingerprint[4]) {
  uint8_t key[16];
  // The key is the four fingerprint words, each most significant byte first. Example: a word
  // 0x11223344 gives key bytes 11 22 33 44.
  for (int word = 0; word < 4; ++word)
    for (int byte = 0; byte < 4; ++byte)
      key[4 * word + byte] = uint8_t(fingerprint[word] >> (24 - 8 * byte));
  for (const BirdBlock& block : blocks) {
    if (!_is_image(block)) continue;
    uint8_t* image = _image(block);
    uint8_t previous = 0;
    for (uint32_t i = 0; i < _image_size(block); ++i) {
      // Each byte is XORed with the key byte at its position modulo 16 and with the decoded byte
      // before it (0 for the first). Each step needs the previous result, so the loop must run
      // forward.
      image[i] = uint8_t(image[i] ^ key[i % 16] ^ previous);
      previous = image[i];
    }
  }
  return true;
}

bool BirdFile::ReplaceVectorChecksum() {
  for (const BirdBlock& block : blocks) {
    // An image too short for a whole vector table has no checksum entry to fill.
    if (!_is_image(block) || block.address != 0 || _image_size(block) < 4 * kVectorEntries)
      continue;
    uint8_t* table = _image(block);
    uint32_t sum = 0;
    // Words 0 to 6, without word 5, are summed, and word 7 gets the negated sum modulo 2^32, so
    // those words plus word 7 add to 0. Example: a sum of 0x10 gives 0xFFFFFFF0.
    for (uint32_t entry = 0; entry < kVectorChecksumEntry; ++entry)
      if (entry != 5) sum += _get_le32(table + 4 * entry);
    uint8_t* checksumEntry = table + 4 * kVectorChecksumEntry;
    uint32_t replacement = 0u - sum;
    Log::log(DEBUG_BirdFile, "BIRDFILE: updating vector checksum from %08X ==> %08X\n",
             _get_le32(checksumEntry), replacement);
    _put_le32(checksumEntry, replacement);
  }
  return true;
}

bool BirdFile::ValidateData(const uint8_t* pattern, uint32_t count) const {
  Log::log(DEBUG_BirdFile, "BIRDFILE: looking for data pattern in [%s]\n", filename.c_str());
  bool found = false;
  if (pattern && count > 0) {
    for (const BirdBlock& block : blocks) {
      // The search covers the whole block data, the 4 address bytes included. It keeps going after
      // a match, so every matching position is logged.
      if (!_is_image(block) || block.length < count) continue;
      for (uint32_t p = 0; p <= block.length - count; ++p) {
        if (memcmp(block.data + p, pattern, count) == 0) {
          Log::log(DEBUG_BirdFile, "Found data at %d\n", p);
          found = true;
        }
      }
    }
  }
  Log::log(DEBUG_BirdFile, "\n");
  return found;
}

std::string BirdFile::DescriptorField(unsigned index, size_t width) const {
  const BirdBlock* descriptor = FirstBlock(BLOCK_TYPE_DESCRIPTOR);
  if (!descriptor) return std::string();
  // The index picks one of the four 16-byte slots. width caps the length, since a field need not
  // end in a NUL.
  const char* field =
      reinterpret_cast<const char*>(descriptor->data) + index * kDescriptorFieldSize;
  return std::string(field, strnlen(field, width));
}

std::string BirdFile::GetModel() const {
  std::string model = DescriptorField(kModelField, kDescriptorFieldSize);
  // Trailing spaces are removed. An all-space field finds no non-space, npos + 1 wraps to 0, and
  // the result is empty.
  model.erase(model.find_last_not_of(' ') + 1);
  return model;
}

bool BirdFile::ValidateModel(const char* name) const {
  if (!name || !FirstBlock(BLOCK_TYPE_DESCRIPTOR)) return false;
  const std::string model = GetModel();
  // This is a prefix test: the model "ABC123" matches the name "ABC".
  if (strncmp(model.c_str(), name, strlen(name)) != 0) return false;
  Log::log(DEBUG_BirdFile, "Model matches model number ([%s] == [%s])\n", model.c_str(), name);
  return true;
}

uint32_t BirdFile::GetSerialNumber() const {
  uint32_t serial = 0;
  // Reads up to 8 hex digits, stopping at the first other character. Example: "1A2B3C4D" gives
  // 0x1A2B3C4D and "12 x" gives 0x12. c | 0x20 folds A to F to lower case.
  for (char c : DescriptorField(kSerialField, kSerialTextDigits)) {
    if (!isxdigit(static_cast<unsigned char>(c))) break;
    serial = serial << 4 |
             uint32_t(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return serial;
}

bool BirdFile::ValidateSerialNumber(uint32_t serial) const { return serial == GetSerialNumber(); }

uint32_t BirdFile::GetBuild() const {
  uint32_t build = 0;
  // Reads decimal digits from the build field's first 15 bytes, up to the first non-digit.
  // Example: "1234 abc" gives 1234.
  for (char c : DescriptorField(kBuildField, kDescriptorFieldSize - 1)) {
    if (!isdigit(static_cast<unsigned char>(c))) break;
    build = build * 10 + uint32_t(c - '0');
  }
  return build;
}

std::string BirdFile::GetVersion() const {
  std::string text = DescriptorField(kVersionField, kDescriptorFieldSize - 1);
  // Everything before the first space; a field with no space comes back whole.
  return text.substr(0, text.find(' '));
}

bool BirdFile::FindLoaderStart(uint32_t& address) const {
  // The scan keeps no loader-start block too short for its address.
  const BirdBlock* start = FirstBlock(BLOCK_TYPE_LOADER_START);
  if (!start) return false;
  address = GetInt(start->data);
  return true;
}

bool BirdFile::DumpBlocks(uint8_t type) const {
  printf("BIRDFILE: BLOCK DUMP [%s]\n", filename.c_str());
  for (const BirdBlock& block : blocks) {
    if (block.type != type) continue;
    std::string printable;
    for (uint32_t i = 0; i < block.length; ++i) {
      // Every 50 bytes, the text column of the previous line is printed, then the new offset. The
      // first line therefore opens with an empty column.
      if (i % kDumpLine == 0) {
        printf(" %s\r\n%06d: ", printable.c_str(), i);
        printable.clear();
      }
      uint8_t byte = block.data[i];
      printable += isprint(byte) ? char(byte) : ' ';
      printf("%02X ", byte);
    }
    printf(" %s\n", printable.c_str());
  }
  printf("\n");
  return true;
}
