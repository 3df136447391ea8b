#include "window/outputs.h"

#include "OpenGL_lib.h"
#include "messages/report.h"
#include "window/frame_capture.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iostream>
#include <unistd.h>

namespace ovra_view {

namespace {

std::string current_folder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// The pixel's coverage and colour, from the same pixel drawn over two backgrounds: where the
// mesh covers a fraction `a` of it, each drawing is a * mesh + (1 - a) * background, so the two
// differ by (1 - a) times the backgrounds' difference. Every channel's backgrounds differ by at
// least a half (the second is the first's opposite), so each tells `a`; their mean is taken.
// A pixel the mesh covers whole is left exactly as drawn; one it leaves bare becomes clear black.
void unmix(std::uint8_t* rgb, std::uint8_t second[3], const float first_bg[3], const float second_bg[3],
           std::uint8_t& alpha) {
  if (rgb[0] == second[0] && rgb[1] == second[1] && rgb[2] == second[2]) {
    alpha = 255;
    return;
  }
  double cover = 0;
  for (int c = 0; c < 3; ++c)
    cover += 1 - (rgb[c] - second[c]) / 255.0 / (first_bg[c] - second_bg[c]);
  cover = std::clamp(cover / 3, 0.0, 1.0);
  alpha = static_cast<std::uint8_t>(std::lround(cover * 255));
  for (int c = 0; c < 3; ++c) {
    const double mesh = alpha == 0 ? 0 : (rgb[c] / 255.0 - (1 - cover) * first_bg[c]) / cover;
    rgb[c] = static_cast<std::uint8_t>(std::lround(std::clamp(mesh, 0.0, 1.0) * 255));
  }
}

// One frame drawn and read back, shifted by (x, y) pixels.
Image shifted_frame(float x, float y) {
  ovra::glout.subpixelShift(x, y);
  capture_next_frame();
  ovra::glout.refresh();
  return take_captured_frame();
}

// The mean of side x side frames, each shifted to the centre of its cell of the pixel, so that
// with the canvas's own samples in each, a pixel is the mean of side x side times as many.
Image supersampled_frame(int side) {
  Image mean;
  std::vector<std::uint32_t> sum;
  for (int i = 0; i < side * side; ++i) {
    const Image frame = shifted_frame((static_cast<float>(i % side) + 0.5f) / static_cast<float>(side) - 0.5f,
                                      (static_cast<float>(i / side) + 0.5f) / static_cast<float>(side) - 0.5f);
    if (i == 0) {
      mean = frame;
      sum.assign(frame.rgb.size(), 0);
    }
    for (std::size_t k = 0; k < sum.size() && k < frame.rgb.size(); ++k)
      sum[k] += frame.rgb[k];
  }
  ovra::glout.subpixelShift(0, 0);
  const auto frames = static_cast<std::uint32_t>(side * side);
  for (std::size_t k = 0; k < sum.size(); ++k)
    mean.rgb[k] = static_cast<std::uint8_t>((sum[k] + frames / 2) / frames);
  return mean;
}

// The frame as the picture shows it: the one captured, or, supersampled, frames drawn afresh.
Image output_frame(Image captured, int supersampling) {
  return supersampling > 1 ? supersampled_frame(supersampling) : captured;
}

} // namespace

int supersampling_side(int samples_asked, int samples_drawn) {
  if (samples_asked <= std::max(samples_drawn, 1))
    return 1;
  const int frames = (samples_asked + std::max(samples_drawn, 1) - 1) / std::max(samples_drawn, 1);
  return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(frames))));
}

Image frame_for_output(const Options& options, int supersampling) {
  Image picture = take_captured_frame();
  if (picture.rgb.empty())
    return picture;
  picture = output_frame(std::move(picture), supersampling);
  if (!options.transparent)
    return picture;
  const std::array<float, 3>& first = options.background;
  const float first_bg[3] = {first[0], first[1], first[2]};
  const float second_bg[3] = {first[0] < 0.5f ? 1.0f : 0.0f, first[1] < 0.5f ? 1.0f : 0.0f,
                              first[2] < 0.5f ? 1.0f : 0.0f};
  ovra::glout.background(second_bg[0], second_bg[1], second_bg[2]);
  capture_next_frame();
  ovra::glout.refresh();
  Image second = output_frame(take_captured_frame(), supersampling);
  ovra::glout.background(first[0], first[1], first[2]);
  const std::size_t pixels = picture.rgb.size() / 3;
  picture.alpha.assign(pixels, 255);
  for (std::size_t i = 0; i < pixels && second.rgb.size() == picture.rgb.size(); ++i)
    unmix(&picture.rgb[3 * i], &second.rgb[3 * i], first_bg, second_bg, picture.alpha[i]);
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
