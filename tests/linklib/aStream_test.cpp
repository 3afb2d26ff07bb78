/*
 * Tests the byte stream built from get, put, write and delete callbacks, using a scripted
 * transport whose callbacks all work on one Script passed as the reference. A read either delivers
 * every byte asked for or, on aErrNotReady, keeps what it has already fetched for the next read,
 * and bytes pushed back with aStreamBufferChar come out before the transport's own, first in,
 * first out. Record and C-string reads and writes, flushing one stream into another, and file
 * streams on a scratch directory are built on those rules. Destroy runs the delete callback once,
 * returns its result and nulls the caller's handle.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "WholeFile.h"
#include "aStream.h"

namespace {

// A transport whose input is scripted: bytes, then whatever `atEnd` says once they run out.
// A kNotReadyOnce entry answers aErrNotReady once, as a byte that has not arrived yet.
constexpr int kNotReadyOnce = -1;

// input holds bytes 0 to 255 or kNotReadyOnce; atEnd is answered on every get once input is empty;
// output gathers bytes from put and write; puts and writes count calls; a putResult other than
// aErrNone makes put fail without storing; deletes counts delete calls.
struct Script {
  std::deque<int> input;
  aErr atEnd = aErrNotReady;
  std::vector<uint8_t> output;
  int puts = 0;
  int writes = 0;
  aErr putResult = aErrNone;
  int deletes = 0;

  void feed(const std::string& bytes) {
    // Going through unsigned char keeps bytes above 127 as 128 to 255, so no fed byte can equal
    // kNotReadyOnce.
    for (unsigned char c : bytes) input.push_back(c);
  }
};

aErr scriptGet(uint8_t* byte, void* ref) {
  auto* s = static_cast<Script*>(ref);
  // An empty input answers atEnd again and again, so an end of file persists across reads.
  if (s->input.empty()) return s->atEnd;
  int next = s->input.front();
  s->input.pop_front();
  if (next == kNotReadyOnce) return aErrNotReady;
  *byte = static_cast<uint8_t>(next);
  return aErrNone;
}

aErr scriptPut(const uint8_t* byte, void* ref) {
  auto* s = static_cast<Script*>(ref);
  s->puts++;
  if (s->putResult != aErrNone) return s->putResult;
  s->output.push_back(*byte);
  return aErrNone;
}

aErr scriptWrite(const uint8_t* data, size_t length, void* ref) {
  auto* s = static_cast<Script*>(ref);
  s->writes++;
  s->output.insert(s->output.end(), data, data + length);
  return aErrNone;
}

aErr scriptDelete(void* ref) {
  static_cast<Script*>(ref)->deletes++;
  return aErrIO;  // distinctive, to see that destroy hands it on
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's own script is the reference for every callback of this stream.
    stream = aStream_Create(scriptGet, scriptPut, scriptWrite, scriptDelete, &script);
    ASSERT_NE(stream, nullptr);
  }
  void TearDown() override {
    if (stream != nullptr) aStream_Destroy(&stream);
  }

  // A short read flags the test as failed but still returns the zero-filled string.
  std::string readString(size_t n) {
    std::string out(n, '\0');
    EXPECT_EQ(aStream_Read(stream, reinterpret_cast<uint8_t*>(&out[0]), n), aErrNone);
    return out;
  }

  Script script;
  aStream* stream = nullptr;
};

TEST_F(StreamTest, ReadIsAllOrNothingAndKeepsOrder) {
  script.feed("ab");
  uint8_t buf[3] = {'x', 'x', 'x'};
  // Only two of three bytes are there, so the read fails and buf keeps its 'x' bytes.
  EXPECT_EQ(aStream_Read(stream, buf, 3), aErrNotReady);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "xxx");

  script.feed("cd");
  // The "ab" fetched by the failed read were kept and come first: "abc".
  EXPECT_EQ(readString(3), "abc");
  EXPECT_EQ(readString(1), "d");
}

TEST_F(StreamTest, ReadAtEndOfFileDeliversWhatCameBefore) {
  script.feed("ab");
  script.atEnd = aErrEOF;
  uint8_t buf[4] = {0};
  // At end of file the bytes that did arrive are written to buf even though the result is aErrEOF.
  EXPECT_EQ(aStream_Read(stream, buf, 4), aErrEOF);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 'b');
}

TEST_F(StreamTest, ReadPassesOtherErrorsOn) {
  script.feed("a");
  script.atEnd = aErrConnection;
  uint8_t buf[2];
  // An error other than not-ready or end of file ends the read and is handed to the caller
  // unchanged.
  EXPECT_EQ(aStream_Read(stream, buf, 2), aErrConnection);
}

TEST_F(StreamTest, PushBackGrowsBeyondOneChunkInOrder) {
  // Enough to grow the ring twice, with the head moved first so that the copy must unwrap.
  for (int i = 0; i < 100; i++) ASSERT_EQ(aStreamBufferChar(stream, 0), aErrNone);
  // Reading the 100 pushed bytes moves the ring's head away from the start before the big push.
  std::vector<uint8_t> skip(100);
  ASSERT_EQ(aStream_Read(stream, skip.data(), skip.size()), aErrNone);

  const size_t total = 1500;
  for (size_t i = 0; i < total; i++)
    ASSERT_EQ(aStreamBufferChar(stream, static_cast<uint8_t>(i * 7)), aErrNone);
  std::vector<uint8_t> back(total);
  ASSERT_EQ(aStream_Read(stream, back.data(), total), aErrNone);
  // Pushed-back bytes come out in the order they were pushed, across every growth of the ring.
  for (size_t i = 0; i < total; i++) ASSERT_EQ(back[i], static_cast<uint8_t>(i * 7)) << i;
}

TEST_F(StreamTest, LongReadCutShortKeepsAllBytes) {
  // Longer than any small-read shortcut, so the heap path is covered too.
  std::string data(700, '\0');
  // Letters A to Z repeating, so each position can be told apart within any 26 bytes.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('A' + i % 26);
  script.feed(data.substr(0, 650));
  std::vector<uint8_t> buf(700);
  // 650 of the 700 bytes are there; all must be kept for the next read.
  EXPECT_EQ(aStream_Read(stream, buf.data(), buf.size()), aErrNotReady);
  script.feed(data.substr(650));
  // The 650 kept bytes and the 50 fed later come out as one string in order.
  EXPECT_EQ(readString(700), data);
}

TEST_F(StreamTest, WriteRoutesSingleBytesThroughPut) {
  const uint8_t one[] = {'x'};
  const uint8_t two[] = {'y', 'z'};
  // A one-byte write goes through put, not write.
  EXPECT_EQ(aStream_Write(stream, one, 1), aErrNone);
  EXPECT_EQ(script.puts, 1);
  EXPECT_EQ(script.writes, 0);
  // Two or more bytes go through one call of the block write.
  EXPECT_EQ(aStream_Write(stream, two, 2), aErrNone);
  EXPECT_EQ(script.puts, 1);
  EXPECT_EQ(script.writes, 1);
  // A zero-length write succeeds without calling either callback, so output stays "xyz".
  EXPECT_EQ(aStream_Write(stream, two, 0), aErrNone);
  EXPECT_EQ(std::string(script.output.begin(), script.output.end()), "xyz");
}

TEST(StreamWrite, WithoutBlockWritePutsEachByteAndStopsAtFirstError) {
  Script script;
  // No block write, so every byte of a write goes through put.
  aStream* stream = aStream_Create(scriptGet, scriptPut, nullptr, nullptr, &script);
  const uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(aStream_Write(stream, data, 3), aErrNone);
  EXPECT_EQ(script.puts, 3);
  script.putResult = aErrWrite;
  EXPECT_EQ(aStream_Write(stream, data, 3), aErrWrite);
  // puts went from 3 to 4: the first failing byte ends the write and its error is returned.
  EXPECT_EQ(script.puts, 4);
  // Without a delete callback Destroy returns aErrNone.
  EXPECT_EQ(aStream_Destroy(&stream), aErrNone);
}

TEST(StreamHandles, InvalidStreamsAndMissingOperations) {
  Script script;
  uint8_t buf[4] = {0};
  // Every operation refuses a null stream with aErrParam.
  EXPECT_EQ(aStream_Read(nullptr, buf, 1), aErrParam);
  EXPECT_EQ(aStream_Write(nullptr, buf, 1), aErrParam);
  EXPECT_EQ(aStreamBufferChar(nullptr, 1), aErrParam);
  EXPECT_EQ(aStream_Flush(nullptr, nullptr), aErrParam);

  aStream* inputOnly = aStream_Create(scriptGet, nullptr, nullptr, nullptr, &script);
  aStream* outputOnly = aStream_Create(nullptr, scriptPut, nullptr, nullptr, &script);
  // An operation whose callback was not given returns aErrMode.
  EXPECT_EQ(aStream_Write(inputOnly, buf, 2), aErrMode);
  EXPECT_EQ(aStream_Read(outputOnly, buf, 1), aErrMode);
  // A null destination is a parameter error even on a readable stream.
  EXPECT_EQ(aStream_Read(inputOnly, nullptr, 1), aErrParam);
  // The source has no get and the sink has no put, so Flush fails with aErrMode.
  EXPECT_EQ(aStream_Flush(outputOnly, inputOnly), aErrMode);
  aStream_Destroy(&inputOnly);
  aStream_Destroy(&outputOnly);
}

TEST(StreamHandles, DestroyRunsDeleteOnceAndNullsTheHandle) {
  Script script;
  aStream* stream = aStream_Create(scriptGet, scriptPut, scriptWrite, scriptDelete, &script);
  // Pushing a byte makes the stream allocate its buffer, so Destroy must free it.
  ASSERT_EQ(aStreamBufferChar(stream, 1), aErrNone);  // the buffer is freed too (ASan)
  // Destroy hands back the delete callback's aErrIO and nulls the handle.
  EXPECT_EQ(aStream_Destroy(&stream), aErrIO);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(script.deletes, 1);
  // A nulled handle is refused with aErrParam and delete does not run again.
  EXPECT_EQ(aStream_Destroy(&stream), aErrParam);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(script.deletes, 1);
  EXPECT_EQ(aStream_Destroy(nullptr), aErrParam);
}

// size is the longest record accepted, atEnd is what the transport answers after the input, result
// is the expected return, record the expected bytes when that is aErrNone, and left what plain
// reads find afterwards.
struct RecordCase {
  const char* name;
  std::string input;
  std::string terminator;
  size_t size;
  aErr atEnd;
  aErr result;
  std::string record;
  std::string left;  // what a later read still finds
};

class StreamRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StreamRecordTest, ReadsUpToTheTerminator) {
  const RecordCase& c = GetParam();
  Script script;
  script.feed(c.input);
  script.atEnd = c.atEnd;
  aStream* stream = aStream_Create(scriptGet, nullptr, nullptr, nullptr, &script);
  // One byte longer than size and filled with '#', so a write beyond the record is seen.
  std::vector<uint8_t> dst(c.size + 1, '#');
  // 999 is not any expected length, so a length that was never set is seen.
  size_t len = 999;
  aErr err = aStream_ReadRecord(stream, dst.data(), &len, c.size,
                                reinterpret_cast<const uint8_t*>(c.terminator.data()),
                                c.terminator.size());
  EXPECT_EQ(err, c.result);
  if (c.result == aErrNone) {
    EXPECT_EQ(std::string(dst.begin(), dst.begin() + len), c.record);
    EXPECT_EQ(dst[len], '#') << "wrote past the record";
  }
  std::string left;
  uint8_t byte;
  while (aStream_Read(stream, &byte, 1) == aErrNone) left += static_cast<char>(byte);
  EXPECT_EQ(left, c.left);
  aStream_Destroy(&stream);
}

// In CrLfWithByteBetween the terminator bytes need not be adjacent: '\r' is matched and dropped,
// 'c' joins the record and '\n' completes it, giving "abc". A full record of size bytes ends the
// read without a terminator. End of file after some bytes returns them; with none it returns
// aErrEOF. On aErrNotReady every consumed byte is handed back, while another error drops what was
// read, so "ab" is not left.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamRecordTest,
    ::testing::Values(
        RecordCase{"SingleTerminator", "abc\ndef", "\n", 10, aErrNotReady, aErrNone, "abc", "def"},
        RecordCase{"CrLfWithByteBetween", "ab\rc\nz", "\r\n", 10, aErrNotReady, aErrNone, "abc",
                   "z"},
        RecordCase{"FullRecordWithoutTerminator", "abcdefg", "\n", 4, aErrNotReady, aErrNone,
                   "abcd", "efg"},
        RecordCase{"EndOfFileWithBytes", "ab", "\n", 10, aErrEOF, aErrNone, "ab", ""},
        RecordCase{"EndOfFileEmpty", "", "\n", 10, aErrEOF, aErrEOF, "", ""},
        // Nothing is lost when the record is cut short, matched terminator bytes included.
        RecordCase{"NotReadyHandsEverythingBack", "ab\rc", "\r\n", 10, aErrNotReady, aErrNotReady,
                   "", "ab\rc"},
        RecordCase{"OtherErrorEndsTheRead", "ab", "\n", 10, aErrIO, aErrIO, "", ""}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST_F(StreamTest, RecordCutShortThenCompletedReadsAsOne) {
  script.feed("ab\r");
  uint8_t dst[16];
  size_t len = 0;
  const uint8_t crlf[] = {'\r', '\n'};
  // "ab\r" is not yet a record; all three bytes are handed back to the stream.
  EXPECT_EQ(aStream_ReadRecord(stream, dst, &len, sizeof(dst), crlf, 2), aErrNotReady);
  script.feed("\nnext");
  // The handed-back bytes and the new "\n" read as one record "ab"; "next" stays in the stream.
  ASSERT_EQ(aStream_ReadRecord(stream, dst, &len, sizeof(dst), crlf, 2), aErrNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), len), "ab");
}

TEST_F(StreamTest, RecordArgumentsAreChecked) {
  uint8_t dst[4];
  const uint8_t term[] = {0};
  // A null destination is refused.
  EXPECT_EQ(aStream_ReadRecord(stream, nullptr, nullptr, 4, term, 1), aErrParam);
  // A null terminator is refused.
  EXPECT_EQ(aStream_ReadRecord(stream, dst, nullptr, 4, nullptr, 1), aErrParam);
  // A zero-length terminator is refused.
  EXPECT_EQ(aStream_ReadRecord(stream, dst, nullptr, 4, term, 0), aErrParam);
  // A record size of zero is refused.
  EXPECT_EQ(aStream_ReadRecord(stream, dst, nullptr, 0, term, 1), aErrParam);
  EXPECT_EQ(aStream_WriteRecord(stream, dst, 1, term, 0), aErrParam);
  // Null data is refused before anything is written.
  EXPECT_EQ(aStream_WriteRecord(stream, nullptr, 1, term, 1), aErrParam);
  char text[1];
  // A one-byte text buffer is refused.
  EXPECT_EQ(aStream_ReadCString(stream, text, sizeof(text)), aErrParam);
  // An empty terminator string is refused.
  EXPECT_EQ(aStream_ReadCStringRecord(stream, text, 8, ""), aErrParam);
  // None of the refused calls wrote a byte.
  EXPECT_EQ(script.output.size(), 0u);
}

TEST_F(StreamTest, CStringsRoundTrip) {
  script.feed(std::string("abcdefg"));
  char text[5];
  // Five bytes hold four characters and the closing zero, so "abcd" is read and "efg" left.
  ASSERT_EQ(aStream_ReadCString(stream, text, sizeof(text)), aErrNone);
  EXPECT_STREQ(text, "abcd");
  EXPECT_EQ(readString(3), "efg");

  script.feed(std::string("ab\0more", 7));
  // A zero byte in the input ends the string early at "ab".
  ASSERT_EQ(aStream_ReadCString(stream, text, sizeof(text)), aErrNone);
  EXPECT_STREQ(text, "ab");

  // Drops whatever the script still holds before the next feed.
  script.input.clear();
  script.feed("line one\r\nrest");
  char line[32];
  ASSERT_EQ(aStream_ReadCStringRecord(stream, line, sizeof(line), "\r\n"), aErrNone);
  EXPECT_STREQ(line, "line one");

  EXPECT_EQ(aStream_WriteCString(stream, "hi"), aErrNone);
  EXPECT_EQ(aStream_WriteCStringRecord(stream, "ok", "\r\n"), aErrNone);
  // WriteCString sends the text and its zero; WriteCStringRecord sends the text, then the
  // terminator, then a zero: 8 bytes in all.
  EXPECT_EQ(std::string(script.output.begin(), script.output.end()),
            std::string("hi\0ok\r\n\0", 8));
}

TEST_F(StreamTest, FlushCopiesPushedBackBytesFirstAndEndsAtEndOfFile) {
  script.feed("cd");
  script.atEnd = aErrEOF;
  // The pushed bytes must reach the sink before the transport's "cd".
  ASSERT_EQ(aStreamBufferChar(stream, 'a'), aErrNone);
  ASSERT_EQ(aStreamBufferChar(stream, 'b'), aErrNone);
  Script sink;
  aStream* to = aStream_Create(nullptr, scriptPut, nullptr, nullptr, &sink);
  // Flushing up to end of file counts as success.
  EXPECT_EQ(aStream_Flush(stream, to), aErrNone);
  EXPECT_EQ(std::string(sink.output.begin(), sink.output.end()), "abcd");

  script.feed("x");
  script.atEnd = aErrNotReady;
  // A source that has nothing more for now ends the flush with aErrNotReady, after "x" has been
  // passed on.
  EXPECT_EQ(aStream_Flush(stream, to), aErrNotReady);
  sink.putResult = aErrWrite;
  script.feed("y");
  // A failing put on the sink ends the flush with that put's error.
  EXPECT_EQ(aStream_Flush(stream, to), aErrWrite);
  aStream_Destroy(&to);
}

class FileStreamTest : public ::testing::Test {
 protected:
  ScratchDir scratch{"streamfile"};
  // Members start in declaration order, so the scratch directory exists before its path is taken.
  const std::string dir = scratch.path();
};

TEST_F(FileStreamTest, FlushCopiesAWholeFile) {
  std::string content;
  // i * 31 truncated to a char covers zero and high bytes across 3000 bytes.
  for (int i = 0; i < 3000; i++) content += static_cast<char>(i * 31);
  std::string in = dir + "/in.bin", out = dir + "/out.bin";
  WriteText(in, content);

  aStream* from = nullptr;
  aStream* to = nullptr;
  ASSERT_EQ(aStream_CreateFileInput(in.c_str(), &from), aErrNone);
  ASSERT_EQ(aStream_CreateFileOutput(out.c_str(), &to), aErrNone);
  // A file input stream has no write.
  EXPECT_EQ(aStream_Write(from, reinterpret_cast<const uint8_t*>("x"), 1), aErrMode);
  EXPECT_EQ(aStream_Flush(from, to), aErrNone);
  EXPECT_EQ(aStream_Destroy(&from), aErrNone);
  // The output is destroyed before the file is read back.
  EXPECT_EQ(aStream_Destroy(&to), aErrNone);

  EXPECT_EQ(ReadText(out), content);
}

TEST_F(FileStreamTest, BlockWritesAndRecordReadsOnRealFiles) {
  std::string path = dir + "/records.txt";
  aStream* out = nullptr;
  ASSERT_EQ(aStream_CreateFileOutput(path.c_str(), &out), aErrNone);
  EXPECT_EQ(aStream_WriteCStringRecord(out, "first", "\n"), aErrNone);
  EXPECT_EQ(aStream_WriteCString(out, "second"), aErrNone);
  aStream_Destroy(&out);

  aStream* in = nullptr;
  ASSERT_EQ(aStream_CreateFileInput(path.c_str(), &in), aErrNone);
  char text[16];
  ASSERT_EQ(aStream_ReadCStringRecord(in, text, sizeof(text), "\n"), aErrNone);
  EXPECT_STREQ(text, "first");
  uint8_t zero;
  ASSERT_EQ(aStream_Read(in, &zero, 1), aErrNone);  // the record's terminator carries its zero
  EXPECT_EQ(zero, 0);
  ASSERT_EQ(aStream_ReadCString(in, text, sizeof(text)), aErrNone);
  EXPECT_STREQ(text, "second");
  // After the last zero the file is at its end.
  EXPECT_EQ(aStream_Read(in, &zero, 1), aErrEOF);
  aStream_Destroy(&in);
}

TEST_F(FileStreamTest, CreationFailuresLeaveTheHandleAlone) {
  // The sentinel is never dereferenced; it only shows whether a failed creation wrote the handle.
  aStream* sentinel = reinterpret_cast<aStream*>(0x1);
  aStream* handle = sentinel;
  EXPECT_EQ(aStream_CreateFileInput((dir + "/missing").c_str(), &handle), aErrResource);
  EXPECT_EQ(aStream_CreateFileOutput((dir + "/no/such/dir").c_str(), &handle), aErrResource);
  // A null path fails as a resource error, not a parameter error.
  EXPECT_EQ(aStream_CreateFileInput(nullptr, &handle), aErrResource);
  // A null handle pointer is also reported as aErrResource.
  EXPECT_EQ(aStream_CreateFileOutput(dir.c_str(), nullptr), aErrResource);
  EXPECT_EQ(handle, sentinel);
}

}  // namespace
