#pragma once

#include "layer_context.hpp"

namespace pavon7_gui {

// QR scans of an image file, a camera frame and the screen. A file or screen search waits for
// a place among the searches that may run at once; a frame that finds none is answered as one
// without a code.
TaskOutcome qr_image(LayerContext& context, Call& call, TaskId id);
Reply qr_frame(LayerContext& context, Call& call, TaskId id);
TaskOutcome qr_screen(LayerContext& context, TaskId id);

}  // namespace pavon7_gui
