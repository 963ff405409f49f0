#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace trovix {

// Where to look for installed video editors. Of the three editors only
// DaVinci Resolve exists on Linux: it counts as installed when a desktop entry
// in one of `applicationFolders` names it, or when one of `installFolders`
// exists.
struct EditorSearch {
  QStringList applicationFolders;  // XDG "applications" folders
  QStringList installFolders;      // Resolve's standard install folder

  // The XDG application folders of this user and /opt/resolve.
  static EditorSearch system();
};

// The editor whose timeline file a take gets. Raw values are the stored setting.
class TimelineEditor {
 public:
  enum Case : uint8_t { finalCut, resolve, premiere, none };

  constexpr TimelineEditor(Case c) : case_(c) {}
  constexpr operator Case() const { return case_; }

  static constexpr std::array<Case, 4> allCases{finalCut, resolve, premiere, none};

  QString rawValue() const;
  QString id() const { return rawValue(); }
  // "Final Cut", "Resolve", "Premiere" (and "None"): how take notes name it.
  QString displayName() const;
  // Exact, case-sensitive match of a raw value.
  static std::optional<TimelineEditor> fromRawValue(const QString& raw);

  // The editor in force now: the setting "timelineEditor" when it holds a raw
  // value, else the installed default. Reads the setting at every call.
  static TimelineEditor current();
  // The choice for a stored setting value.
  static TimelineEditor chosen(const std::optional<QString>& stored, TimelineEditor fallback);

  // The first editor found installed, worked out once per run at first use.
  static TimelineEditor installedDefault();
  // The search behind installedDefault, over the given folders.
  static TimelineEditor findInstalled(const EditorSearch& search);

 private:
  Case case_;
};

}  // namespace trovix
