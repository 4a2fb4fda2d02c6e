// The console program's side of the QR reader module. Linked into the program itself (not
// into a library), so this definition is the one the program's image path calls and the
// library's own decoder, with the QR and image libraries behind it, is never linked in.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "../qr_module/qr_module_abi.hpp"
#include "pavon7/bytes.hpp"
#include "pavon7/qr.hpp"

namespace pavon7 {
namespace {

// The module sits next to the program.
std::string module_path() {
    std::string exe(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= exe.size()) return {};
    exe.resize(static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1) + cli::QR_MODULE_FILE;
}

struct Collected {
    std::vector<std::string> texts;
    std::string failure;
};

void collect_text(void* context, const char* text, std::size_t length) {
    static_cast<Collected*>(context)->texts.emplace_back(text, length);
}

void collect_failure(void* context, const char* text, std::size_t length) {
    static_cast<Collected*>(context)->failure.assign(text, length);
}

}  // namespace

Result<std::vector<std::string>> decode_qr_image_bytes(ByteView file) {
    static Pavon7QrReadFunction read = nullptr;
    if (read == nullptr) {
        const std::string path = module_path();
        void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* reason = ::dlerror();
            return std::unexpected(invalid_parameter(
                "can't load the QR reader: " +
                (reason ? std::string(reason) : "the program's own path is unknown")));
        }
        // Kept loaded until the process ends.
        read = reinterpret_cast<Pavon7QrReadFunction>(::dlsym(module, cli::QR_MODULE_ENTRY));
        if (read == nullptr) {
            return std::unexpected(invalid_parameter("can't load the QR reader: " + path +
                                                     " has no " + cli::QR_MODULE_ENTRY));
        }
    }
    Collected collected;
    if (read(file.data(), file.size(), collect_text, collect_failure, &collected) != 0) {
        return std::unexpected(invalid_parameter(std::move(collected.failure)));
    }
    return std::move(collected.texts);
}

}  // namespace pavon7
