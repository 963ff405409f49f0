#pragma once
#include <chrono>
#include <initializer_list>
#include <string_view>

namespace trovix::StderrLines {

// Standard error for the whole program: every line the program writes there
// (the log, the toolkit's messages, its own sentences) goes through one
// bounded queue of whole lines, written out by a thread of its own. No caller
// ever waits on the reader: a reader that stops reading (a pager left at a
// page, a terminal stopped with Ctrl-S, a stuck log collector) holds only that
// thread, the queue fills, and later lines are dropped whole.
//
// The writer finishes a line it started before the next (a partial write is
// carried on, a full non-blocking descriptor is waited on with poll), so lines
// are never cut or glued together. Lines of up to PIPE_BUF bytes go to a pipe
// in writes of their own size or less, so one that does not fit is never half
// in it. A line is dropped when the queue cannot take it whole (256 KiB in
// all), and by the writer when standard error fails (its reader gone, a
// hung-up terminal). The descriptor's own mode is left as it is: it is shared
// with the shell's terminal.
//
// The queue's mutex guards copies into and out of memory taken once, never a
// write; a line stays in the queue until it is out. The writer starts with
// the first line and blocks SIGPIPE for itself; a forked child starts with an
// empty queue and a writer of its own. At a normal exit (std::exit, a return
// from main) the pending lines get the chance of drain(kExitWait); at a crash,
// that of writeOutAtCrash().

// Queues the concatenation of `parts` and a newline as one line. False when
// it was dropped.
bool push(std::initializer_list<std::string_view> parts);

// How long an exit (a normal one, or a crash) waits for the pending lines at
// most, however slowly the reader takes them.
inline constexpr std::chrono::milliseconds kExitWait{2000};

// Waits until everything queued before the call has gone out (or was dropped
// by a failing standard error), for `limit` at most in all: a reader that
// keeps taking a little at a time does not make it wait longer. True when it
// all went out.
bool drain(std::chrono::milliseconds limit);

// For a fatal signal's handler: writes out the lines still queued, whole, the
// rest of one the writer has half written first, and stops the writer. Only
// async-signal-safe calls and atomics, no lock: it waits for the writer to
// finish the write it is in (kExitWait at most, as it does for a reader that
// stops reading) and never on a lock the crashed thread may hold. A line
// whose copy into the queue the signal interrupted is left out. A broken pipe
// on the way does not end the process by SIGPIPE.
void writeOutAtCrash();

}  // namespace trovix::StderrLines
