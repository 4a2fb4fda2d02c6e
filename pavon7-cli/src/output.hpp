#pragma once

// Console output: message lines, the JSON documents and the error report. Every write is
// checked; a stream that cannot be written (closed pipe, full disk) is remembered instead of
// ending the program.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli_error.hpp"

namespace pavon7::cli {

// Objects keep their members sorted by key.
using Json = nlohmann::json;

// A message line: standard output in text mode, standard error in JSON mode.
void say(bool json, std::string_view text);
void say_string(bool json, std::string text);

// The document, pretty, on standard output in JSON mode; nothing in text mode.
void print_json(bool json, Json value);

// A line that always goes to one stream, whatever the mode. The text may hold names and
// payloads from outside: its control characters (line breaks included) are shown escaped, as
// pavon7::visible_text writes them. A message line (say) is written the same way.
void write_stdout_line(std::string_view text);
void write_stderr_line(std::string_view text);
// Raw text, no line break added: the program's own text only (its help, its colours).
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Two-space indent, keys sorted; text that is not valid UTF-8 is written with replacement
// characters instead of failing.
std::string render_pretty(const Json& value);
std::string render_compact(const Json& value);

// The end of a failed run: "[-] message" on standard error, each of its own lines as a line,
// or the compact error object on standard output in JSON mode.
void report_failure(bool json, const CliError& error);

// The first write error on standard output, 0 when every write succeeded.
int stdout_write_error();

}  // namespace pavon7::cli
