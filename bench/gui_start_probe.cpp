// One start of a desktop program for `make bench-gui`: the time from exec until its window
// shows painted content, then the summed PSS of the program and every process it started.
// Usage: pavon7_bench_gui_probe <settle ms> <program> [args...]   (on $DISPLAY)
// Prints "first_paint_ms <n>" and "pss_kib <n>".

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the program starts with this probe's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// xcb replies are allocated with malloc, so each is owned by a unique_ptr that frees it with
// std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Painted: a window of the program's size whose middle is not one flat colour.
bool painted_window(xcb_connection_t* x, xcb_window_t root) {
    // Lists only the root's direct children; a null reply counts as no painted window yet.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr),
                                       &std::free);
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(x, xcb_get_geometry(x, children[i]), nullptr), &std::free);
        // Windows under 900 x 600 are skipped; this also keeps width - 200 and height - 200
        // positive for the image request below.
        if (!geometry || geometry->width < 900 || geometry->height < 600) continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr),
            &std::free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        // Fetches the window's middle, inset 100 pixels on every side, with all planes.
        Reply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(
                x,
                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, children[i], 100, 100,
                              static_cast<std::uint16_t>(geometry->width - 200),
                              static_cast<std::uint16_t>(geometry->height - 200), ~0u),
                nullptr),
            &std::free);
        if (!image) continue;
        const std::uint8_t* data = xcb_get_image_data(image.get());
        const int length = xcb_get_image_data_length(image.get());
        // Steps 4 bytes per pixel and compares the first three bytes of each pixel with those of
        // the first pixel; one difference counts as painted.
        for (int b = 4; b + 3 < length; b += 4) {
            if (data[b] != data[0] || data[b + 1] != data[1] || data[b + 2] != data[2]) return true;
        }
    }
    return false;
}

// Maps each parent pid to its children, from one pass over /proc.
std::map<int, std::vector<int>> process_tree() {
    std::map<int, std::vector<int>> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Entries of /proc whose names are not numbers give 0 and are skipped.
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The command name in stat is in parentheses and may itself hold spaces or ')', so the
        // last ')' is used; state and parent pid follow it after one space.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(pid);
    }
    return children;
}

// Breadth-first over one snapshot of the tree; it walks by index because appending to all may
// reallocate it.
std::vector<int> with_descendants(int pid) {
    const auto tree = process_tree();
    std::vector<int> all{pid};
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (auto it = tree.find(all[i]); it != tree.end()) {
            all.insert(all.end(), it->second.begin(), it->second.end());
        }
    }
    return all;
}

// Pss in KiB from smaps_rollup; 0 when the file can't be read or has no Pss line.
long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pavon7_bench_gui_probe <settle ms> <program> [args...]\n");
        return 2;
    }
    // Time to wait after the first paint before memory is summed.
    const auto settle = std::chrono::milliseconds(std::atol(argv[1]));
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    pid_t pid = 0;
    const auto start = Clock::now();
    // posix_spawn does not search PATH, so the program must be given as a path.
    if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 2;
    const auto deadline = start + std::chrono::seconds(30);
    // Polls every 2 ms; gives up after 30 s, or earlier if the program exits, which WNOHANG also
    // reaps.
    while (!painted_window(x, root)) {
        if (Clock::now() > deadline || waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "no painted window\n");
            kill(pid, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto painted = Clock::now();
    std::this_thread::sleep_for(settle);
    long total = 0;
    // The descendants are gathered after the settle time, so processes started late are counted.
    const auto processes = with_descendants(pid);
    for (int p : processes) total += pss_kib(p);
    std::printf("first_paint_ms %lld\npss_kib %ld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(painted - start).count()),
                total);
    // Every process of the tree is killed, then only the direct child is reaped.
    for (int p : processes) kill(p, SIGKILL);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(x);
    return 0;
}
