#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pavon7/visible_text.hpp"

namespace pavon7::cli {
namespace {

int g_stdout_error = 0;

// Plain write(2): one call per line keeps lines whole and in order across both streams, and
// its result tells whether the text arrived.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

void to_stdout(std::string_view text) {
    const int error = write_all(STDOUT_FILENO, text);
    if (error != 0 && g_stdout_error == 0) g_stdout_error = error;
}

void to_stderr(std::string_view text) {
    // Nothing sensible is left to do when standard error itself is gone.
    static_cast<void>(write_all(STDERR_FILENO, text));
}

}  // namespace

void write_stdout(std::string_view text) {
    to_stdout(text);
}
void write_stderr(std::string_view text) {
    to_stderr(text);
}
// Lines carry names, labels and payloads from outside: whatever could act on the terminal is
// made visible here, where every line passes, rather than wherever such a text is formatted.
void write_stdout_line(std::string_view text) {
    to_stdout(visible_text(text) + "\n");
}
void write_stderr_line(std::string_view text) {
    to_stderr(visible_text(text) + "\n");
}

void say(bool json, std::string_view text) {
    if (json) {
        write_stderr_line(text);
    } else {
        write_stdout_line(text);
    }
}

void say_string(bool json, std::string text) {
    say(json, text);
    text.clear();
}

std::string render_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string render_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void print_json(bool json, Json value) {
    // The JSON text escapes what needs it already, and its line breaks are its own.
    if (json) to_stdout(render_pretty(value) + "\n");
    value = nullptr;
}

void report_failure(bool json, const CliError& error) {
    if (json) {
        // Built by hand so that "error" comes before "exit_code" whatever the key order rule.
        const std::string object = "{\"error\":" + render_compact(Json(error.message)) +
                                   ",\"exit_code\":" + std::to_string(error.exit_code) + "}";
        to_stdout(object + "\n");
        // With standard output gone the error must still reach someone.
        if (g_stdout_error != 0) report_failure(false, error);
    } else if (error.lines.empty()) {
        write_stderr_line("[-] " + error.message);
    } else {
        // One write, so that the lines stay together.
        std::string text;
        for (const std::string& line : error.lines)
            text += visible_text(text.empty() ? "[-] " + line : line) + "\n";
        to_stderr(text);
    }
}

int stdout_write_error() {
    return g_stdout_error;
}

}  // namespace pavon7::cli
