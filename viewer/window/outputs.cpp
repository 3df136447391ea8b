#include "window/outputs.h"

#include "OpenGL_lib.h"
#include "messages/report.h"
#include "window/frame_capture.h"

#include <array>
#include <climits>
#include <iostream>
#include <unistd.h>

namespace ovra_view {

namespace {

std::string current_folder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

} // namespace

Image frame_for_output(const Options& options) {
  Image picture = take_captured_frame();
  if (!options.transparent || picture.rgb.empty())
    return picture;
  const std::array<float, 3>& first = options.background;
  ovra::glout.background(first[0] < 0.5f ? 1 : 0, first[1] < 0.5f ? 1 : 0, first[2] < 0.5f ? 1 : 0);
  capture_next_frame();
  ovra::glout.refresh();
  const Image second = take_captured_frame();
  ovra::glout.background(first[0], first[1], first[2]);
  const std::size_t pixels = picture.rgb.size() / 3;
  picture.alpha.assign(pixels, 255);
  for (std::size_t i = 0; i < pixels && second.rgb.size() == picture.rgb.size(); ++i)
    if (picture.rgb[3 * i] != second.rgb[3 * i] || picture.rgb[3 * i + 1] != second.rgb[3 * i + 1] ||
        picture.rgb[3 * i + 2] != second.rgb[3 * i + 2]) {
      picture.alpha[i] = 0;
      picture.rgb[3 * i] = picture.rgb[3 * i + 1] = picture.rgb[3 * i + 2] = 0;
    }
  return picture;
}

void save_screenshot(const std::string& stem) {
  capture_next_frame();
  ovra::glout.drawStandIn(false); // a screenshot shows the whole mesh, even mid-drag
  ovra::glout.refresh();
  std::string saved;
  const std::string folder = current_folder();
  const std::string error = save_png_numbered(take_captured_frame(), folder, stem, saved);
  if (error.empty())
    std::cout << saved << std::endl;
  else
    report_file(folder + "/" + stem + "-N.png", error);
}

} // namespace ovra_view
