#pragma once
#include <QDateTime>
#include <QString>

namespace trovix {

// A new session name: "session_" plus the local date and time
// ("yyyy-MM-dd_HHmmss"), read from the wall clock.
QString generateSessionName();
QString generateSessionName(const QDateTime& at);

// A user-typed session name made safe to be the start of a file name in the
// output folder: trimmed, leading dots removed, "/" and ":" replaced by "-",
// control characters replaced by "-", cut to a length every derived file name
// can carry; an empty result gives a freshly generated name. The result never
// contains a path separator and never starts with ".", so the take's files
// always land inside the output folder.
QString sanitizedSessionName(const QString& typed);

// Longest session name in UTF-8 bytes, so that "<name>_webcam-NN.mov" and
// the usual track files stay within a file name's 255 bytes.
inline constexpr int kMaxSessionNameBytes = 200;

// The time from `from` to `to`, truncated to whole seconds (negative taken as
// 0): "m:ss" below an hour, "h:mm:ss" from an hour on.
QString elapsedString(const QDateTime& from, const QDateTime& to);

// A time within a take in the same forms, rounded to the nearest second (halves
// away from zero); negative or non-finite values give "0:00".
QString timecodeString(double seconds);

}  // namespace trovix
