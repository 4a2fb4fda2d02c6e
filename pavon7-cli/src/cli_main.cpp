#include "cli_main.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cli_args.hpp"
#include "command_line.hpp"
#include "commands.hpp"
#include "legacy_rewrite.hpp"
#include "output.hpp"
#include "pavon7/bytes.hpp"
#include "secret_args_hiding.hpp"
#include "terminal.hpp"

namespace pavon7::cli {

std::uint8_t cli_main(int argc, char** argv) {
    // A closed pipe must come back as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Only the default provider's SHA-1, SHA-256, HMAC and SM4 are used, which no system
    // configuration can add to; not reading it saves a good part of the start-up time.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);

    std::vector<std::string> args(argv, argv + argc);
    const std::size_t typed = args.size();
    args = rewrite_legacy_args(std::move(args));

    const ColourEnvironment colours = ColourEnvironment::from_process();
    const ParseStyle style{.colour_out = use_colour(colours, is_terminal(STDOUT_FILENO)),
                           .colour_err = use_colour(colours, is_terminal(STDERR_FILENO)),
                           .legacy_inserted = args.size() > typed};
    Environment env = Environment::from_process();
    auto parsed = parse_command_line(args, env, style);
    for (std::string& arg : args) pavon7::wipe(arg);
    if (env.key) pavon7::wipe(*env.key);
    if (!parsed) {
        write_stdout(parsed.error().out);
        write_stderr(parsed.error().err);
        return static_cast<std::uint8_t>(parsed.error().exit_code);
    }

    Cli& cli = *parsed;
    hide_secret_args(std::span(argv, static_cast<std::size_t>(argc)), secret_texts(cli));
    const bool json = cli.global.json;
    const CliResult result = dispatch(cli);
    wipe_secrets(cli);
    if (!result) {
        report_failure(json, result.error());
        return result.error().exit_code;
    }
    if (const int error = stdout_write_error(); error != 0) {
        // What was meant for the user (a generated seed, a JSON document) did not arrive.
        write_stderr_line(std::string("[-] can't write to standard output: ") +
                          std::strerror(error));
        return 1;
    }
    return 0;
}

}  // namespace pavon7::cli
