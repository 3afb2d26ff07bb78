/*
 * Captures what CLI_Display writes by pointing stdout or stderr at a raw pseudo-terminal or a pipe
 * through Redirect, so each case decides whether the display sees a terminal. Progress and spinner
 * output is compared byte for byte, including the carriage returns that redraw one line in place.
 * Messages are checked for the stream they reach, for muting and for their length limit.
 * SpinToFirstFrame has to run before any exact comparison of spinner frames.
 */
#include "CLI_Display.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Points this process's stdout (or stderr) at a raw pseudo-terminal or a pipe for the
// lifetime of the object, and collects what was written there.
class Redirect {
 public:
  // The original descriptor is duplicated into saved_ before dup2 replaces it, so Restore can put
  // the real stream back later.
  Redirect(int fd, bool terminal) : fd_(fd), saved_(dup(fd)) {
    int ends[2];
    if (terminal) {
      // cfmakeraw turns off output processing, so a "\n" reaches the reader as written rather than
      // as "\r\n", and the captured bytes are exactly the display's.
      struct termios raw {};
      cfmakeraw(&raw);
      EXPECT_EQ(openpty(&ends[0], &ends[1], nullptr, &raw, nullptr), 0);
    } else {
      EXPECT_EQ(pipe(ends), 0);
    }
    reader_ = ends[0];
    writer_ = ends[1];
    // With a non-blocking reader, Take's loop ends as soon as the buffered bytes are drained: read
    // then fails instead of waiting for more output.
    fcntl(reader_, F_SETFL, O_NONBLOCK);
    dup2(writer_, fd_);
  }
  ~Redirect() {
    // Restore is a no-op once saved_ is -1, so destroying a Redirect after Take does not dup2 a
    // closed descriptor.
    Restore();
    close(reader_);
    close(writer_);
  }
  // Puts the original stream back and answers everything written meanwhile.
  std::string Take() {
    // The real stream goes back before reading, so later output, such as the test framework's own,
    // is not mixed into the captured text.
    Restore();
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(reader_, buffer, sizeof buffer)) > 0) text.append(buffer, count);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  int saved_;
  int reader_ = -1;
  int writer_ = -1;
};

// A carriage return, 88 spaces and a carriage return: what both the progress bar and the spinner
// write when they are turned off.
const std::string kClear = "\r" + std::string(88, ' ') + "\r";

TEST(CLIDisplayProgress, DrawsTheBarOnATerminal) {
  CLI_Display display;
  struct Case {
    double fraction;
    const char* label;
    std::string expected;
  };
  // The fill count is the fraction times the bar's width, rounded down. For example, 0.5 times 69
  // is 34.5, giving 34 '=' before the '>' head. The percentage is right-aligned in three columns.
  const Case cases[] = {
      {0.5, nullptr, "\r[" + std::string(34, '=') + ">" + std::string(34, ' ') + "] ( 50% ) "},
      {1.0, nullptr, "\r[" + std::string(69, '=') + "> ] (100% ) "},
      {0.0, nullptr, "\r[>" + std::string(68, ' ') + "] (  0% ) "},
      // 69 - 4 - 4 = 61 columns; 0.25 fills 15 of them.
      {0.25, "DATA",
       "\r (DATA) [" + std::string(15, '=') + ">" + std::string(45, ' ') + "] ( 25% ) "},
  };
  for (const Case& c : cases) {
    // A fresh Redirect per case makes each Take hold exactly one redraw.
    Redirect out(STDOUT_FILENO, true);
    display.update_progress(c.fraction, c.label);
    EXPECT_EQ(out.Take(), c.expected) << c.fraction;
  }
  // Turning the bar on draws nothing by itself; turning it off writes only the blanking line.
  Redirect out(STDOUT_FILENO, true);
  display.display_progress(true);
  display.display_progress(false);
  EXPECT_EQ(out.Take(), kClear);
}

// Fractions outside 0..1 are clamped: 7.0 is drawn as 100% and -1.0 as 0%. A label wider than the
// bar is still printed whole.
TEST(CLIDisplayProgress, OversizedLabelOrFractionStillDrawsOneFrame) {
  CLI_Display display;
  Redirect out(STDOUT_FILENO, true);
  display.update_progress(0.5, std::string(80, 'L').c_str());
  display.update_progress(7.0, nullptr);
  display.update_progress(-1.0, nullptr);
  const std::string text = out.Take();
  EXPECT_NE(text.find("(" + std::string(80, 'L') + ")"), std::string::npos);
  EXPECT_NE(text.find("(100% )"), std::string::npos);
  EXPECT_NE(text.find("(  0% )"), std::string::npos);
}

const char* const kFrames[] = {".", "..", "...", "....", ".....", "....", "...", ".."};

// One spinner frame: a carriage return, the optional "(label) ", the dots, six spaces, then a
// carriage return back to the line's start.
std::string Frame(const char* frame, const char* label = nullptr) {
  return label == nullptr ? std::string("\r ") + frame + "      \r"
                          : std::string("\r (") + label + ") " + frame + "      \r";
}

