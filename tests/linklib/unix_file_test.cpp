/*
 * Tests the Unix file wrapper in a scratch directory. It checks argument handling on open, which
 * operations each mode allows, appending, end-of-file results, reading lines into small buffers,
 * seeks that must stay inside the file, handles nulled on close, and the results of deleting.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "ScratchDir.h"
#include "aFile.h"

namespace {

// Write mode truncates, so the file ends up holding exactly the content.
void writeFile(const std::string& path, const std::string& content) {
  aUnixFile* file = aFile_Open(path.c_str(), aFileModeWrite);
  ASSERT_NE(file, nullptr);
  uint64_t count = 0;
  ASSERT_EQ(aFile_Write(file, content.data(), content.size(), &count), aErrNone);
  ASSERT_EQ(count, content.size());
  ASSERT_EQ(aFile_Close(&file), aErrNone);
}

// Reads 64 bytes at a time until any result other than aErrNone, aErrEOF included. If the open
// failed the result is an empty string, and close is still called on the null handle.
std::string readAll(const std::string& path) {
  aUnixFile* file = aFile_Open(path.c_str(), aFileModeRead);
  std::string content;
  char buffer[64];
  uint64_t count = 0;
  while (file != nullptr && aFile_Read(file, buffer, sizeof(buffer), &count) == aErrNone) {
    content.append(buffer, count);
  }
  aFile_Close(&file);
  return content;
}

}  // namespace

TEST(aFile, OpenRefusesBadArguments) {
  ScratchDir dir;
  // A 5000-character path is refused on open; delete reports aErrFileNameLength for the same
  // length.
  const std::string longPath(5000, 'a');
  EXPECT_EQ(aFile_Open(nullptr, aFileModeRead), nullptr);
  EXPECT_EQ(aFile_Open("", aFileModeRead), nullptr);
  EXPECT_EQ(aFile_Open(longPath.c_str(), aFileModeWrite), nullptr);
  // 3 and -1 fall outside the accepted modes, so open returns null.
  EXPECT_EQ(aFile_Open((dir / "x").c_str(), 3), nullptr);
  EXPECT_EQ(aFile_Open((dir / "x").c_str(), -1), nullptr);
  EXPECT_EQ(aFile_Open((dir / "missing").c_str(), aFileModeRead), nullptr);
}

TEST(aFile, ExistsOnlyForFiles) {
  ScratchDir dir;
  writeFile(dir / "f", "x");
  EXPECT_TRUE(aFile_Exists((dir / "f").c_str()));
  // A directory exists but is not a file, so the answer is false.
  EXPECT_FALSE(aFile_Exists(dir.path().c_str()));
  EXPECT_FALSE(aFile_Exists((dir / "missing").c_str()));
  EXPECT_FALSE(aFile_Exists(nullptr));
}

TEST(aFile, ModesGateReadingAndWriting) {
  ScratchDir dir;
  writeFile(dir / "f", "abc");
  char byte;
  aUnixFile* reader = aFile_Open((dir / "f").c_str(), aFileModeRead);
  // A read-mode handle refuses writing, formatted output and turning off buffering alike with
  // aErrMode.
  EXPECT_EQ(aFile_Write(reader, "x", 1, nullptr), aErrMode);
  EXPECT_EQ(aFile_Printf(reader, "x"), aErrMode);
  EXPECT_EQ(aFile_SetUnbuffered(reader), aErrMode);
  aFile_Close(&reader);

  aUnixFile* writer = aFile_Open((dir / "f").c_str(), aFileModeWrite);
  EXPECT_EQ(aFile_Read(writer, &byte, 1, nullptr), aErrMode);
  aFile_Close(&writer);
  // Opening for write with nothing written leaves the earlier "abc" gone.
  EXPECT_EQ(readAll(dir / "f"), "");  // write mode truncates
}

TEST(aFile, AppendModeReadsAndAppends) {
  ScratchDir dir;
  writeFile(dir / "f", "one\n");
  aUnixFile* file = aFile_Open((dir / "f").c_str(), aFileModeAppend);
  ASSERT_NE(file, nullptr);
  // The position is set to 99 first so the test can see that GetPosition overwrote it. Append mode
  // opens at the end, 4 = length of "one\n".
  uint64_t position = 99;
  EXPECT_EQ(aFile_GetPosition(file, &position), aErrNone);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(aFile_Printf(file, "%s %d\n", "two", 2), aErrNone);
  // Turning between reading and writing on the one stream, with no seek in
  // between: every write still lands at the end.
  ASSERT_EQ(aFile_Seek(file, 0, aSeekStart), aErrNone);
  char line[16];
  uint64_t length = 0;
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrNone);
  EXPECT_STREQ(line, "one\n");
  // The write lands at the end even though the read position was 4. It also leaves the position at
  // the end, so the next ReadLine reports aErrEOF instead of returning "two 2\n".
  EXPECT_EQ(aFile_Write(file, "3\n", 2, nullptr), aErrNone);
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrEOF);
  ASSERT_EQ(aFile_Seek(file, 4, aSeekStart), aErrNone);
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrNone);
  EXPECT_STREQ(line, "two 2\n");
  EXPECT_EQ(aFile_Write(file, "4\n", 2, nullptr), aErrNone);
  aFile_Close(&file);
  // Both writes made after reads landed after "two 2\n", in the order they were made.
  EXPECT_EQ(readAll(dir / "f"), "one\ntwo 2\n3\n4\n");
}

TEST(aFile, ReadAtEndOfFile) {
  ScratchDir dir;
  writeFile(dir / "f", "ab");
  aUnixFile* file = aFile_Open((dir / "f").c_str(), aFileModeRead);
  char buffer[8];
  // count is set to 77 first to prove that Read sets it to the bytes actually read.
  uint64_t count = 77;
  EXPECT_EQ(aFile_Read(file, buffer, sizeof(buffer), &count), aErrNone);
  EXPECT_EQ(count, 2u);
  // A zero-byte read succeeds even at the end. A 1-byte read then reports aErrEOF and sets count
  // to 0.
  EXPECT_EQ(aFile_Read(file, buffer, 0, &count), aErrNone);
  EXPECT_EQ(aFile_Read(file, buffer, 1, &count), aErrEOF);
  EXPECT_EQ(count, 0u);
  aFile_Close(&file);
}

TEST(aFile, ReadLineBoundaries) {
  ScratchDir dir;
  // Buffer of 6: a 5-character line with its newline fits exactly.
  writeFile(dir / "f", "abcd\nabcdefgh\nlast");
  aUnixFile* file = aFile_Open((dir / "f").c_str(), aFileModeRead);
  char line[6];
  uint64_t length = 0;
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrNone);
  EXPECT_STREQ(line, "abcd\n");
  EXPECT_EQ(length, 5u);
  // The 9-character line does not fit, so 5 characters and the terminator are stored and
  // aErrOverrun returned. The rest, "fgh\n", comes back on the next call.
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrOverrun);
  EXPECT_STREQ(line, "abcde");
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrNone);
  EXPECT_STREQ(line, "fgh\n");
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrNone);
  // A last line with no newline still returns aErrNone. Only the call after it reports aErrEOF,
  // with an empty line and length 0.
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(aFile_ReadLine(file, line, sizeof(line), &length), aErrEOF);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(length, 0u);
  // A zero-size buffer cannot even hold the terminator, so it is rejected as aErrParam.
  EXPECT_EQ(aFile_ReadLine(file, line, 0, &length), aErrParam);
  aFile_Close(&file);
}

TEST(aFile, SeekStaysInsideTheFile) {
  ScratchDir dir;
  writeFile(dir / "f", "0123456789");
  aUnixFile* file = aFile_Open((dir / "f").c_str(), aFileModeRead);
  uint64_t size = 0;
  EXPECT_EQ(aFile_GetSize(file, &size), aErrNone);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(aFile_GetSize(file, nullptr), aErrParam);

  // A failed seek leaves the position where it was. An offset of 10 reaches the end exactly, while
  // 11 or -1 from the start, 1 past the end, or -9 from 8 are refused. An origin of 7 behaves like
  // aSeekStart, so 3 from 7 lands at 3.
  struct {
    int64_t offset;
    int32_t origin;
    aErr result;
    uint64_t position;  // afterwards
  } const steps[] = {
      {10, aSeekStart, aErrNone, 10},      {11, aSeekStart, aErrRange, 10},
      {-1, aSeekStart, aErrRange, 10},     {-4, aSeekEnd, aErrNone, 6},
      {1, aSeekEnd, aErrRange, 6},         {2, aSeekCurrent, aErrNone, 8},
      {-9, aSeekCurrent, aErrRange, 8},    {3, 7, aErrNone, 3},
      {INT64_MAX, aSeekEnd, aErrRange, 3}, {0, aSeekStart, aErrNone, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.offset) + " from " + std::to_string(step.origin));
    EXPECT_EQ(aFile_Seek(file, step.offset, step.origin), step.result);
    uint64_t position = 12345;
    EXPECT_EQ(aFile_GetPosition(file, &position), aErrNone);
    EXPECT_EQ(position, step.position);
  }
  char byte = 0;
  // After seeking back to 0 the first byte read is '0', so the seek moved the read position too.
  EXPECT_EQ(aFile_Read(file, &byte, 1, nullptr), aErrNone);
  EXPECT_EQ(byte, '0');
  aFile_Close(&file);
}

TEST(aFile, CloseInvalidatesTheHandle) {
  ScratchDir dir;
  aUnixFile* file = aFile_Open((dir / "f").c_str(), aFileModeWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(aFile_Close(&file), aErrNone);
  EXPECT_EQ(file, nullptr);
  // Close nulled the caller's pointer, so a second close sees null and returns aErrParam.
  EXPECT_EQ(aFile_Close(&file), aErrParam);
  EXPECT_EQ(aFile_Close(nullptr), aErrParam);
  EXPECT_EQ(aFile_Read(nullptr, nullptr, 0, nullptr), aErrParam);
  EXPECT_EQ(aFile_Seek(nullptr, 0, aSeekStart), aErrParam);
}

TEST(aFile, DeleteResults) {
  ScratchDir dir;
  writeFile(dir / "f", "x");
  EXPECT_EQ(aFile_Delete((dir / "f").c_str()), aErrNone);
  EXPECT_FALSE(aFile_Exists((dir / "f").c_str()));
  EXPECT_EQ(aFile_Delete((dir / "f").c_str()), aErrNotFound);
  EXPECT_EQ(aFile_Delete(nullptr), aErrParam);
  EXPECT_EQ(aFile_Delete(std::string(5000, 'a').c_str()), aErrFileNameLength);
  // A directory path fails with aErrIO rather than aErrNotFound.
  EXPECT_EQ(aFile_Delete(dir.path().c_str()), aErrIO);  // a directory is not a file
}
