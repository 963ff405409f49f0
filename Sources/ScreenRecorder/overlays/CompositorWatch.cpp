#include "ScreenRecorder/overlays/CompositorWatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

#include "Platform/system/Log.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"

namespace trovix {

namespace {

const Log& overlayLog() {
  static const Log overlays("overlays");
  return overlays;
}

xcb_window_t rootOfScreen(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == number) return it.data->root;
  }
  return XCB_NONE;
}

}  // namespace

CompositorWatch& CompositorWatch::shared() {
  // Lives as long as the application (its child); made again for a new one.
  static QPointer<CompositorWatch> watch;
  if (!watch) watch = new CompositorWatch();
  return *watch;
}

CompositorWatch::CompositorWatch() : QObject(QCoreApplication::instance()) {
  xcb_connection_t* c = OverlayWindow::xConnection();
  if (!c) return;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  selection_ = OverlayWindow::compositorSelection();
  root_ = rootOfScreen(c, OverlayWindow::xScreenNumber());
  if (xfixes && xfixes->present && selection_ != XCB_NONE && root_ != XCB_NONE) {
    // The toolkit has agreed the extension's version on this connection. The
    // owner is read after the notifications are asked for, so no change falls
    // between the two.
    const uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_xfixes_select_selection_input_checked(c, root_, selection_, mask));
    if (error) {
      overlayLog().error("cannot follow the compositor (X error %d): overlays keep the look they were made with",
                         int(error->error_code));
      free(error);
    } else {
      firstEvent_ = xfixes->first_event;
      watching_ = true;
      QCoreApplication::instance()->installNativeEventFilter(this);
    }
  } else {
    overlayLog().error("cannot follow the compositor (no XFixes): overlays keep the look they were made with");
  }
  owned_ = composited_ = OverlayWindow::compositingActive();
}

CompositorWatch::~CompositorWatch() = default;

bool CompositorWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!watching_ || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
  const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
  if (notify->selection != selection_ || notify->window != root_) return false;
  owned_ = notify->owner != XCB_NONE;
  if (!handOnQueued_) {
    handOnQueued_ = true;
    QMetaObject::invokeMethod(this, &CompositorWatch::handOn, Qt::QueuedConnection);
  }
  // The toolkit follows the selection too.
  return false;
}

void CompositorWatch::handOn() {
  handOnQueued_ = false;
  if (owned_ == composited_) return;
  composited_ = owned_;
  overlayLog().notice(composited_ ? "a compositor started: overlays dim the screen"
                                  : "the compositor went away: overlays show only what they draw");
  emit changed(composited_);
}

}  // namespace trovix
