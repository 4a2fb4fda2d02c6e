#include "pavon7_gui/command_layer.hpp"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <utility>

#include "json_wipe.hpp"
#include "layer_context.hpp"
#include "pavon7_gui/results.hpp"

namespace pavon7_gui {

namespace {

struct Named {
    std::string_view name;
    Command command;
};

// Grouped by name length, each group in its compare order.
constexpr std::array<Named, 2> LEN_7{{{"readers", Command::Readers}, {"set_pin", Command::SetPin}}};
constexpr std::array<Named, 2> LEN_8{
    {{"qr_image", Command::QrImage}, {"qr_frame", Command::QrFrame}}};
constexpr std::array<Named, 4> LEN_9{{{"set_trace", Command::SetTrace},
                                      {"sync_time", Command::SyncTime},
                                      {"parse_uri", Command::ParseUri},
                                      {"qr_screen", Command::QrScreen}}};
constexpr std::array<Named, 5> LEN_10{{{"read_token", Command::ReadToken},
                                       {"remove_pin", Command::RemovePin},
                                       {"change_key", Command::ChangeKey},
                                       {"verify_key", Command::VerifyKey},
                                       {"check_seed", Command::CheckSeed}}};
constexpr std::array<Named, 1> LEN_12{{{"preview_code", Command::PreviewCode}}};
constexpr std::array<Named, 2> LEN_13{
    {{"factory_reset", Command::FactoryReset}, {"generate_seed", Command::GenerateSeed}}};
constexpr std::array<Named, 1> LEN_14{{{"validate_title", Command::ValidateTitle}}};
constexpr std::array<Named, 1> LEN_15{{{"program_profile", Command::ProgramProfile}}};
constexpr std::array<Named, 1> LEN_19{{{"set_display_timeout", Command::SetDisplayTimeout}}};

std::span<const Named> group_of_length(std::size_t length) {
    switch (length) {
        case 7:
            return LEN_7;
        case 8:
            return LEN_8;
        case 9:
            return LEN_9;
        case 10:
            return LEN_10;
        case 12:
            return LEN_12;
        case 13:
            return LEN_13;
        case 14:
            return LEN_14;
        case 15:
            return LEN_15;
        case 19:
            return LEN_19;
        default:
            return {};
    }
}

// Hands a task's answer to the UI thread, once: a task that answered and then faulted, or
// one cancelled after answering, sends nothing more.
class TaskAnswer {
  public:
    TaskAnswer(LayerContext& context, Responder responder)
        : context_(context), responder_(std::move(responder)) {}

    void send(Reply reply) {
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            responder = std::move(responder_);
            responder_ = Responder();
        }
        if (!responder) return;
        context_.queue.post([responder = std::move(responder), reply = std::move(reply)]() mutable {
            std::move(responder).reply(std::move(reply));
        });
    }

  private:
    LayerContext& context_;
    std::mutex mutex_;
    Responder responder_;
};

}  // namespace

std::optional<Command> find_command(std::string_view name) {
    for (const auto& candidate : group_of_length(name.size())) {
        if (candidate.name == name) return candidate.command;
    }
    return std::nullopt;
}

bool runs_inline(Command command) {
    switch (command) {
        case Command::SetTrace:
        case Command::GenerateSeed:
        case Command::ValidateTitle:
        case Command::PreviewCode:
        case Command::CheckSeed:
        case Command::ParseUri:
            return true;
        default:
            return false;
    }
}

void AppHandle::emit_apdu(std::string line) const {
    LayerContext* context = context_;
    context->queue.post([context, line = std::move(line)] {
        // A page that cannot take the event (a closing window) changes nothing for the job.
        (void)context->shell.emit("apdu", write_string(line));
    });
}

CommandLayer::CommandLayer(Shell& shell, Environment env)
    : context_(std::make_unique<LayerContext>(shell, std::move(env))) {}

CommandLayer::~CommandLayer() {
    context_->token_pool.shutdown();
    context_->search_pool.shutdown();
    context_->pool.shutdown();
}

AppState& CommandLayer::state() {
    return context_->state;
}

std::size_t CommandLayer::drain() {
    return context_->queue.drain();
}

void CommandLayer::handle(Call call) {
    // The layer owns the call: its arguments (keys, PINs, seeds) are wiped before they go.
    const BodyWipedOnExit wiped(call);
    if (!find_command(call.command)) {
        auto text = fmt::format("Command {} not found", call.command);
        std::move(call.responder).reply(Reply::failure(std::move(text)));
        return;
    }
    invoke_handler(std::move(call));
}

bool CommandLayer::invoke_handler(Call call) {
    const auto command = find_command(call.command);
    if (!command) return false;
    LayerContext& context = *context_;
    const BodyWipedOnExit wiped(call);  // a task takes the body along and wipes it itself
    if (runs_inline(*command)) {
        // A fault of an inline command (the random source failing, say) is answered like a
        // task's, so the call never stays unanswered and nothing escapes into the shell.
        std::optional<Reply> reply;
        try {
            reply = run_inline_command(context, *command, call);
        } catch (const std::exception& e) {
            reply = Reply::failure(task_failed_text(context.pool.reserve_id(), e.what()));
        } catch (...) {
            reply = Reply::failure(task_failed_text(context.pool.reserve_id()));
        }
        std::move(call.responder).reply(std::move(*reply));
        return true;
    }
    struct TaskCall {
        TaskCall(LayerContext& ctx, Call&& c)
            : call{std::move(c.command), std::move(c.body), std::move(c.headers), {}},
              answer(ctx, std::move(c.responder)) {}
        TaskCall(const TaskCall&) = delete;
        TaskCall& operator=(const TaskCall&) = delete;
        // Goes with the task's last reference, however the task ended.
        ~TaskCall() { wipe_json_body(call); }
        Call call;
        TaskAnswer answer;
    };
    auto shared = std::make_shared<TaskCall>(context, std::move(call));
    auto abnormal = [shared](std::string text) {
        shared->answer.send(Reply::failure(std::move(text)));
    };
    context.pool.spawn({
        .run =
            [&context, shared, abnormal, cmd = *command](TaskId id) {
                auto outcome = run_task_command(context, cmd, shared->call, id);
                if (auto* reply = std::get_if<Reply>(&outcome)) {
                    shared->answer.send(std::move(*reply));
                    return;
                }
                if (auto* search = std::get_if<SearchWork>(&outcome)) {
                    // Waits for its place on the search pool; this worker is free at once.
                    auto work = std::make_shared<SearchWork>(std::move(*search));
                    context.search_pool.spawn(
                        id, {.run = [shared, work](TaskId) { shared->answer.send(work->run()); },
                             .abnormal = abnormal});
                    return;
                }
                // The wait for the token runs on the token pool; this worker is free at once.
                auto work = std::make_shared<TokenWork>(std::move(std::get<TokenWork>(outcome)));
                context.token_pool.spawn(
                    id, {.run = [shared, work](TaskId) { shared->answer.send((*work)()); },
                         .abnormal = abnormal});
            },
        .abnormal = abnormal,
    });
    return true;
}

}  // namespace pavon7_gui
