#pragma once

#include "layer_context.hpp"

namespace pavon7_gui {

// QR scans of an image file, a camera frame and the screen.
Reply qr_image(Call& call, TaskId id);
Reply qr_frame(Call& call, TaskId id);
Reply qr_screen(LayerContext& context, TaskId id);

}  // namespace pavon7_gui
