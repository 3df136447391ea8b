// Reading a frame back from the window. The canvas's refresh draws and presents in one call,
// and after the swap the software renderer's front buffer reads back black, so the viewer
// links with --wrap=SDL_GL_SwapBuffers and reads the frame just before the swap it asked for.
#pragma once

#include "output/png_file.h"

namespace ovra_view {

// Makes the next buffer swap read the frame first.
void capture_next_frame();

// The frame read at the last requested swap; empty if none was read since.
Image take_captured_frame();

} // namespace ovra_view
