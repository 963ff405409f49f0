#pragma once
#include <QString>

namespace trovix {

// Where a take's files go.
struct OutputFolder {
  // The user's videos folder (XDG, else ~/Videos) plus "Trovix". Nothing is
  // created.
  static QString defaultOutputFolder();
  // The stored "outputFolderPath": empty gives the default folder, anything
  // else is taken verbatim (no trimming, no tilde expansion). No disk access.
  static QString outputFolder(const QString& storedPath);
  // The same folder, created with its parents; a creation failure (also for a
  // folder that exists) is ignored and the path returned in every case.
  static QString prepareOutputFolder(const QString& storedPath);
};

}  // namespace trovix
