// The process's settings (Defaults::standard()) in "settings.json" of a
// test's own temporary folder, for as long as the object lives.
//
// Settings are written behind each change by a thread of their own, which
// makes the file's folder when it is missing. A write still on its way when
// the test's QTemporaryDir is removed, or a change made after that, would
// bring the folder back and leave it in the temporary folder for good. So
// when this object goes, the writes still pending land first, and nothing
// more is written into the folder in this run (until settings are pointed at
// a file again). Declare it right after the QTemporaryDir, so that it goes
// before the folder and after everything that may still change a setting.
#pragma once
#include <QString>
#include <QTemporaryDir>

#include "Platform/system/Defaults.h"

namespace trovix::testing {

class TestSettings {
 public:
  explicit TestSettings(const QTemporaryDir& folder) : folder_(folder.isValid() ? folder.path() : QString()) {
    if (!folder_.isEmpty()) Defaults::useFile(folder.filePath("settings.json"));
  }
  ~TestSettings() {
    Defaults& settings = Defaults::standard();
    if (!folder_.isEmpty() && settings.path().startsWith(folder_ + '/')) {
      settings.removeFileAndStopWriting();
    } else {
      settings.flush();
    }
  }
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

 private:
  QString folder_;
};

}  // namespace trovix::testing
