#pragma once

// What the commands of one CommandLayer share: the shell, the environment, the managed state,
// the road to the UI thread and the worker pool.

#include <string>

#include "pavon7_gui/app_state.hpp"
#include "pavon7_gui/command_layer.hpp"
#include "pavon7_gui/shell.hpp"
#include "pavon7_gui/ui_queue.hpp"
#include "pavon7_gui/worker_pool.hpp"

namespace pavon7_gui {

struct LayerContext {
    LayerContext(Shell& s, Environment e)
        : shell(s), env(std::move(e)), queue([this] { shell.wake(); }) {}

    Shell& shell;
    Environment env;
    AppState state;
    UiQueue queue;
    WorkerPool pool;  // declared last: its destructor waits for running tasks first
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

// The commands themselves; each returns the call's one answer.
Reply run_inline_command(LayerContext& context, Command command, const Call& call);
Reply run_task_command(LayerContext& context, Command command, Call& call, TaskId id);

}  // namespace pavon7_gui
