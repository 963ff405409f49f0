// Opens plain windows of known colours and titles on the X display, for the
// screen-capture tests. Arguments: one "title:RRGGBB:x,y,w,h" per window,
// followed by ":nopid" for a window that does not name its process
// (_NET_WM_PID), as older toolkits and clients of another machine do.
// Prints "ready <window id>..." once every window is mapped, then reads
// commands from standard input, one per line:
//   color <index> <RRGGBB>   repaint a window
//   close <index>            destroy a window
//   raise <index>            bring a window to the front
//   above <index>            ask the window manager to keep a window above
//                            the others (_NET_WM_STATE_ABOVE)
// and answers each with "ok". Exits at the end of its input.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

void sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

int main(int argc, char** argv) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING"), pid = atom(c, "_NET_WM_PID");
  std::vector<xcb_window_t> windows;
  for (int i = 1; i < argc; ++i) {
    std::string spec = argv[i];
    auto a = spec.find(':'), b = spec.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return 2;
    std::string title = spec.substr(0, a);
    uint32_t colour = uint32_t(std::strtoul(spec.substr(a + 1, b - a - 1).c_str(), nullptr, 16));
    int x = 0, y = 0, w = 100, h = 100;
    std::sscanf(spec.c_str() + b + 1, "%d,%d,%d,%d", &x, &y, &w, &h);
    xcb_window_t win = xcb_generate_id(c);
    uint32_t values[] = {colour, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, netName, utf8, 8, uint32_t(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(title.size()),
                        title.data());
    static const char wmClass[] = "trovixhelper\0TrovixHelper";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wmClass),
                        wmClass);
    uint32_t self = uint32_t(getpid());
    if (spec.find(":nopid", b) == std::string::npos)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, pid, XCB_ATOM_CARDINAL, 32, 1, &self);
    // Size hints with a user-given position and size, which window managers keep.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = uint32_t(x);
    hints[2] = uint32_t(y);
    hints[3] = uint32_t(w);
    hints[4] = uint32_t(h);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
    xcb_map_window(c, win);
    windows.push_back(win);
  }
  xcb_flush(c);
  // Wait until every window is mapped (a window manager maps it after
  // reparenting it into its frame).
  std::set<xcb_window_t> waiting(windows.begin(), windows.end());
  while (!waiting.empty()) {
    xcb_generic_event_t* e = xcb_wait_for_event(c);
    if (!e) return 3;
    if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) waiting.erase(reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
    free(e);
  }
  sync(c);
  std::printf("ready");
  for (auto w : windows) std::printf(" %u", w);
  std::printf("\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    size_t index = 0;
    in >> command >> index;
    if (index < windows.size()) {
      auto w = windows[index];
      if (command == "color") {
        std::string hex;
        in >> hex;
        uint32_t colour = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(c, 0, w, 0, 0, 0, 0);
      } else if (command == "close") {
        xcb_destroy_window(c, w);
      } else if (command == "raise") {
        uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      } else if (command == "above") {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = atom(c, "_NET_WM_STATE");
        m.data.data32[0] = 1;  // add
        m.data.data32[1] = atom(c, "_NET_WM_STATE_ABOVE");
        m.data.data32[3] = 1;  // from an application
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
      }
    }
    sync(c);
    // Drain what came meanwhile.
    while (auto* e = xcb_poll_for_event(c)) free(e);
    std::printf("ok\n");
    std::fflush(stdout);
  }
  xcb_disconnect(c);
  return 0;
}
