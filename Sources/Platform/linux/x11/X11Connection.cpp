#include "Platform/linux/x11/X11Connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

namespace trovix {

xcb_connection_t* connectToX(const char* display, int* screen) {
  static std::mutex connecting;  // guards libXau's static name buffer
  std::lock_guard lock(connecting);
  return xcb_connect(display, screen);
}

std::unique_ptr<X11Connection> X11Connection::open(const std::string& name, std::string* why) {
  std::string display = name;
  if (display.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env) display = env;
  }
  if (display.empty()) {
    if (why) *why = "no X display (DISPLAY is not set)";
    return nullptr;
  }
  int screenNumber = 0;
  xcb_connection_t* c = connectToX(display.c_str(), &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    if (why) *why = "the X display \"" + display + "\" does not accept a connection";
    return nullptr;
  }
  std::unique_ptr<X11Connection> x(new X11Connection());
  x->display_ = display;
  x->c_ = c;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  x->screen_ = it.data;
  if (!x->screen_) {
    if (why) *why = "the X display has no screen";
    return nullptr;
  }

  // Ask for every extension at once, then read the answers.
  auto shmQ = xcb_shm_query_version(c);
  auto randrQ = xcb_randr_query_version(c, 1, 5);
  auto fixesQ = xcb_xfixes_query_version(c, 5, 0);
  auto damageQ = xcb_damage_query_version(c, 1, 1);
  auto compositeQ = xcb_composite_query_version(c, 0, 4);
  auto renderQ = xcb_render_query_version(c, 0, 11);
  XReply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c, shmQ, nullptr));
  XReply<xcb_randr_query_version_reply_t> randr(xcb_randr_query_version_reply(c, randrQ, nullptr));
  XReply<xcb_xfixes_query_version_reply_t> fixes(xcb_xfixes_query_version_reply(c, fixesQ, nullptr));
  XReply<xcb_damage_query_version_reply_t> damage(xcb_damage_query_version_reply(c, damageQ, nullptr));
  XReply<xcb_composite_query_version_reply_t> composite(xcb_composite_query_version_reply(c, compositeQ, nullptr));
  XReply<xcb_render_query_version_reply_t> render(xcb_render_query_version_reply(c, renderQ, nullptr));
  if (!shm) {
    if (why) *why = "the X server has no shared-memory extension (MIT-SHM)";
    return nullptr;
  }
  x->randr_ = randr && (randr->major_version > 1 || randr->minor_version >= 5);
  x->xfixes_ = fixes && fixes->major_version >= 2;
  x->composite_ = composite && (composite->major_version > 0 || composite->minor_version >= 2);
  x->render_ = bool(render);
  if (damage) {
    x->damage_ = true;
    if (auto* ext = xcb_get_extension_data(c, &xcb_damage_id)) x->damageEvent_ = ext->first_event;
  }
  return x;
}

X11Connection::~X11Connection() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t X11Connection::atom(const char* name) {
  std::lock_guard lock(atomMutex_);
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  XReply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  atoms_[name] = a;
  return a;
}

}  // namespace trovix
