#include "Platform/linux/x11/X11Content.h"

#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace trovix {
namespace {

std::string atomName(xcb_connection_t* c, xcb_atom_t a) {
  XReply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.p), size_t(xcb_get_atom_name_name_length(r.p)));
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                                      uint32_t longLength = 1024) {
  return xcb_get_property(c, 0, w, property, type, 0, longLength);
}

std::string stringOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  XReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.p)), size_t(xcb_get_property_value_length(r.p)));
}

std::vector<uint32_t> valuesOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  XReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
  if (!r || r->format != 32) return {};
  auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
  return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.p) / 4);
}

bool hasProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  XReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
  return r && r->type != XCB_ATOM_NONE;
}

std::vector<xcb_window_t> childrenOf(xcb_connection_t* c, xcb_window_t w) {
  XReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!r) return {};
  auto* kids = xcb_query_tree_children(r.p);
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(r.p));
}

}  // namespace

std::vector<X11Monitor> readMonitors(X11Connection& x) {
  std::vector<X11Monitor> out;
  auto* c = x.get();
  if (x.hasRandr()) {
    XReply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it)) {
        X11Monitor m;
        m.id = it.data->name;
        m.primary = it.data->primary;
        m.x = it.data->x;
        m.y = it.data->y;
        m.width = it.data->width;
        m.height = it.data->height;
        out.push_back(m);
      }
    }
    for (auto& m : out) m.name = atomName(c, m.id);
  }
  if (out.empty()) {
    X11Monitor whole;
    whole.id = 1;
    whole.name = "Screen";
    whole.primary = true;
    whole.width = x.screen()->width_in_pixels;
    whole.height = x.screen()->height_in_pixels;
    out.push_back(whole);
  }
  std::stable_partition(out.begin(), out.end(), [](const X11Monitor& m) { return m.primary; });
  return out;
}

std::vector<X11Window> readWindows(X11Connection& x, bool includeHidden) {
  auto* c = x.get();
  const xcb_atom_t wmState = x.atom("WM_STATE"), netName = x.atom("_NET_WM_NAME"), utf8 = x.atom("UTF8_STRING"),
                   netPid = x.atom("_NET_WM_PID"), stacking = x.atom("_NET_CLIENT_LIST_STACKING"),
                   clientList = x.atom("_NET_CLIENT_LIST"), type = x.atom("_NET_WM_WINDOW_TYPE"),
                   typeDesktop = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"), typeDock = x.atom("_NET_WM_WINDOW_TYPE_DOCK"),
                   netState = x.atom("_NET_WM_STATE"), above = x.atom("_NET_WM_STATE_ABOVE"),
                   below = x.atom("_NET_WM_STATE_BELOW");

  // The manager's clients, when a manager runs.
  auto stackingCookie = askProperty(c, x.root(), stacking, XCB_ATOM_WINDOW, 65536);
  auto clientCookie = askProperty(c, x.root(), clientList, XCB_ATOM_WINDOW, 65536);
  auto stacked = valuesOf(c, stackingCookie);
  auto listed = valuesOf(c, clientCookie);
  const bool managed = !stacked.empty() || !listed.empty();
  std::set<xcb_window_t> clients(stacked.begin(), stacked.end());
  clients.insert(listed.begin(), listed.end());

  auto tops = childrenOf(c, x.root());
  std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
  std::vector<xcb_get_property_cookie_t> stateCookies;
  for (auto w : tops) {
    attrCookies.push_back(xcb_get_window_attributes(c, w));
    stateCookies.push_back(askProperty(c, w, wmState, XCB_ATOM_ANY, 0));
  }

  std::vector<X11Window> found;
  std::set<xcb_window_t> seen;
  for (size_t i = 0; i < tops.size(); ++i) {
    XReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrCookies[i], nullptr));
    bool topHasState = hasProperty(c, stateCookies[i]);
    if (!a || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    X11Window w;
    w.topLevel = tops[i];
    w.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
    w.overrideRedirect = a->override_redirect;
    if (w.overrideRedirect || clients.count(tops[i]) || topHasState) {
      w.client = tops[i];
    } else {
      // A manager's frame: the client is the child that carries WM_STATE (or
      // that the manager lists), one or two levels down.
      std::vector<xcb_window_t> level = childrenOf(c, tops[i]);
      for (int depth = 0; depth < 2 && !w.client && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> cookies;
        for (auto k : level) cookies.push_back(askProperty(c, k, wmState, XCB_ATOM_ANY, 0));
        for (size_t j = 0; j < level.size(); ++j) {
          bool has = hasProperty(c, cookies[j]);
          if (!w.client && (has || clients.count(level[j]))) w.client = level[j];
        }
        if (!w.client) {
          std::vector<xcb_window_t> next;
          for (auto k : level) {
            auto more = childrenOf(c, k);
            next.insert(next.end(), more.begin(), more.end());
          }
          level = std::move(next);
        }
      }
      if (!w.client && !managed) w.client = tops[i];
    }
    if (!w.client) continue;
    if (!w.viewable && !(includeHidden && clients.count(w.client))) continue;
    seen.insert(w.client);
    found.push_back(w);
  }
  // Clients the manager lists but that have no mapped frame (minimised, other
  // desktops), when asked for.
  if (includeHidden) {
    for (auto cl : listed)
      if (!seen.count(cl)) {
        X11Window w;
        w.topLevel = w.client = cl;
        found.push_back(w);
      }
  }

  // Properties and geometry of every client, asked for together.
  struct Cookies {
    xcb_get_property_cookie_t netName, name, pid, wmClass, type, state;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
  };
  std::vector<Cookies> cookies;
  for (auto& w : found) {
    cookies.push_back({askProperty(c, w.client, netName, utf8), askProperty(c, w.client, XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
                       askProperty(c, w.client, netPid, XCB_ATOM_CARDINAL),
                       askProperty(c, w.client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                       askProperty(c, w.client, type, XCB_ATOM_ATOM), askProperty(c, w.client, netState, XCB_ATOM_ATOM),
                       xcb_get_geometry(c, w.client), xcb_translate_coordinates(c, w.client, x.root(), 0, 0)});
  }
  std::vector<X11Window> out;
  for (size_t i = 0; i < found.size(); ++i) {
    auto& w = found[i];
    auto& k = cookies[i];
    w.title = stringOf(c, k.netName);
    auto legacy = stringOf(c, k.name);
    if (w.title.empty()) w.title = legacy;
    auto pid = valuesOf(c, k.pid);
    if (!pid.empty()) w.processID = int32_t(pid[0]);
    auto cls = stringOf(c, k.wmClass);
    if (auto nul = cls.find('\0'); nul != std::string::npos) {
      w.instanceName = cls.substr(0, nul);
      auto rest = cls.substr(nul + 1);
      w.className = rest.substr(0, rest.find('\0'));
    }
    for (auto t : valuesOf(c, k.type))
      if (t == typeDesktop || t == typeDock) w.desktopOrDock = true;
    for (auto s : valuesOf(c, k.state)) {
      if (s == above) w.layer = 3;
      if (s == below) w.layer = -1;
    }
    if (w.overrideRedirect) w.layer = 25;
    XReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, k.geometry, nullptr));
    XReply<xcb_translate_coordinates_reply_t> o(xcb_translate_coordinates_reply(c, k.origin, nullptr));
    if (!g || !o) continue;  // gone meanwhile
    w.frame = {double(o->dst_x), double(o->dst_y), double(g->width), double(g->height)};
    if (w.viewable && (g->width < 2 || g->height < 2)) continue;
    out.push_back(std::move(w));
  }
  std::reverse(out.begin(), out.end());  // front to back
  return out;
}

