// Picture searches in their own process: the same answers as a search in this process, the
// same refusals, and a clear refusal for every way the process can end badly.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gif_builder.hpp"
#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/image_decode.hpp"
#include "pavon7/qr.hpp"
#include "pavon7/qr_search.hpp"
#include "pavon7/visible_text.hpp"
#include "qr_search_limits.hpp"
#include "qr_search_reply.hpp"
#include "qr_sheet_pictures.hpp"
#include "qr_test_support.hpp"

namespace pavon7 {
namespace {

using test::FIXTURE_URI;
using test::qr_fixture_path;
using test::read_qr_fixture;
using Texts = std::vector<std::string>;

std::string display(const Result<Texts>& result) {
    return result ? std::to_string(result->size()) + " text(s)" : result.error().display();
}

TEST(QrSearchProcess, AnswersAsTheSearchInThisProcess) {
    for (const std::string name : {"png-grey8.png", "png-rgba16-interlaced.png", "jpeg-cmyk.jpg",
                                   "gif-palette.gif", "bmp-palette.bmp", "webp-lossless.webp",
                                   "two-codes.png", "no-code.png", "latin1.png", "bent.png"}) {
        const auto here = decode_qr_image_file(qr_fixture_path(name));
        EXPECT_EQ(search_qr_file(qr_fixture_path(name)), here) << name;
        EXPECT_EQ(search_qr_file_bytes(read_qr_fixture(name)), here) << name;
    }
    EXPECT_EQ(search_qr_file(qr_fixture_path("png-grey8.png")), Texts{FIXTURE_URI});
    EXPECT_EQ(search_qr_file(qr_fixture_path("bent.png")), Texts{FIXTURE_URI}) << "second reader";

    // A camera frame and a screen capture (four bytes a pixel) of the same picture.
    const auto image = decode_image(read_qr_fixture("png-grey8.png"));
    ASSERT_TRUE(image.has_value());
    const auto grey = to_grey8(image->view());
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(search_qr_grid(grey->width, grey->height, grey->pixels), Texts{FIXTURE_URI});
    EXPECT_EQ(search_qr_grid(grey->width, grey->height + 1, grey->pixels), Texts{})
        << "fewer bytes than the size: no text, as in this process";
    Bytes bgra;
    for (const std::uint8_t value : grey->pixels) bgra.insert(bgra.end(), {value, value, value, 0});
    const ImageView capture{grey->width, grey->height, PixelLayout::Bgra, SampleType::U8, bgra};
    EXPECT_EQ(search_qr_picture(capture), Texts{FIXTURE_URI});
}

TEST(QrSearchProcess, RefusalsNameTheFileAndTheReason) {
    const std::string missing = "/nonexistent/picture.png";
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string data = std::string(PAVON7_TEST_DATA_DIR) + "/qr";
    const std::vector<Case> cases = {
        {missing, "invalid parameter: can't open " + missing + ": No such file or directory"},
        {data, "invalid parameter: can't open " + data + ": Is a directory"},
        {"/dev/zero", "invalid parameter: can't open /dev/zero: File too large"},
        {qr_fixture_path("make-fixtures.sh"),
         "invalid parameter: can't read the image: The image format could not be determined"},
        {std::string(PAVON7_TEST_DATA_DIR) + "/qr-busy/dodge-400x400-m1-dense.png",
         "invalid parameter: the picture is too busy to search for QR codes"},
    };
    for (const auto& c : cases) EXPECT_EQ(display(search_qr_file(c.path)), c.expected) << c.path;
}

// A pipe has no size: it is read here first, up to the budget, then searched.
TEST(QrSearchProcess, PipeIsReadBeforeTheSearch) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const Bytes file = read_qr_fixture("png-grey8.png");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow writer
        EXPECT_EQ(write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
        close(ends[1]);
    });
    EXPECT_EQ(search_qr_file("/proc/self/fd/" + std::to_string(ends[0])), Texts{FIXTURE_URI});
    writer.join();
    close(ends[0]);
}

