/*
 * Turns the words of the command line, together with two environment variables, into a Cli record,
 * or into a ParserStop that carries the text for each stream and an exit code. A Parser copies the
 * words and splits `-X=value`. It first answers a `help` subcommand itself, then builds a Node
 * tree over the library's App objects for the subcommands that are named, and hands the words to
 * the library. Then come checks for leftover words, repeats, values and constraints, in that
 * order. Only after all pass are the values moved out into the record, and the parser's destructor
 * wipes every copy that is left.
 */
#include "command_line.hpp"

// The one place that talks to the argument parser library. It matches words to commands and
// options (global options are declared once at the root and fall through from every
// subcommand); everything the library does not do the way this program needs is done here:
// value rules, environment defaults, conflicts, help, and error texts that never repeat a
// secret from the command line.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "command_specs.hpp"
#include "help_text.hpp"
#include "pavon7/bytes.hpp"
#include "suggest.hpp"
#include "utf8.hpp"

namespace pavon7::cli {

// A variable that is set but empty still gives a present, empty value; an unset one leaves the
// optional empty.
Environment Environment::from_process() {
    Environment env;
    if (const char* value = std::getenv(std::string(ENV_READER).c_str())) env.reader = value;
    if (const char* value = std::getenv(std::string(ENV_KEY).c_str())) env.key = value;
    return env;
}

namespace {

// One command level: its spec, the library App built for it, each option of the spec paired with
// the library option made for it (in spec order), and only the subcommands that build_node
// created.
struct Node {
    const CommandSpec* spec = nullptr;
    CLI::App* app = nullptr;
    std::vector<std::pair<const OptionSpec*, CLI::Option*>> options;
    CLI::Option* stray_version = nullptr;  // -V/--version typed after a subcommand word
    std::vector<std::unique_ptr<Node>> subs;

