/*
 * Runs a private X server for desktop tests, starts programs on it, and looks at the result
 * through Xlib. A test first brings up the display, then if need be a window manager, then its
 * program; after that it finds windows by title, focuses them, sends input and saves pictures.
 * Each look opens its own short connection by display name, so no X state is kept between calls
 * except the error handler and its per-thread flags. Child processes belong to the object that
 * started them: its destructor ends and reaps them, so the display must outlive whatever runs on
 * it.
 */
#include "tests/support/gui/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/childprocess.h"

namespace norvo_test::gui {

namespace {

constexpr uint32_t kXvfbStartMs = 20000;

// Windows come and go while a test looks at them (a dialog closes, a menu drops): a request on
// one that is gone fails with BadWindow, which Xlib's default handler makes fatal to the whole
// test. While a thread holds a Connection, the errors of its requests only make them fail;
// other threads' errors, such as those of a toolkit running in the test, go to the handler
// that was there before.
thread_local int connectionsHeld = 0;
// Set by the handler and cleared by whoever wants to know, before the requests in question. It is
// per thread, so one thread's failure never shows up in another's answer.
thread_local bool requestFailed = false;
XErrorHandler outerHandler = nullptr;

// Xlib ignores the returned value; returning at all is what lets the test go on after a failed
// request.
int connectionError(Display* d, XErrorEvent* e) {
    if (connectionsHeld > 0) {
        requestFailed = true;
        return 0;
    }
    return outerHandler ? outerHandler(d, e) : 0;
}

// An X connection for one request; closed with the object.
class Connection {
public:
    explicit Connection(const std::string& display) {
        static std::once_flag installed;
        // The handler belongs to the whole process, so it is put in once. A second installation
        // would store connectionError as its own outerHandler and make it call itself without end.
        std::call_once(installed, [] { outerHandler = XSetErrorHandler(connectionError); });
        // Counted before opening, so that errors during the opening are covered too. The
        // destructor lowers the count even when the opening failed and get() is null.
        ++connectionsHeld;
        d_ = XOpenDisplay(display.c_str());
    }
    ~Connection() {
        // Closing first matters: XCloseDisplay can still deliver errors of earlier requests, and
        // these must find the count raised.
        if (d_) XCloseDisplay(d_);
        --connectionsHeld;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return d_; }

private:
    Display* d_ = nullptr;
};

// Prefers the UTF-8 title that newer toolkits set and falls back to the older WM_NAME property. A
// window with neither gives an empty string.
std::string windowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d, w, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data && count > 0)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) title = name;
        if (name) XFree(name);
    }
    return title;
}

void collect(Display* d, Window w, int depth, std::vector<WindowInfo>& out) {
    XWindowAttributes a;
    // The window may have gone since its parent listed it; it is then left out without stopping
    // the walk.
    if (!XGetWindowAttributes(d, w, &a)) return;
    if (a.map_state == IsViewable) {
        WindowInfo info;
        info.id = w;
        info.title = windowTitle(d, w);
        Window child;
        // The attributes give a position relative to the parent, which is a frame under many
        // window managers. Translating the window's own corner to the root gives screen
        // coordinates, as the picture functions need.
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &info.x, &info.y, &child);
        info.width = a.width;
        info.height = a.height;
        info.viewable = true;
        out.push_back(info);
    }
    // The depth counts levels below this window: 1 takes the window and its children, 0 the window
    // alone. A hidden window is not listed, but its children are still visited.
    if (depth == 0) return;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) collect(d, children[i], depth - 1, out);
        if (children) XFree(children);
    }
}

// The CRC-32 that PNG requires, with a table built on the first call. A result can be passed back
// as crc to go on over further bytes, since the inversion at the end is undone at the start.
uint32_t crc32(const unsigned char* p, std::size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 255] ^ (crc >> 8);
    return ~crc;
}

// Highest byte first, as PNG and the zlib checksum want it: 300 becomes 00 00 01 2C.
void put32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 255);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    // The length covers the data only, while the checksum below covers the type as well. An empty
    // IEND thus has length 0 but still a checksum over four bytes.
    put32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// An RGB image as PNG, its data in stored (uncompressed) deflate blocks.
bool writePng(const std::string& path, int width, int height, const std::string& rgb) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 3 + 1));
    // Each row starts with a filter byte, 0 for unfiltered. A picture of 2 by 2 pixels gives 2 *
    // (6 + 1) = 14 bytes.
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(rgb, static_cast<std::size_t>(y) * width * 3,
                   static_cast<std::size_t>(width) * 3);
    }
    std::string z = "\x78\x01";
    for (std::size_t pos = 0; pos < raw.size() || pos == 0;) {
        // A stored block has a 16-bit length, followed by its complement, so longer data is split:
        // 70000 bytes become 65535 and 4465, and only the second block carries the mark of the
        // last one. Empty data still gets one block.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 255);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 255);
        z += static_cast<char>((~n >> 8) & 255);
        z.append(raw, pos, n);
        pos += n;
        if (last) break;
    }
    // Adler-32 over the uncompressed rows, without the block headers. It closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    // 8 bits per channel, colour type RGB, and the default methods. The length is given because
    // the text holds zero bytes, at which a plain conversion would stop.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

