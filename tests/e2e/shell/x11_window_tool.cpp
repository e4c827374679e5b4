// A small X11 client for the shell's end-to-end tests: finds top-level
// windows by title, reports whether they are mapped, and asks them to close
// the way a window manager does (WM_DELETE_WINDOW).
//
//   x11_window_tool viewable TITLE   -> prints "1" or "0" for the first match
//   x11_window_tool close TITLE      -> sends WM_DELETE_WINDOW; exit 1 when none
//   x11_window_tool geometry TITLE   -> prints "X Y WIDTH HEIGHT" of the first
//                                       viewable match on the root; exit 1 when none
//   x11_window_tool focused TITLE    -> prints "1" when the X input focus is a
//                                       match or a window inside one, else "0"
//   x11_window_tool focus TITLE      -> gives the first viewable match the input
//                                       focus, as a window manager does on a
//                                       click; exit 1 when none
//   x11_window_tool dialogs TITLE    -> prints the title of each viewable window
//                                       that is transient for a match (its
//                                       dialogs), one a line
//   x11_window_tool focus-dialog TITLE -> gives the first of those the input
//                                       focus; exit 1 when there is none
//   x11_window_tool dialog-geometry TITLE -> prints "X Y WIDTH HEIGHT" of the
//                                       first of those on the root, then the
//                                       screen's "WIDTH HEIGHT"; exit 1 when none
//   x11_window_tool dialog-ids TITLE -> prints the window id of each of those,
//                                       one a line
//   x11_window_tool close-owner TITLE -> sends WM_DELETE_WINDOW to the matches
//                                       that are no one's dialog; exit 1 when none
//   x11_window_tool open TITLE       -> maps a 300 x 200 window titled TITLE at
//                                       (100, 200) and runs until killed; like
//                                       a toolkit's window it sets
//                                       _NET_WM_USER_TIME at each click or key,
//                                       so that a window manager's focus-stealing
//                                       prevention sees the user working there
//   x11_window_tool tooltips         -> prints "X Y WIDTH HEIGHT" of each viewable
//                                       tooltip window (a top-level window of
//                                       type _NET_WM_WINDOW_TYPE_TOOLTIP), one a line

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string window_title(Display* display, Window window) {
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

void collect(Display* display, Window window, const std::string& title, std::vector<Window>& out, int depth) {
    if (window_title(display, window) == title) out.push_back(window);
    if (depth > 2) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) collect(display, children[i], title, out, depth + 1);
    if (children) XFree(children);
}

// Whether the input focus is `target` or lies inside it.
bool focus_within(Display* display, Window target) {
    Window at = None;
    int revert_to = 0;
    XGetInputFocus(display, &at, &revert_to);
    while (at != None && at != PointerRoot) {
        if (at == target) return true;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (at == root) return false;
        at = parent;
    }
    return false;
}

// The viewable windows below the root that are transient for one of `owners`.
std::vector<Window> dialogs_of(Display* display, const std::vector<Window>& owners) {
    std::vector<Window> dialogs;
    const auto visit = [&](auto& self, Window window, int depth) -> void {
        Window owner = None;
        XWindowAttributes attributes;
        if (XGetTransientForHint(display, window, &owner) &&
            std::find(owners.begin(), owners.end(), owner) != owners.end() &&
            XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            dialogs.push_back(window);
        if (depth > 2) return;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) self(self, children[i], depth + 1);
        if (children) XFree(children);
    };
    visit(visit, DefaultRootWindow(display), 0);
    return dialogs;
}

// Windows come and go while the tree is walked; one that went away between
// the listing and a query is simply not a match, not a reason to exit.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Whether `window` says it is a tooltip.
bool is_tooltip(Display* display, Window window) {
    const Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, window_type, 0, 16, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr)
        return false;
    const Atom* types = reinterpret_cast<const Atom*>(data);
    const bool found = std::find(types, types + count, tooltip) != types + count;
    XFree(data);
    return found;
}

// The viewable tooltips on the screen, as "X Y WIDTH HEIGHT" lines.
void print_tooltips(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            !is_tooltip(display, children[i]))
            continue;
        std::printf("%d %d %d %d\n", attributes.x, attributes.y, attributes.width, attributes.height);
    }
    if (children) XFree(children);
}

