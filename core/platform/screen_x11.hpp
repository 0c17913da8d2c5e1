#pragma once
// The whole X11 screen as a JPEG, taken in this process: no helper program,
// no temporary file.
//
// Threads: any thread, one grab at a time per call: each grab opens and closes
// its own display connection, so calls share nothing. A grab blocks; from the
// runtime go through run_blocking.
#include <string>

namespace varnel::core::inline platform {

// Grabs the root window of the display named by DISPLAY (which spans every
// monitor), scales it down so that its longer side is at most `max_side`
// pixels (never up), and encodes it as a JPEG of `quality`. Blocking; call it
// from the blocking pool. Throws varnel::Error with a readable reason when no
// display is reachable or the grab fails.
std::string grab_screen_jpeg(int max_side, int quality);

// The size a `width` × `height` picture is scaled to for `max_side`; never
// enlarges, and rounds halves to even.
struct PictureSize {
    int width;
    int height;
};
PictureSize scaled_size(int width, int height, int max_side);

}  // namespace varnel::core::platform
