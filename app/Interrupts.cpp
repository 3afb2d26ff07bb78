/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP. The handler ends a terminal line on stdout,
 * names the signal on stderr, runs interrupt_cleanup::Finish and exits with 128 plus the signal
 * number. stdoutIsTerminal is set when the handlers are installed and can be cleared later, so a
 * reserved stdout gets nothing written to it.
 */
#include "Interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "InterruptCleanup.h"

namespace {

// Only the handler reads this flag, and it holds a copy so the handler makes no isatty call of its
// own.
bool stdoutIsTerminal = false;

void _write_text(int fd, const char* text) {
  size_t length = strlen(text);
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    // An error or a zero-length write gives up at once; there is no retry inside the handler.
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

const char* _interrupted_text(int signal) {
  switch (signal) {
    case SIGINT: return "Interrupted (SIGINT)\n";
    case SIGTERM: return "Interrupted (SIGTERM)\n";
    // Only the three installed signals reach the handler, so the default case is SIGHUP.
    default: return "Interrupted (SIGHUP)\n";
  }
}

// Only async-signal-safe calls: it may run on any thread, in the middle of anything.
void _on_interrupt(int signal) {
  if (stdoutIsTerminal) _write_text(STDOUT_FILENO, "\n");
  _write_text(STDERR_FILENO, _interrupted_text(signal));
  interrupt_cleanup::Finish(STDERR_FILENO);
  // _exit skips atexit handlers and the flushing of stdio buffers, neither of which may run in a
  // signal handler.
  _exit(128 + signal);
}

}  // namespace

void _interrupts_leave_stdout_alone() { stdoutIsTerminal = false; }

void _install_interrupt_handlers() {
  stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = _on_interrupt;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  // All three signals are blocked while the handler runs, so a second signal waits instead of
  // entering it again.
  for (int signal : signals) sigaddset(&action.sa_mask, signal);
  for (int signal : signals) sigaction(signal, &action, nullptr);
}