// The window of `open`: runs until the process is killed.
int open_window(Display* display, const std::string& title) {
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 100, 200, 300, 200, 0, 0, 0xdddddd);
    XStoreName(display, window, title.c_str());
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 100;
    hints.y = 200;
    hints.width = 300;
    hints.height = 200;
    XSetWMNormalHints(display, window, &hints);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSelectInput(display, window, ButtonPressMask | KeyPressMask);
    XMapWindow(display, window);
    const Atom user_time = XInternAtom(display, "_NET_WM_USER_TIME", False);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        unsigned long time = 0;
        if (event.type == ButtonPress) time = event.xbutton.time;
        if (event.type == KeyPress) time = event.xkey.time;
        if (time == 0) continue;
        XChangeProperty(display, window, user_time, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        XFlush(display);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool tooltips = argc == 2 && std::string(argv[1]) == "tooltips";
    if (argc != 3 && !tooltips) {
        std::fprintf(stderr,
                     "usage: %s "
                     "viewable|close|close-owner|geometry|focused|focus|dialogs|dialog-ids|focus-dialog|dialog-"
                     "geometry|open TITLE, or %s tooltips\n",
                     argv[0], argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);
    if (tooltips) {
        print_tooltips(display);
        XCloseDisplay(display);
        return 0;
    }
    if (std::string(argv[1]) == "open") return open_window(display, argv[2]);
    std::vector<Window> found;
    collect(display, DefaultRootWindow(display), argv[2], found, 0);
    const std::string command = argv[1];
    int status = 0;
    if (command == "viewable") {
        bool viewable = false;
        for (Window w : found) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable) viewable = true;
        }
        std::printf("%d\n", viewable ? 1 : 0);
    } else if (command == "geometry") {
        status = 1;
        for (Window w : found) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable) continue;
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            std::printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
            status = 0;
            break;
        }
    } else if (command == "focused") {
        bool focused = false;
        for (Window w : found) focused = focused || focus_within(display, w);
        std::printf("%d\n", focused ? 1 : 0);
    } else if (command == "focus") {
        status = 1;
        for (Window w : found) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable) continue;
            XSetInputFocus(display, w, RevertToParent, CurrentTime);
            XSync(display, False);
            status = 0;
            break;
        }
    } else if (command == "dialogs") {
        for (Window w : dialogs_of(display, found)) std::printf("%s\n", window_title(display, w).c_str());
    } else if (command == "focus-dialog") {
        const std::vector<Window> dialogs = dialogs_of(display, found);
        status = dialogs.empty() ? 1 : 0;
        if (!dialogs.empty()) {
            XSetInputFocus(display, dialogs.front(), RevertToParent, CurrentTime);
            XSync(display, False);
        }
    } else if (command == "dialog-ids") {
        for (Window w : dialogs_of(display, found)) std::printf("%lu\n", static_cast<unsigned long>(w));
    } else if (command == "dialog-geometry") {
        const std::vector<Window> dialogs = dialogs_of(display, found);
        status = dialogs.empty() ? 1 : 0;
        XWindowAttributes attributes;
        if (!dialogs.empty() && XGetWindowAttributes(display, dialogs.front(), &attributes)) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, dialogs.front(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
            std::printf("%d %d %d %d %d %d\n", x, y, attributes.width, attributes.height,
                        DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
        }
    } else if (command == "close" || command == "close-owner") {
        if (command == "close-owner")
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [&](Window w) {
                                           Window owner = None;
                                           return XGetTransientForHint(display, w, &owner) != 0;
                                       }),
                        found.end());
        if (found.empty()) {
            status = 1;
        } else {
            Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
            Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
            for (Window w : found) {
                XEvent event;
                std::memset(&event, 0, sizeof event);
                event.xclient.type = ClientMessage;
                event.xclient.window = w;
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = static_cast<long>(delete_window);
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(display, w, False, NoEventMask, &event);
            }
            XFlush(display);
        }
    } else {
        status = 2;
    }
    XCloseDisplay(display);
    return status;
}