    // Linear search by spec id. It returns nullptr for an id that this level does not declare,
    // which given(), flag() and text() all treat as not given.
    CLI::Option* option(std::string_view id) const {
        for (const auto& [spec_option, cli_option] : options) {
            if (spec_option->id == id) return cli_option;
        }
        return nullptr;
    }
};

// Builds the name list the library expects. With short name `-x` and long name `--xyz` this gives
// `-x,--xyz`. A positional option is named by its bare id, which has no dash.
std::string option_names(const OptionSpec& option) {
    if (option.positional()) return std::string(option.id);
    std::string names;
    if (!option.short_name.empty()) names = std::string(option.short_name) + ",";
    return names + std::string(option.long_name);
}

// An empty name never matches, so a subcommand without an alias is not built just because an empty
// word was typed.
bool appears(const std::vector<std::string>& words, std::string_view name) {
    return !name.empty() && std::find(words.begin(), words.end(), name) != words.end();
}

// Only the subcommands whose name or alias stands among the words are handed to the parser
// library: the others could not be chosen, and building all of them is a good part of the
// program's start-up time.
void build_node(Node& node, CLI::App& app, const CommandSpec& spec, bool is_root,
                const std::vector<std::string>& words) {
    // Fills the node from the spec and recurses into each subcommand it builds, so the Node tree
    // mirrors the App tree exactly.
    node.spec = &spec;
    node.app = &app;
    for (const OptionSpec& option : spec.options) {
        CLI::Option* added = nullptr;
        // Stops the library from taking a value for a flag. Such a refusal comes back as an
        // ArgumentMismatch, which run() turns into its own message.
        if (option.kind == ValueKind::Flag) {
            added = app.add_flag(option_names(option));
            added->disable_flag_override();
        } else {
            added = app.add_option(option_names(option));
            // The option may stand with no value. check_values lets the empty value through, and
            // RecordReader::number then reads it as 0.
            if (option.kind == ValueKind::OptionalNumber) added->expected(0, 1);
            // Every occurrence is kept, so that a repeated option can be refused.
            added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
        node.options.emplace_back(&option, added);
    }
    // A hidden flag on each subcommand catches `-V` typed after a subcommand word, so the root's
    // version flag never takes it; check_leftovers then refuses it.
    if (!is_root) node.stray_version = app.add_flag("-V,--version")->group("");
    for (const CommandSpec& sub_spec : spec.subcommands) {
        // A subcommand never built here cannot be chosen. If such a word was typed, the library
        // leaves it over and check_leftovers reports it.
        if (!appears(words, sub_spec.name) && !appears(words, sub_spec.alias)) continue;
        CLI::App* sub_app =
            app.add_subcommand(std::string(sub_spec.name), std::string(sub_spec.about));
        if (!sub_spec.alias.empty()) sub_app->alias(std::string(sub_spec.alias));
        auto sub = std::make_unique<Node>();
        build_node(*sub, *sub_app, sub_spec, false, words);
        node.subs.push_back(std::move(sub));
    }
    // Allows at most one subcommand per level. A missing one is allowed here because run() decides
    // whether that shows help or is an error.
    if (!spec.subcommands.empty()) app.require_subcommand(0, 1);
}

// A word from the command line may be a key, PIN or seed typed in the wrong place: an error
// shows it back only when it is exactly the name of an option or subcommand (or, for
// `--name=value`, that name), and otherwise says where it stands.
std::optional<std::string> shown_name(std::string_view word) {
    // For example, if `--foo` is a known name, `--foo=bar` is shown as `--foo`, while `bar` alone
    // is not shown. The size test makes sure an '=' was actually cut off.
    if (is_known_name(word)) return std::string(word);
    if (word.starts_with("--")) {
        const std::string_view name = word.substr(0, word.find('='));
        if (name.size() < word.size() && is_known_name(name)) return std::string(name);
    }
    return std::nullopt;
}

// The part of a mistyped option word that a close option name is looked for with.
std::string_view option_part(std::string_view word) {
    // A short option keeps its first two characters, so `-Kxyz` is matched as `-K`.
    if (word.starts_with("--")) return word.substr(0, word.find('='));
    return word.substr(0, 2);
}

// `-K=secret` means the value `secret`, as `--key-ascii=secret` does: a short option that
// takes a value is split from it there, and the value follows as a word of its own (the
// parser takes the word after such an option as its value whatever it looks like).
bool split_short_equals(std::string_view word, std::string& option, std::string& value) {
    // Grouped flag letters may come before the letter that takes a value. With `-a` a flag,
    // `-aK=abc` becomes `-aK` and `abc`, and `-K=` gives an empty value. The function refuses any
    // word with an unknown letter, a valued letter not followed by '=', or only flags.
    if (word.size() < 3 || word[0] != '-' || word[1] == '-') return false;
    for (std::size_t letter = 1; letter + 1 < word.size(); ++letter) {
        const OptionSpec* spec = find_short_option(std::string{'-', word[letter]});
        if (spec == nullptr) return false;
        if (spec->kind == ValueKind::Flag) continue;
        if (word[letter + 1] != '=') return false;
        option = std::string(word.substr(0, letter + 1));
        value = std::string(word.substr(letter + 2));
        return true;
    }
    return false;
}

// Only plain digits are accepted, so there is no sign, space or prefix. A value above 2^64-1 makes
// from_chars fail, so `18446744073709551616` returns false.
bool parse_decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

class Parser {
  public:
    // Word 0, the program path, is never split. Both halves of a split word keep the same origin:
    // `["p", "-K=x"]` gives args_ `["p", "-K", "x"]` and origins_ `[0, 1, 1]`.
    Parser(const std::vector<std::string>& args, const Environment& env, ParseStyle style)
        : env_(env), style_(style) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string option;
            std::string value;
            if (i > 0 && split_short_equals(args[i], option, value)) {
                args_.push_back(std::move(option));
                origins_.push_back(i);
                args_.push_back(std::move(value));
            } else {
                args_.push_back(args[i]);
            }
            origins_.push_back(i);
        }
    }
    // The parser library's own storage holds every value it was given, keys, PINs and seeds
    // among them.
    ~Parser() {
        // This wiping must happen in the destructor body, before the members are destroyed,
        // because the library's option results live in app_.
        for (std::string& word : args_) pavon7::wipe(word);
        pavon7::wipe(pending_);
        wipe_results(root_);
    }
    // A copy would hold further copies of secrets, and its root_ would still point into the other
    // object's app_.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    std::expected<Cli, ParserStop> run();

  private:
    using Path = CommandPath;

