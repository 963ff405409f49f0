#pragma once
#include <QString>

namespace trovix::timeline {

// How the timeline files point at the take's files: absolute paths with
// symbolic links resolved.
struct FileUrls {
  // The absolute path with symbolic links resolved; a file that does not exist
  // (yet) keeps its cleaned absolute path.
  static QString resolvedPath(const QString& path);
  // The path percent-encoded with the characters a URL path allows left as
  // they are (letters, digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ /).
  static QString encodedPath(const QString& path);
  // "file://" + the encoded resolved path, e.g. file:///Movies/take%201/a.mov.
  static QString fileURL(const QString& path);
};

}  // namespace trovix::timeline
