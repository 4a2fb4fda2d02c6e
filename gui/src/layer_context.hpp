#pragma once

// What the commands of one CommandLayer share: the shell, the environment, the managed state,
// the road to the UI thread and the worker pools.

#include <functional>
#include <string>
#include <variant>

#include "pavon7_gui/app_state.hpp"
#include "pavon7_gui/command_layer.hpp"
#include "pavon7_gui/shell.hpp"
#include "pavon7_gui/ui_queue.hpp"
#include "pavon7_gui/worker_pool.hpp"

namespace pavon7_gui {

struct LayerContext {
    LayerContext(Shell& s, Environment e)
        : shell(s),
          env(std::move(e)),
          queue([this] { shell.wake(); }),
          search_places(env.search_places),
          search_pool(env.search_places) {}

    Shell& shell;
    Environment env;
    AppState state;
    UiQueue queue;
    // The jobs of the token commands, which wait up to a call's waitSecs for a token. They have
    // workers of their own, so the reader poll, the checks of every call and the QR work never
    // queue behind them.
    WorkerPool token_pool;
    // Picture searches running now, each in a process of its own: a camera frame that finds no
    // free place is not searched.
    Places search_places;
    // The file and screen searches, which wait here for a place: no task's worker waits with
    // them, so a burst of pictures never holds up `readers` or a token command.
    WorkerPool search_pool;
    // The tasks. Declared last: its destructor waits for running tasks first, which may still
    // hand a job to the token pool or a search to the search pool.
    WorkerPool pool;
};

// What a job keeps of the framework's application handle: the way to the page's events.
class AppHandle {
  public:
    explicit AppHandle(LayerContext& context) : context_(&context) {}

    // Sends the event "apdu" with one trace line; runs on the job's thread and only queues the
    // event, so it cannot fail there.
    void emit_apdu(std::string line) const;

  private:
    LayerContext* context_;
};

// A token command's blocking job once every check has passed; it makes the call's answer.
using TokenWork = std::move_only_function<Reply()>;

// A file or screen search, to run once it has a place; it makes the call's answer.
struct SearchWork {
    std::move_only_function<Reply()> run;
};

// What a task gives: the call's answer, or the token job or search that will make it.
using TaskOutcome = std::variant<Reply, TokenWork, SearchWork>;

// The commands themselves; each gives the call's one answer.
Reply run_inline_command(LayerContext& context, Command command, const Call& call);
TaskOutcome run_task_command(LayerContext& context, Command command, Call& call, TaskId id);

}  // namespace pavon7_gui