    std::optional<ParserStop> help_subcommand_request() const;
    ParserStop help_stop(const Path& path, int code, bool to_stdout) const;
    ParserStop usage_failure(const Path& path, const std::string& message,
                             const std::optional<std::string>& tip = std::nullopt) const;
    Path parsed_path(std::vector<const Node*>& nodes) const;
    std::optional<ParserStop> check_leftovers(const Path& path,
                                              const std::vector<const Node*>& nodes) const;
    std::optional<ParserStop> check_repeats(const Path& path,
                                            const std::vector<const Node*>& nodes) const;
    std::optional<ParserStop> check_values(const Path& path,
                                           const std::vector<const Node*>& nodes) const;
    std::optional<ParserStop> check_constraints(const Path& path,
                                                const std::vector<const Node*>& nodes) const;
    bool given(const Node& node, std::string_view id) const;
    std::string display_with_source(const Node& node, std::string_view id) const;
    Cli read_records(const std::vector<const Node*>& nodes) const;
    std::string position_of(std::string_view word) const;

    // The library gives only const access to an option's results, so the const_cast is how those
    // strings get wiped in place.
    static void wipe_results(const Node& node) {
        for (const auto& [spec, option] : node.options) {
            pavon7::wipe(const_cast<std::vector<std::string>&>(option->results()));
        }
        for (const auto& sub : node.subs) wipe_results(*sub);
    }

