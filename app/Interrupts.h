#pragma once

// Ends the run at once on SIGINT, SIGTERM or SIGHUP, at whatever step it is: the line a
// progress bar or spinner was drawing on a terminal is ended, "Interrupted (SIGINT)" (or the
// signal's name) goes to standard error with any notice the interrupted step left (a module
// left half updated says so), files being written are removed, and the exit status is
// 128 + the signal's number (130 for SIGINT, 143 for SIGTERM), as a shell reports it.
// Waiting for the step to wind down would leave the operator waiting on a link time-out.
void _install_interrupt_handlers();
// Once stdout is kept for a document written at the end (--json), nothing is drawn there, so an
// interruption leaves it as it is, without a document.
void _interrupts_leave_stdout_alone();
