#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "pavon7_gui/app_state.hpp"
#include "pavon7_gui/shell.hpp"

namespace pavon7_gui {

// The 19 commands of the page.
enum class Command {
    Readers,
    ReadToken,
    ProgramProfile,
    SetPin,
    RemovePin,
    ChangeKey,
    VerifyKey,
    FactoryReset,
    SyncTime,
    SetDisplayTimeout,
    SetTrace,
    GenerateSeed,
    ValidateTitle,
    PreviewCode,
    CheckSeed,
    ParseUri,
    QrImage,
    QrFrame,
    QrScreen,
};

// Finds a command by its exact name (case-sensitive, no trimming, no prefixes).
std::optional<Command> find_command(std::string_view name);

// Whether the command runs at once inside the dispatcher (the six computing commands).
bool runs_inline(Command command);

struct LayerContext;

// The native side of the page's commands. The shell creates one at start-up, hands it every
// call of the page and runs drain() on its main loop whenever the layer wakes it.
class CommandLayer {
  public:
    explicit CommandLayer(Shell& shell, Environment env = Environment::system());
    // Cancels tasks not yet started and waits for the running ones.
    ~CommandLayer();
    CommandLayer(const CommandLayer&) = delete;
    CommandLayer& operator=(const CommandLayer&) = delete;

    // The framework's side of a call: an unknown name is answered "Command {name} not found".
    void handle(Call call);

    // The dispatcher. Runs an inline command and answers it before returning, or starts a task
    // that answers later through drain(); true for the 19 names. Any other name is released
    // unanswered and gives false.
    bool invoke_handler(Call call);

    // UI thread: delivers queued answers, events and window requests, in order.
    std::size_t drain();

    AppState& state();

  private:
    std::unique_ptr<LayerContext> context_;
};

}  // namespace pavon7_gui