    std::vector<std::string> args_;     // as given, `-X=value` split in two
    std::vector<std::size_t> origins_;  // index of each word in the list as given
    // The library takes words from the back of a vector, so run() stores them here in reverse.
    std::vector<std::string> pending_;  // the words the parser library has yet to take
    // A reference, so the Environment must outlive the Parser; parse_command_line keeps both
    // within one call.
    const Environment& env_;
    ParseStyle style_;
    CLI::App app_;
    // Holds raw pointers into app_'s subcommands and options. They stay valid only while app_
    // lives.
    Node root_;
};

// An explicit request sends help to stdout. An empty or incomplete command line sends it to stderr
// with code 2. The colour setting follows the stream that is written.
ParserStop Parser::help_stop(const Path& path, int code, bool to_stdout) const {
    HelpContext context{.env_reader = env_.reader,
                        .key_from_env = env_.key.has_value(),
                        .colour = to_stdout ? style_.colour_out : style_.colour_err};
    std::string text = render_help(path, context);
    return to_stdout ? ParserStop{code, std::move(text), {}}
                     : ParserStop{code, {}, std::move(text)};
}

// Every usage failure exits with code 2 and writes only to stderr. The message comes first, then
// the optional tip, the usage line and the `--help` hint.
ParserStop Parser::usage_failure(const Path& path, const std::string& message,
                                 const std::optional<std::string>& tip) const {
    const bool colour = style_.colour_err;
    std::string text = style_error("error:", colour) + " " + message + "\n";
    if (tip) text += "\n  " + style_tip("tip:", colour) + " " + *tip + "\n";
    text += "\n" + style_heading("Usage:", colour) + " " + usage_line(path) + "\n";
    text += "\nFor more information, try '--help'.\n";
    return ParserStop{2, {}, std::move(text)};
}

// `help`, `help WORDS...`, `pin help ...` and `key help ...`, with global options anywhere
// before the word. The parser library has no help subcommand of its own.
std::optional<ParserStop> Parser::help_subcommand_request() const {
    // Walks the words the way the parser would, skipping global options together with their
    // values. Any other word starting with a dash ends the walk and leaves the words to the
    // library.
    const CommandSpec& root = root_command_spec();
    Path path{&root};
    std::size_t i = 1;
    auto skip_global = [&](std::string_view word) -> bool {
        for (const OptionSpec& option : root.options) {
            const bool takes_value = option.kind != ValueKind::Flag;
            if (word == option.long_name || word == option.short_name) {
                // A global option written as a separate word takes its value from the next word,
                // so two words are skipped; a flag skips only itself.
                i += takes_value ? 2 : 1;
                return true;
            }
            if (takes_value && word.starts_with(std::string(option.long_name) + "=")) {
                ++i;
                return true;
            }
            // A short option with its value glued on, such as `-Xvalue`, is a single word.
            if (takes_value && !option.short_name.empty() && word.size() > 2 &&
                word.starts_with(option.short_name)) {
                ++i;
                return true;
            }
        }
        return false;
    };
    while (i < args_.size()) {
        const std::string& word = args_[i];
        if (word.starts_with("-")) {
            if (!skip_global(word)) return std::nullopt;
            continue;
        }
        // The words after `help` name the command whose help is shown. Dash words among them are
        // ignored, and each other word must be a subcommand of the one before it.
        if (word == "help" && path.back()->accepts_help_subcommand) {
            for (std::size_t j = i + 1; j < args_.size(); ++j) {
                if (args_[j].starts_with("-")) continue;
                // `help help`: the help subcommand's own help.
                if (args_[j] == "help" && path.back()->accepts_help_subcommand) {
                    return ParserStop{0, help_of_help(path, style_.colour_out), {}};
                }
                const CommandSpec* sub = find_subcommand(*path.back(), args_[j]);
                if (sub == nullptr) {
                    const auto shown = shown_name(args_[j]);
                    return usage_failure(
                        path, shown ? "unrecognized subcommand '" + *shown + "'"
                                    : "unrecognized subcommand at " + position_of(args_[j]));
                }
                path.push_back(sub);
            }
            return help_stop(path, 0, true);
        }
        const CommandSpec* sub = find_subcommand(*path.back(), word);
        // A subcommand that does not take `help` ends the walk, so the library parses `program
        // help` and reports `help` as a stray word.
        if (sub == nullptr || !sub->accepts_help_subcommand) return std::nullopt;
        path.push_back(sub);
        ++i;
    }
    return std::nullopt;
}

// Follows parsed subcommands down from the root and fills nodes in step with path, so nodes[k] is
// the level of path[k]. At most one subcommand is parsed per level.
Parser::Path Parser::parsed_path(std::vector<const Node*>& nodes) const {
    Path path{root_.spec};
    nodes = {&root_};
    const Node* node = &root_;
    for (;;) {
        const Node* next = nullptr;
        for (const auto& sub : node->subs) {
            if (sub->app->parsed()) next = sub.get();
        }
        if (next == nullptr) break;
        path.push_back(next->spec);
        nodes.push_back(next);
        node = next;
    }
    return path;
}

// Reports where the word stood, counting in the list as typed with the program path as 0. A word
// that cannot be found gives position 0.
std::string Parser::position_of(std::string_view word) const {
    // The same word may stand more than once; the one that is not the value of the option
    // before it is the stray one.
    auto takes_value = [](std::string_view option) {
        if (!option.starts_with("-") || !is_known_name(option)) return false;
        // Long flags are not found through find_short_option. Known long names are checked against
        // the list below, and any other known long name is taken to take a value.
        const OptionSpec* spec = option.starts_with("--") ? nullptr : find_short_option(option);
        if (spec != nullptr) return spec->kind != ValueKind::Flag;
        for (std::string_view flag :
             {"--help", "--version", "--verbose", "--json", "--yes", "--keep-config", "--removepin",
              "--factoryreset", "--random-seed"}) {
            if (option == flag) return false;
        }
        return true;
    };
    // For example, with `p --opt abc abc` and `--opt` taking a value, the first `abc` is its
    // value, so the second one, at position 3, is reported.
    std::size_t found = 0;
    for (std::size_t i = 1; i < args_.size(); ++i) {
        if (args_[i] != word) continue;
        if (found == 0) found = i;
        if (!takes_value(args_[i - 1])) {
            found = i;
            break;
        }
    }
    std::size_t position = found < origins_.size() ? origins_[found] : 0;
    // When legacy_inserted is set, positions above 1 are lowered by one.
    if (style_.legacy_inserted && position > 1) --position;
    return "position " + std::to_string(position);
}

// The stray `-V` check comes first. After that only the first leftover word is judged: a dash word
// gets an option suggestion, a level still needing a subcommand gets a subcommand suggestion, and
// anything else is simply unexpected.
std::optional<ParserStop> Parser::check_leftovers(const Path& path,
                                                  const std::vector<const Node*>& nodes) const {
    for (const Node* node : nodes) {
        if (node->stray_version != nullptr && node->stray_version->count() > 0) {
            return usage_failure(path,
                                 "unexpected argument '-V/--version' found: the version is "
                                 "only shown by the program itself");
        }
    }
    std::vector<std::string> leftovers = app_.remaining(true);
    // Wipes the copy of the leftover words on every return path below, after the error text has
    // been built from them.
    const struct Wipe {
        std::vector<std::string>& texts;
        ~Wipe() { pavon7::wipe(texts); }
    } wipe_leftovers{leftovers};
    if (leftovers.empty()) return std::nullopt;
    // Only the first word is reported: the others may hold keys, PINs or seeds.
    const std::string& first = leftovers.front();
    const auto shown = shown_name(first);
    const std::string where = shown ? "'" + *shown + "'" : "at " + position_of(first);
    std::vector<std::string> candidates;
    const CommandSpec& deepest = *path.back();
    const bool wants_subcommand = !deepest.subcommands.empty();
    // A lone `-` has size 1 and is treated as a plain word, not as an option.
    if (first.starts_with("-") && first.size() > 1) {
        // Global options fall through to subcommands, so the long names of every level along the
        // path are candidates.
        for (const CommandSpec* command : path) {
            for (const OptionSpec& option : command->options) {
                if (!option.positional()) candidates.emplace_back(option.long_name);
            }
        }
        candidates.emplace_back("--help");
        // Offered only at the root, because `--version` after a subcommand word is refused.
        if (path.size() == 1) candidates.emplace_back("--version");
        const auto similar = closest_match(option_part(first), candidates);
        return usage_failure(
            path,
            shown ? "unexpected argument " + where + " found" : "unexpected argument " + where,
            similar ? std::optional("a similar argument exists: '" + *similar + "'")
                    : std::nullopt);
    }
    if (wants_subcommand) {
        for (const CommandSpec& sub : deepest.subcommands) {
            candidates.emplace_back(sub.name);
            if (!sub.alias.empty()) candidates.emplace_back(sub.alias);
        }
        if (deepest.accepts_help_subcommand) candidates.emplace_back("help");
        const auto similar = closest_match(first, candidates);
        return usage_failure(
            path, shown ? "unrecognized subcommand " + where : "unrecognized subcommand " + where,
            similar ? std::optional("a similar subcommand exists: '" + *similar + "'")
                    : std::nullopt);
    }
    return usage_failure(
        path, shown ? "unexpected argument " + where + " found" : "unexpected argument " + where);
}

// Because every option keeps each occurrence, count() counts repeats. Only the first repeated
// valued option is reported, with the root level checked first.
std::optional<ParserStop> Parser::check_repeats(const Path& path,
                                                const std::vector<const Node*>& nodes) const {
    for (const Node* node : nodes) {
        for (const auto& [spec, option] : node->options) {
            // A flag given twice means the same; a value given twice leaves it unclear which.
            if (spec->kind == ValueKind::Flag || option->count() < 2) continue;
            return usage_failure(
                path, "the argument '" + option_display(*spec) + "' cannot be used multiple times");
        }
    }
    return std::nullopt;
}

// Checks the last value of each valued option that was given. Path values are not checked, and
// only the first bad value is reported.
std::optional<ParserStop> Parser::check_values(const Path& path,
                                               const std::vector<const Node*>& nodes) const {
    for (const Node* node : nodes) {
        for (const auto& [spec, option] : node->options) {
            if (option->count() == 0 || spec->kind == ValueKind::Flag) continue;
            // Static, so the reference taken below stays valid when an option that takes an
            // optional value stood with no value.
            static const std::string none;
            const std::string& value = option->results().empty() ? none : option->results().back();
            const std::string display = option_display(*spec);
            switch (spec->kind) {
                case ValueKind::Text:
                    if (!is_valid_utf8(value)) {
                        return usage_failure(
                            path, "invalid UTF-8 was detected in the value of '" + display + "'");
                    }
                    break;
                case ValueKind::Path:
                case ValueKind::Flag:
                    break;
                case ValueKind::OptionalNumber:
                    if (value.empty()) break;
                    [[fallthrough]];
                case ValueKind::Number: {
                    // Values are never shown back: a number may be a PIN.
                    if (value.empty() ||
                        value.find_first_not_of("0123456789") != std::string::npos) {
                        return usage_failure(
                            path, "invalid value for '" + display + "': expected a decimal number");
                    }
                    std::uint64_t number = 0;
                    // The range is inclusive. With min 1 and max 10, the value `11` gives `not in
                    // 1..=10`, and a value too large for 64 bits gets the same message because
                    // parse_decimal fails.
                    if (!parse_decimal(value, number) || number < spec->min || number > spec->max) {
                        return usage_failure(path, "invalid value for '" + display + "': not in " +
                                                       std::to_string(spec->min) +
                                                       "..=" + std::to_string(spec->max));
                    }
                    break;
                }
                case ValueKind::Choice: {
                    bool found = false;
                    std::string list;
                    // The match is exact and case-sensitive. The list of possible values is built
                    // in spec order while searching.
                    for (std::string_view choice : spec->choices) {
                        found = found || value == choice;
                        if (!list.empty()) list += ", ";
                        list += choice;
                    }
                    if (!found) {
                        return usage_failure(path, "invalid value for '" + display +
                                                       "'\n  [possible values: " + list + "]");
                    }
                    break;
                }
            }
        }
    }
    return std::nullopt;
}

bool Parser::given(const Node& node, std::string_view id) const {
    // A key from the environment counts as given for the root's key_hex, so conflicts and
    // requirements treat it as if it had been typed.
    if (node.spec == root_.spec && id == "key_hex" && env_.key) return true;
    const CLI::Option* option = node.option(id);
    return option != nullptr && option->count() > 0;
}

std::string Parser::display_with_source(const Node& node, std::string_view id) const {
    std::string display = "'" + option_display(*find_option(*node.spec, id)) + "'";
    const CLI::Option* option = node.option(id);
    const bool typed = option != nullptr && option->count() > 0;
    // The environment note appears only when the key was not typed; a typed key is named plainly.
    if (!typed && node.spec == root_.spec && id == "key_hex") {
        display += " (set through " + std::string(ENV_KEY) + ")";
    }
    return display;
}

// Checks each level from the root down. Within a level the order is conflicts, exclusive groups,
// needs, required options, then required-unless pairs. The first failure found is returned.
std::optional<ParserStop> Parser::check_constraints(const Path& path,
                                                    const std::vector<const Node*>& nodes) const {
    for (const Node* node : nodes) {
        const CommandSpec& spec = *node->spec;
        for (const auto& [a, b] : spec.conflicts) {
            if (given(*node, a) && given(*node, b)) {
                // The one typed on the command line is named first.
                const bool a_from_env = !node->option(a) || node->option(a)->count() == 0;
                const std::string_view first = a_from_env ? b : a;
                const std::string_view second = a_from_env ? a : b;
                return usage_failure(path, "the argument " + display_with_source(*node, first) +
                                               " cannot be used with " +
                                               display_with_source(*node, second));
            }
        }
        for (const auto& group : spec.exclusive_groups) {
            std::vector<std::string_view> present;
            for (std::string_view id : group) {
                if (given(*node, id)) present.push_back(id);
            }
            if (present.size() > 1) {
                // Only the first two options present are named, in the order the group lists them.
                return usage_failure(
                    path, "the argument " + display_with_source(*node, present[0]) +
                              " cannot be used with " + display_with_source(*node, present[1]));
            }
        }
        for (const auto& [a, b] : spec.needs) {
            if (given(*node, a) && !given(*node, b)) {
                return usage_failure(path, "the argument " + display_with_source(*node, a) +
                                               " can only be used together with " +
                                               display_with_source(*node, b));
            }
        }
        for (const OptionSpec& option : spec.options) {
            if (option.required && !given(*node, option.id)) {
                return usage_failure(path, "the following required argument was not provided: " +
                                               option_display(option));
            }
        }
        // needed may be left out only when unless is given.
        for (const auto& [needed, unless] : spec.required_unless) {
            if (!given(*node, needed) && !given(*node, unless)) {
                return usage_failure(path, "the following required argument was not provided: " +
                                               option_display(*find_option(spec, needed)));
            }
        }
    }
    return std::nullopt;
}

// Reads the options of one level. It is used only after all checks have passed.
class RecordReader {
  public:
    explicit RecordReader(const Node& node) : node_(node) {}

