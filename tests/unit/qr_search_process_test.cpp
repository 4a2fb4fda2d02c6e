// Picture searches in their own process: the same answers as a search in this process, the
// same refusals, and a clear refusal for every way the process can end badly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/qr.hpp"
#include "pavon7/qr_search.hpp"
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
    for (const std::string name :
         {"png-grey8.png", "png-rgba16-interlaced.png", "jpeg-cmyk.jpg", "gif-palette.gif",
          "bmp-palette.bmp", "webp-lossless.webp", "two-codes.png", "no-code.png", "latin1.png"}) {
        const auto here = decode_qr_image_file(qr_fixture_path(name));
        EXPECT_EQ(search_qr_file(qr_fixture_path(name)), here) << name;
        EXPECT_EQ(search_qr_file_bytes(read_qr_fixture(name)), here) << name;
    }
    EXPECT_EQ(search_qr_file(qr_fixture_path("png-grey8.png")), Texts{FIXTURE_URI});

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

// Pids of this process's children running the search program.
std::vector<pid_t> search_processes() {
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
        if (parent == getpid() && std::string(QR_SEARCH_PROGRAM).starts_with(comm)) {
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

// A search process killed from outside, mid-search, is a refusal that says so. While it runs,
// it holds nothing of the caller's environment, where the customer key may be.
TEST(QrSearchProcess, ProcessKilledMidSearchIsAClearRefusal) {
    ASSERT_EQ(setenv("PAVON7_KEY", "key-of-the-caller", 1), 0);
    auto search = std::async(std::launch::async, [] {
        return search_qr_file(busy_picture("runaway-uneven-m1-800x800.png"));
    });
    std::vector<pid_t> running;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((running = search_processes()).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(running.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its search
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