// A GIF whose only frame is followed by LZW data that would cost seconds to decode: the
// frame is read and the rest skipped, well within the CPU time of a picture this small.
TEST(QrSearchProcess, GifDataAfterTheFrameIsSkipped) {
    const auto image = decode_image(read_qr_fixture("png-grey8.png"));
    ASSERT_TRUE(image.has_value());
    const auto code = to_grey8(image->view());
    ASSERT_TRUE(code.has_value());
    test::GifSpec with_code =
        test::whole_screen_gif(static_cast<std::uint16_t>(code->width),
                               static_cast<std::uint16_t>(code->height), code->pixels, {});
    with_code.tail_bytes = 1 << 20;
    for (unsigned level = 0; level < 256; ++level) {
        const auto grey = static_cast<std::uint8_t>(level);
        with_code.colours.push_back({grey, grey, grey});
    }
    const auto blank = [](std::uint16_t side, std::size_t tail) {
        test::GifSpec spec = test::whole_screen_gif(side, side, Bytes(std::size_t{side} * side, 0),
                                                    {{255, 255, 255}});
        spec.tail_bytes = tail;
        return spec;
    };
    struct Case {
        test::GifSpec spec;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {with_code, {FIXTURE_URI}},
        {blank(64, 1 << 20), {}},
        {blank(64, 4 << 20), {}},
        {blank(1, 300 << 10), {}},
    };
    for (const auto& c : cases) {
        const Bytes file = test::make_gif(c.spec);
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        const auto texts = search_qr_file_bytes(file);
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        const auto seconds = [](const rusage& usage) {
            return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const std::string name =
            std::to_string(c.spec.screen_width) + " with " + std::to_string(file.size()) + " bytes";
        EXPECT_EQ(texts, c.expected) << name << ": " << display(texts);
        // The decoding that gives up the frame first costs seconds past this.
        const auto limit =
            detail::qr_search_cpu_limit(std::uint64_t{c.spec.screen_width} * c.spec.screen_height);
        EXPECT_LT(seconds(after) - seconds(before), std::chrono::duration<double>(limit).count())
            << name;
    }
}

// A code in a small frame on a GIF screen far larger than any picture searched whole: the
// frame and the screen's ground around it are searched, and the code reads as it does alone,
// also where the frame ends at the code's edge and its quiet zone is the screen's.
TEST(QrSearchProcess, GifCodeOnALargeScreenIsRead) {
    const auto image = decode_image(read_qr_fixture("png-grey8.png"));
    ASSERT_TRUE(image.has_value());
    const auto code = to_grey8(image->view());
    ASSERT_TRUE(code.has_value());
    // The code without its quiet zone: the box around its dark modules.
    std::uint32_t left = code->width, top = code->height, right = 0, bottom = 0;
    for (std::uint32_t y = 0; y < code->height; ++y) {
        for (std::uint32_t x = 0; x < code->width; ++x) {
            if (code->pixels[std::size_t{y} * code->width + x] >= 128) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
    }
    ASSERT_LT(left, right);
    ASSERT_GT(left, 0u) << "the fixture has a quiet zone";
    Bytes bare;
    for (std::uint32_t y = top; y < bottom; ++y) {
        const auto row = code->pixels.begin() + static_cast<long>(std::size_t{y} * code->width);
        bare.insert(bare.end(), row + left, row + right);
    }
    // Frames of grey levels on a white screen.
    const auto on_screen = [](std::uint16_t screen_width, std::uint16_t screen_height,
                              std::uint16_t frame_left, std::uint16_t frame_top,
                              std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
        test::GifSpec spec;
        spec.screen_width = screen_width;
        spec.screen_height = screen_height;
        spec.left = frame_left;
        spec.top = frame_top;
        spec.width = static_cast<std::uint16_t>(width);
        spec.height = static_cast<std::uint16_t>(height);
        spec.indices = pixels;
        for (unsigned level = 0; level < 256; ++level) {
            const auto grey = static_cast<std::uint8_t>(level);
            spec.colours.push_back({grey, grey, grey});
        }
        spec.background = 255;
        return test::make_gif(spec);
    };
    const auto whole_at = [&](std::uint16_t screen_width, std::uint16_t screen_height,
                              std::uint16_t frame_left, std::uint16_t frame_top) {
        return on_screen(screen_width, screen_height, frame_left, frame_top, code->width,
                         code->height, code->pixels);
    };
    const auto far_left = static_cast<std::uint16_t>(65535 - code->width);
    const auto far_top = static_cast<std::uint16_t>(65535 - code->height);
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"inside 16384 x 8192", whole_at(16384, 8192, 12000, 7000)},
        {"at the end of 65535 x 65535", whole_at(65535, 65535, far_left, far_top)},
        {"without its quiet zone, inside 65535 x 65535",
         on_screen(65535, 65535, 30000, 20000, right - left, bottom - top, bare)},
    };
    for (const auto& [name, file] : cases) {
        const auto texts = search_qr_file_bytes(file);
        EXPECT_EQ(texts, Texts{FIXTURE_URI}) << name << ": " << display(texts);
    }
}