std::string processName(int32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

ShareableContent readContent(X11Connection& x, ShareableContentQuery query) {
  ShareableContent content;
  const auto monitors = readMonitors(x);
  // Frames are measured from the primary monitor's top-left corner, which
  // need not be the X screen's: the top-left space mirrors the bottom-up one
  // of screensOf about the primary monitor.
  const double ox = monitors.front().x, oy = monitors.front().y;
  for (const auto& m : monitors)
    content.displays.push_back(
        {m.id, m.width, m.height, {double(m.x) - ox, double(m.y) - oy, double(m.width), double(m.height)}});
  std::set<int32_t> pids;
  const int32_t self = int32_t(getpid());
  auto appOf = [&](const X11Window& w) {
    RunningApplication app;
    app.processID = w.processID;
    app.applicationName = !w.className.empty() ? w.className : processName(w.processID);
    app.bundleIdentifier = !w.instanceName.empty() ? w.instanceName : app.applicationName;
    return app;
  };
  for (const auto& w : readWindows(x, !query.onScreenWindowsOnly)) {
    if (query.excludingDesktopWindows && w.desktopOrDock) continue;
    ShareableWindow sw;
    sw.windowID = w.client;
    sw.frame = {w.frame.x - ox, w.frame.y - oy, w.frame.width, w.frame.height};
    sw.title = w.title;
    sw.isOnScreen = w.viewable;
    sw.windowLayer = w.layer;
    if (w.processID > 0) {
      sw.owningApplication = appOf(w);
      if (pids.insert(w.processID).second) content.applications.push_back(*sw.owningApplication);
    } else if (!w.className.empty()) {
      // No _NET_WM_PID (older toolkits, clients of another machine): the
      // window's class still names its application, of no known process.
      sw.owningApplication = appOf(w);
    }
    content.windows.push_back(std::move(sw));
  }
  // This process is always listed, so that a filter can leave out its windows
  // even before the first one is shown.
  if (!pids.count(self)) {
    auto name = processName(self);
    content.applications.push_back({self, name, name});
  }
  return content;
}

std::vector<Screen> screensOf(const std::vector<X11Monitor>& monitors) {
  std::vector<Screen> out;
  if (monitors.empty()) return out;
  const double mainLeft = monitors.front().x, mainHeight = monitors.front().y + monitors.front().height;
  for (const auto& m : monitors) {
    Screen s;
    s.screenNumber = m.id;
    s.backingScaleFactor = 1.0;
    s.frame = {double(m.x) - mainLeft, mainHeight - (m.y + m.height), double(m.width), double(m.height)};
    s.localizedName = m.name;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace trovix