// The spinner position is shared by every display; turn it back to the first frame.
void SpinToFirstFrame(CLI_Display& display) {
  Redirect out(STDOUT_FILENO, true);
  // Eight updates make one full turn from wherever the shared position stands, so the drawn text
  // must be some rotation of kFrames.
  for (int i = 0; i < 8; ++i) display.update_spinner(true, nullptr);
  const std::string drawn = out.Take();
  for (int offset = 0; offset < 8; ++offset) {
    std::string rotation;
    for (int i = 0; i < 8; ++i) rotation += Frame(kFrames[(offset + i) % 8]);
    if (rotation != drawn) continue;
    Redirect discard(STDOUT_FILENO, true);
    // Starting at offset k, another (8 - k) % 8 updates land on frame 0. For example, offset 3
    // takes 5 more, with their output discarded.
    for (int i = 0; i < (8 - offset) % 8; ++i) display.update_spinner(true, nullptr);
    return;
  }
  FAIL() << "spinner frames out of order: " << drawn;
}

TEST(CLIDisplaySpinner, CyclesEightFramesAndClearsWithoutAdvancing) {
  CLI_Display display;
  SpinToFirstFrame(display);
  Redirect out(STDOUT_FILENO, true);
  // Nine updates draw frames 0 to 7, then frame 0 again. The labelled call draws frame 1 ("..").
  // Turning off writes kClear without advancing, so the next call draws frame 2 ("...").
  for (int i = 0; i < 9; ++i) display.update_spinner(true, nullptr);
  display.update_spinner(true, "GET");
  display.update_spinner(false, "GET");
  display.update_spinner(true, nullptr);
  std::string expected;
  for (int i = 0; i < 9; ++i) expected += Frame(kFrames[i % 8]);
  expected += Frame("..", "GET") + kClear + Frame("...");
  EXPECT_EQ(out.Take(), expected);
}

TEST(CLIDisplay, AnimationsOnlyOnATerminalMessagesAlways) {
  CLI_Display display;
  // With pipes instead of terminals, progress and spinner calls write nothing. INFO lines reach
  // stdout and ERROR lines reach stderr, each with a newline added.
  Redirect out(STDOUT_FILENO, false);
  Redirect err(STDERR_FILENO, false);
  display.update_progress(0.5, nullptr);
  display.update_spinner(true, "x");
  display.update_spinner(false, nullptr);
  display.display_progress(false);
  display.message(UpdaterDisplayInterface::INFO, "Retrieving build %u", 12u);
  display.message(UpdaterDisplayInterface::ERROR, "No valid build %u", 12u);
  EXPECT_EQ(out.Take(), "Retrieving build 12\n");
  EXPECT_EQ(err.Take(), "No valid build 12\n");
}

// With stdout kept for a document, even a terminal there gets nothing: lines go to stderr,
// and no animation is drawn on either stream.
TEST(CLIDisplay, ReservedStdoutGetsNothingEvenOnATerminal) {
  CLI_Display display;
  display.reserve_stdout();
  Redirect out(STDOUT_FILENO, true);
  Redirect err(STDERR_FILENO, true);
  display.display_progress(true);
  display.update_progress(0.5, "DATA");
  display.display_progress(false);
  display.update_spinner(true, "GET");
  display.update_spinner(false, "GET");
  display.message(UpdaterDisplayInterface::INFO, "Retrieving build %u", 12u);
  display.message(UpdaterDisplayInterface::ERROR, "No valid build %u", 12u);
  EXPECT_EQ(out.Take(), "");
  EXPECT_EQ(err.Take(), "Retrieving build 12\nNo valid build 12\n");
}

TEST(CLIDisplay, MutedDisplayStillDrawsProgress) {
  CLI_Display display;
  // The redirect is set up before muting, so the capture proves the muted INFO line was dropped
  // and not just sent elsewhere.
  Redirect out(STDOUT_FILENO, true);
  display.mute_messages(true);
  display.message(UpdaterDisplayInterface::INFO, "hidden");
  display.update_progress(1.0, nullptr);
  display.mute_messages(false);
  // The unmuted message follows the bar on the same line, since the bar ends without a newline.
  // The "%d" passed as an argument is printed literally.
  display.message(UpdaterDisplayInterface::INFO, "shown %s", "%d");
  EXPECT_EQ(out.Take(), "\r[" + std::string(69, '=') + "> ] (100% ) shown %d\n");
}

TEST(CLIDisplay, LongMessagesAreCut) {
  CLI_Display display;
  Redirect out(STDOUT_FILENO, false);
  // The formatted text is cut to 2047 characters before the newline is appended, so 5000 'm' come
  // out as 2047.
  display.message(UpdaterDisplayInterface::INFO, "%s", std::string(5000, 'm').c_str());
  EXPECT_EQ(out.Take(), std::string(2047, 'm') + "\n");
}

}  // namespace