// The position of the mask's lowest set bit: 0xFF0000 gives 16. A zero mask gives 0 instead of
// looping forever.
int maskShift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

// Lets Xvfb choose a free display number itself and report it through a pipe, so tests running
// side by side don't collide. On failure error_ is set and name_ stays empty.
VirtualDisplay::VirtualDisplay(int width, int height) {
    int fds[2];
    // Close-on-exec keeps both ends out of started programs; the copy made on descriptor 3 doesn't
    // inherit the flag and stays open for Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        error_ = "fork failed";
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The display ends with the test process, whatever way that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the death signal was asked for, and then no signal
        // would come. A changed parent id shows this.
        if (::getppid() != parent) ::_exit(1);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // The display number goes to descriptor 3.
        ::dup2(fds[1], 3);
        const std::string fd = "3";
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kXvfbStartMs);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::read(fds[0], &c, 1);
        // Xvfb ends the number with a newline: "99" and a newline make the name ":99". If it exits
        // early, the last write end closes and the read returns 0; this works only because the
        // parent has closed its own copy.
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start";
        return;
    }
    name_ = ":" + number;
}

// Also ends a server that was started but reported no number, as pid_ is set before the reading.
// Waiting for it leaves no zombie behind.
VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// The last three keep GTK programs on X11 and away from the accessibility bus, which a bare test
// display doesn't have.
std::vector<std::string> VirtualDisplay::environment() const {
    return {"DISPLAY=" + name_, "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "GTK_A11Y=none"};
}

// One server for the whole test process, started on first use and ended at exit. It changes this
// process's own environment, so it has to be called before a toolkit in the test opens its
// display.
VirtualDisplay& sharedDisplay() {
    static VirtualDisplay display;
    static bool set = false;
    if (!set && display.ok()) {
        for (const std::string& e : display.environment()) {
            const std::size_t eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        set = true;
    }
    return display;
}

std::vector<WindowInfo> topLevelWindows(const std::string& display) {
    std::vector<WindowInfo> out;
    Connection c(display);
    if (!c.get()) return out;
    Window root = DefaultRootWindow(c.get());
    Window r, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(c.get(), root, &r, &parent, &children, &n)) {
        // Depth 1 reaches below the root's children, because a window manager puts a program's
        // window inside a frame. X lists children from the bottom of the stack up, and the result
        // keeps that order.
        for (unsigned i = 0; i < n; ++i) collect(c.get(), children[i], 1, out);
        if (children) XFree(children);
    }
    return out;
}

bool findWindow(const std::string& display, const std::string& titlePart, uint32_t timeoutMs,
                WindowInfo& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looks at least once, even with a timeout of 0, which windowShown relies on. If several
        // titles match, the first in the list wins, which is the lowest in the stack.
        for (const WindowInfo& w : topLevelWindows(display))
            if (!w.title.empty() && w.title.find(titlePart) != std::string::npos) {
                out = w;
                return true;
            }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool windowShown(const std::string& display, const std::string& titlePart) {
    WindowInfo w;
    return findWindow(display, titlePart, 0, w);
}

bool focusWindow(const std::string& display, unsigned long id) {
    Connection c(display);
    if (!c.get()) return false;
    requestFailed = false;
    XRaiseWindow(c.get(), id);
    XSetInputFocus(c.get(), id, RevertToPointerRoot, CurrentTime);
    // Requests are only queued until now. The sync waits until the server has handled them, so an
    // error for a vanished or hidden window has reached the handler before the flag is read.
    XSync(c.get(), False);
    return !requestFailed;
}

bool saveAreaPng(const std::string& display, int x, int y, int width, int height,
                 const std::string& path) {
    Connection c(display);
    if (!c.get()) return false;
    Display* d = c.get();
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    // Only the part on the screen can be read.
    if (x < 0) width += x, x = 0;
    // The part above the screen is cut from the height: y = -20 with height 100 becomes y = 0 with
    // height 80. An area wholly outside ends up with no size and is refused below.
    if (y < 0) height += y, y = 0;
    width = std::min(width, sw - x);
    height = std::min(height, sh - y);
    if (width <= 0 || height <= 0) return false;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return false;
    // The server decides where each colour sits in a pixel, so the shifts come from the image's
    // masks. With a red mask of 0xFF0000, pixel 0x336699 gives red 0x33.
    const int rs = maskShift(img->red_mask), gs = maskShift(img->green_mask),
              bs = maskShift(img->blue_mask);
    std::string rgb(static_cast<std::size_t>(width) * height * 3, '\0');
    std::size_t i = 0;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(img, col, row);
            rgb[i++] = static_cast<char>((p & img->red_mask) >> rs);
            rgb[i++] = static_cast<char>((p & img->green_mask) >> gs);
            rgb[i++] = static_cast<char>((p & img->blue_mask) >> bs);
        }
    XDestroyImage(img);
    return writePng(path, width, height, rgb);
}

// Reads the screen at the window's place, not the window itself, so anything lying over it is in
// the picture too. The position is that of the moment w was filled.
bool saveWindowPng(const std::string& display, const WindowInfo& w, const std::string& path) {
    return saveAreaPng(display, w.x, w.y, w.width, w.height, path);
}

bool saveScreenPng(const std::string& display, const std::string& path) {
    Connection c(display);
    if (!c.get()) return false;
    const int sw = DisplayWidth(c.get(), DefaultScreen(c.get())),
              sh = DisplayHeight(c.get(), DefaultScreen(c.get()));
    // Opens a second connection while this one is held; connectionsHeld is a count and not a flag
    // for such nesting.
    return saveAreaPng(display, 0, 0, sw, sh, path);
}

std::string outputFolder(const std::string& name, const std::string& buildDir) {
    const std::string dir = buildDir + "/testout/" + name + "/";
    std::error_code ec;
    // An error is not reported here; the path is returned all the same, and writing a picture into
    // a missing folder then returns false.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

bool xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Each argument is passed on as one item, and anything but exit code 0, within 20 seconds,
    // counts as failure.
    return platform::runProgram(argv, {"DISPLAY=" + display}, 20000).exitCode == 0;
}

}  // namespace norvo_test::gui

