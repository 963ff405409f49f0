#pragma once
#include <QByteArray>
#include <QString>

namespace trovix {

// Puts `bytes` at `path` in one step: they are written to a hidden file
// beside it, which is then renamed over `path`, so a reader sees the old
// contents or the new, never a part. It does not wait for the disk: the new
// file is flushed on a thread of its own afterwards, since a flush made straight
// after a long take also waits for the take's own files to reach the disk.
// False with the reason when the file could not be written.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* why);

}  // namespace trovix