    // Takes the value out: the parser's storage no longer holds it afterwards.
    std::optional<std::string> text(std::string_view id) const {
        const CLI::Option* option = node_.option(id);
        if (option == nullptr || option->count() == 0) return std::nullopt;
        auto& results = const_cast<std::vector<std::string>&>(option->results());
        std::optional<std::string> value(std::in_place);
        if (!results.empty()) {
            *value = results.back();
            pavon7::wipe(results.back());
        }
        return value;
    }
    template <typename T>
    std::optional<T> number(std::string_view id) const {
        const auto value = text(id);
        if (!value) return std::nullopt;
        std::uint64_t parsed = 0;
        if (!value->empty() && !parse_decimal(*value, parsed)) {
            fatal("a checked number did not read back");
        }
        return static_cast<T>(parsed);
    }
    bool flag(std::string_view id) const {
        const CLI::Option* option = node_.option(id);
        return option != nullptr && option->count() > 0;
    }

  private:
    // Writes the text and aborts without unwinding, so no exception leaves the parser.
    [[noreturn]] static void fatal(const char* what) {
        std::fputs(what, stderr);
        std::abort();
    }
    const Node& node_;
};

// program and totp share these ids, read from the subcommand's level.
SeedArgs read_seed_args(const RecordReader& r) {
    return SeedArgs{.seed = r.text("seed"),
                    .seed_base32 = r.text("seed_base32"),
                    .uri = r.text("uri"),
                    .random_seed = r.number<std::uint64_t>("random_seed"),
                    .qr = r.text("qr"),
                    .qr_pick = r.number<std::uint64_t>("qr_pick")};
}

ConfigArgs read_config_args(const RecordReader& r) {
    ConfigArgs config;
    // Any value other than `sha256` maps to Sha1, and check_values has already limited the value
    // to the listed choices.
    if (const auto algo = r.text("algo"))
        config.algo = *algo == "sha256" ? AlgoArg::Sha256 : AlgoArg::Sha1;
    config.digits = r.text("digits");
    config.step = r.text("step");
    config.sleep = r.text("sleep");
    config.time = r.number<std::uint32_t>("time");
    return config;
}

// run() reaches this only when the deepest level has no subcommands, so nodes holds the root and a
// subcommand, and for pin and key also their action. A typed reader or key wins over the
// environment's, and wait defaults to 15.
Cli Parser::read_records(const std::vector<const Node*>& nodes) const {
    const RecordReader root(*nodes.front());
    Cli cli{};
    cli.global.reader = root.text("reader");
    if (!cli.global.reader) cli.global.reader = env_.reader;
    cli.global.wait = root.number<std::uint64_t>("wait").value_or(15);
    cli.global.key_hex = root.text("key_hex");
    if (!cli.global.key_hex) cli.global.key_hex = env_.key;
    cli.global.key_ascii = root.text("key_ascii");
    cli.global.verbose = root.flag("verbose");
    cli.global.json = root.flag("json");

    const RecordReader r(*nodes.at(1));
    const std::string_view name = nodes.at(1)->spec->name;
    if (name == "readers") {
        cli.command = ReadersArgs{};
    } else if (name == "info") {
        cli.command = InfoArgs{};
    } else if (name == "program") {
        ProgramArgs program;
        program.profile = r.number<std::uint8_t>("profile").value_or(0);
        program.seed = read_seed_args(r);
        program.config = read_config_args(r);
        program.title = r.text("title");
        program.keep_config = r.flag("keep_config");
        // A missing issuer gets a fixed default name.
        program.issuer = r.text("issuer").value_or("Varnex");
        program.account = r.text("account");
        cli.command = std::move(program);
    } else if (name == "sync-time") {
        cli.command = SyncTimeArgs{.time = r.number<std::uint32_t>("time")};
    } else if (name == "display-timeout") {
        // seconds is an empty string when not given.
        cli.command = DisplayTimeoutArgs{.seconds = r.text("seconds").value_or("")};
    } else if (name == "pin") {
        const RecordReader action(*nodes.at(2));
        if (nodes.at(2)->spec->name == "set") {
            cli.command = PinArgs{PinSet{.pin = action.text("pin").value_or("")}};
        } else {
            cli.command = PinArgs{PinRemove{}};
        }
    } else if (name == "key") {
        const RecordReader action(*nodes.at(2));
        if (nodes.at(2)->spec->name == "set") {
            cli.command = KeyArgs{
                KeySet{.new_hex = action.text("new_hex"), .new_ascii = action.text("new_ascii")}};
        } else {
            cli.command = KeyArgs{KeyVerify{}};
        }
    } else if (name == "reset") {
        cli.command = ResetArgs{.yes = r.flag("yes")};
    } else if (name == "totp") {
        cli.command = TotpArgs{.seed = read_seed_args(r), .config = read_config_args(r)};
    } else {
        cli.command = LegacyArgs{.seed = r.text("seed"),
                                 .seedbase32 = r.text("seedbase32"),
                                 .time = r.number<std::uint64_t>("time"),
                                 .otpdigits = r.number<std::uint8_t>("otpdigits"),
                                 .step = r.number<std::uint8_t>("step"),
                                 .algo = r.number<std::uint8_t>("algo"),
                                 .sleep = r.number<std::uint8_t>("sleep"),
                                 .profile = r.number<std::uint8_t>("profile"),
                                 .removepin = r.flag("removepin"),
                                 .factoryreset = r.flag("factoryreset"),
                                 .title = r.text("title"),
                                 .setkey = r.text("setkey"),
                                 .setkeyascii = r.text("setkeyascii"),
                                 .pin = r.text("pin"),
                                 .log = r.text("log")};
    }
    return cli;
}

// Runs help requests, library parsing, the checks and the reading strictly in this order. Each
// step returns the first stop it meets.
std::expected<Cli, ParserStop> Parser::run() {
    const CommandSpec& root_spec = root_command_spec();
    const Path root_path{&root_spec};
    const bool env_given = env_.reader.has_value() || env_.key.has_value();
    // With only the program path and no environment variable set, the root's help goes to stderr
    // with exit code 2.
    if (args_.size() <= 1 && !env_given) return std::unexpected(help_stop(root_path, 2, false));
    if (auto help = help_subcommand_request()) return std::unexpected(std::move(*help));

    app_.name(std::string(PROGRAM_NAME));
    // fallthrough lets a parent's options be matched after subcommand words. allow_extras collects
    // unknown words instead of throwing, so check_leftovers can report them without echoing a
    // secret.
    app_.fallthrough();
    app_.allow_extras();
    app_.set_help_flag("-h,--help");
    app_.set_version_flag("-V,--version",
                          std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION));
    build_node(root_, app_, root_spec, true, args_);

