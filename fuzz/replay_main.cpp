// Runs a fuzz target over files without libFuzzer: every file named, and every file under each
// directory named (sorted, hidden files skipped), once each. A crash or a failed check aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target without this hook still links, and its address is then null.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_under(const fs::path& root) {
    std::vector<fs::path> files;
    // A file named directly is replayed even if its name starts with a dot.
    if (fs::is_regular_file(root)) return {root};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Only the entry's own name is tested; the walk still descends into hidden directories.
        if (entry.path().filename().string().starts_with('.')) continue;
        files.push_back(entry.path());
    }
    // Sorted, so every run replays the inputs in the same order.
    std::ranges::sort(files);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path root(argv[i]);
        // A missing argument ends the run with status 2, after any earlier arguments were already
        // replayed.
        if (!fs::exists(root)) {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
        for (const auto& path : inputs_under(root)) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            // Reading to the end sets failbit along with eofbit, so only a failure without end of
            // file counts as an error.
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "can't read %s\n", path.c_str());
                return 2;
            }
            // The name is printed before the run, so after an abort the last name on stderr is the
            // input that caused it.
            std::fprintf(stderr, "%s\n", path.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
