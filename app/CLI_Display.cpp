/*
 * Draws a one-line progress bar and a dot spinner on a terminal by returning to the line's start
 * with carriage returns, and writes info and error lines. Every drawing call first asks draws(),
 * so nothing is animated once stdout is reserved or when stdout is not a terminal. Info lines move
 * to stderr once stdout is reserved, and error lines always go to stderr. The spinner's frame
 * counter is a function-level static, so it is shared by every instance and carries over between
 * calls.
 */
#include "CLI_Display.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Wide enough to blank any bar frame: an unlabeled frame is "[" + 69 + "]" + " (100% ) " = 80
// columns, and a label shortens the bar by as much as it adds.
constexpr int kClearWidth = 88;
constexpr int kBarWidth = 69;
constexpr int kLabelFrame = 4;  // " (" and ") " around a label
const char kBar[] = "=====================================================================";
static_assert(sizeof kBar - 1 == kBarWidth, "bar text must fill the bar");

// Eight frames, matching the "& 7" wrap of the spinner's counter.
const char* const kSpinnerFrames[] = {".", "..", "...", "....", ".....", "....", "...", ".."};

bool _stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void _clear_line() { printf("\r%*s\r", kClearWidth, " "); }

}  // namespace

CLI_Display::CLI_Display() {
  // Without buffering, a frame ending in "\r" with no newline reaches the terminal at once.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
}

bool CLI_Display::draws() const { return !stdoutReserved && _stdout_is_terminal(); }

void CLI_Display::display_progress(bool show) {
  // Showing draws nothing by itself; the first update_progress call draws the bar.
  if (!show && draws()) _clear_line();
}

void CLI_Display::update_progress(double fraction, const char* label) {
  if (!draws()) return;
  int width = kBarWidth;
  // The label and its four frame characters come out of the bar, so the whole line stays at 80
  // columns while the label fits.
  if (label != nullptr) width -= static_cast<int>(strlen(label)) + kLabelFrame;
  // A label too long for the bar, or a fraction outside 0..1, still draws a sane frame.
  if (width < 1) width = 1;
  // Written as a negated test so that NaN also becomes 0.
  if (!(fraction >= 0.0)) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const int percent = static_cast<int>(fraction * 100.0);
  // Truncates: width 69 at fraction 0.5 gives 34 '=' signs, the '>' and 69 - 34 - 1 = 34 spaces.
  const int filled = static_cast<int>(width * fraction);
  if (label == nullptr) {
    // "%.*s" prints only the first `filled` characters of kBar, and "%*s" pads the rest of the bar
    // with spaces.
    printf("\r[%.*s>%*s] (%3d%% ) ", filled, kBar, width - filled - 1, "", percent);
  } else {
    printf("\r (%s) [%.*s>%*s] (%3d%% ) ", label, filled, kBar, width - filled - 1, "", percent);
  }
}

void CLI_Display::update_spinner(bool active, const char* label) {
  // Static, so the animation goes on from call to call, across every CLI_Display.
  static uint8_t count = 0;
  if (!draws()) return;
  if (!active) {
    _clear_line();
    return;
  }
  if (label == nullptr) {
    // The trailing spaces cover what a longer frame left behind, and the last "\r" puts the cursor
    // back so the next write overwrites the spinner.
    printf("\r %s      \r", kSpinnerFrames[count]);
  } else {
    printf("\r (%s) %s      \r", label, kSpinnerFrames[count]);
  }
  // Cycles 0 to 7 over the eight frames.
  count = (count + 1) & 7;
}

void CLI_Display::info_message(const char* text) {
  fprintf(stdoutReserved ? stderr : stdout, "%s\n", text);
}

void CLI_Display::error_message(const char* text) { fprintf(stderr, "%s\n", text); }