namespace norvo_test::gui {

extern "C" char** environ;

// Builds the environment and all argument lists before the fork, so that the child only makes
// system calls; memory allocation there could hang if another thread held the lock. With an empty
// argv or a failed fork pid_ stays unset, and wait() gives -1.
RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnv) {
    if (argv.empty()) return;
    std::vector<std::string> env;
    auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& x : extraEnv)
            if (nameOf(x) == nameOf(*e)) replaced = true;
        // An inherited variable is left out when extraEnv names it too; otherwise the program
        // would get two entries and might use the old one.
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> args = argv;
    // These point into the strings of env and args, which therefore must not change or grow from
    // here on.
    std::vector<char*> envp, argp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    // Set even if the program can't be executed; that shows later as exit code 127 from wait().
    pid_ = pid;
}

RunningProgram::~RunningProgram() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGTERM);
    // -1 can also mean that the program was ended by the signal, so ended_ decides whether it
    // still needs killing. A pid already reaped must not be signalled, as it may belong to another
    // process.
    if (wait(5000) == -1 && !ended_) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

// Gives the exit code, or -1 if the program never started, is still running at the timeout, or was
// ended by a signal. A process can be reaped only once, so the result is kept and later calls
// return it at once.
int RunningProgram::wait(uint32_t timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

bool RunningProgram::running() {
    // Collects an ended program first; without this a zombie would count as running.
    wait(0);
    return pid_ > 0 && !ended_;
}

}  // namespace norvo_test::gui

namespace norvo_test::gui {

namespace {

// True once a window manager names its check window on the root, as EWMH managers do.
bool managerRuns(const std::string& display) {
    Connection c(display);
    if (!c.get()) return false;
    Atom check = XInternAtom(c.get(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Asks for a single item of type WINDOW. A property that is absent or of another type yields
    // no item, so it counts as no manager.
    const bool set =
        XGetWindowProperty(c.get(), DefaultRootWindow(c.get()), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1;
    if (data) XFree(data);
    return set;
}

}  // namespace

// Returns once openbox has announced itself, so that windows opened afterwards are framed and
// focused by it. ok_ stays false if it isn't installed, exits early or takes over 10 seconds.
WindowManager::WindowManager(const std::string& display) {
    const char* openbox = "/usr/bin/openbox";
    if (::access(openbox, X_OK) != 0) return;
    // Its themes and settings come from the system's folders, whatever the test sets.
    program_ = new RunningProgram(
        {openbox, "--sm-disable"},
        {"DISPLAY=" + display, "XDG_DATA_DIRS=/usr/local/share:/usr/share",
         "XDG_CONFIG_DIRS=/etc/xdg", "XDG_DATA_HOME=/nonexistent", "XDG_CONFIG_HOME=/nonexistent"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Checking running() as well ends the wait at once when openbox quits.
    while (program_->running() && std::chrono::steady_clock::now() < deadline) {
        if (managerRuns(display)) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

WindowManager::~WindowManager() {
    // Ends openbox through the destructor of RunningProgram; the pointer is null if it was never
    // started, and deleting null does nothing.
    delete program_;
}

}  // namespace norvo_test::gui
