// screen_answer: how long the screen takes to answer a person's input.
// It takes a picture of a region of the screen, runs the command that clicks
// or types (xdotool), and looks at the region again and again until it
// changes; it prints the milliseconds from the command's start to the
// change, or "timeout".
//
//   DISPLAY=:N screen_answer X Y WIDTH HEIGHT TIMEOUT_MS -- COMMAND ARGS...

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The region's pixels, as the X server holds them.
std::string Picture(Display* display, int x, int y, int width, int height) {
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::string pixels(image->data, static_cast<std::size_t>(image->bytes_per_line) *
                                        static_cast<std::size_t>(height));
    XDestroyImage(image);
    return pixels;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8 || std::strcmp(argv[6], "--") != 0) {
        std::fprintf(stderr, "usage: screen_answer X Y WIDTH HEIGHT TIMEOUT_MS -- COMMAND...\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const auto timeout = std::chrono::milliseconds(std::atoi(argv[5]));
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "screen_answer: no display\n");
        return 2;
    }
    const std::string before = Picture(display, x, y, width, height);
    if (before.empty()) {
        std::fprintf(stderr, "screen_answer: the region cannot be read\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[7], argv + 7);
        _exit(127);
    }
    while (std::chrono::steady_clock::now() - start < timeout) {
        if (Picture(display, x, y, width, height) != before) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            std::printf("%.3f\n", ms);
            waitpid(child, nullptr, 0);
            XCloseDisplay(display);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::printf("timeout\n");
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return 1;
}
