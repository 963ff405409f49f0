#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>

namespace trovix {

// Follows whether a compositing manager runs on the application's X screen
// (an owner of the _NET_WM_CM_S<n> selection) while the application runs: a
// compositor can start, be suspended by a shortcut or crash at any time, and
// an overlay drawn for the other case either blacks out the screen (its
// see-through pixels unblended) or stays clipped to the shape it had without
// one. Told by XFixes selection-owner notifications on the toolkit's own
// connection. One per process, made on first use; main thread only. Other
// platforms count as composited, and that never changes.
class CompositorWatch final : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  static CompositorWatch& shared();

 signals:
  // A compositor started (true) or went away (false). Comes from the event
  // loop, never from inside the toolkit's handling of an X event; an owner
  // that changes twice before it is handed on is not reported. A window made
  // meanwhile asks the server itself (OverlayWindow::compositingActive), so
  // it may already be in line with what this reports: following it twice
  // changes nothing.
  void changed(bool composited);

 private:
  CompositorWatch();
  ~CompositorWatch() override;
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  void handOn();

  // What was handed on last, and what the server said last.
  bool composited_ = true;
  bool owned_ = true;
  bool handOnQueued_ = false;
  bool watching_ = false;
  uint32_t selection_ = 0;
  uint32_t root_ = 0;
  uint8_t firstEvent_ = 0;
};

}  // namespace trovix