    // Reversed because the library takes words from the back. The program path, first in args_,
    // ends up last and is dropped.
    pending_.assign(args_.rbegin(), args_.rend());
    if (!pending_.empty()) pending_.pop_back();  // the program path
    std::vector<const Node*> nodes;
    try {
        app_.parse(pending_);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(help_stop(parsed_path(nodes), 0, true));
    } catch (const CLI::CallForAllHelp&) {
        return std::unexpected(help_stop(parsed_path(nodes), 0, true));
    } catch (const CLI::CallForVersion& version) {
        // The library's version text is printed to stdout with exit code 0.
        return std::unexpected(ParserStop{0, std::string(version.what()) + "\n", {}});
    } catch (const CLI::ArgumentMismatch& mismatch) {
        const Path path = parsed_path(nodes);
        const std::string_view text = mismatch.what();
        std::string_view name = text.substr(0, text.find_first_of(": "));
        while (name.starts_with("-")) name.remove_prefix(1);
        auto bare = [](std::string_view option_name) {
            while (option_name.starts_with("-")) option_name.remove_prefix(1);
            return option_name;
        };
        for (const CommandSpec* command : path) {
            for (const OptionSpec& option : command->options) {
                if (option.positional() ||
                    (name != bare(option.long_name) && name != bare(option.short_name))) {
                    continue;
                }
                if (option.kind == ValueKind::Flag) {
                    return std::unexpected(usage_failure(
                        path, "unexpected value for '" + std::string(option.long_name) +
                                  "': it is a flag and takes none"));
                }
                return std::unexpected(usage_failure(path, "a value is required for '" +
                                                               option_display(option) +
                                                               "' but none was supplied"));
            }
        }
        return std::unexpected(usage_failure(path, "a value is missing or not expected"));
    } catch (const CLI::ParseError& error) {
        return std::unexpected(
            usage_failure(parsed_path(nodes), "invalid command line (" + error.get_name() + ")"));
    }

