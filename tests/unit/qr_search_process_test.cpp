// Picture searches in their own process: the same answers as a search in this process, the
// same refusals, and a clear refusal for every way the process can end badly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pavon7/grey_image.hpp"
#include "pavon7/image.hpp"
#include "pavon7/qr.hpp"
#include "pavon7/qr_search.hpp"
#include "qr_search_reply.hpp"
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
[[maybe_unused]] std::vector<pid_t> search_processes() {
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

}  // namespace
}  // namespace pavon7