// Pids of a process's children running the search program.
std::vector<pid_t> search_processes(pid_t caller = getpid()) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        const std::string comm = line.substr(line.find('(') + 1, close_paren - line.find('(') - 1);
        std::istringstream rest(line.substr(close_paren + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == caller && std::string(QR_SEARCH_PROGRAM).starts_with(comm)) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    closedir(proc);
    return found;
}

std::string busy_picture(const std::string& name) {
    return std::string(PAVON7_TEST_DATA_DIR) + "/qr-busy/" + name;
}

Bytes read_busy(const std::string& name) {
    std::ifstream in(busy_picture(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::string_view STOPPED =
    "invalid parameter: the picture is too busy to search for QR "
    "codes (stopped after ";

// Pictures whose finder-like places the count does not see, made to keep the reader busy for
// seconds to minutes (bench/make-qr-adversarial.py --runaway): each is stopped at its CPU
// limit, with the time it took, and none of it is spent in this process. The time only
// guards against a hang.
class BusyPicture : public testing::TestWithParam<std::string> {};

TEST_P(BusyPicture, IsStoppedAtItsTimeLimit) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto result = search_qr_file(busy_picture(GetParam()));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(result.has_value());
    const std::string text = result.error().display();
    ASSERT_TRUE(text.starts_with(STOPPED)) << text;
    EXPECT_TRUE(text.ends_with(" s)")) << text;
    // Stopped by the CPU limit of a picture this small, not later.
    const double seconds = std::stod(text.substr(STOPPED.size()));
    EXPECT_GE(seconds, 0.9) << text;
    EXPECT_LE(seconds, 12.0 * (detail::QR_SEARCH_SLOWDOWN)) << text;
    const double here = static_cast<double>(after.ru_utime.tv_sec - before.ru_utime.tv_sec);
    EXPECT_LT(here, 1.0) << "the search ran in this process";
}

INSTANTIATE_TEST_SUITE_P(
    QrSearchProcess, BusyPicture,
    testing::Values("runaway-uneven-m1-400x400.png", "runaway-uneven-m1-400x400.gif",
                    "runaway-uneven-m1-400x400.bmp", "runaway-uneven-m1-400x400.jpg",
                    "runaway-uneven-m1-400x400.webp", "runaway-uneven-m1-800x800.png",
                    "runaway-antialiased-m1.3-400x400.png", "runaway-antialiased-m1.3-600x600.png",
                    "runaway-63-beside-uneven-400x400.png", "runaway-code-on-uneven-400x400.png"),
    [](const testing::TestParamInfo<std::string>& picture) {
        std::string name = picture.param.substr(0, picture.param.find_last_of('.')) + "_" +
                           picture.param.substr(picture.param.find_last_of('.') + 1);
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// A sheet beside a field that keeps the reader busy: the search is stopped at its CPU limit,
// and the codes it may have read by then are not given as the sheet's whole content.
TEST(QrSearchProcess, SheetStoppedAtItsLimitGivesNoPartialAnswer) {
    const GreyImage sheet = test::code_sheet(2, 2, 4, 40);
    const auto field = decode_image(read_busy("runaway-uneven-m1-400x400.png"));
    ASSERT_TRUE(field.has_value());
    const auto field_grey = to_grey8(field->view());
    ASSERT_TRUE(field_grey.has_value());
    // The sheet on the left, the field on the right.
    const std::uint32_t width = sheet.width + field_grey->width;
    const std::uint32_t height = std::max(sheet.height, field_grey->height);
    Bytes both(std::size_t{width} * height, 255);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (y < sheet.height) {
            std::copy_n(sheet.pixels.begin() + std::ptrdiff_t{y} * sheet.width, sheet.width,
                        both.begin() + std::ptrdiff_t{y} * width);
        }
        if (y < field_grey->height) {
            std::copy_n(field_grey->pixels.begin() + std::ptrdiff_t{y} * field_grey->width,
                        field_grey->width, both.begin() + std::ptrdiff_t{y} * width + sheet.width);
        }
    }
    const auto result = search_qr_grid(width, height, both);
    ASSERT_FALSE(result.has_value()) << display(result);
    EXPECT_TRUE(result.error().display().starts_with(STOPPED)) << display(result);
}

// A sheet of 16 codes and a form of 200 radio buttons beside a code, within the search
// process's limits.
TEST(QrSearchProcess, SheetsAndFormsAreReadWithinTheLimits) {
    const GreyImage sheet = test::code_sheet(4, 4, 4, 40);
    const auto texts = search_qr_grid(sheet.width, sheet.height, sheet.pixels);
    ASSERT_TRUE(texts.has_value()) << display(texts);
    EXPECT_EQ(texts->size(), 16u);
    const GreyImage form = test::radio_form(200, FIXTURE_URI, 5);
    EXPECT_EQ(search_qr_grid(form.width, form.height, form.pixels), Texts{FIXTURE_URI});
}

Texts sorted(Texts texts) {
    std::ranges::sort(texts);
    return texts;
}

// Sheets where the first reader alone reads a few codes: narrow gutters, where the finder
// patterns of neighbours line up as well as a code's own; a hundred codes of 2-pixel modules,
// whose finder-like places cost it past the CPU limit; a photographed sheet on a desk, lit
// from one side, whose gutters are neither white nor straight. Every code is read, within the
// search process's limits.
TEST(QrSearchProcess, EveryCodeOfASheetIsRead) {
    struct Case {
        std::string name;
        GreyImage picture;
        int codes;
    };
    const std::vector<Case> cases = {
        {"gutters of 2 px", test::code_sheet(3, 3, 3, 2, 12), 9},
        {"gutters of 3 px", test::code_sheet(4, 4, 3, 3, 12), 16},
        {"gutters of 4 px", test::code_sheet(3, 3, 4, 4, 16), 9},
        {"100 codes", test::code_sheet(10, 10, 2, 8), 100},
        {"photographed", test::photographed(test::code_sheet(4, 4, 6, 30, 90), 22, 215, 0.55, 45),
         16},
    };
    for (const auto& c : cases) {
        Texts expected;
        for (int i = 0; i < c.codes; ++i) expected.push_back(test::sheet_uri(i));
        const auto texts = search_qr_grid(c.picture.width, c.picture.height, c.picture.pixels);
        EXPECT_EQ(texts ? sorted(*texts) : Texts{}, sorted(expected))
            << c.name << ": " << display(texts);
    }
}

// Codes that name their character set (ISO-8859-2, UTF-8), bent so that only the second reader
// reads them: read under the search process's call filter as in this process.
TEST(QrSearchProcess, CodesNamingACharacterSetAreRead) {
    for (const unsigned eci : {4u, 26u}) {
        const GreyImage code = test::bent(test::eci_code(FIXTURE_URI, eci, 4), 3, 300);
        ASSERT_GT(code.width, 0u);
        EXPECT_EQ(decode_qr_grids(code.width, code.height, code.pixels), Texts{FIXTURE_URI})
            << "ECI " << eci << " in this process";
        const auto texts = search_qr_grid(code.width, code.height, code.pixels);
        EXPECT_EQ(texts, Texts{FIXTURE_URI}) << "ECI " << eci << ": " << display(texts);
    }
}

// The search processes this process has started, once there is one; none after a minute.
std::vector<pid_t> started_searches() {
    std::vector<pid_t> running;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((running = search_processes()).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return running;
}

std::string proc_status(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::ostringstream text;
    text << status.rdbuf();
    return text.str();
}

// The call filter is on before the picture is read, which takes a sanitized program a while
// to reach; the process's status then, or nothing.
std::optional<std::string> status_once_filtered(pid_t pid) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < bound) {
        std::string status = proc_status(pid);
        if (status.find("\nSeccomp:\t2\n") != std::string::npos) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// A search process killed from outside, mid-search, is a refusal that says so. While it runs,
// it holds nothing of the caller's environment, where the customer key may be.
TEST(QrSearchProcess, ProcessKilledMidSearchIsAClearRefusal) {
    ASSERT_EQ(setenv("PAVON7_KEY", "key-of-the-caller", 1), 0);
    auto search = std::async(std::launch::async, [] {
        return search_qr_file(busy_picture("runaway-uneven-m1-800x800.png"));
    });
    const std::vector<pid_t> running = started_searches();
    ASSERT_EQ(running.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its search
    EXPECT_TRUE(status_once_filtered(running.front()).has_value()) << "call filter on";
    // Once the picture's size is known, the kernel's kill comes within about a second of its
    // CPU limit, not at the largest limit's.
    const auto picture_limit = detail::qr_search_cpu_limit(800 * 800);
    rlimit cpu{};
    const auto limit_bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (prlimit(running.front(), RLIMIT_CPU, nullptr, &cpu) == 0 &&
           std::chrono::seconds(cpu.rlim_max) >= detail::QR_SEARCH_CPU_MOST &&
           std::chrono::steady_clock::now() < limit_bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(std::chrono::seconds(cpu.rlim_max), picture_limit + std::chrono::seconds(1))
        << "hard CPU limit";
    std::ifstream environ_file("/proc/" + std::to_string(running.front()) + "/environ");
    std::ostringstream read;
    read << environ_file.rdbuf();
    const std::string environment = read.str();
    EXPECT_EQ(environment.find("key-of-the-caller"), std::string::npos);
    EXPECT_EQ(environment.find("PATH="), std::string::npos) << "nothing else of the caller's";
    ASSERT_EQ(kill(running.front(), SIGKILL), 0);
    EXPECT_EQ(display(search.get()),
              "invalid parameter: the picture search failed: the search process was killed by "
              "signal 9 (KILL)");
    EXPECT_TRUE(search_processes().empty()) << "reaped";
    unsetenv("PAVON7_KEY");
}

// Whether this process may empty a bounding set (CAP_SETPCAP): root, as under sudo or in CI.
bool holds_setpcap() {
    const std::string status = proc_status(getpid());
    const auto at = status.find("\nCapEff:\t");
    if (at == std::string::npos) return false;
    const unsigned long long effective = std::stoull(status.substr(at + 9, 16), nullptr, 16);
    return (effective >> 8 & 1) != 0;  // CAP_SETPCAP
}

// Started by root, a search holds no capability while it reads the picture: taken over, it
// could otherwise raise its own limits, lock memory or take pages out of use for the machine.
TEST(QrSearchProcess, HoldsNoCapabilityWhenStartedByRoot) {
    if (geteuid() != 0 || !holds_setpcap())
        GTEST_SKIP() << "not run as root with CAP_SETPCAP: the search inherits no capability";
    auto search = std::async(std::launch::async, [] {
        return search_qr_file(busy_picture("runaway-uneven-m1-800x800.png"));
    });
    const std::vector<pid_t> running = started_searches();
    ASSERT_EQ(running.size(), 1u);
    const auto status = status_once_filtered(running.front());
    kill(running.front(), SIGKILL);
    search.wait();
    ASSERT_TRUE(status.has_value()) << "call filter on";
    for (const std::string set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
        EXPECT_NE(status->find("\n" + set + ":\t0000000000000000\n"), std::string::npos)
            << set << " in\n"
            << *status;
    }
}

// A search process stopped from outside uses no CPU time: at the wall-clock deadline it is
// answered as a search that took too long, with both times, not as a busy picture, and nothing
// of it is left.
TEST(QrSearchProcess, StoppedSearchIsAnsweredAsTakingTooLong) {
    auto search = std::async(std::launch::async, [] {
        return search_qr_file(busy_picture("runaway-uneven-m1-400x400.png"));
    });
    const std::vector<pid_t> running = started_searches();
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(kill(running.front(), SIGSTOP), 0);
    const std::string text = display(search.get());
    const std::string start =
        "invalid parameter: " + std::string(QR_SEARCH_TOO_LONG) + " (stopped after ";
    ASSERT_TRUE(text.starts_with(start)) << text;
    double wall = 0;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + start.size(), "%lf s, %lf s of CPU time)", &wall, &cpu), 2)
        << text;
    EXPECT_TRUE(text.ends_with(" s of CPU time)")) << text;
    EXPECT_GE(wall, std::chrono::duration<double>(detail::QR_SEARCH_WALL_DEADLINE).count() - 0.1)
        << text;
    EXPECT_LT(cpu, std::chrono::duration<double>(detail::qr_search_cpu_limit(400 * 400)).count())
        << text;
    EXPECT_TRUE(search_processes().empty()) << "reaped";
    EXPECT_NE(kill(running.front(), 0), 0) << "nothing left running";
}

// The CPU time a process has used, from its /proc entry; nothing once it is gone or a zombie.
std::optional<std::chrono::milliseconds> cpu_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// Waits up to `bound` for a process to be gone (or a zombie nobody reaps); the CPU time it
// was last seen with.
std::optional<std::chrono::milliseconds> gone_within(pid_t pid, std::chrono::seconds bound,
                                                     std::chrono::milliseconds& last_cpu) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto cpu = cpu_of(pid);
        if (!cpu) return last_cpu;
        last_cpu = *cpu;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::string own_folder() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string exe(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// A run of this test program that only searches, started by the tests below: they see what
// its search process does and how it ends.
TEST(QrSearchCaller, DISABLED_SearchesOnce) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = search_qr_file(busy_picture("runaway-uneven-m1-800x800.png"));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("answer: %s\ntook: %lld\n", display(result).c_str(),
                static_cast<long long>(took.count()));
}

// Its standard error goes to `errors` where one is named.
pid_t start_caller(const std::string& program, const std::string& output,
                   const std::string& errors = {}) {
    std::string name = program;
    std::string all = "--gtest_also_run_disabled_tests";
    std::string only = "--gtest_filter=QrSearchCaller.DISABLED_SearchesOnce";
    char* const argv[] = {name.data(), all.data(), only.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errors.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// A caller that dies mid-search takes its search process with it: it is gone long before its
// own CPU limit would have ended it.
TEST(QrSearchCaller, SearchEndsWithItsCaller) {
    const pid_t caller = start_caller("/proc/self/exe", "/dev/null");
    ASSERT_GT(caller, 0);
    std::vector<pid_t> running;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((running = search_processes(caller)).empty() &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(running.size(), 1u);
    std::chrono::milliseconds last_cpu{0};
    while (cpu_of(running.front()).value_or(std::chrono::milliseconds(1)).count() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // into its search
    }
    ASSERT_EQ(kill(caller, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    const auto gone = gone_within(running.front(), std::chrono::seconds(10), last_cpu);
    ASSERT_TRUE(gone.has_value()) << "still running";
    EXPECT_LT(*gone, detail::qr_search_cpu_limit(800 * 800) * 3 / 4)
        << "ended by its own CPU limit, not with its caller";
}

// A folder of its own holding a copy of this test program and a stand-in search program.
class StandIn {
  public:
    // `script`'s "@DIR@" stands for the folder.
    explicit StandIn(std::string script) {
        std::string pattern = own_folder() + "/stand-in-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        program = dir + "/copy";
        // A link where the folder's file system allows it: the program is large.
        if (link("/proc/self/exe", program.c_str()) != 0) {
            std::ifstream from("/proc/self/exe", std::ios::binary);
            std::ofstream to(program, std::ios::binary);
            to << from.rdbuf();
            to.close();
            chmod(program.c_str(), 0700);
        }
        for (auto at = script.find("@DIR@"); at != std::string::npos; at = script.find("@DIR@"))
            script.replace(at, 5, dir);
        const std::string stand_in = dir + "/" + std::string(QR_SEARCH_PROGRAM);
        std::ofstream(stand_in) << script;
        chmod(stand_in.c_str(), 0700);
    }
    ~StandIn() {
        if (dir.empty()) return;
        if (DIR* folder = opendir(dir.c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
            }
            closedir(folder);
        }
        rmdir(dir.c_str());
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // The answer the copy's search gave, and the milliseconds it took.
    std::pair<std::string, long> search() const {
        const pid_t caller = start_caller(program, dir + "/output", dir + "/errors");
        int status = 0;
        if (caller <= 0 || waitpid(caller, &status, 0) != caller) return {"not run", 0};
        std::ifstream output(dir + "/output");
        std::string answer;
        std::string took;
        while (std::getline(output, answer) && !answer.starts_with("answer: ")) {
        }
        std::getline(output, took);
        if (!answer.starts_with("answer: ") || !took.starts_with("took: ")) return {answer, 0};
        return {answer.substr(8), std::stol(took.substr(6))};
    }

    // What the copy wrote to its standard error in its last search.
    std::string errors() const {
        std::ifstream in(dir + "/errors", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir;
    std::string program;
};

// Search programs that misbehave in ways the real one cannot once its filter is on, and the
// answers their caller gives.
TEST(QrSearchCaller, EveryWayAStandInEndsIsAnswered) {
    const std::string failed = "invalid parameter: the picture search failed: ";
    const auto hard = detail::QR_SEARCH_CPU_HARD_LEAST.count();
    struct Case {
        std::string script;
        std::string expected;  // the whole answer, or its start when it ends in "…"
    };
    const std::vector<Case> cases = {
        // Ended by the call filter.
        {"#!/bin/sh\nkill -SYS $$\n",
         failed + "the search process made a call it is not allowed (SIGSYS)"},
        // Ignores its soft limit's signal and is killed by the kernel at the hard one.
        {"#!/bin/sh\ntrap '' XCPU PROF\nulimit -t " + std::to_string(hard) +
             "\nwhile :; do :; done\n",
         std::string(STOPPED) + "…"},
    };
    for (const auto& c : cases) {
        const StandIn stand_in(c.script);
        ASSERT_FALSE(stand_in.dir.empty());
        const auto [answer, took] = stand_in.search();
        if (c.expected.ends_with("…")) {
            EXPECT_TRUE(answer.starts_with(c.expected.substr(0, c.expected.size() - 3))) << answer;
        } else {
            EXPECT_EQ(answer, c.expected);
        }
    }
}

// A search process taken over writes terminal controls and a flood to its standard error: they
// reach the caller's only escaped, each line marked as the search's, and no more than the
// caller takes; the search is answered all the same.
TEST(QrSearchCaller, MessagesReachTheCallerOnlyEscaped) {
    const StandIn stand_in("#!/bin/sh\nexec " PAVON7_SANDBOX_PROBE " messages\n");
    ASSERT_FALSE(stand_in.dir.empty());
    const auto [answer, took] = stand_in.search();
    EXPECT_EQ(answer, "0 text(s)");
    const std::string errors = stand_in.errors();
    for (const std::string_view control : {"\x1b", "\x07", "\r", "\xc2\x9b"}) {
        EXPECT_EQ(errors.find(control), std::string::npos)
            << "raw control " << visible_text(control) << " in "
            << visible_text(errors.substr(0, 300));
    }
    const std::string mark = std::string(QR_SEARCH_PROGRAM) + ": ";
    for (const std::string line :
         {"\\x1b]0;taken over\\x07\\x1b]52;c;dGFrZW4gb3Zlcg==\\x07\\x0dProfile 4 programmed: "
          "\\x1b[32mOK\\x1b[0m",
          "\\u009b2J\\x1b\\x1b"}) {
        EXPECT_TRUE(errors.starts_with(mark + line) ||
                    errors.find("\n" + mark + line) != std::string::npos)
            << line << " in " << errors.substr(0, 300);
    }
    // Every byte taken may become four when escaped.
    EXPECT_LT(errors.size(), 4 * detail::QR_SEARCH_MESSAGES_MAX + 1000);
    EXPECT_NE(errors.find(" more bytes dropped)"), std::string::npos);
}

// A sanitizer's report in the search process, under its filter, reaches the caller.
TEST(QrSearchCaller, SanitizerReportsAreSeen) {
    if (!detail::QR_SEARCH_SANITIZED) GTEST_SKIP() << "a plain build has no report to give";
    const StandIn stand_in("#!/bin/sh\nexec " PAVON7_SANDBOX_PROBE " memory-error\n");
    ASSERT_FALSE(stand_in.dir.empty());
    const auto [answer, took] = stand_in.search();
    EXPECT_TRUE(answer.starts_with("invalid parameter: the picture search failed: ")) << answer;
    const std::string errors = stand_in.errors();
    EXPECT_NE(errors.find(std::string(QR_SEARCH_PROGRAM) + ": =="), std::string::npos)
        << errors.substr(0, 1000);
    EXPECT_NE(errors.find("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos)
        << errors.substr(0, 1000);
}

// The real search process, refused when it gives up its capabilities: it searches nothing and
// says why.
TEST(QrSearchCaller, SearchThatCannotDropItsCapabilitiesSearchesNothing) {
    const StandIn stand_in("#!/bin/sh\nexec " PAVON7_SANDBOX_PROBE " deny-capset " + own_folder() +
                           "/" + std::string(QR_SEARCH_PROGRAM) + " \"$@\"\n");
    ASSERT_FALSE(stand_in.dir.empty());
    const auto [answer, took] = stand_in.search();
    EXPECT_EQ(answer,
              "invalid parameter: the picture search failed: the search process can't give up "
              "its privileges: Operation not permitted");
}

// A search program that leaves a process holding its answer open: the answer comes when the
// program ends, not at the deadline, and the process it left is killed with its group.
TEST(QrSearchCaller, ProcessLeftBehindIsKilledWithItsGroup) {
    const StandIn stand_in("#!/bin/sh\n/bin/sleep 120 &\necho $! > @DIR@/left\n");
    ASSERT_FALSE(stand_in.dir.empty());
    const auto [answer, took] = stand_in.search();
    EXPECT_EQ(answer,
              "invalid parameter: the picture search failed: the search process ended and left a "
              "process holding its answer");
    EXPECT_LT(took, detail::QR_SEARCH_WALL_DEADLINE.count() / 2) << "waited for the deadline";
    pid_t left = 0;
    std::ifstream(stand_in.dir + "/left") >> left;
    ASSERT_GT(left, 0);
    std::chrono::milliseconds last_cpu{0};
    EXPECT_TRUE(gone_within(left, std::chrono::seconds(10), last_cpu).has_value());
}

// What a search process may answer, and what is taken as no answer at all.
TEST(QrSearchReply, OnlyWholeWellFormedAnswersAreTaken) {
    const auto record = [](char tag, std::string_view payload) {
        Bytes out;
        detail::append_reply_record(out, static_cast<detail::ReplyTag>(tag), payload);
        return out;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const Bytes end = record('E', "");
    const Bytes error5 = record('R', std::string_view("\x05\0\0\0", 4));
    struct Case {
        std::string name;
        Bytes reply;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"no text", end, true},
        {"two texts", join({record('T', "a"), record('T', "b"), end}), true},
        {"refusal", join({record('F', "can't read the image: x"), end}), true},
        {"read error", join({error5, end}), true},
        {"empty", {}, false},
        {"no end", record('T', "a"), false},
        {"cut inside a record", Bytes(end.begin(), end.end() - 1), false},
        {"bytes after the end", join({end, record('T', "a")}), false},
        {"end with a payload", record('E', "x"), false},
        {"unknown tag", join({record('X', "a"), end}), false},
        {"text not UTF-8", join({record('T', "\xff"), end}), false},
        {"text and refusal", join({record('T', "a"), record('F', "b"), end}), false},
        {"refusal and text", join({record('F', "b"), record('T', "a"), end}), false},
        {"empty refusal", join({record('F', ""), end}), false},
        {"refusal not UTF-8", join({record('F', "bad \xc3("), end}), false},
        {"short read error", join({record('R', "ab"), end}), false},
        {"length past the end", Bytes{'T', 0xff, 0xff, 0xff, 0xff, 'a'}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::parse_qr_search_reply(c.reply).has_value(), c.taken) << c.name;
    }
    const auto texts =
        detail::parse_qr_search_reply(join({record('T', "a"), record('T', "b"), end}));
    EXPECT_EQ(texts->texts, (Texts{"a", "b"}));
    EXPECT_EQ(detail::parse_qr_search_reply(join({error5, end}))->read_error, 5);
}

}  // namespace
}  // namespace pavon7