    const Path path = parsed_path(nodes);
    if (auto failure = check_leftovers(path, nodes)) return std::unexpected(std::move(*failure));
    // The deepest command still has subcommands, so none was chosen.
    if (!path.back()->subcommands.empty()) {
        // pin and key without their action show their help, whatever global options stand
        // with them; the root does so only for an empty command line.
        const bool bare = path.size() > 1 || (args_.size() == 1 && !env_given);
        if (bare) return std::unexpected(help_stop(path, 2, false));
        return std::unexpected(
            usage_failure(path, "a subcommand is required but one was not provided"));
    }
    // Repeats are checked before values, because check_values looks only at the last occurrence of
    // each option.
    if (auto failure = check_repeats(path, nodes)) return std::unexpected(std::move(*failure));
    if (auto failure = check_values(path, nodes)) return std::unexpected(std::move(*failure));
    if (auto failure = check_constraints(path, nodes)) return std::unexpected(std::move(*failure));
    return read_records(nodes);
}

}  // namespace

// The Parser lives only for this call. Its destructor wipes what read_records did not already move
// into the returned record.
std::expected<Cli, ParserStop> parse_command_line(const std::vector<std::string>& args,
                                                  const Environment& env, ParseStyle style) {
    Parser parser(args, env, style);
    return parser.run();
}

}  // namespace pavon7::cli
