// The canvas library's implementation. It holds three systems, one after the other:
//
// - the canvas as it was first built: SDL set-up and the window, the event stream, the view
//   operations with their inverse kept beside them, mouse navigation, the mesh in its expanded
//   form (two oppositely wound copies of each triangle), drawing and the viewing loop;
// - the compact form of triangle meshes, each vertex and each triangle kept once, shaded flat
//   or, given normals, smooth;
// - the stand-in, a second mesh drawn in place of the mesh while the view moves;
//
// with the display settings (point size, background, edges over the surface, balanced lights,
// round points), anti-aliasing, the scene aids (guide lines, an axes gizmo, a section plane),
// picking, translucency, frames that give way, whole frames on every core and textures beside
// them. Each addition keeps its state in one record that the canvas object holds. Every mesh
// is drawn from client-side arrays on every frame; the OpenGL objects made here are
// anti-aliasing's multisampled framebuffer and the compact form's textures.
//
// Index (each section starts with its marker; search for "[SECTION]"):
//   [SECTION] Seams: the display settings record and what the first sections call later on
//   [SECTION] Canvas object, window and rendering context
//   [SECTION] Event stream
//   [SECTION] View transform operations
//   [SECTION] Mouse navigation
//   [SECTION] Mesh upload
//   [SECTION] Frame drawing and lighting switch
//   [SECTION] Interactive viewing loop
//   [SECTION] Addition: display settings
//   [SECTION] Addition: compact triangle meshes
//   [SECTION] Addition: the stand-in
//   [SECTION] Addition: smooth shading from per-vertex normals
//   [SECTION] Addition: indices given back as they are prepared
//   [SECTION] Addition: meshes of one colour
//   [SECTION] Addition: the overlay
//   [SECTION] Addition: balanced lights and round points
//   [SECTION] Addition: scene aids
//   [SECTION] Addition: anti-aliasing
//   [SECTION] Addition: picking, the turning point and marks
//   [SECTION] Addition: translucency
//   [SECTION] Addition: frames that give way
//   [SECTION] Addition: triangles between pixel centres
//   [SECTION] Addition: whole frames on every core
//   [SECTION] Addition: textures
//   [SECTION] Addition: clicks that focus the window
//   [SECTION] The canvas's records, made and released with it
#include "OpenGL_lib.h"

#include <SDL.h>

// glWindowPos (OpenGL 1.4) and the framebuffer objects of anti-aliasing (OpenGL 3.0) are
// declared by glext.h on request.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

// The offscreen contexts of whole frames on every core; EGL itself is opened at run time.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ovra {

GLcanvas& glout = GLcanvas::instance();

// ---------------------------------------------------------------------------------------
// [SECTION] Seams: the display settings record and what the first sections call later on
//
// The first sections draw with the display settings, so their record is defined here, ahead
// of its section. The other two records, and the calls the first sections make into them,
// are only declared here; each is defined in its own section below.

namespace canvas_detail {

// How frames are drawn beyond the mesh and its mode. The point size and the clear colour are
// not kept here: they live in OpenGL's own state, set by pointSize and background.
struct DisplaySettings {
  // DRAW_TRIANGLES draws the triangles' edges over the faces (edgesOverSurface).
  bool edges_over_surface = false;
  // Units for the polygon offset that pushes the fill back in the hidden-line and edge passes.
  // One unit is the smallest resolvable depth step, so with a deeper buffer than the 16 bits
  // requested it shrinks; scaling it keeps the fill pushed back by one 16-bit step, which is
  // what keeps the edges in front of their faces. Set when the window opens.
  float polygon_offset_units = 1.0f;
  // DRAW_POINTS draws round dots (roundPoints).
  bool round_points = false;
  // A compact mesh given normals is drawn smooth with them, else flat (smoothShading).
  bool smooth_shading = true;
  // A compact mesh given textures is drawn with them (showTextures).
  bool textures_shown = true;
};

constexpr float edge_grey = 0.15f; // the colour of the edges over the surface

// Defined in "Addition: compact triangle meshes".
struct CompactPart;
bool holds_triangles(const CompactMesh& mesh);
void release(CompactMesh& mesh);
void draw_compact_mesh(const CompactMesh& mesh, const DisplaySettings& display, DrawMode mode, bool lit);
// The state both compact forms and the translucent triangles are drawn in, and its end.
void begin_two_sided_triangles();
void end_two_sided_triangles();

// Defined in "Addition: balanced lights and round points": the points of the vertex and colour
// arrays already pointed to, round when roundPoints says so.
void draw_points(const DisplaySettings& display, const std::vector<unsigned int>& indices);
// Defined in "Addition: smooth shading from per-vertex normals".
struct InputNormals;
const InputNormals& no_normals();
bool holds_any(const InputNormals& normals);
bool usable_normal(const InputNormals& normals, unsigned int k, const float* face, float* out);
// Defined in "Addition: textures".
struct InputTextures;
const InputTextures& no_textures();
bool holds_any(const InputTextures& textures);
const float* uvs_of(const InputTextures& textures);
int texture_of_triangle(const InputTextures& textures, const std::vector<unsigned int>& indices, std::size_t t);
void bind_part_texture(const CompactMesh& mesh, const CompactPart& part, const unsigned char* base);
void release_textures(CompactMesh& mesh);
// Defined in "Addition: indices given back as they are prepared".
void give_back_indices(const std::vector<unsigned int>& I, std::size_t first_triangle, std::size_t end_triangle);

// Defined in "Addition: the stand-in".
void release(StandIn& stand_in);
void draw_stand_in(const StandIn& stand_in, const DisplaySettings& display, DrawMode mesh_mode, bool lighting);

// Defined in "Addition: clicks that focus the window": set before SDL starts.
void deliver_focusing_clicks();

// Defined in "Addition: the overlay".
void draw_overlays(const Overlays& overlays, int window_height);
// Defined in "Addition: anti-aliasing".
void bind_for_drawing(const Multisampling& multisampling);
void resolve_into_window(const Multisampling& multisampling, int width, int height);
// Defined in "Addition: scene aids": the section plane's cut switched on for the mesh, then
// the guide lines and the gizmo drawn after it, uncut.
void cut_mesh_from(const SceneAids& aids);
void draw_scene_aids(const SceneAids& aids, int width);
// Defined in "Addition: picking, the turning point and marks".
void draw_marks(const std::vector<float>& marks, const float look[4]);
// Defined in "Addition: translucency".
void release(Translucency& translucency);
void release_stand_in_part(Translucency& translucency);
void draw_translucent(Translucency& translucency, bool stand_in, const DisplaySettings& display, DrawMode mode,
                      bool lit);
// Defined in "Addition: frames that give way": the compact triangles of a pass drawn a slice at
// a time where this thread's frame is sliced (else all at once), asking between slices whether
// to go on; each returns false once the frame has been abandoned.
void begin_triangle_pass();
bool draw_triangle_slices(std::size_t indices, const unsigned int* first, const unsigned char* vertices,
                          std::size_t stride);
bool frame_abandoned();
// Defined in "Addition: triangles between pixel centres": the triangles of an index list drawn,
// leaving out those that cannot hold a pixel's centre in the current view (positions are the
// first three floats of each vertex, `stride` bytes apart).
void draw_covering_triangles(std::size_t indices, const unsigned int* first, const unsigned char* vertices,
                             std::size_t stride);
// The record whose counts this thread's draws add to, none outside a frame; a frame's counts
// started and ended.
void count_triangles_in(TriangleTests* tests);
void add_context_time(TriangleTests& tests, std::chrono::steady_clock::duration spent);
void begin_counting(TriangleTests& tests);
void end_counting(TriangleTests& tests);
// Defined in "Addition: whole frames on every core": whether the next whole frame is shared out
// between offscreen contexts; and the count of contexts that draw each frame, from its start
// (the window's own) to its end.
bool shares_frame(const OffscreenCores& cores, const CompactMesh& mesh, DrawMode mode, int samples);
void frame_begun(OffscreenCores& cores);
void frame_completed(OffscreenCores& cores);

} // namespace canvas_detail

using namespace canvas_detail;

namespace {

constexpr double pi = 3.141592653589793;

} // namespace

// ---------------------------------------------------------------------------------------
// [SECTION] Canvas object, window and rendering context
//
// The constructor and destructor are in the last section, once the records they make are
// defined.

GLcanvas& GLcanvas::instance() {
  // The language registers the destruction of this object as an exit handler right after it
  // is constructed, so it runs before SDL_Quit, which the constructor registered earlier.
  static GLcanvas single_inst;
  return single_inst;
}

void GLcanvas::setup_sdl() {
  deliver_focusing_clicks();
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
    std::exit(1);
  }
  std::atexit(SDL_Quit);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

void GLcanvas::open(int width, int height) {
  Width = width;
  Height = height;
  // A window without area has no aspect ratio and no pixel size; refuse it here rather than
  // let infinities reach the projection.
  if (Width <= 0 || Height <= 0) {
    std::fprintf(stderr, "Couldn't set video mode: the window size must be positive, not %d x %d\n", Width, Height);
    std::exit(1);
  }
  const SDL_VideoInfo* video = SDL_GetVideoInfo();
  if (video == nullptr) {
    std::fprintf(stderr, "Couldn't get video information: %s\n", SDL_GetError());
    std::exit(1);
  }
  if (SDL_SetVideoMode(Width, Height, video->vfmt->BitsPerPixel, SDL_OPENGL) == nullptr) {
    std::fprintf(stderr, "Couldn't set video mode: %s\n", SDL_GetError());
    std::exit(1);
  }
  setup_opengl();
}

void GLcanvas::setup_opengl() {
  const float aspect = static_cast<float>(static_cast<double>(Width) / Height);
  glViewport(0, 0, Width, Height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  fovy = 45;
  fovx = static_cast<float>(std::atan(std::tan(fovy / 180.0 * pi) * Width / Height) * 180.0 / pi);
  gluPerspective(fovy, aspect, 0.1, 1000.0);
  DistancePerPixel = static_cast<float>(2 * std::tan((fovy / 180.0 * pi) / 2) / Height);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glGetFloatv(GL_MODELVIEW_MATRIX, InvProjMat);
  glShadeModel(GL_SMOOTH);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  const GLfloat LightPosition[4] = {2, 0, 2, 0};
  const GLfloat LightAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
  const GLfloat LightDiffuse[4] = {1, 1, 1, 0};
  glLightfv(GL_LIGHT1, GL_POSITION, LightPosition);
  glLightfv(GL_LIGHT1, GL_AMBIENT, LightAmbient);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, LightDiffuse);
  glEnable(GL_LIGHT1);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);

  GLint depth_bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  Display->polygon_offset_units = depth_bits > 16 ? std::ldexp(1.0f, depth_bits - 16) : 1.0f;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Event stream

namespace {

// The running timer's handle. It stays outside the canvas object, beside the callback that
// SDL's timer thread runs, which never touches the canvas.
SDL_TimerID timer_id = nullptr;

Uint32 timer_event(Uint32 interval, void*) {
  SDL_Event tick{};
  tick.type = SDL_USEREVENT;
  tick.user.code = static_cast<int>(SDL_GetTicks());
  tick.user.data1 = nullptr;
  tick.user.data2 = nullptr;
  SDL_PushEvent(&tick);
  return interval;
}

} // namespace

GLcanvas& GLcanvas::wait_event(event& ev) {
  static const event nullev = {};
  ev = nullev;
  if (quit)
    return *this;
  for (;;) {
    SDL_Event sdl;
    if (SDL_WaitEvent(&sdl) == 0) {
      quit = true;
      return *this;
    }
    switch (sdl.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      ev.type = ev_key;
      ev.keycode = static_cast<int>(sdl.key.keysym.sym);
      if (sdl.type == SDL_KEYUP)
        ev.keycode = -ev.keycode;
      if (ev.keycode != 0)
        return *this;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      ev.type = ev_mouse;
      ev.button = sdl.button.button;
      if (sdl.button.state == SDL_RELEASED)
        ev.button = -ev.button;
      ev.pos_x = sdl.button.x;
      ev.pos_y = sdl.button.y;
      return *this;
    case SDL_MOUSEMOTION:
      ev.type = ev_mouse;
      ev.pos_x = sdl.motion.x;
      ev.pos_y = sdl.motion.y;
      ev.rel_x = sdl.motion.xrel;
      ev.rel_y = sdl.motion.yrel;
      return *this;
    case SDL_USEREVENT:
      ev.type = ev_timer;
      ev.time = sdl.user.code;
      return *this;
    case SDL_QUIT: quit = true; return *this;
    default: break;
    }
  }
}

GLcanvas::operator const void*() const { return quit ? nullptr : this; }

void GLcanvas::timer(int wait) {
  if (timer_id != nullptr) {
    SDL_RemoveTimer(timer_id);
    timer_id = nullptr;
  }
  if (wait > 0) {
    timer_id = SDL_AddTimer(static_cast<Uint32>(wait), timer_event, nullptr);
    if (timer_id == nullptr)
      std::cout << "err:" << std::endl << SDL_GetError() << std::endl << std::endl;
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] View transform operations
//
// Each operation multiplies its steps onto the context's model-view matrix and then brings
// InvProjMat up to date by applying the inverse steps, in reverse order, in front of it.

namespace {

// Runs `inverse_steps` on a scratch level of the model-view stack to form
// (inverse steps) * InvProjMat, and stores that product as the new inverse.
template <class InverseSteps> void update_inverse(float* InvProjMat, InverseSteps inverse_steps) {
  glPushMatrix();
  glLoadIdentity();
  inverse_steps();
  glMultMatrixf(InvProjMat);
  glGetFloatv(GL_MODELVIEW_MATRIX, InvProjMat);
  glPopMatrix();
}

struct Axis {
  float x, y, z;
};

// Column `column` of a column-major matrix, as an axis: 0 is the viewer's x, 1 its y, 2 its z.
Axis column_axis(const float* m, int column) { return {m[4 * column], m[4 * column + 1], m[4 * column + 2]}; }

void rotate_about(float angle, Axis a) { glRotatef(angle, a.x, a.y, a.z); }
void translate_along(float distance, Axis a) { glTranslatef(distance * a.x, distance * a.y, distance * a.z); }

// Applies step(amount, axis) by x, y and z along the viewer's three axes, all read from
// InvProjMat as it stands before the first step, then the inverse steps in reverse order.
template <class Step> void along_viewer_axes(float* InvProjMat, float x, float y, float z, Step step) {
  const Axis c0 = column_axis(InvProjMat, 0);
  const Axis c1 = column_axis(InvProjMat, 1);
  const Axis c2 = column_axis(InvProjMat, 2);
  step(x, c0);
  step(y, c1);
  step(z, c2);
  update_inverse(InvProjMat, [&] {
    step(-z, c2);
    step(-y, c1);
    step(-x, c0);
  });
}

} // namespace

void GLcanvas::rotate_abs_OC(float x, float y, float z) { along_viewer_axes(InvProjMat, x, y, z, rotate_about); }

void GLcanvas::rotate_abs_Viewer(float x, float y, float z) {
  const float dx = InvProjMat[12];
  const float dy = InvProjMat[13];
  const float dz = InvProjMat[14];
  glTranslatef(dx, dy, dz);
  update_inverse(InvProjMat, [&] { glTranslatef(-dx, -dy, -dz); });
  rotate_abs_OC(x, y, z);
  glTranslatef(-dx, -dy, -dz);
  update_inverse(InvProjMat, [&] { glTranslatef(dx, dy, dz); });
}

void GLcanvas::rotate_abs_Viewer_pixel(float x, float y) {
  rotate_abs_Viewer(x / static_cast<float>(Height) * fovy * 2, y / static_cast<float>(Width) * fovx * 2, 0);
}

void GLcanvas::rotate_rel_OC(float x, float y, float z) {
  glRotatef(x, 1, 0, 0);
  glRotatef(y, 0, 1, 0);
  glRotatef(z, 0, 0, 1);
  update_inverse(InvProjMat, [&] {
    glRotatef(-z, 0, 0, 1);
    glRotatef(-y, 0, 1, 0);
    glRotatef(-x, 1, 0, 0);
  });
}

void GLcanvas::translate_rel(float x, float y, float z) {
  glTranslatef(x, y, z);
  update_inverse(InvProjMat, [&] { glTranslatef(-x, -y, -z); });
}

void GLcanvas::translate_abs(float x, float y, float z) { along_viewer_axes(InvProjMat, x, y, z, translate_along); }

void GLcanvas::translate_abs_pixel(float x, float y) {
  float M[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, M);
  const float ZDistance = -M[14];
  const float* I = InvProjMat;
  const double x_axis_length = std::sqrt(static_cast<double>(I[0] * I[0] + I[1] * I[1] + I[2] * I[2]));
  const double y_axis_length = std::sqrt(static_cast<double>(I[4] * I[4] + I[5] * I[5] + I[6] * I[6]));
  const float X = static_cast<float>(x * ZDistance * DistancePerPixel / x_axis_length);
  const float Y = static_cast<float>(y * ZDistance * DistancePerPixel / y_axis_length);
  translate_abs(X, Y, 0);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Mouse navigation

void GLcanvas::mouseEventHandler(const event& ev) {
  if (ev.type != ev_mouse)
    return;
  if (ev.button > 0) {
    switch (ev.button) {
    case btn_left: LeftButtonHeldDown = true; break;
    case btn_middle: MiddleButtonHeldDown = true; break;
    case btn_right: RightButtonHeldDown = true; break;
    case btn_wheelup: translate_abs(0, 0, 1); break;
    case btn_wheeldown: translate_abs(0, 0, -1); break;
    default: break;
    }
  } else if (ev.button < 0) {
    switch (-ev.button) {
    case btn_left: LeftButtonHeldDown = false; break;
    case btn_middle: MiddleButtonHeldDown = false; break;
    case btn_right: RightButtonHeldDown = false; break;
    default: break;
    }
  } else if (LeftButtonHeldDown && RightButtonHeldDown) {
    rotate_abs_Viewer_pixel(static_cast<float>(-ev.rel_y * 0.5), static_cast<float>(-ev.rel_x * 0.5));
  } else {
    if (LeftButtonHeldDown)
      turn_about_turning_point(static_cast<float>(ev.rel_y * 0.5), static_cast<float>(ev.rel_x * 0.5), 0);
    if (MiddleButtonHeldDown)
      turn_about_turning_point(0, 0, static_cast<float>(-ev.rel_x * 0.5));
    if (RightButtonHeldDown)
      translate_abs_pixel(static_cast<float>(ev.rel_x), static_cast<float>(-ev.rel_y));
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] Mesh upload
//
// setVertices prepares the mesh in its expanded form: points and lines as indexed arrays,
// triangles as two oppositely wound copies each with its face normal. The helpers here are
// shared with the compact form and the stand-in.

namespace {

// Asks the kernel to back fresh memory with 2 MiB pages where it can. Touching fresh memory
// costs a page fault per 4 KiB page, which dominates the upload of a big mesh; Linux gives
// transparent huge pages only to memory that asks for them in its default setting ("madvise").
// Only whole pages inside the block are named, and a refusal leaves ordinary pages.
void ask_for_huge_pages(void* data, std::size_t bytes) {
  constexpr std::size_t huge_page = 2u << 20;
  if (bytes < huge_page)
    return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + bytes) / page * page;
  if (last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Sizes `v` to exactly `n` elements for overwriting. A vector that already has the room keeps
// its storage (and, at the same size, is not filled first); one without it is emptied before
// it grows, so the old contents are never copied and the capacity is exactly `n`. Fresh
// storage asks for huge pages before anything touches it.
void size_for_overwrite(std::vector<float>& v, std::size_t n) {
  if (v.capacity() < n) {
    v.clear();
    v.reserve(n);
    ask_for_huge_pages(v.data(), n * sizeof(float));
  }
  v.resize(n);
}

float* put3(float* out, float a, float b, float c) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  return out + 3;
}

// The unit normal of a face from its vertices in their given order; a face without area gets
// the zero vector.
void face_normal(const float* p1, const float* p2, const float* p3, float* n) {
  float Nx = (p2[1] - p1[1]) * (p3[2] - p2[2]) - (p2[2] - p1[2]) * (p3[1] - p2[1]);
  float Ny = (p2[2] - p1[2]) * (p3[0] - p2[0]) - (p2[0] - p1[0]) * (p3[2] - p2[2]);
  float Nz = (p2[0] - p1[0]) * (p3[1] - p2[1]) - (p2[1] - p1[1]) * (p3[0] - p2[0]);
  float len = std::sqrt(Nx * Nx + Ny * Ny + Nz * Nz);
  if (len == 0)
    len = 1;
  n[0] = Nx / len;
  n[1] = Ny / len;
  n[2] = Nz / len;
}

// The pairs of a line list whose both vertices are among the first `usable`; a last, unpaired
// index is kept when it is usable, as OpenGL then ignores it.
std::vector<unsigned int> usable_pairs(const std::vector<unsigned int>& indices, std::size_t usable) {
  std::vector<unsigned int> kept;
  kept.reserve(indices.size());
  for (std::size_t i = 0; i < indices.size(); i += 2) {
    const bool whole_pair = i + 1 < indices.size();
    const bool first_ok = indices[i] < usable;
    const bool second_ok = !whole_pair || indices[i + 1] < usable;
    if (!first_ok || !second_ok)
      continue;
    kept.push_back(indices[i]);
    if (whole_pair)
      kept.push_back(indices[i + 1]);
  }
  return kept;
}

std::vector<unsigned int> every_vertex(std::size_t count) {
  std::vector<unsigned int> all(count);
  for (std::size_t k = 0; k < count; ++k)
    all[k] = static_cast<unsigned int>(k);
  return all;
}

// The two modes drawn from triangles, between which hiddenLine and show's W key switch.
bool is_surface(DrawMode mode) { return mode == DRAW_TRIANGLES || mode == DRAW_WIREFRAME; }

void set_lighting(bool on) {
  if (on)
    glEnable(GL_LIGHTING);
  else
    glDisable(GL_LIGHTING);
}

} // namespace

// The function's try block turns a failed allocation anywhere in the preparation into an empty
// mesh: the arrays are released rather than left part filled, which a frame could not draw.
void GLcanvas::setVertices(std::vector<float> InputVertices, std::vector<float> InputColors,
                           std::vector<unsigned int> InputIndices, DrawMode InputMode) try {
  UploadFailed = false;
  release(*Compact);
  release(*StandInMesh);
  release(*TranslucentParts);
  Mode = InputMode;
  // Vertices that have both a whole position and a whole colour; no other index is read.
  const std::size_t usable = std::min(InputVertices.size() / 3, InputColors.size() / 3);

  if (Mode == DRAW_LINES) {
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    Vertices = std::move(InputVertices);
    Colors = std::move(InputColors);
    Indices = usable_pairs(InputIndices, usable);
    return;
  }

  if (is_surface(Mode)) {
    glEnable(GL_CULL_FACE);
    set_lighting(Mode == DRAW_TRIANGLES && Lighting);

    const std::size_t T = InputIndices.size() / 3;
    size_for_overwrite(Normals, 18 * T);
    size_for_overwrite(Vertices, 18 * T);
    size_for_overwrite(Colors, 18 * T);
    float* vert = Vertices.data();
    float* col = Colors.data();
    float* norm = Normals.data();
    const float* P = InputVertices.data();
    const float* C = InputColors.data();
    auto Ind = InputIndices.cbegin();
    for (std::size_t t = 0; t < T; ++t, Ind += 3) {
      const std::size_t k1 = Ind[0], k2 = Ind[1], k3 = Ind[2];
      if (k1 >= usable || k2 >= usable || k3 >= usable)
        continue;
      const float *p1 = P + 3 * k1, *p2 = P + 3 * k2, *p3 = P + 3 * k3;
      const float *c1 = C + 3 * k1, *c2 = C + 3 * k2, *c3 = C + 3 * k3;

      vert = put3(vert, p1[0], p1[1], p1[2]);
      vert = put3(vert, p2[0], p2[1], p2[2]);
      vert = put3(vert, p3[0], p3[1], p3[2]);
      vert = put3(vert, p2[0], p2[1], p2[2]);
      vert = put3(vert, p1[0], p1[1], p1[2]);
      vert = put3(vert, p3[0], p3[1], p3[2]);
      col = put3(col, c1[0], c1[1], c1[2]);
      col = put3(col, c2[0], c2[1], c2[2]);
      col = put3(col, c3[0], c3[1], c3[2]);
      col = put3(col, c2[0], c2[1], c2[2]);
      col = put3(col, c1[0], c1[1], c1[2]);
      col = put3(col, c3[0], c3[1], c3[2]);

      float n[3];
      face_normal(p1, p2, p3, n);
      for (int i = 0; i < 3; ++i)
        norm = put3(norm, n[0], n[1], n[2]);
      for (int i = 0; i < 3; ++i)
        norm = put3(norm, -n[0], -n[1], -n[2]);
    }
    // Skipped triangles leave the arrays shorter than reserved.
    const std::size_t written = static_cast<std::size_t>(vert - Vertices.data());
    Vertices.resize(written);
    Colors.resize(written);
    Normals.resize(written);
    return;
  }

  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  Vertices = std::move(InputVertices);
  Colors = std::move(InputColors);
  Indices = every_vertex(usable);
} catch (const std::bad_alloc&) {
  std::vector<float>().swap(Vertices);
  std::vector<float>().swap(Colors);
  std::vector<float>().swap(Normals);
  std::vector<unsigned int>().swap(Indices);
  UploadFailed = true;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Frame drawing and lighting switch
//
// The passes that draw triangles are written once for both mesh forms: each takes the draw
// call of its form, and runs it with the client arrays that the caller has pointed and enabled.

namespace {

// Points or lines from the vertex and colour arrays already pointed to; points round as the
// display settings say.
void draw_indexed(const DisplaySettings& display, DrawMode mode, const std::vector<unsigned int>& indices) {
  if (mode == DRAW_LINES)
    glDrawElements(GL_LINES, static_cast<GLsizei>(indices.size() / 2 * 2), GL_UNSIGNED_INT, indices.data());
  else
    draw_points(display, indices);
}

// The hidden-line view: the faces filled in black and pushed back in depth, then their
// outlines in the vertex colours, which win the depth test against their own fill but not
// against nearer faces. Leaves the colour array enabled.
template <class DrawTriangles> void draw_hidden_line(const DisplaySettings& display, DrawTriangles draw_triangles) {
  glDisableClientState(GL_COLOR_ARRAY);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, display.polygon_offset_units);
  glColor3f(0, 0, 0);
  draw_triangles();
  glDisable(GL_POLYGON_OFFSET_FILL);
  glEnableClientState(GL_COLOR_ARRAY);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  draw_triangles();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// The filled faces, lit as GL_LIGHTING says; with edges over the surface, the faces are
// pushed back a little, as in the hidden-line view, so that their own edges win the depth
// test, and the edges follow in dark grey, unlit. `lit` is whether GL_LIGHTING is on, so that
// it can be put back after the edges.
template <class DrawTriangles>
void draw_filled(const DisplaySettings& display, bool lit, DrawTriangles draw_triangles) {
  if (!display.edges_over_surface) {
    draw_triangles();
    return;
  }
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, display.polygon_offset_units);
  draw_triangles();
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisableClientState(GL_COLOR_ARRAY);
  if (lit)
    glDisable(GL_LIGHTING);
  glColor3f(edge_grey, edge_grey, edge_grey);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  draw_triangles();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  if (lit)
    glEnable(GL_LIGHTING);
}

} // namespace

void GLcanvas::refresh() {
  begin_frame();
  if (drawsStandIn())
    draw_stand_in(*StandInMesh, *Display, Mode, Lighting);
  else if (holds_triangles(*Compact) && is_surface(Mode))
    draw_compact_frame(nullptr);
  else
    draw_mesh_arrays();
  end_frame();
}

// What every frame draws before the mesh: the frame cleared, the section plane's cut on.
void GLcanvas::begin_frame() {
  frame_begun(*Cores);
  begin_counting(*Tests);
  bind_for_drawing(*Multisampled);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  cut_mesh_from(*Aids);
}

// What every frame draws after the mesh, and the swap.
void GLcanvas::end_frame() {
  frame_completed(*Cores);
  end_counting(*Tests);
  draw_translucent(*TranslucentParts, drawsStandIn(), *Display, Mode, Mode == DRAW_TRIANGLES && Lighting);
  draw_scene_aids(*Aids, Width);
  draw_marks(Marks, MarkLook);
  draw_overlays(*OverlayImages, Height);
  resolve_into_window(*Multisampled, Width, Height);
  // The one swap: the tests capture each frame here, from the back buffer, since the front
  // buffer does not read back under the software renderer.
  SDL_GL_SwapBuffers();
}

// The mesh as setVertices prepared it. Culling shows one of the two copies of each triangle.
void GLcanvas::draw_mesh_arrays() {
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, Vertices.data());
  glColorPointer(3, GL_FLOAT, 0, Colors.data());
  const GLsizei triangle_vertices = static_cast<GLsizei>(Vertices.size() / 9 * 3);
  auto draw_triangles = [triangle_vertices] { glDrawArrays(GL_TRIANGLES, 0, triangle_vertices); };
  switch (Mode) {
  case DRAW_TRIANGLES:
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, Normals.data());
    draw_filled(*Display, Lighting, draw_triangles);
    glDisableClientState(GL_NORMAL_ARRAY);
    break;
  case DRAW_WIREFRAME: draw_hidden_line(*Display, draw_triangles); break;
  default: draw_indexed(*Display, Mode, Indices); break;
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
}

void GLcanvas::lighting(bool on) {
  Lighting = on;
  if (Mode == DRAW_TRIANGLES)
    set_lighting(Lighting);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Interactive viewing loop

namespace {

// Whether SDL's queue holds an event that the stream would deliver: a key with a symbol, a
// mouse event, a timer tick or a quit. Events the stream skips (exposure, focus, a key
// without a symbol) must not hold a frame back, since no delivered event may follow them.
bool delivered_event_waiting() {
  SDL_PumpEvents();
  SDL_Event waiting[128]; // SDL 1.2's whole queue
  const Uint32 delivered = SDL_KEYDOWNMASK | SDL_KEYUPMASK | SDL_MOUSEMOTIONMASK | SDL_MOUSEBUTTONDOWNMASK |
                           SDL_MOUSEBUTTONUPMASK | SDL_EVENTMASK(SDL_USEREVENT) | SDL_QUITMASK;
  const int n = SDL_PeepEvents(waiting, 128, SDL_PEEKEVENT, delivered);
  for (int i = 0; i < n; ++i) {
    const bool key = waiting[i].type == SDL_KEYDOWN || waiting[i].type == SDL_KEYUP;
    if (!key || waiting[i].key.keysym.sym != 0)
      return true;
  }
  return false;
}

} // namespace

void GLcanvas::show() {
  glout.translate_abs(0, 0, -6);
  glout.rotate_abs_OC(0, 0, 0);
  glout.refresh();
  bool light = true;
  glout.lighting(light);
  event ev;
  while (glout >> ev) {
    if (ev.type == ev_mouse)
      glout.mouseEventHandler(ev);
    if (ev.type == ev_key) {
      if (ev.keycode == SDLK_l) {
        light = !light;
        glout.lighting(light);
      } else if (ev.keycode == SDLK_w) {
        glout.hiddenLine(Mode == DRAW_TRIANGLES); // filled and hidden-line swap; other modes stay
      }
    }
    // One frame per burst: a frame drawn for each of a burst of events would leave the picture
    // ever further behind the pointer on a slow mesh, and SDL's queue overflowing meanwhile.
    if (!delivered_event_waiting())
      glout.refresh();
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: display settings
//
// Point size, background colour and edges over the filled surface. The first two set OpenGL
// state directly; the edges are a switch in the DisplaySettings record (defined at the top of
// the file), which the filled pass reads.

void GLcanvas::pointSize(float pixels) {
  // Infinity is held to a finite size first: the driver caps sizes but need not accept it.
  glPointSize(pixels >= 1 ? std::min(pixels, 1024.0f) : 1.0f);
}

void GLcanvas::background(float red, float green, float blue) {
  auto channel = [](float c) { return c > 0 ? std::min(c, 1.0f) : 0.0f; };
  glClearColor(channel(red), channel(green), channel(blue), 0);
}

void GLcanvas::edgesOverSurface(bool on) { Display->edges_over_surface = on; }

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: compact triangle meshes
//
// setCompactTriangles keeps each vertex and each triangle once, drawn with two-sided lighting
// and flat shading from each triangle's last vertex, for frames equal to those of the
// expanded form from a fraction of the memory. Its record is the CompactMesh below, which the
// canvas holds; the stand-in holds one too. Running out of memory in either mesh form is
// reported here, by uploadFailed.

namespace canvas_detail {

// An array of plain values that is not filled when it is made, since every element is written
// once right after; fresh storage asks for huge pages before anything touches it.
template <class T> struct Block {
  std::unique_ptr<T[]> data;
  std::size_t size = 0;

  void make(std::size_t n) {
    data.reset();
    size = 0;
    data.reset(new T[n]);
    size = n;
    ask_for_huge_pages(data.get(), n * sizeof(T));
  }
  void release() {
    data.reset();
    size = 0;
  }
};

// A run of the input's triangles with vertices of its own, numbered from 0 in each run, so that
// one draw reads at most a part's vertices: the software renderer fetches vertices with 32-bit
// offsets and fails on an array of more than 2 GB, which a mesh of 1e8 triangles needs.
struct CompactPart {
  std::size_t first_vertex = 0, vertices = 0;
  std::size_t first_flat = 0, flat = 0;             // in indices
  std::size_t first_smooth = 0, smooth = 0;         // in indices
  std::size_t first_triangle = 0, end_triangle = 0; // the input's triangles it holds
  int texture = -1;                                 // the number of its image in the mesh's textures; -1 for none
};

// A triangle mesh as setCompactTriangles holds it: one interleaved array of vertices (position
// and normal as floats, colour as bytes or floats) and two index lists, in parts. The
// triangles of `flat` are drawn with flat shading, which takes the normal and colour of a
// triangle's last vertex; those of `smooth` have three vertices of their own, each with the
// face normal.
struct CompactMesh {
  bool held = false;
  bool byte_colors = true;
  std::size_t stride = 0;
  std::size_t color_offset = 0;
  // A mesh of one colour holds none in its vertices: it is drawn in `one_color`.
  bool of_one_color = false;
  float one_color[3] = {0, 0, 0};
  unsigned char one_color_bytes[3] = {0, 0, 0}; // the same as bytes, where colours are kept as bytes
  // Where each vertex holds the normal given for it, for smooth shading; 0 when none were.
  std::size_t smooth_normal_offset = 0;
  Block<unsigned char> vertices;
  Block<unsigned int> flat;
  Block<unsigned int> smooth;
  std::vector<CompactPart> parts;
  // Where each vertex holds its texture coordinate, u and v; 0 when no textures were given.
  std::size_t uv_offset = 0;
  std::vector<unsigned int> texture_names; // the OpenGL textures the parts name
  // While the mesh is prepared, the input's positions and texture coordinates, so that a
  // vertex written from a position also takes that position's coordinate.
  const float* input_positions = nullptr;
  const float* input_uvs = nullptr;
  // From one vertex's colour in the input to the next's: 3, or 0 for one colour for all.
  std::size_t input_color_step = 3;
};

} // namespace canvas_detail

namespace {

// At most 3 * 2^20 vertices of at most 56 bytes a part: 176 MB.
constexpr std::size_t most_triangles_per_part = std::size_t{1} << 20;
// Parts are prepared one a core: a mesh is cut into one part a core where that leaves each at
// least this many triangles (a part's vertices shared with the next are its own, and each part
// is a draw of its own), so that a mesh of 1e6 triangles is not prepared on one core alone.
constexpr std::size_t fewest_triangles_per_part = std::size_t{1} << 16;

constexpr std::size_t compact_normal_offset = 12;

// Whether the colour is exactly a byte's value over 255, so that a byte keeps it unchanged.
bool whole_255ths(float c) {
  const float level = std::nearbyint(c * 255.0f);
  return level >= 0 && level <= 255 && level / 255.0f == c;
}

bool same_color(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void put_position_and_color(const CompactMesh& mesh, unsigned char* vertex, const float* p, const float* c) {
  std::memcpy(vertex, p, 3 * sizeof(float));
  unsigned char* color = vertex + mesh.color_offset;
  if (mesh.of_one_color) {
    // no colour of its own
  } else if (mesh.byte_colors) {
    for (int i = 0; i < 3; ++i)
      color[i] = static_cast<unsigned char>(std::nearbyint(c[i] * 255.0f));
    color[3] = 0; // the padding, so that no byte of the array is left unwritten
  } else {
    std::memcpy(color, c, 3 * sizeof(float));
  }
  if (mesh.uv_offset != 0) {
    const auto k = static_cast<std::size_t>(p - mesh.input_positions) / 3;
    std::memcpy(vertex + mesh.uv_offset, mesh.input_uvs + 2 * k, 2 * sizeof(float));
  }
}

void put_normal(unsigned char* vertex, const float* n) {
  std::memcpy(vertex + compact_normal_offset, n, 3 * sizeof(float));
}

// The normal that smooth shading takes at the vertex, where the mesh holds such normals.
void put_smooth_normal(const CompactMesh& mesh, unsigned char* vertex, const float* n) {
  if (mesh.smooth_normal_offset != 0)
    std::memcpy(vertex + mesh.smooth_normal_offset, n, 3 * sizeof(float));
}

// Numbers the input's vertices within the part being walked: `local[k]` is vertex k's number
// in the part, with `taken_bit` set once it is some triangle's last vertex; `unnumbered` for a
// vertex the part does not use yet.
constexpr unsigned int unnumbered = 0xffffffffu;
constexpr unsigned int taken_bit = 0x80000000u;

// The numbers of the input's vertices from `low` on, as far as one part's triangles name them:
// a part is walked with the numbers of its own vertices only, so that parts can be walked at
// once, each thread with a window of its own.
struct VertexWindow {
  std::size_t low = 0;
  std::vector<unsigned int> slots;

  unsigned int& operator[](std::size_t k) { return slots[k - low]; }
  // Covers the input's vertices `low` to `high` (inclusive), every one unnumbered.
  void cover(std::size_t first, std::size_t last) {
    low = first;
    slots.assign(last >= first ? last - first + 1 : 0, unnumbered);
  }
};

// Walks one part's triangles in order, numbering the vertices they use in order of first use
// and giving each flat triangle a last vertex that no earlier one took: its own third vertex,
// else its first or second (a rotation, which keeps the winding), else a duplicate of the third.
// With `write` false it only counts, so that the arrays can be made to their exact sizes before
// the same walk fills them. `local` must cover the vertices the part names and come in all
// `unnumbered`, and is left so.
// With normals given, a triangle whose three corners all have a usable one shares its vertices,
// each carrying its own normal for smooth shading; any other gets vertices of its own, carrying
// its face normal, so that it is drawn flat either way.
void walk_part(CompactMesh& mesh, const float* P, const float* C, const InputNormals& normals, std::size_t kept,
               const std::vector<unsigned int>& I, std::size_t first_triangle, std::size_t end_triangle,
               VertexWindow& local, bool write, CompactPart& part) {
  unsigned int next = 0; // the part's next vertex number
  unsigned char* base = write ? mesh.vertices.data.get() + part.first_vertex * mesh.stride : nullptr;
  auto vertex = [&](unsigned int number) { return base + std::size_t{number} * mesh.stride; };
  const float no_normal[3] = {0, 0, 0};
  float corner_normals[3][3] = {};
  auto number_of = [&](unsigned int k, const float* smooth_normal) {
    if (local[k] == unnumbered) {
      local[k] = next++;
      if (write) {
        put_position_and_color(mesh, vertex(local[k]), P + 3 * std::size_t{k}, C + mesh.input_color_step * k);
        put_normal(vertex(local[k]), no_normal);
        put_smooth_normal(mesh, vertex(local[k]), smooth_normal);
      }
    }
    return local[k] & ~taken_bit;
  };
  auto taken = [&](unsigned int k) { return (local[k] & taken_bit) != 0; };
  float n[3] = {0, 0, 0};
  std::size_t flat = 0, smooth = 0;
  for (std::size_t t = first_triangle; t < end_triangle; ++t) {
    const unsigned int k1 = I[3 * t], k2 = I[3 * t + 1], k3 = I[3 * t + 2];
    if (k1 >= kept || k2 >= kept || k3 >= kept)
      continue;
    const std::size_t step = mesh.input_color_step;
    const float *c1 = C + step * k1, *c2 = C + step * k2, *c3 = C + step * k3;
    const bool given_normals = mesh.smooth_normal_offset != 0;
    if (write || given_normals)
      face_normal(P + 3 * std::size_t{k1}, P + 3 * std::size_t{k2}, P + 3 * std::size_t{k3}, n);
    const bool smooth_corners = given_normals && usable_normal(normals, k1, n, corner_normals[0]) &&
                                usable_normal(normals, k2, n, corner_normals[1]) &&
                                usable_normal(normals, k3, n, corner_normals[2]);
    // Flat shading rounds a colour between two levels otherwise than the interpolation of
    // setVertices does, so only a whole number of 255ths is taken from the last vertex.
    if (!same_color(c1, c2) || !same_color(c1, c3) || !whole_255ths(c1[0]) || !whole_255ths(c1[1]) ||
        !whole_255ths(c1[2]) || (given_normals && !smooth_corners)) {
      const unsigned int ks[3] = {k1, k2, k3};
      for (unsigned int i = 0; i < 3; ++i) {
        if (write) {
          put_position_and_color(mesh, vertex(next), P + 3 * std::size_t{ks[i]}, C + step * ks[i]);
          put_normal(vertex(next), n);
          put_smooth_normal(mesh, vertex(next), smooth_corners ? corner_normals[i] : n);
          mesh.smooth.data[part.first_smooth + smooth + i] = next;
        }
        ++next;
      }
      smooth += 3;
      continue;
    }
    const unsigned int m1 = number_of(k1, corner_normals[0]), m2 = number_of(k2, corner_normals[1]),
                       m3 = number_of(k3, corner_normals[2]);
    unsigned int first = m1, second = m2, last = k3;
    if (taken(k3)) {
      if (!taken(k1)) {
        first = m2, second = m3, last = k1;
      } else if (!taken(k2)) {
        first = m3, second = m1, last = k2;
      }
    }
    unsigned int last_number = 0;
    if (taken(last)) {
      last_number = next++;
      if (write) {
        put_position_and_color(mesh, vertex(last_number), P + 3 * std::size_t{k3}, c3);
        put_smooth_normal(mesh, vertex(last_number), corner_normals[2]);
      }
    } else {
      last_number = local[last];
      local[last] |= taken_bit;
    }
    if (write) {
      put_normal(vertex(last_number), n);
      unsigned int* out = mesh.flat.data.get() + part.first_flat + flat;
      out[0] = first;
      out[1] = second;
      out[2] = last_number;
    }
    flat += 3;
  }
  for (std::size_t i = 3 * first_triangle; i < 3 * end_triangle; ++i)
    if (I[i] < kept)
      local[I[i]] = unnumbered;
  part.vertices = next;
  part.flat = flat;
  part.smooth = smooth;
}

// Draws the held compact triangles with the current polygon mode and colour state: every
// part's flat triangles, then every part's smooth ones, each part from its own vertices. With
// `given_normals` (the mesh must hold them), both lists are drawn smooth with the normals given.
void draw_compact_triangles(const CompactMesh& mesh, bool given_normals, bool textured) {
  const std::size_t normal_offset = given_normals ? mesh.smooth_normal_offset : compact_normal_offset;
  auto draw = [&mesh, normal_offset, textured](const Block<unsigned int>& list, std::size_t CompactPart::*first,
                                               std::size_t CompactPart::*count) {
    for (const CompactPart& part : mesh.parts) {
      if (part.*count == 0)
        continue;
      const unsigned char* base = mesh.vertices.data.get() + part.first_vertex * mesh.stride;
      if (textured)
        bind_part_texture(mesh, part, base);
      const auto stride = static_cast<GLsizei>(mesh.stride);
      glVertexPointer(3, GL_FLOAT, stride, base);
      glNormalPointer(GL_FLOAT, stride, base + normal_offset);
      if (!mesh.of_one_color)
        glColorPointer(3, mesh.byte_colors ? GL_UNSIGNED_BYTE : GL_FLOAT, stride, base + mesh.color_offset);
      if (!draw_triangle_slices(part.*count, list.data.get() + part.*first, base, mesh.stride))
        return false;
    }
    return true;
  };
  if (frame_abandoned())
    return; // a later pass of a frame already abandoned
  begin_triangle_pass();
  // Where the pass is drawn in the vertices' colours (the colour array on), a mesh of one
  // colour is drawn in it; the passes that draw in a colour of their own have set it.
  const bool in_one_color = mesh.of_one_color && glIsEnabled(GL_COLOR_ARRAY);
  if (in_one_color) {
    glDisableClientState(GL_COLOR_ARRAY);
    if (mesh.byte_colors)
      glColor3ubv(mesh.one_color_bytes); // taken as the renderer takes a byte of the colour array
    else
      glColor3fv(mesh.one_color);
  }
  glShadeModel(given_normals ? GL_SMOOTH : GL_FLAT);
  if (draw(mesh.flat, &CompactPart::first_flat, &CompactPart::flat)) {
    glShadeModel(GL_SMOOTH);
    draw(mesh.smooth, &CompactPart::first_smooth, &CompactPart::smooth);
  }
  if (in_one_color)
    glEnableClientState(GL_COLOR_ARRAY);
}

// The first and last input vertex that a part's triangles name (of those kept); first > last
// for a part that names none.
struct VertexRange {
  std::size_t first = 1, last = 0;
};

// Runs `task(i, window)` for every i below `count` on up to `threads` threads, this one among
// them, each thread taking the next i in turn and keeping a window of its own. The first
// std::bad_alloc of any task is thrown here, once every thread is done.
template <class Task> void on_threads(std::size_t count, std::size_t threads, const Task& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    VertexWindow window;
    for (std::size_t i = next++; i < count && !failed; i = next++)
      task(i, window);
  };
  if (threads <= 1 || count <= 1) {
    work(); // std::bad_alloc goes straight to the caller
    return;
  }
  auto guarded = [&] {
    try {
      work();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < std::min(threads, count); ++t)
      helpers.emplace_back(guarded);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started, and this one, take every task.
  }
  guarded();
  for (std::thread& t : helpers)
    t.join();
  if (failed)
    throw std::bad_alloc();
}

std::size_t core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

// Whether every one of `count` colour channels is a whole number of 255ths, on every core: 150
// million of them at 1e8 triangles took 0.4 s on one.
bool all_whole_255ths(const float* colors, std::size_t count) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::atomic<bool> other{false};
  on_threads((count + piece - 1) / piece, core_count(), [&](std::size_t i, VertexWindow&) {
    const float* first = colors + i * piece;
    if (!other.load(std::memory_order_relaxed) &&
        !std::all_of(first, first + std::min(piece, count - i * piece), whole_255ths))
      other.store(true, std::memory_order_relaxed);
  });
  return !other.load();
}

std::vector<VertexRange> vertex_ranges(const std::vector<CompactPart>& parts, const std::vector<unsigned int>& I,
                                       std::size_t kept) {
  std::vector<VertexRange> ranges(parts.size());
  on_threads(parts.size(), core_count(), [&](std::size_t p, VertexWindow&) {
    std::size_t low = kept, high = 0;
    for (std::size_t i = 3 * parts[p].first_triangle; i < 3 * parts[p].end_triangle; ++i)
      if (I[i] < kept) {
        low = std::min<std::size_t>(low, I[i]);
        high = std::max<std::size_t>(high, I[i]);
      }
    if (low <= high)
      ranges[p] = {low, high};
  });
  return ranges;
}

// Runs `walk(part, window)` on every part, its window covering the part's range, on as many
// threads as there are cores and parts, and as the windows' memory allows: together they take
// at most what one window over every kept vertex takes (as walking one part at a time would)
// or 64 MB.
template <class Walk> void on_each_part(const std::vector<VertexRange>& ranges, std::size_t kept, const Walk& walk) {
  std::size_t widest = 1;
  for (const VertexRange& r : ranges)
    if (r.first <= r.last)
      widest = std::max(widest, r.last - r.first + 1);
  const std::size_t budget = std::max(kept, std::size_t{16} << 20); // in vertices, 4 bytes each
  const std::size_t threads = std::min(core_count(), std::max<std::size_t>(1, budget / widest));
  on_threads(ranges.size(), threads, [&](std::size_t p, VertexWindow& window) {
    window.cover(ranges[p].first, ranges[p].last);
    walk(p, window);
  });
}

// How prepare_compact takes the caller's arrays.
struct Preparing {
  bool giving_back = false; // the memory of each part's indices given back once the part is filled
  bool one_colour = false;  // the colours are one, red, green and blue, for every vertex
};

// Prepares `mesh` from a caller's triangle mesh, with the normals given (none when `normals`
// holds none): counted first, part by part, so that every array is made to its exact size,
// then filled. Throws std::bad_alloc, leaving `mesh` part made.
void prepare_compact(CompactMesh& mesh, const std::vector<float>& V, const std::vector<float>& C,
                     const std::vector<unsigned int>& I, const InputNormals& normals,
                     const InputTextures& textures = no_textures(), Preparing how = {}) {
  // Only vertices that an index can name are kept; every index is 32 bits.
  constexpr std::size_t index_limit = std::size_t{1} << 32;
  const std::size_t colored = how.one_colour && C.size() >= 3 ? V.size() / 3 : C.size() / 3;
  const std::size_t kept = std::min({V.size() / 3, colored, index_limit});
  const float* P = V.data();
  const float* colors = C.data();
  mesh.input_color_step = how.one_colour ? 0 : 3;
  mesh.byte_colors = all_whole_255ths(colors, how.one_colour ? std::min<std::size_t>(3, C.size()) : 3 * kept);
  mesh.of_one_color = how.one_colour && C.size() >= 3;
  for (std::size_t i = 0; i < 3 && mesh.of_one_color; ++i) {
    mesh.one_color[i] = C[i];
    mesh.one_color_bytes[i] = static_cast<unsigned char>(std::nearbyint(std::clamp(C[i], 0.0f, 1.0f) * 255.0f));
  }
  mesh.color_offset = 24;
  mesh.stride = mesh.of_one_color ? 24 : (mesh.byte_colors ? 28 : 36);
  mesh.smooth_normal_offset = 0;
  if (holds_any(normals)) {
    mesh.smooth_normal_offset = mesh.stride;
    mesh.stride += 3 * sizeof(float);
  }
  mesh.uv_offset = 0;
  if (holds_any(textures)) {
    mesh.uv_offset = mesh.stride;
    mesh.stride += 2 * sizeof(float);
    mesh.input_positions = P;
    mesh.input_uvs = uvs_of(textures);
  }

  const std::size_t T = I.size() / 3;
  const std::size_t triangles_per_part =
      std::clamp((T + core_count() - 1) / core_count(), fewest_triangles_per_part, most_triangles_per_part);
  for (std::size_t first = 0, end = 0; first < T; first = end) {
    // A part ends where the next triangle takes another image, so that each part binds one.
    CompactPart part;
    part.texture = texture_of_triangle(textures, I, first);
    end = first + 1;
    while (end < std::min(T, first + triangles_per_part) && texture_of_triangle(textures, I, end) == part.texture)
      ++end;
    part.first_triangle = first;
    part.end_triangle = end;
    mesh.parts.push_back(part);
  }
  const std::vector<VertexRange> ranges = vertex_ranges(mesh.parts, I, kept);
  on_each_part(ranges, kept, [&](std::size_t p, VertexWindow& local) {
    CompactPart& part = mesh.parts[p];
    walk_part(mesh, P, colors, normals, kept, I, part.first_triangle, part.end_triangle, local, false, part);
  });
  std::size_t vertices = 0, flat = 0, smooth = 0;
  for (CompactPart& part : mesh.parts) {
    part.first_vertex = vertices;
    part.first_flat = flat;
    part.first_smooth = smooth;
    vertices += part.vertices;
    flat += part.flat;
    smooth += part.smooth;
  }
  mesh.vertices.make(vertices * mesh.stride);
  mesh.flat.make(flat);
  mesh.smooth.make(smooth);
  on_each_part(ranges, kept, [&](std::size_t p, VertexWindow& local) {
    CompactPart& part = mesh.parts[p];
    walk_part(mesh, P, colors, normals, kept, I, part.first_triangle, part.end_triangle, local, true, part);
    if (how.giving_back)
      give_back_indices(I, part.first_triangle, part.end_triangle);
  });
  mesh.input_positions = nullptr;
  mesh.input_uvs = nullptr;
  mesh.input_color_step = 3;
  mesh.held = true;
}

} // namespace

bool canvas_detail::holds_triangles(const CompactMesh& mesh) { return mesh.held; }

void canvas_detail::release(CompactMesh& mesh) {
  mesh.held = false;
  mesh.smooth_normal_offset = 0;
  mesh.of_one_color = false;
  release_textures(mesh);
  mesh.vertices.release();
  mesh.flat.release();
  mesh.smooth.release();
  std::vector<CompactPart>().swap(mesh.parts);
}

// One copy of each triangle, so no face is culled: two-sided lighting lights the side that
// faces the viewer, as the oppositely wound copies of setVertices do. The arrays of position,
// normal and colour are enabled between the two.
void canvas_detail::begin_two_sided_triangles() {
  glDisable(GL_CULL_FACE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
}

void canvas_detail::end_two_sided_triangles() {
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  glEnable(GL_CULL_FACE);
}

void canvas_detail::draw_compact_mesh(const CompactMesh& mesh, const DisplaySettings& display, DrawMode mode,
                                      bool lit) {
  begin_two_sided_triangles();
  const bool given_normals = display.smooth_shading && mesh.smooth_normal_offset != 0;
  // Only the filled faces are textured: neither the edges drawn over them, nor the hidden-line
  // view's fill and outlines.
  bool textured = display.textures_shown && mesh.uv_offset != 0 && mode == DRAW_TRIANGLES;
  if (textured) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  }
  auto draw_triangles = [&mesh, given_normals, &textured] {
    draw_compact_triangles(mesh, given_normals, textured);
    if (textured) {
      glDisable(GL_TEXTURE_2D);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    textured = false;
  };
  if (mode == DRAW_WIREFRAME)
    draw_hidden_line(display, draw_triangles);
  else
    draw_filled(display, lit, draw_triangles);
  end_two_sided_triangles();
}

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                                   const std::vector<unsigned int>& InputIndices, DrawMode InputMode) {
  setCompactTriangles(InputVertices, InputColors, InputIndices, InputMode, std::vector<float>());
}

// Lets go of every mesh held, of either form, its stand-in and its translucent triangles, before
// a compact mesh is prepared in `mode`, and sets the mode's culling and lighting.
void GLcanvas::start_compact_upload(DrawMode mode) {
  UploadFailed = false;
  release(*Compact);
  release(*StandInMesh);
  release(*TranslucentParts);
  std::vector<float>().swap(Vertices);
  std::vector<float>().swap(Colors);
  std::vector<float>().swap(Normals);
  std::vector<unsigned int>().swap(Indices);
  Mode = mode;
  glEnable(GL_CULL_FACE);
  set_lighting(Mode == DRAW_TRIANGLES && Lighting);
}

void GLcanvas::hiddenLine(bool on) {
  if (!is_surface(Mode))
    return;
  Mode = on ? DRAW_WIREFRAME : DRAW_TRIANGLES;
  set_lighting(Mode == DRAW_TRIANGLES && Lighting);
}

bool GLcanvas::uploadFailed() const { return UploadFailed; }

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: the stand-in
//
// A second mesh that refresh draws in place of the mesh while drawStandIn is on, so that a
// viewer can switch to a simplified copy while the view moves without preparing either again.

namespace canvas_detail {

// The stand-in's record, held by the canvas: triangles in the compact form, points and lines
// as indexed arrays, and drawStandIn's switch, which outlasts the meshes it selects.
struct StandIn {
  bool held = false;
  DrawMode mode = DRAW_POINTS;
  CompactMesh triangles;
  std::vector<float> vertices;
  std::vector<float> colors;
  std::vector<unsigned int> indices;
  bool drawn = false; // drawStandIn's switch; releasing the meshes leaves it
};

} // namespace canvas_detail

void canvas_detail::release(StandIn& stand_in) {
  stand_in.held = false;
  release(stand_in.triangles);
  std::vector<float>().swap(stand_in.vertices);
  std::vector<float>().swap(stand_in.colors);
  std::vector<unsigned int>().swap(stand_in.indices);
}

// Triangles follow the mesh between the filled and the hidden-line view; points and lines are
// drawn unlit in their own mode. The lighting of the mesh's mode is put back after.
void canvas_detail::draw_stand_in(const StandIn& stand_in, const DisplaySettings& display, DrawMode mesh_mode,
                                  bool lighting) {
  if (is_surface(stand_in.mode)) {
    const DrawMode mode = is_surface(mesh_mode) ? mesh_mode : stand_in.mode;
    set_lighting(mode == DRAW_TRIANGLES && lighting);
    draw_compact_mesh(stand_in.triangles, display, mode, lighting);
  } else {
    glDisable(GL_LIGHTING);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, stand_in.vertices.data());
    glColorPointer(3, GL_FLOAT, 0, stand_in.colors.data());
    draw_indexed(display, stand_in.mode, stand_in.indices);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
  }
  set_lighting(mesh_mode == DRAW_TRIANGLES && lighting);
}

bool GLcanvas::setStandIn(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                          const std::vector<unsigned int>& InputIndices, DrawMode InputMode) {
  return setStandIn(InputVertices, InputColors, InputIndices, InputMode, std::vector<float>());
}

void GLcanvas::drawStandIn(bool on) { StandInMesh->drawn = on; }

bool GLcanvas::drawsStandIn() const { return StandInMesh->drawn && StandInMesh->held; }

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: smooth shading from per-vertex normals
//
// setCompactTriangles with normals prepares the compact form as without, each vertex holding
// its given normal as well, which the triangles are drawn with (GL_SMOOTH) while smoothShading
// is on; off, they are drawn flat from the face normals, as without normals; so does setStandIn
// with normals for a triangle stand-in. A normal that is
// not finite, is zero, or points to the other side of a triangle from the one its winding
// faces, leaves that triangle flat: hostile or careless files never paint NaN or a dark face.

namespace canvas_detail {

// The normals a caller gives, x, y, z per vertex; `count` vertices have one.
struct InputNormals {
  const float* data = nullptr;
  std::size_t count = 0;
};

const InputNormals& no_normals() {
  static const InputNormals none;
  return none;
}

bool holds_any(const InputNormals& normals) { return normals.count > 0; }

// Vertex k's normal made unit length into `out`, when it has one that is finite, not zero, and
// on the side of the face normal `face` (unit, or zero for a triangle without area).
bool usable_normal(const InputNormals& normals, unsigned int k, const float* face, float* out) {
  if (k >= normals.count)
    return false;
  const float* n = normals.data + 3 * std::size_t{k};
  const double length =
      std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] + static_cast<double>(n[2]) * n[2]);
  if (!std::isfinite(length) || length < 1e-30)
    return false;
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<float>(n[i] / length);
  return out[0] * face[0] + out[1] * face[1] + out[2] * face[2] > 0;
}

} // namespace canvas_detail

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                                   const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                                   const std::vector<float>& InputVertexNormals) {
  if (!is_surface(InputMode)) {
    setVertices(InputVertices, InputColors, InputIndices, InputMode);
    return;
  }
  prepare_surface(InputVertices, InputColors, InputIndices, InputMode, InputVertexNormals, false, false);
}

// The compact form of a surface for `mode`, prepared as `giving_back` and `one_color` say (see
// Preparing), in place of any mesh held; an empty one, and uploadFailed, when it does not fit.
void GLcanvas::prepare_surface(const std::vector<float>& vertices, const std::vector<float>& colors,
                               const std::vector<unsigned int>& indices, DrawMode mode,
                               const std::vector<float>& vertex_normals, bool giving_back, bool one_color) {
  start_compact_upload(mode);
  try {
    const InputNormals normals{vertex_normals.data(), vertex_normals.size() / 3};
    prepare_compact(*Compact, vertices, colors, indices, normals, no_textures(), {giving_back, one_color});
  } catch (const std::bad_alloc&) {
    release(*Compact);
    UploadFailed = true;
  }
}

bool GLcanvas::setStandIn(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                          const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                          const std::vector<float>& InputVertexNormals) {
  StandIn& stand_in = *StandInMesh;
  release(stand_in);
  release_stand_in_part(*TranslucentParts);
  try {
    if (is_surface(InputMode)) {
      const InputNormals normals{InputVertexNormals.data(), InputVertexNormals.size() / 3};
      prepare_compact(stand_in.triangles, InputVertices, InputColors, InputIndices, normals);
    } else {
      const std::size_t usable = std::min(InputVertices.size() / 3, InputColors.size() / 3);
      stand_in.vertices.assign(InputVertices.begin(), InputVertices.begin() + 3 * usable);
      stand_in.colors.assign(InputColors.begin(), InputColors.begin() + 3 * usable);
      if (InputMode == DRAW_LINES)
        stand_in.indices = usable_pairs(InputIndices, usable);
      else
        stand_in.indices = every_vertex(usable);
    }
  } catch (const std::bad_alloc&) {
    release(stand_in);
    return false;
  }
  stand_in.mode = InputMode;
  stand_in.held = true;
  return true;
}

void GLcanvas::smoothShading(bool on) { Display->smooth_shading = on; }

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: indices given back as they are prepared
//
// setCompactTriangles with the indices taken over gives the memory of each part's indices back
// to the system once the part's vertices and triangles are written: at 1e8 triangles the
// indices are 1.2 GB, which would otherwise be held beside the whole compact form.

namespace canvas_detail {

// Gives back the whole pages that the indices of triangles `first_triangle` to `end_triangle`
// fill: pages shared with the indices of the parts before and after stay until the whole
// array goes. The indices are the caller's, given over for this, so that no part of the canvas
// reads them again; their pages read as zeros from here on.
void give_back_indices(const std::vector<unsigned int>& I, std::size_t first_triangle, std::size_t end_triangle) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(I.data() + 3 * first_triangle);
  const auto end = reinterpret_cast<std::uintptr_t>(I.data() + 3 * end_triangle);
  const std::uintptr_t from = (first + page - 1) / page * page, to = end / page * page;
  if (to > from)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED); // at best: the pages are freed with the array
}

} // namespace canvas_detail

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                                   std::vector<unsigned int>&& InputIndices, DrawMode InputMode,
                                   const std::vector<float>& InputVertexNormals) {
  const std::vector<unsigned int> taken = std::move(InputIndices);
  if (!is_surface(InputMode)) {
    setCompactTriangles(InputVertices, InputColors, taken, InputMode, InputVertexNormals);
    return;
  }
  prepare_surface(InputVertices, InputColors, taken, InputMode, InputVertexNormals, true, false);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: meshes of one colour
//
// setCompactTriangles with one colour for every vertex prepares what per-vertex colours of
// that colour prepare, without an array of them: a scan without colours is 600 MB of one grey
// at 1e8 triangles.

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::array<float, 3>& InputColor,
                                   const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                                   const std::vector<float>& InputVertexNormals) {
  set_one_color_triangles(InputVertices, InputColor, InputIndices, InputMode, InputVertexNormals, false);
}

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::array<float, 3>& InputColor,
                                   std::vector<unsigned int>&& InputIndices, DrawMode InputMode,
                                   const std::vector<float>& InputVertexNormals) {
  const std::vector<unsigned int> taken = std::move(InputIndices);
  set_one_color_triangles(InputVertices, InputColor, taken, InputMode, InputVertexNormals, true);
}

void GLcanvas::set_one_color_triangles(const std::vector<float>& InputVertices, const std::array<float, 3>& InputColor,
                                       const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                                       const std::vector<float>& InputVertexNormals, bool giving_back) {
  const std::vector<float> color(InputColor.begin(), InputColor.end());
  if (!is_surface(InputMode)) {
    std::vector<float> colors;
    for (std::size_t k = 0; k < InputVertices.size() / 3; ++k)
      colors.insert(colors.end(), color.begin(), color.end());
    setCompactTriangles(InputVertices, colors, InputIndices, InputMode, InputVertexNormals);
    return;
  }
  prepare_surface(InputVertices, color, InputIndices, InputMode, InputVertexNormals, giving_back, true);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: the overlay
//
// An image drawn over each frame, after the mesh: what a viewer writes over the picture
// (its help, a file's name), made by the viewer and only placed and blended here.

namespace canvas_detail {

// One layer's image: its rows from the bottom as OpenGL draws pixels, and where its top-left
// corner goes. Empty: none in that layer.
struct Overlay {
  std::vector<unsigned char> rgba;
  int width = 0;
  int height = 0;
  int x = 0; // from the window's left
  int y = 0; // from the window's top
};

// The overlay's record, held by the canvas: an image a layer.
struct Overlays {
  Overlay layers[GLcanvas::overlay_layers];
};

// Draws the image with the window's pixels as units, whatever the view, the mode, lighting
// and depth are set to, and leaves them as they were.
void draw_overlay(const Overlay& overlay, int window_height) {
  if (overlay.rgba.empty())
    return;
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_PIXEL_MODE_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The window position is never clipped as a raster position is, so an image that starts
  // outside the window still shows its part inside.
  glWindowPos2i(overlay.x, window_height - overlay.y - overlay.height);
  glDrawPixels(overlay.width, overlay.height, GL_RGBA, GL_UNSIGNED_BYTE, overlay.rgba.data());
  glPopAttrib();
}

void draw_overlays(const Overlays& overlays, int window_height) {
  for (const Overlay& overlay : overlays.layers)
    draw_overlay(overlay, window_height);
}

} // namespace canvas_detail

bool GLcanvas::overlay(int layer, const std::vector<unsigned char>& rgba, int width, int height, int x, int y) {
  Overlay& held = OverlayImages->layers[std::clamp(layer, 0, overlay_layers - 1)];
  held = Overlay{};
  const bool sized = width > 0 && height > 0 &&
                     rgba.size() / 4 / static_cast<std::size_t>(width) == static_cast<std::size_t>(height) &&
                     rgba.size() == 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (!sized)
    return true;
  try {
    held.rgba.resize(rgba.size());
  } catch (const std::bad_alloc&) {
    held = Overlay{};
    return false;
  }
  const std::size_t row = 4 * static_cast<std::size_t>(width);
  for (int r = 0; r < height; ++r) // the top row last, as OpenGL draws from the bottom
    std::memcpy(held.rgba.data() + row * static_cast<std::size_t>(height - 1 - r),
                rgba.data() + row * static_cast<std::size_t>(r), row);
  held.width = width;
  held.height = height;
  held.x = x;
  held.y = y;
  return true;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: balanced lights and round points
//
// The balanced lights live in OpenGL's own state, as the point size and the background do:
// lights 2 to 4, beside light 1 that open sets, their directions given under an identity
// model-view matrix, so that they stay fixed to the eye as the view moves. Round points are a
// switch in the DisplaySettings record, which the points' pass reads.

namespace {

// A direction seen from the eye: `elevation` degrees above the line of sight, `azimuth`
// degrees to its right, as light kits place their lights.
void eye_direction(float elevation, float azimuth, GLfloat* direction) {
  const double e = elevation / 180.0 * pi, a = azimuth / 180.0 * pi;
  direction[0] = static_cast<GLfloat>(std::sin(a) * std::cos(e));
  direction[1] = static_cast<GLfloat>(std::sin(e));
  direction[2] = static_cast<GLfloat>(std::cos(a) * std::cos(e));
  direction[3] = 0; // at infinity: the same direction onto every vertex
}

// A white light of the given strength from a direction fixed to the eye, with the given
// strength of highlights; no ambient light of its own.
void put_eye_light(GLenum light, float elevation, float azimuth, float diffuse, float specular) {
  GLfloat direction[4];
  eye_direction(elevation, azimuth, direction);
  const GLfloat none[4] = {0, 0, 0, 1};
  const GLfloat colour[4] = {diffuse, diffuse, diffuse, 1};
  const GLfloat highlight[4] = {specular, specular, specular, 1};
  glLightfv(light, GL_POSITION, direction);
  glLightfv(light, GL_AMBIENT, none);
  glLightfv(light, GL_DIFFUSE, colour);
  glLightfv(light, GL_SPECULAR, highlight);
  glEnable(light);
}

// The weights: on a white face, ambient and the three lights sum to at most 0.76 (the face
// turned between the key and the head light), and the key light's highlight adds at most 0.2,
// so the sum stays below 0.96, short of the 254 levels that read as blown out. The highlight
// comes from the key light alone: one from the head light would lie on every face that faces
// the eye, the whole of a flat part seen head on, greying even a black one.
constexpr float key_light = 0.45f, fill_light = 0.2f, head_light = 0.3f, ambient_light = 0.08f;
constexpr float highlight = 0.2f;

void put_balanced_lights(float shininess) {
  const float exponent = std::min(shininess, 128.0f);
  const float strength = exponent > 0 ? highlight : 0.0f;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  put_eye_light(GL_LIGHT2, 50, 10, key_light, strength);
  put_eye_light(GL_LIGHT3, -75, -10, fill_light, 0);
  put_eye_light(GL_LIGHT4, 0, 0, head_light, 0);
  glPopMatrix();
  glDisable(GL_LIGHT1);
  const GLfloat ambient[4] = {ambient_light, ambient_light, ambient_light, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat specular[4] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, exponent > 0 ? exponent : 0.0f);
}

// Light 1 alone, as open set it, with OpenGL's own ambient light and material.
void put_back_first_light() {
  glDisable(GL_LIGHT2);
  glDisable(GL_LIGHT3);
  glDisable(GL_LIGHT4);
  glEnable(GL_LIGHT1);
  const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const GLfloat no_specular[4] = {0, 0, 0, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, no_specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
}

} // namespace

void GLcanvas::balancedLights(bool on, float shininess) {
  if (on)
    put_balanced_lights(shininess > 0 ? shininess : 0.0f); // NaN fails the test: no highlights
  else
    put_back_first_light();
}

void GLcanvas::roundPoints(bool on) { Display->round_points = on; }

// A smoothed point's coverage comes as its fragments' alpha; the alpha test keeps those at
// least half covered, opaque, so that the dot is round, its colour exact and its depth sound.
// Both are on for the points alone, so that nothing else drawn loses a fragment to the test.
// Below 3 pixels a point is left square: a dot of 1 or 2 pixels shows no corners, and one
// centred between pixels covers none of them by half.
void canvas_detail::draw_points(const DisplaySettings& display, const std::vector<unsigned int>& indices) {
  GLfloat size = 1;
  glGetFloatv(GL_POINT_SIZE, &size);
  const bool round = display.round_points && size >= 3;
  if (round) {
    glEnable(GL_POINT_SMOOTH);
    glAlphaFunc(GL_GEQUAL, 0.5f);
    glEnable(GL_ALPHA_TEST);
  }
  glDrawElements(GL_POINTS, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
  if (round) {
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_POINT_SMOOTH);
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: scene aids
//
// What a viewer draws besides the mesh to help read it: guide lines in the mesh's space (a
// ground grid), an axes gizmo in a corner, and a section plane that cuts the mesh. refresh
// calls cut_mesh_from before the mesh and draw_scene_aids after it.

namespace canvas_detail {

// The scene aids' record, held by the canvas.
struct SceneAids {
  std::vector<float> guide_lines; // x, y, z of both ends of each segment
  float guide_rgba[4] = {1, 1, 1, 1};
  bool gizmo_on = false;
  float gizmo_axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // unit directions of the lines shown
  int gizmo_size = 96;
  bool section_on = false;
  double section_plane[4] = {0, 0, 0, 0};
};

namespace {

constexpr float gizmo_colours[3][3] = {{0.9f, 0.2f, 0.2f}, {0.2f, 0.8f, 0.2f}, {0.3f, 0.45f, 1.0f}};
constexpr int gizmo_margin = 8; // pixels between the gizmo's square and the window's edges

// The strokes of the letters X, Y and Z, as pairs of ends in a square from -1 to 1.
const std::vector<float> letter_strokes[3] = {
    {-1, -1, 1, 1, -1, 1, 1, -1},
    {-1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, -1},
    {-1, 1, 1, 1, 1, 1, -1, -1, -1, -1, 1, -1},
};

// The current model-view matrix's turn applied to `v`: where the view shows a direction.
void turned_by_view(const float* modelview, const float* v, float* out) {
  for (int row = 0; row < 3; ++row)
    out[row] = modelview[row] * v[0] + modelview[4 + row] * v[1] + modelview[8 + row] * v[2];
}

void draw_letter(int axis, float x, float y, float half) {
  const std::vector<float>& strokes = letter_strokes[axis];
  glBegin(GL_LINES);
  for (std::size_t i = 0; i + 1 < strokes.size(); i += 2)
    glVertex2f(x + half * strokes[i], y + half * strokes[i + 1]);
  glEnd();
}

// The gizmo in a square of its own, with the square's side from -1 to 1 and the nearest
// axis drawn last, so that it crosses over the others.
void draw_gizmo_axes(const SceneAids& aids, const float* modelview) {
  float shown[3][3];
  for (int axis = 0; axis < 3; ++axis)
    turned_by_view(modelview, &aids.gizmo_axes[3 * axis], shown[axis]);
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&shown](int a, int b) { return shown[a][2] < shown[b][2]; });
  for (int axis : order) {
    glColor3fv(gizmo_colours[axis]);
    glBegin(GL_LINES);
    glVertex2f(0, 0);
    glVertex2f(0.62f * shown[axis][0], 0.62f * shown[axis][1]);
    glEnd();
    draw_letter(axis, 0.82f * shown[axis][0], 0.82f * shown[axis][1], 0.11f);
  }
}

void draw_gizmo(const SceneAids& aids, int width) {
  glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_LINE_BIT | GL_CURRENT_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glLineWidth(2);
  glViewport(width - aids.gizmo_size - gizmo_margin, gizmo_margin, aids.gizmo_size, aids.gizmo_size);
  float modelview[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  draw_gizmo_axes(aids, modelview);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

void draw_guide_lines(const SceneAids& aids) {
  if (aids.guide_lines.empty())
    return;
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4fv(aids.guide_rgba);
  glDisableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, aids.guide_lines.data());
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(aids.guide_lines.size() / 3));
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopAttrib();
}

} // namespace

// Sets the plane in the mesh's coordinates, as OpenGL takes it through the model-view matrix
// current at the call, and switches the cut on or off for the mesh drawn next.
void cut_mesh_from(const SceneAids& aids) {
  if (!aids.section_on) {
    glDisable(GL_CLIP_PLANE0);
    return;
  }
  glClipPlane(GL_CLIP_PLANE0, aids.section_plane);
  glEnable(GL_CLIP_PLANE0);
}

void draw_scene_aids(const SceneAids& aids, int width) {
  glDisable(GL_CLIP_PLANE0);
  draw_guide_lines(aids);
  if (aids.gizmo_on)
    draw_gizmo(aids, width);
}

} // namespace canvas_detail

bool GLcanvas::guideLines(const std::vector<float>& segments, float red, float green, float blue, float alpha) {
  std::vector<float>& held = Aids->guide_lines;
  held.clear();
  try {
    held.assign(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(segments.size() / 6 * 6));
  } catch (const std::bad_alloc&) {
    std::vector<float>().swap(held);
    return false;
  }
  const float rgba[4] = {red, green, blue, std::isnan(alpha) ? 1.0f : alpha};
  for (int k = 0; k < 4; ++k)
    Aids->guide_rgba[k] = std::isnan(rgba[k]) ? 0.0f : std::clamp(rgba[k], 0.0f, 1.0f);
  return true;
}

void GLcanvas::axesGizmo(bool on, const std::vector<float>& axes, int size) {
  Aids->gizmo_on = on;
  Aids->gizmo_size = std::clamp(size, 16, 512);
  for (int axis = 0; axis < 3; ++axis) {
    float* shown = &Aids->gizmo_axes[3 * axis];
    const float* given = axes.size() >= 9 ? &axes[static_cast<std::size_t>(3 * axis)] : nullptr;
    const float length = given ? std::sqrt(given[0] * given[0] + given[1] * given[1] + given[2] * given[2]) : 0;
    for (int k = 0; k < 3; ++k)
      shown[k] = std::isfinite(length) && length > 0 ? given[k] / length : (k == axis ? 1.0f : 0.0f);
  }
}

void GLcanvas::sectionPlane(bool on, float a, float b, float c, float d) {
  const float plane[4] = {a, b, c, d};
  const bool finite = std::all_of(plane, plane + 4, [](float v) { return std::isfinite(v); });
  Aids->section_on = on && finite && (a != 0 || b != 0 || c != 0);
  for (int k = 0; k < 4; ++k)
    Aids->section_plane[k] = plane[k];
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: anti-aliasing
//
// A multisampled framebuffer of the canvas's own, the size of the window, that refresh draws
// into and resolves into the window's frame before the swap. The window's own frame is not
// asked for samples through SDL's attributes: measured under Xvfb with Mesa's llvmpipe, the
// classic SDL 1.2 is granted a 4-sample visual whose frame still reads back unsmoothed before
// the swap, and sdl12-compat resolves its multisampled frame only in the swap, after the
// frame has been read; a framebuffer of our own is resolved before either, the same way on
// every driver, and can be switched at any time, where SDL's attributes only count before the
// video mode is set. Where even that is not offered, or more samples are wanted than it gives,
// subpixelShift lets a program supersample: frames shifted within the pixel, averaged.

namespace canvas_detail {

struct Multisampling {
  int samples = 0;        // samples a pixel as the driver made them; 0: off, nothing held
  GLuint framebuffer = 0; // what refresh draws into while on
  GLuint colour = 0;      // its renderbuffers
  GLuint depth = 0;
  GLint window_draw = 0; // the window's own framebuffers (under sdl12-compat, objects of its own)
  GLint window_read = 0;
};

} // namespace canvas_detail

namespace {

bool has_framebuffer_objects() {
  GLint major = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  return major >= 3 || (extensions != nullptr && std::strstr(extensions, "GL_ARB_framebuffer_object") != nullptr);
}

// The depth buffer as deep as the window's, so that the polygon offset set for the window's
// depth buffer keeps the hidden-line and edge passes as they are.
GLenum depth_format_of_window() {
  GLint depth_bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  return depth_bits > 24 ? GL_DEPTH_COMPONENT32 : depth_bits > 16 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16;
}

void release_framebuffer(Multisampling& multisampling) {
  if (multisampling.framebuffer != 0) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(multisampling.window_draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(multisampling.window_read));
    glDeleteFramebuffers(1, &multisampling.framebuffer);
    glDeleteRenderbuffers(1, &multisampling.colour);
    glDeleteRenderbuffers(1, &multisampling.depth);
  }
  multisampling = Multisampling{};
}

// Makes the framebuffer with at most `samples` a pixel; leaves it off on any failure.
void make_framebuffer(Multisampling& multisampling, int samples, int width, int height) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &largest);
  samples = std::min(samples, static_cast<int>(largest));
  if (samples < 2)
    return;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &multisampling.window_draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &multisampling.window_read);
  const GLenum depth_format = depth_format_of_window();
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenRenderbuffers(1, &multisampling.colour);
  glBindRenderbuffer(GL_RENDERBUFFER, multisampling.colour);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &multisampling.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, multisampling.depth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, depth_format, width, height);
  glGenFramebuffers(1, &multisampling.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, multisampling.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, multisampling.colour);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, multisampling.depth);
  GLint made = 0;
  glGetIntegerv(GL_SAMPLES, &made);
  multisampling.samples = made;
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (glGetError() != GL_NO_ERROR || !complete || made < 2)
    release_framebuffer(multisampling);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(multisampling.window_draw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(multisampling.window_read));
}

} // namespace

void canvas_detail::bind_for_drawing(const Multisampling& multisampling) {
  if (multisampling.samples != 0)
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, multisampling.framebuffer);
}

// The window's frame then holds the averaged samples, and its framebuffers are bound again,
// so that a read before the swap finds the frame where it finds it without anti-aliasing.
void canvas_detail::resolve_into_window(const Multisampling& multisampling, int width, int height) {
  if (multisampling.samples == 0)
    return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, multisampling.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(multisampling.window_draw));
  glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(multisampling.window_read));
}

int GLcanvas::antialias(int samples) {
  release_framebuffer(*Multisampled);
  if (samples > 1 && has_framebuffer_objects())
    make_framebuffer(*Multisampled, samples, Width, Height);
  return Multisampled->samples;
}

int GLcanvas::antialiasSamples() const { return Multisampled->samples; }

// The perspective of open, after a shift in normalised device coordinates, where the window is
// 2 wide and 2 high.
void GLcanvas::subpixelShift(float x, float y) {
  auto held = [](float f) { return std::isnan(f) ? 0.0f : std::clamp(f, -1.0f, 1.0f); };
  GLint mode = GL_MODELVIEW;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glTranslated(2.0 * held(x) / Width, 2.0 * held(y) / Height, 0);
  const float aspect = static_cast<float>(static_cast<double>(Width) / Height); // as open computes it
  gluPerspective(fovy, aspect, 0.1, 1000.0);
  glMatrixMode(static_cast<GLenum>(mode));
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: picking, the turning point and marks
//
// A point is picked from the depth buffer, so that it is the point drawn at the pixel, for
// any mode and either mesh form; the turning point moves the centre of the drags' turns.

void canvas_detail::draw_marks(const std::vector<float>& marks, const float look[4]) {
  if (marks.size() < 3)
    return;
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_POINT_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_POINT_SMOOTH);
  glPointSize(look[0]);
  glColor3f(look[1], look[2], look[3]);
  glBegin(GL_POINTS);
  for (std::size_t i = 0; i + 3 <= marks.size(); i += 3)
    glVertex3f(marks[i], marks[i + 1], marks[i + 2]);
  glEnd();
  glPopAttrib();
}

// The whole mesh, filled, into the depth buffer alone: the stand-in is not drawn, and the
// hidden-line and edge passes' offset, which pushes the faces back, is left out.
void GLcanvas::draw_depth_of_whole_mesh() {
  const DrawMode mode = Mode;
  const bool edges = Display->edges_over_surface;
  Display->edges_over_surface = false;
  if (is_surface(Mode))
    Mode = DRAW_TRIANGLES;
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_POLYGON_BIT); // lighting, the mask, fill
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glClear(GL_DEPTH_BUFFER_BIT);
  if (holds_triangles(*Compact) && is_surface(Mode))
    draw_compact_mesh(*Compact, *Display, Mode, Lighting);
  else
    draw_mesh_arrays();
  glPopAttrib();
  Mode = mode;
  Display->edges_over_surface = edges;
}

bool GLcanvas::pickPoint(int x, int y, float point[3]) {
  if (x < 0 || y < 0 || x >= Width || y >= Height)
    return false;
  // Outside refresh the window's own framebuffer is bound, also with anti-aliasing on, whose
  // multisampled depth could not be read back.
  draw_depth_of_whole_mesh();
  const int row = Height - 1 - y; // OpenGL counts rows from the bottom
  GLfloat depth = 1;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, row, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  if (!(depth < 1))
    return false; // the far plane: the cleared depth, nothing drawn there
  GLdouble modelview[16], projection[16];
  GLint viewport[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLdouble p[3];
  if (gluUnProject(x + 0.5, row + 0.5, depth, modelview, projection, viewport, &p[0], &p[1], &p[2]) != GL_TRUE)
    return false;
  for (int k = 0; k < 3; ++k)
    point[k] = static_cast<float>(p[k]);
  return true;
}

void GLcanvas::turningPoint(float x, float y, float z) {
  const float given[3] = {x, y, z};
  for (int k = 0; k < 3; ++k)
    TurningPoint[k] = std::isnan(given[k]) ? 0.0f : given[k];
}

// A turn about the object origin, moved to the turning point: to it, the turn, and back. At
// the origin it is rotate_abs_OC alone, so that the drags' views stay exactly as they were.
void GLcanvas::turn_about_turning_point(float x, float y, float z) {
  const float* p = TurningPoint;
  const bool at_origin = p[0] == 0 && p[1] == 0 && p[2] == 0;
  if (!at_origin)
    translate_rel(p[0], p[1], p[2]);
  rotate_abs_OC(x, y, z);
  if (!at_origin)
    translate_rel(-p[0], -p[1], -p[2]);
}

void GLcanvas::marks(const std::vector<float>& points, float pixels, float red, float green, float blue) {
  auto channel = [](float c) { return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f); };
  Marks.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(points.size() / 3 * 3));
  MarkLook[0] = std::isnan(pixels) ? 1.0f : std::max(pixels, 1.0f);
  MarkLook[1] = channel(red);
  MarkLook[2] = channel(green);
  MarkLook[3] = channel(blue);
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: translucency
//
// setCompactTriangles and setStandIn with opacities prepare the opaque triangles in the
// compact form, as without them, and keep the translucent ones apart, three vertices each, in
// the order of the file. refresh draws them after the opaque ones, blended, with depth writes
// off, from back to front along the view's direction; the order is sorted again only when that
// direction changes, so that a drag that only moves the view costs no sort.

namespace canvas_detail {

// The translucent triangles of one mesh: per corner a position, a face normal, a colour with
// its opacity, and the given normal where normals were given; and the order they are drawn in.
struct TranslucentPart {
  std::size_t triangles = 0;
  std::vector<float> positions;      // 9 floats a triangle
  std::vector<float> face_normals;   // 9 floats a triangle
  std::vector<float> smooth_normals; // 9 floats a triangle; empty when no normals were given
  std::vector<float> colors;         // red, green, blue, opacity: 12 floats a triangle
  std::vector<unsigned int> drawn;   // vertex numbers, back to front
  std::vector<std::uint32_t> keys, order, key_scratch, order_scratch;
  float sorted_along[3] = {NAN, NAN, NAN}; // the view's direction the order was sorted for
};

// The mesh's translucent triangles and the stand-in's, each released with its mesh.
struct Translucency {
  TranslucentPart mesh;
  TranslucentPart stand_in;
};

} // namespace canvas_detail

namespace {

float opacity_of(const std::vector<float>& alphas, std::size_t k) {
  if (k >= alphas.size())
    return 1.0f;
  const float a = alphas[k];
  return a >= 1.0f ? 1.0f : (a > 0.0f ? a : 0.0f); // NaN gives 0
}

bool translucent_triangle(const std::vector<float>& alphas, const unsigned int* corners) {
  return opacity_of(alphas, corners[0]) < 1 || opacity_of(alphas, corners[1]) < 1 || opacity_of(alphas, corners[2]) < 1;
}

// Appends one translucent triangle's corners, with the given normals where all three have a
// usable one, else its face normal, as the compact form shades it.
void add_translucent(TranslucentPart& part, const std::vector<float>& V, const std::vector<float>& C,
                     const std::vector<float>& alphas, const InputNormals& normals, const unsigned int* k) {
  const float* p[3] = {&V[3 * std::size_t{k[0]}], &V[3 * std::size_t{k[1]}], &V[3 * std::size_t{k[2]}]};
  float n[3];
  face_normal(p[0], p[1], p[2], n);
  float corner_normals[3][3];
  const bool smooth = holds_any(normals) && usable_normal(normals, k[0], n, corner_normals[0]) &&
                      usable_normal(normals, k[1], n, corner_normals[1]) &&
                      usable_normal(normals, k[2], n, corner_normals[2]);
  for (int i = 0; i < 3; ++i) {
    part.positions.insert(part.positions.end(), p[i], p[i] + 3);
    part.face_normals.insert(part.face_normals.end(), n, n + 3);
    if (holds_any(normals))
      part.smooth_normals.insert(part.smooth_normals.end(), smooth ? corner_normals[i] : n,
                                 (smooth ? corner_normals[i] : n) + 3);
    const float* c = &C[3 * std::size_t{k[i]}];
    const float rgba[4] = {c[0], c[1], c[2], opacity_of(alphas, k[i])};
    part.colors.insert(part.colors.end(), rgba, rgba + 4);
  }
}

// Whether no corner of the triangle can be seen: it is left out, as a cut-out part of a surface.
bool unseen_triangle(const std::vector<float>& alphas, const unsigned int* corners) {
  return opacity_of(alphas, corners[0]) <= 0 && opacity_of(alphas, corners[1]) <= 0 &&
         opacity_of(alphas, corners[2]) <= 0;
}

// Splits a caller's triangles: the translucent ones into `part`, the opaque ones' indices into
// `opaque`; returns false, making neither, when every triangle is opaque. Triangles naming a
// vertex or colour the arrays do not hold, and those of opacity 0, are left out of both.
// Throws std::bad_alloc, leaving `part` part filled.
bool split_translucent(TranslucentPart& part, const std::vector<float>& V, const std::vector<float>& C,
                       const std::vector<unsigned int>& I, const InputNormals& normals,
                       const std::vector<float>& alphas, std::vector<unsigned int>& opaque) {
  const std::size_t kept = std::min(V.size() / 3, C.size() / 3);
  std::size_t translucent = 0;
  for (std::size_t t = 0; t + 3 <= I.size(); t += 3)
    translucent += translucent_triangle(alphas, &I[t]);
  if (translucent == 0)
    return false;
  part.positions.reserve(9 * translucent);
  part.face_normals.reserve(9 * translucent);
  part.smooth_normals.reserve(holds_any(normals) ? 9 * translucent : 0);
  part.colors.reserve(12 * translucent);
  opaque.reserve(I.size() - 3 * translucent);
  for (std::size_t t = 0; t + 3 <= I.size(); t += 3) {
    if (I[t] >= kept || I[t + 1] >= kept || I[t + 2] >= kept || unseen_triangle(alphas, &I[t]))
      continue;
    if (translucent_triangle(alphas, &I[t]))
      add_translucent(part, V, C, alphas, normals, &I[t]);
    else
      opaque.insert(opaque.end(), &I[t], &I[t] + 3);
  }
  part.triangles = part.positions.size() / 9;
  part.drawn.resize(3 * part.triangles);
  for (auto* v : {&part.keys, &part.order, &part.key_scratch, &part.order_scratch})
    v->resize(part.triangles);
  return true;
}

// A float's bits turned so that unsigned order is the floats' order.
std::uint32_t ordered_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

// Sorts `order` by `keys`, smallest first, in three stable passes of 11 bits.
void radix_sort(TranslucentPart& part) {
  std::vector<std::uint32_t>*keys = &part.keys, *order = &part.order;
  std::vector<std::uint32_t>*keys_out = &part.key_scratch, *order_out = &part.order_scratch;
  for (int shift = 0; shift < 32; shift += 11) {
    std::vector<std::size_t> start(2049, 0);
    for (std::uint32_t key : *keys)
      ++start[((key >> shift) & 2047u) + 1];
    for (std::size_t b = 1; b < start.size(); ++b)
      start[b] += start[b - 1];
    for (std::size_t i = 0; i < keys->size(); ++i) {
      const std::size_t to = start[((*keys)[i] >> shift) & 2047u]++;
      (*keys_out)[to] = (*keys)[i];
      (*order_out)[to] = (*order)[i];
    }
    std::swap(keys, keys_out);
    std::swap(order, order_out);
  }
  if (order != &part.order) // an odd number of passes leaves the result in the scratch arrays
    part.order.swap(part.order_scratch);
}

// Orders the triangles back to front by their centres' depth in the current view, unless the
// view looks along the direction they were last sorted for.
void sort_back_to_front(TranslucentPart& part) {
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  const float along[3] = {m[2], m[6], m[10]}; // eye-space depth is this direction's dot product
  if (std::equal(along, along + 3, part.sorted_along))
    return;
  std::copy(along, along + 3, part.sorted_along);
  for (std::size_t t = 0; t < part.triangles; ++t) {
    const float* p = &part.positions[9 * t];
    // The sum of the corners, not their mean: the order is the same.
    const float depth =
        along[0] * (p[0] + p[3] + p[6]) + along[1] * (p[1] + p[4] + p[7]) + along[2] * (p[2] + p[5] + p[8]);
    part.keys[t] = ordered_bits(depth); // farther is more negative: drawn first
    part.order[t] = static_cast<std::uint32_t>(t);
  }
  radix_sort(part);
  for (std::size_t i = 0; i < part.triangles; ++i)
    for (unsigned int j = 0; j < 3; ++j)
      part.drawn[3 * i + j] = 3 * part.order[i] + j;
}

void release_part(TranslucentPart& part) { part = TranslucentPart(); }

enum class Split { none, made, out_of_memory };

// split_translucent for the mesh and its stand-in alike, a failed allocation told apart from a
// mesh with nothing translucent.
Split split_within_memory(TranslucentPart& part, const std::vector<float>& V, const std::vector<float>& C,
                          const std::vector<unsigned int>& I, const std::vector<float>& vertex_normals,
                          const std::vector<float>& alphas, std::vector<unsigned int>& opaque) {
  try {
    const InputNormals normals{vertex_normals.data(), vertex_normals.size() / 3};
    return split_translucent(part, V, C, I, normals, alphas, opaque) ? Split::made : Split::none;
  } catch (const std::bad_alloc&) {
    return Split::out_of_memory;
  }
}

} // namespace

void canvas_detail::release(Translucency& translucency) {
  release_part(translucency.mesh);
  release_part(translucency.stand_in);
}

void canvas_detail::release_stand_in_part(Translucency& translucency) { release_part(translucency.stand_in); }

// Drawn after the opaque triangles, in the mode and lighting they were drawn with. The
// hidden-line view draws them as it draws opaque ones, without blending.
void canvas_detail::draw_translucent(Translucency& translucency, bool stand_in, const DisplaySettings& display,
                                     DrawMode mode, bool lit) {
  TranslucentPart& part = stand_in ? translucency.stand_in : translucency.mesh;
  if (part.triangles == 0 || !is_surface(mode))
    return;
  sort_back_to_front(part);
  begin_two_sided_triangles();
  glShadeModel(GL_SMOOTH);
  const bool smooth = display.smooth_shading && !part.smooth_normals.empty();
  glVertexPointer(3, GL_FLOAT, 0, part.positions.data());
  glNormalPointer(GL_FLOAT, 0, smooth ? part.smooth_normals.data() : part.face_normals.data());
  glColorPointer(4, GL_FLOAT, 0, part.colors.data());
  auto draw_triangles = [&part] {
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(part.drawn.size()), GL_UNSIGNED_INT, part.drawn.data());
  };
  if (mode == DRAW_WIREFRAME) {
    draw_hidden_line(display, draw_triangles);
  } else {
    glEnable(GL_BLEND);
    // The frame's own alpha is composed "over" as well, so that an opaque pixel stays opaque.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    draw_filled(display, lit, draw_triangles);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }
  end_two_sided_triangles();
}

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                                   const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                                   const std::vector<float>& InputVertexNormals,
                                   const std::vector<float>& InputAlphas) {
  if (InputAlphas.empty() || !is_surface(InputMode)) {
    setCompactTriangles(InputVertices, InputColors, InputIndices, InputMode, InputVertexNormals);
    return;
  }
  std::vector<unsigned int> opaque;
  TranslucentPart part;
  const Split split =
      split_within_memory(part, InputVertices, InputColors, InputIndices, InputVertexNormals, InputAlphas, opaque);
  if (split == Split::out_of_memory) {
    setCompactTriangles({}, {}, {}, InputMode); // an empty mesh in the mode asked for
    UploadFailed = true;
    return;
  }
  setCompactTriangles(InputVertices, InputColors, split == Split::made ? opaque : InputIndices, InputMode,
                      InputVertexNormals);
  if (UploadFailed || split != Split::made)
    return;
  TranslucentParts->mesh = std::move(part);
}

bool GLcanvas::setStandIn(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                          const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                          const std::vector<float>& InputVertexNormals, const std::vector<float>& InputAlphas) {
  if (InputAlphas.empty() || !is_surface(InputMode))
    return setStandIn(InputVertices, InputColors, InputIndices, InputMode, InputVertexNormals);
  std::vector<unsigned int> opaque;
  TranslucentPart part;
  const Split split =
      split_within_memory(part, InputVertices, InputColors, InputIndices, InputVertexNormals, InputAlphas, opaque);
  if (split == Split::out_of_memory) {
    release(*StandInMesh);
    release_stand_in_part(*TranslucentParts);
    return false;
  }
  if (!setStandIn(InputVertices, InputColors, split == Split::made ? opaque : InputIndices, InputMode,
                  InputVertexNormals))
    return false;
  TranslucentParts->stand_in = std::move(part);
  return true;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: frames that give way
//
// A whole frame of a big mesh takes seconds under a software renderer, which does a draw's
// vertex work in the calling thread. refreshGivingWay draws the compact triangles in slices
// and asks between them whether to go on, so that a hand that starts to move the view again
// need not wait for the frame to end. An abandoned frame is never swapped.

namespace canvas_detail {

// How this thread draws a frame's compact triangles: in slices numbered from 0 in each pass,
// drawing those from `begin` to `end`; asking `go_on` between them, at most every
// `slice_seconds`; and stopping at once when the frame is abandoned.
struct FrameSlices {
  std::size_t begin = 0, end = SIZE_MAX;
  std::size_t next = 0; // the number of the next slice in this pass
  double slice_seconds = 0;
  const std::function<bool()>* go_on = nullptr;
  std::chrono::steady_clock::time_point last_asked;
  std::atomic<bool>* abandoned = nullptr; // set here, or by the thread that shares out a frame
};

} // namespace canvas_detail

namespace {

// A few milliseconds of a software renderer's vertex work: the finest step at which a frame
// can be abandoned, and the unit in which a frame's triangles are shared between contexts.
constexpr std::size_t triangles_per_slice = std::size_t{1} << 15;

// The frame this thread draws in slices; none: whole, as refresh draws.
thread_local FrameSlices* sliced_frame = nullptr;

// Asks whether to go on, once the slice time has passed since the last question.
void ask_whether_to_go_on(FrameSlices& slices) {
  if (slices.go_on == nullptr)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - slices.last_asked).count() < slices.slice_seconds)
    return;
  slices.last_asked = now;
  if (!(*slices.go_on)())
    slices.abandoned->store(true);
}

} // namespace

void canvas_detail::begin_triangle_pass() {
  if (sliced_frame != nullptr)
    sliced_frame->next = 0;
}

bool canvas_detail::frame_abandoned() { return sliced_frame != nullptr && sliced_frame->abandoned->load(); }

bool canvas_detail::draw_triangle_slices(std::size_t indices, const unsigned int* first, const unsigned char* vertices,
                                         std::size_t stride) {
  FrameSlices* slices = sliced_frame;
  if (slices == nullptr) {
    draw_covering_triangles(indices, first, vertices, stride);
    return true;
  }
  for (std::size_t done = 0; done < indices && !slices->abandoned->load();) {
    const std::size_t slice = std::min(indices - done, 3 * triangles_per_slice);
    if (slices->next >= slices->begin && slices->next < slices->end)
      draw_covering_triangles(slice, first + done, vertices, stride);
    ++slices->next;
    done += slice;
    ask_whether_to_go_on(*slices);
  }
  return !slices->abandoned->load();
}

bool GLcanvas::refreshGivingWay(double slice_seconds, const std::function<bool()>& go_on) {
  if (drawsStandIn() || !holds_triangles(*Compact) || !is_surface(Mode)) {
    refresh();
    return true;
  }
  std::atomic<bool> abandoned{false};
  FrameSlices slices;
  slices.slice_seconds = slice_seconds > 0 ? slice_seconds : 0; // NaN too
  slices.go_on = &go_on;
  slices.last_asked = std::chrono::steady_clock::now();
  slices.abandoned = &abandoned;
  begin_frame();
  if (!draw_compact_frame(&slices))
    return false;
  end_frame();
  return true;
}

// The compact triangles, shared out between the cores where they are running, else in this
// context; in slices as `slices` says, or whole when it is null. False when abandoned.
bool GLcanvas::draw_compact_frame(FrameSlices* slices) {
  if (shares_frame(*Cores, *Compact, Mode, antialiasSamples()))
    return draw_on_cores(slices);
  sliced_frame = slices;
  draw_compact_mesh(*Compact, *Display, Mode, Lighting);
  sliced_frame = nullptr;
  return slices == nullptr || !slices->abandoned->load();
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: triangles between pixel centres
//
// A filled triangle makes a fragment only where it holds the centre of a pixel (one sample a
// pixel, as here without multisampling). Meshes of millions of triangles in a window of a
// million pixels are mostly triangles smaller than a pixel that hold no centre, and a software
// renderer spends a frame's time on their vertex work and binning all the same. Before a
// compact list is drawn filled, each triangle's corners are taken to window coordinates here,
// and a triangle whose box, widened by what rounding can move a corner, holds no pixel centre
// of the viewport is left out. What is left makes the same fragments, in the same order: the
// frame is the same, pixel for pixel. A corner on or behind the eye's plane, or not finite, keeps
// its triangle. Corners beyond the near or far plane need no care: the part of a triangle in
// front of the eye that is drawn projects within the box of its corners.

namespace {

// The view that the triangles of a list are tested against, read from the current context.
struct CentreTest {
  float m[16] = {}; // projection x model-view, column-major as OpenGL keeps it
  // Per row of the product: the sum of its magnitudes over x, y and z, and of its last column,
  // which bound what rounding can do to that row of a corner.
  float reach[4] = {}, offset[4] = {};
  float half_w = 0, half_h = 0;        // half the viewport
  float last_column = 0, last_row = 0; // the viewport's last pixel, counted from its first
};

// The test for the current state; false where it does not hold: faces not both filled, or
// samples more than one a pixel.
bool read_centre_test(CentreTest& t) {
  GLint modes[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, modes);
  GLint sample_buffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (modes[0] != GL_FILL || modes[1] != GL_FILL || sample_buffers != 0 || viewport[2] <= 0 || viewport[3] <= 0)
    return false;
  GLfloat p[16], mv[16];
  glGetFloatv(GL_PROJECTION_MATRIX, p);
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      float sum = 0, magnitude = 0;
      for (int k = 0; k < 4; ++k) {
        sum += p[4 * k + row] * mv[4 * column + k];
        magnitude += std::fabs(p[4 * k + row]) * std::fabs(mv[4 * column + k]);
      }
      t.m[4 * column + row] = sum;
      (column < 3 ? t.reach[row] : t.offset[row]) += magnitude;
    }
  t.half_w = 0.5f * static_cast<float>(viewport[2]);
  t.half_h = 0.5f * static_cast<float>(viewport[3]);
  t.last_column = static_cast<float>(viewport[2] - 1);
  t.last_row = static_cast<float>(viewport[3] - 1);
  return true;
}

// The triangles tested together: their corners' positions gathered, then taken to the window
// in one loop without branches, which the compiler turns into vector code.
constexpr std::size_t block_triangles = 128;

// A block's corners in the window, measured from the viewport's first pixel centre in pixels;
// how far rounding in any renderer may have moved each; and whether each is sure: in front of
// the eye by more than rounding, and finite.
struct CornerBlock {
  float x[3 * block_triangles], y[3 * block_triangles], z[3 * block_triangles];
  float wx[3 * block_triangles], wy[3 * block_triangles], slack[3 * block_triangles];
  int sure[3 * block_triangles];
};

// Every corner of the block, a whole block at a time so that the loop's length is known.
void to_window(const CentreTest& t, CornerBlock& b) {
  // The rounding of a sum of products is bounded by a few units of the last place of the sum of
  // their magnitudes; 16 of them cover this product, the matrices' own and another renderer's
  // order of operations. A renderer also snaps corners to a fraction of a pixel: a 64th more.
  constexpr float units = 16 * std::numeric_limits<float>::epsilon();
  float m[16];
  std::memcpy(m, t.m, sizeof m);
  const float reach_x = units * t.reach[0], reach_y = units * t.reach[1], reach_w = units * t.reach[3];
  const float offset_x = units * t.offset[0], offset_y = units * t.offset[1], offset_w = units * t.offset[3];
  const float half_w = t.half_w, half_h = t.half_h;
  for (std::size_t c = 0; c < 3 * block_triangles; ++c) {
    const float px = b.x[c], py = b.y[c], pz = b.z[c];
    const float x = m[0] * px + m[4] * py + m[8] * pz + m[12];
    const float y = m[1] * px + m[5] * py + m[9] * pz + m[13];
    const float w = m[3] * px + m[7] * py + m[11] * pz + m[15];
    const float size = std::max(std::max(std::fabs(px), std::fabs(py)), std::fabs(pz));
    const float ex = reach_x * size + offset_x, ey = reach_y * size + offset_y, ew = reach_w * size + offset_w;
    const float low_w = w - ew;
    const float nx = x / low_w, ny = y / low_w;
    b.wx[c] = half_w * (nx + 1) - 0.5f;
    b.wy[c] = half_h * (ny + 1) - 0.5f;
    const float slack_x = half_w * (ex + std::fabs(nx) * ew) / low_w;
    const float slack_y = half_h * (ey + std::fabs(ny) * ew) / low_w;
    b.slack[c] = std::max(slack_x, slack_y) + 1.0f / 64;
    // Comparisons with a NaN are false, and a corner on or behind the eye plane has an infinite
    // or negative slack: neither is sure. (No `&&` or `?:`: their branches would keep the loop
    // from being vectorised; the comparisons are joined as numbers instead.)
    const int in_front = low_w > 4 * ew;
    const int finite_x = std::fabs(b.wx[c]) < 1e30f, finite_y = std::fabs(b.wy[c]) < 1e30f;
    const int finite_slack = b.slack[c] < 1e30f;
    b.sure[c] = in_front & finite_x & finite_y & finite_slack;
  }
}

// Whether the span from `low` to `high` (pixel centres counted from 0) holds none of the
// centres 0 to `last`.
bool holds_no_centre(float low, float high, float last) {
  low = std::max(low, 0.0f);
  high = std::min(high, last);
  if (!(low <= high))
    return true;
  // Both are now within 0 to `last`: the first centre at or after `low`, the last at or before
  // `high`.
  auto first = static_cast<long>(low);
  if (static_cast<float>(first) < low)
    ++first;
  return static_cast<long>(high) < first;
}

// Of the block's corners' three triangles t, whether the triangle's box, widened by its corners'
// slack, misses every pixel centre of the viewport.
bool misses_every_centre(const CentreTest& t, const CornerBlock& b, std::size_t c) {
  if (!(b.sure[c] && b.sure[c + 1] && b.sure[c + 2]))
    return false;
  const float slack = std::max(b.slack[c], std::max(b.slack[c + 1], b.slack[c + 2]));
  const float low_x = std::min(b.wx[c], std::min(b.wx[c + 1], b.wx[c + 2])) - slack;
  const float high_x = std::max(b.wx[c], std::max(b.wx[c + 1], b.wx[c + 2])) + slack;
  const float low_y = std::min(b.wy[c], std::min(b.wy[c + 1], b.wy[c + 2])) - slack;
  const float high_y = std::max(b.wy[c], std::max(b.wy[c + 1], b.wy[c + 2])) + slack;
  return holds_no_centre(low_x, high_x, t.last_column) || holds_no_centre(low_y, high_y, t.last_row);
}

// The triangles of `first` that may hold a centre, into `kept`; their count of indices.
std::size_t keep_covering(const CentreTest& t, const unsigned int* first, std::size_t indices,
                          const unsigned char* vertices, std::size_t stride, unsigned int* kept) {
  CornerBlock block;
  std::size_t n = 0;
  const std::size_t triangles = indices / 3;
  for (std::size_t begin = 0; begin < triangles; begin += block_triangles) {
    const std::size_t corners = 3 * std::min(block_triangles, triangles - begin);
    const unsigned int* list = first + 3 * begin;
    for (std::size_t c = 0; c < corners; ++c) {
      float p[3];
      std::memcpy(p, vertices + std::size_t{list[c]} * stride, sizeof p);
      block.x[c] = p[0];
      block.y[c] = p[1];
      block.z[c] = p[2];
    }
    std::fill(block.x + corners, std::end(block.x), 0.0f); // a short last block: corners at the origin
    std::fill(block.y + corners, std::end(block.y), 0.0f);
    std::fill(block.z + corners, std::end(block.z), 0.0f);
    to_window(t, block);
    for (std::size_t c = 0; c < corners; c += 3) {
      if (misses_every_centre(t, block, c))
        continue;
      kept[n] = list[c];
      kept[n + 1] = list[c + 1];
      kept[n + 2] = list[c + 2];
      n += 3;
    }
  }
  return n;
}

// The lists this thread draws, kept between draws.
thread_local std::vector<unsigned int> covering_indices;

} // namespace

namespace canvas_detail {

// The switch, and the counts of the frame being drawn, which several contexts add to at once.
struct TriangleTests {
  bool on = true;
  std::atomic<std::size_t> given{0}, drawn{0};
  std::atomic<std::int64_t> nanoseconds{0}, context_nanoseconds{0};
  GLcanvas::TrianglesTested last; // of the last frame completed
};

} // namespace canvas_detail

namespace {

thread_local TriangleTests* counted_in = nullptr;

} // namespace

void canvas_detail::count_triangles_in(TriangleTests* tests) { counted_in = tests; }

void canvas_detail::add_context_time(TriangleTests& tests, std::chrono::steady_clock::duration spent) {
  tests.context_nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
}

void canvas_detail::begin_counting(TriangleTests& tests) {
  tests.given = 0;
  tests.drawn = 0;
  tests.nanoseconds = 0;
  tests.context_nanoseconds = 0;
  counted_in = &tests;
}

void canvas_detail::end_counting(TriangleTests& tests) {
  tests.last.given = tests.given;
  tests.last.drawn = tests.drawn;
  tests.last.seconds = static_cast<double>(tests.nanoseconds.load()) * 1e-9;
  tests.last.context_seconds = static_cast<double>(tests.context_nanoseconds.load()) * 1e-9;
  counted_in = nullptr;
}

GLcanvas::TrianglesTested GLcanvas::trianglesOfLastFrame() const { return Tests->last; }

void GLcanvas::leaveOutTrianglesBetweenCentres(bool on) { Tests->on = on; }

void canvas_detail::draw_covering_triangles(std::size_t indices, const unsigned int* first,
                                            const unsigned char* vertices, std::size_t stride) {
  TriangleTests* tests = counted_in;
  CentreTest test;
  if (tests == nullptr || !tests->on || !read_centre_test(test)) {
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices), GL_UNSIGNED_INT, first);
    return;
  }
  // A piece at a time, so that the kept list stays small.
  constexpr std::size_t piece = 3 * (std::size_t{1} << 15);
  try {
    covering_indices.resize(std::min(indices, piece));
  } catch (const std::bad_alloc&) {
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices), GL_UNSIGNED_INT, first);
    return;
  }
  for (std::size_t done = 0; done < indices; done += piece) {
    const std::size_t count = std::min(indices - done, piece);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t kept = keep_covering(test, first + done, count, vertices, stride, covering_indices.data());
    tests->nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    tests->given += count / 3;
    tests->drawn += kept / 3;
    if (kept > 0)
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(kept), GL_UNSIGNED_INT, covering_indices.data());
  }
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: whole frames on every core
//
// A software renderer does a frame's vertex work in the thread that draws, on one core. With
// drawOnCores, a whole frame of a big compact mesh is shared out: each of several offscreen
// contexts (EGL pbuffers on Mesa's surfaceless platform, each in a thread of its own) draws a
// run of the frame's slices with the window's view, lights and mode, and reads back its colour
// and depth; the nearest of each pixel wins, as parallel renderers composite sort-last, and
// the composite goes into the window's frame. The runs keep the order of a single context, so
// that ties in depth go the same way. EGL is opened at run time: a machine without it draws in
// one context, as before.
// Each EGL display is a renderer of its own, and the contexts of one share its rasteriser: a
// context that hands it a batch of triangles waits while it works on another context's. The
// contexts are therefore dealt in turn to two displays where Mesa gives two (the surfaceless
// platform's and its software device's), which took a sixth off each context's share of a frame
// of 1e8 triangles on 15 cores.

namespace canvas_detail {

// The state a frame is drawn with, read from the window's context and given to each offscreen
// one. Lights' positions and clip planes are read in eye coordinates and put back under an
// identity model-view.
struct FrameState {
  int width = 0, height = 0;
  GLfloat projection[16] = {}, modelview[16] = {}, clear[4] = {};
  GLboolean lighting = GL_FALSE, colour_material = GL_FALSE;
  GLint colour_material_face = GL_FRONT_AND_BACK, colour_material_parameter = GL_AMBIENT_AND_DIFFUSE;
  GLfloat model_ambient[4] = {};
  struct Light {
    GLboolean on = GL_FALSE;
    GLfloat ambient[4] = {}, diffuse[4] = {}, specular[4] = {}, position[4] = {};
  } lights[8];
  GLfloat specular[2][4] = {}, emission[2][4] = {}, shininess[2] = {};
  struct ClipPlane {
    GLboolean on = GL_FALSE;
    GLdouble equation[4] = {}; // in eye coordinates
  } clip_planes[6];
  DrawMode mode = DRAW_TRIANGLES;
  bool lit = false;
};

struct OffscreenCores {
  void* egl = nullptr;         // the EGL library, opened at run time
  std::vector<void*> displays; // the EGL displays the contexts are dealt to, in turn
  std::string renderer;        // the window's, which each context must have too
  std::vector<std::thread> threads;
  std::mutex mutex;
  // Held while a context is made or ended: Mesa fills tables of its own as each context starts,
  // under locks of the context's display, and contexts of two displays would do so at once.
  std::mutex making;
  std::condition_variable work_given, work_done;
  long frame = 0;   // the frame given out last
  int finished = 0; // contexts that have ended it, or failed to start
  int started = 0;  // contexts that hold a pbuffer
  bool ending = false;
  // The frame's work, and what each context reads back.
  FrameState state;
  const CompactMesh* mesh = nullptr;
  const DisplaySettings* display_settings = nullptr;
  TriangleTests* tests = nullptr; // the canvas's, which each context's draws count in
  std::size_t slices = 0;
  std::atomic<bool> abandoned{false};
  std::vector<std::vector<unsigned char>> colours;
  std::vector<std::vector<GLuint>> depths;
  std::vector<char> ready; // per context: started and able to draw
  std::vector<int> run;    // per context that started: which of the `started` runs it draws
  int depth_bits = 24;
  int frame_contexts = 1;      // the contexts drawing the frame begun
  int last_frame_contexts = 1; // the contexts that drew the last frame completed

  ~OffscreenCores() { stop(); }
  void stop();
};

} // namespace canvas_detail

namespace {

// A compact mesh of fewer triangles draws faster in one context than the composite costs.
constexpr std::size_t triangles_on_cores = std::size_t{1} << 18;

using GetProc = void* (*)(const char*);

struct EglCalls {
  PFNEGLGETPLATFORMDISPLAYEXTPROC get_platform_display = nullptr;
  PFNEGLINITIALIZEPROC initialize = nullptr;
  PFNEGLTERMINATEPROC terminate = nullptr;
  PFNEGLBINDAPIPROC bind_api = nullptr;
  PFNEGLCHOOSECONFIGPROC choose_config = nullptr;
  PFNEGLGETCONFIGATTRIBPROC config_attribute = nullptr;
  PFNEGLCREATECONTEXTPROC create_context = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroy_context = nullptr;
  PFNEGLCREATEPBUFFERSURFACEPROC create_pbuffer = nullptr;
  PFNEGLDESTROYSURFACEPROC destroy_surface = nullptr;
  PFNEGLMAKECURRENTPROC make_current = nullptr;
  PFNEGLRELEASETHREADPROC release_thread = nullptr;
  // Optional: where missing, the surfaceless display is the only one.
  PFNEGLQUERYDEVICESEXTPROC query_devices = nullptr;
  PFNEGLQUERYDEVICESTRINGEXTPROC device_string = nullptr;
};

EglCalls egl_calls;

template <class F> bool load(void* library, GetProc get, const char* name, F& f) {
  void* p = dlsym(library, name);
  if (p == nullptr && get != nullptr)
    p = get(name);
  f = reinterpret_cast<F>(p);
  return f != nullptr;
}

bool load_egl(void* library) {
  auto get = reinterpret_cast<GetProc>(dlsym(library, "eglGetProcAddress"));
  EglCalls& e = egl_calls;
  const bool required =
      get != nullptr && load(library, get, "eglGetPlatformDisplayEXT", e.get_platform_display) &&
      load(library, get, "eglInitialize", e.initialize) && load(library, get, "eglTerminate", e.terminate) &&
      load(library, get, "eglBindAPI", e.bind_api) && load(library, get, "eglChooseConfig", e.choose_config) &&
      load(library, get, "eglGetConfigAttrib", e.config_attribute) &&
      load(library, get, "eglCreateContext", e.create_context) &&
      load(library, get, "eglDestroyContext", e.destroy_context) &&
      load(library, get, "eglCreatePbufferSurface", e.create_pbuffer) &&
      load(library, get, "eglDestroySurface", e.destroy_surface) &&
      load(library, get, "eglMakeCurrent", e.make_current) && load(library, get, "eglReleaseThread", e.release_thread);
  if (required) {
    load(library, get, "eglQueryDevicesEXT", e.query_devices);
    load(library, get, "eglQueryDeviceStringEXT", e.device_string);
  }
  return required;
}

void read_state(FrameState& s, int width, int height, DrawMode mode, bool lit) {
  s.width = width;
  s.height = height;
  s.mode = mode;
  s.lit = lit;
  glGetFloatv(GL_PROJECTION_MATRIX, s.projection);
  glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear);
  s.lighting = glIsEnabled(GL_LIGHTING);
  s.colour_material = glIsEnabled(GL_COLOR_MATERIAL);
  glGetIntegerv(GL_COLOR_MATERIAL_FACE, &s.colour_material_face);
  glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &s.colour_material_parameter);
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, s.model_ambient);
  for (int i = 0; i < 8; ++i) {
    FrameState::Light& l = s.lights[i];
    const GLenum light = GL_LIGHT0 + static_cast<GLenum>(i);
    l.on = glIsEnabled(light);
    glGetLightfv(light, GL_AMBIENT, l.ambient);
    glGetLightfv(light, GL_DIFFUSE, l.diffuse);
    glGetLightfv(light, GL_SPECULAR, l.specular);
    glGetLightfv(light, GL_POSITION, l.position);
  }
  const GLenum faces[2] = {GL_FRONT, GL_BACK};
  for (int f = 0; f < 2; ++f) {
    glGetMaterialfv(faces[f], GL_SPECULAR, s.specular[f]);
    glGetMaterialfv(faces[f], GL_EMISSION, s.emission[f]);
    glGetMaterialfv(faces[f], GL_SHININESS, &s.shininess[f]);
  }
  for (int i = 0; i < 6; ++i) {
    const GLenum plane = GL_CLIP_PLANE0 + static_cast<GLenum>(i);
    s.clip_planes[i].on = glIsEnabled(plane);
    glGetClipPlane(plane, s.clip_planes[i].equation);
  }
}

void enable(GLenum what, bool on) {
  if (on)
    glEnable(what);
  else
    glDisable(what);
}

void put_state(const FrameState& s) {
  glViewport(0, 0, s.width, s.height);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(s.projection);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  for (int i = 0; i < 8; ++i) {
    const FrameState::Light& l = s.lights[i];
    const GLenum light = GL_LIGHT0 + static_cast<GLenum>(i);
    enable(light, l.on);
    glLightfv(light, GL_AMBIENT, l.ambient);
    glLightfv(light, GL_DIFFUSE, l.diffuse);
    glLightfv(light, GL_SPECULAR, l.specular);
    glLightfv(light, GL_POSITION, l.position);
  }
  for (int i = 0; i < 6; ++i) {
    const GLenum plane = GL_CLIP_PLANE0 + static_cast<GLenum>(i);
    glClipPlane(plane, s.clip_planes[i].equation);
    enable(plane, s.clip_planes[i].on);
  }
  glLoadMatrixf(s.modelview);
  glClearColor(s.clear[0], s.clear[1], s.clear[2], s.clear[3]);
  enable(GL_LIGHTING, s.lighting);
  enable(GL_COLOR_MATERIAL, s.colour_material);
  glColorMaterial(static_cast<GLenum>(s.colour_material_face), static_cast<GLenum>(s.colour_material_parameter));
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, s.model_ambient);
  const GLenum faces[2] = {GL_FRONT, GL_BACK};
  for (int f = 0; f < 2; ++f) {
    glMaterialfv(faces[f], GL_SPECULAR, s.specular[f]);
    glMaterialfv(faces[f], GL_EMISSION, s.emission[f]);
    glMaterialf(faces[f], GL_SHININESS, s.shininess[f]);
  }
}

// The slices of one pass over the mesh, as draw_triangle_slices numbers them.
std::size_t slices_in_pass(const CompactMesh& mesh) {
  auto slices = [](std::size_t indices) { return (indices / 3 + triangles_per_slice - 1) / triangles_per_slice; };
  std::size_t n = 0;
  for (const CompactPart& part : mesh.parts)
    n += slices(part.flat) + slices(part.smooth);
  return n;
}

// An offscreen context of the window's size, current in this thread; false where none starts.
struct Offscreen {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
};

// A pbuffer configuration with exactly 8 bits a colour channel, as the window's frame has: EGL
// lists deeper ones first, and 10 bits a channel would round lit colours otherwise.
EGLConfig eight_bit_config(EGLDisplay display, int depth_bits) {
  const EglCalls& e = egl_calls;
  // Attribute and value pairs.
  // clang-format off
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, depth_bits,
                           EGL_NONE};
  // clang-format on
  EGLConfig configs[64];
  EGLint count = 0;
  if (!e.choose_config(display, wanted, configs, 64, &count))
    return nullptr;
  for (EGLint i = 0; i < count; ++i) {
    EGLint red = 0, green = 0, blue = 0, depth = 0;
    e.config_attribute(display, configs[i], EGL_RED_SIZE, &red);
    e.config_attribute(display, configs[i], EGL_GREEN_SIZE, &green);
    e.config_attribute(display, configs[i], EGL_BLUE_SIZE, &blue);
    e.config_attribute(display, configs[i], EGL_DEPTH_SIZE, &depth);
    if (red == 8 && green == 8 && blue == 8 && depth == depth_bits)
      return configs[i];
  }
  return nullptr;
}

bool start_offscreen(OffscreenCores& cores, int width, int height, Offscreen& o) {
  const EglCalls& e = egl_calls;
  if (!e.bind_api(EGL_OPENGL_API))
    return false;
  EGLConfig config = eight_bit_config(o.display, cores.depth_bits);
  if (config == nullptr)
    return false;
  o.context = e.create_context(o.display, config, EGL_NO_CONTEXT, nullptr);
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  if (o.context != EGL_NO_CONTEXT)
    o.surface = e.create_pbuffer(o.display, config, size);
  if (o.surface == EGL_NO_SURFACE || !e.make_current(o.display, o.surface, o.surface, o.context))
    return false;
  GLint bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &bits);
  if (bits != cores.depth_bits) // a different depth step would move the polygon offset's edges
    return false;
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer == nullptr || cores.renderer != renderer) // another renderer draws other pixels
    return false;
  glEnable(GL_DEPTH_TEST);
  glClearDepth(1.0);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return true;
}

void end_offscreen(Offscreen& o) {
  const EglCalls& e = egl_calls;
  e.make_current(o.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (o.surface != EGL_NO_SURFACE)
    e.destroy_surface(o.display, o.surface);
  if (o.context != EGL_NO_CONTEXT)
    e.destroy_context(o.display, o.context);
  e.release_thread();
}

// Context `k`: draws its run of each frame's slices and reads back colour and depth.
void draw_share(OffscreenCores& cores, int k) {
  const auto start = std::chrono::steady_clock::now();
  const auto runs = static_cast<std::size_t>(cores.started);
  const auto r = static_cast<std::size_t>(cores.run[static_cast<std::size_t>(k)]);
  const FrameState& s = cores.state;
  put_state(s);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  FrameSlices slices;
  slices.begin = cores.slices * r / runs;
  slices.end = cores.slices * (r + 1) / runs;
  slices.abandoned = &cores.abandoned;
  sliced_frame = &slices;
  count_triangles_in(cores.tests);
  draw_compact_mesh(*cores.mesh, *cores.display_settings, s.mode, s.lit);
  count_triangles_in(nullptr);
  sliced_frame = nullptr;
  if (cores.abandoned)
    return;
  const std::size_t pixels = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
  cores.colours[k].resize(4 * pixels);
  cores.depths[k].resize(pixels);
  glReadPixels(0, 0, s.width, s.height, GL_RGBA, GL_UNSIGNED_BYTE, cores.colours[k].data());
  glReadPixels(0, 0, s.width, s.height, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, cores.depths[k].data());
  add_context_time(*cores.tests, std::chrono::steady_clock::now() - start);
}

void run_offscreen(OffscreenCores* cores, int k, int width, int height) {
  Offscreen o;
  o.display = cores->displays[static_cast<std::size_t>(k) % cores->displays.size()];
  bool ready = false;
  {
    std::lock_guard<std::mutex> one_at_a_time(cores->making);
    ready = start_offscreen(*cores, width, height, o);
  }
  long seen = 0;
  {
    std::unique_lock<std::mutex> lock(cores->mutex);
    seen = cores->frame; // the frames given out before this context started are not its
    cores->ready[k] = ready;
    cores->started += ready ? 1 : 0;
    ++cores->finished;
    cores->work_done.notify_all();
    while (ready) {
      cores->work_given.wait(lock, [&] { return cores->ending || cores->frame != seen; });
      if (cores->ending)
        break;
      seen = cores->frame;
      lock.unlock();
      draw_share(*cores, k);
      lock.lock();
      ++cores->finished;
      cores->work_done.notify_all();
    }
  }
  std::lock_guard<std::mutex> one_at_a_time(cores->making);
  end_offscreen(o);
}

// The nearest of each pixel over the contexts' read-backs, gathered into the first one's, whose
// number it returns; ties go to the earlier run, as in one context, where the depth test lets
// only a nearer fragment over an earlier one.
std::size_t composite(OffscreenCores& cores) {
  const std::size_t first =
      static_cast<std::size_t>(std::find(cores.ready.begin(), cores.ready.end(), char{1}) - cores.ready.begin());
  std::vector<unsigned char>& colour = cores.colours[first];
  std::vector<GLuint>& depth = cores.depths[first];
  for (std::size_t k = first + 1; k < cores.ready.size(); ++k) {
    if (!cores.ready[k])
      continue;
    const GLuint* d = cores.depths[k].data();
    const unsigned char* c = cores.colours[k].data();
    for (std::size_t i = 0; i < depth.size(); ++i)
      if (d[i] < depth[i]) {
        depth[i] = d[i];
        std::memcpy(&colour[4 * i], c + 4 * i, 4);
      }
  }
  return first;
}

// Writes the composite into the window's frame, colour and depth, as if drawn there.
void put_composite(const std::vector<unsigned char>& colour, const std::vector<GLuint>& depth, int width, int height) {
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_PIXEL_MODE_BIT);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_TEXTURE_2D);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glWindowPos2i(0, 0);
  glDisable(GL_DEPTH_TEST);
  glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, colour.data());
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDrawPixels(width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, depth.data());
  glPopAttrib();
}

// The surfaceless platform's display, initialised, then Mesa's software device's where that is
// another display; none where the first cannot start.
std::vector<void*> open_displays() {
  const EglCalls& e = egl_calls;
  std::vector<void*> displays;
  EGLint major = 0, minor = 0;
  EGLDisplay surfaceless = e.get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (surfaceless == EGL_NO_DISPLAY || !e.initialize(surfaceless, &major, &minor))
    return displays;
  displays.push_back(surfaceless);
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (e.query_devices == nullptr || e.device_string == nullptr || !e.query_devices(16, devices, &count))
    return displays;
  for (EGLint i = 0; i < count && i < 16; ++i) {
    const char* extensions = e.device_string(devices[i], EGL_EXTENSIONS);
    if (extensions == nullptr || std::strstr(extensions, "EGL_MESA_device_software") == nullptr)
      continue;
    EGLDisplay device = e.get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
    if (device != EGL_NO_DISPLAY && device != surfaceless && e.initialize(device, &major, &minor))
      displays.push_back(device);
    break;
  }
  return displays;
}

} // namespace

void canvas_detail::OffscreenCores::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ending = true;
  }
  work_given.notify_all();
  for (std::thread& t : threads)
    t.join();
  threads.clear();
  for (void* display : displays)
    egl_calls.terminate(display);
  displays.clear();
  started = finished = 0;
  ending = false;
  ready.clear();
  run.clear();
  colours.clear();
  depths.clear();
}

// Whether the next whole frame is shared out: contexts are running, the frame is the compact
// mesh's, big enough, in a surface mode, without anti-aliasing's framebuffer.
bool canvas_detail::shares_frame(const OffscreenCores& cores, const CompactMesh& mesh, DrawMode mode, int samples) {
  // The offscreen contexts hold none of a textured mesh's images, which live in the window's.
  if (cores.started < 2 || !holds_triangles(mesh) || !is_surface(mode) || samples != 0 || mesh.uv_offset != 0)
    return false;
  std::size_t triangles = 0;
  for (const CompactPart& part : mesh.parts)
    triangles += (part.flat + part.smooth) / 3;
  return triangles >= triangles_on_cores;
}

int GLcanvas::drawOnCores(int contexts) {
  Cores->stop();
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (contexts < 2 || Width <= 0 || !isSoftwareRenderer(renderer))
    return 0;
  Cores->renderer = renderer;
  if (Cores->egl == nullptr)
    Cores->egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (Cores->egl == nullptr || !load_egl(Cores->egl))
    return 0;
  Cores->displays = open_displays();
  if (Cores->displays.empty())
    return 0;
  GLint bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &bits);
  Cores->depth_bits = bits;
  const int n = std::min(contexts, 64);
  Cores->ready.assign(static_cast<std::size_t>(n), 0);
  Cores->colours.assign(static_cast<std::size_t>(n), {});
  Cores->depths.assign(static_cast<std::size_t>(n), {});
  try {
    for (int k = 0; k < n; ++k)
      Cores->threads.emplace_back(run_offscreen, Cores.get(), k, Width, Height);
  } catch (const std::system_error&) { // no thread can start: those that did decide
  }
  // The software renderer compiles the shaders that write the composite at their first use, some
  // 20 ms; here they are compiled while the contexts start, writing one pixel of a frame that
  // is cleared before it is drawn.
  put_composite(std::vector<unsigned char>(4), std::vector<GLuint>(1), 1, 1);
  const int threads = static_cast<int>(Cores->threads.size());
  std::unique_lock<std::mutex> lock(Cores->mutex);
  Cores->work_done.wait(lock, [this, threads] { return Cores->finished == threads; });
  const int started = Cores->started;
  // The runs go to the contexts that started, in order, so that none of the frame is left out.
  Cores->run.assign(Cores->ready.size(), -1);
  for (std::size_t k = 0, r = 0; k < Cores->ready.size(); ++k)
    if (Cores->ready[k])
      Cores->run[k] = static_cast<int>(r++);
  lock.unlock();
  if (started < 2) {
    Cores->stop();
    return 0;
  }
  return started;
}

int GLcanvas::coresDrawing() const { return Cores->started; }

bool isSoftwareRenderer(const char* renderer) {
  if (renderer == nullptr)
    return false;
  for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (std::strstr(renderer, software) != nullptr)
      return true;
  return false;
}

void canvas_detail::frame_begun(OffscreenCores& cores) { cores.frame_contexts = 1; }

void canvas_detail::frame_completed(OffscreenCores& cores) { cores.last_frame_contexts = cores.frame_contexts; }

int GLcanvas::contextsOfLastFrame() const { return Cores->last_frame_contexts; }

// Shares the whole frame out and waits for it, asking the slices' `go_on` (when given) every
// slice time; false when the frame was abandoned. Leaves the composite in the frame being drawn.
bool GLcanvas::draw_on_cores(const FrameSlices* slices) {
  const std::function<bool()>* go_on = slices != nullptr ? slices->go_on : nullptr;
  const double slice_seconds = slices != nullptr ? slices->slice_seconds : 0;
  OffscreenCores& cores = *Cores;
  std::unique_lock<std::mutex> lock(cores.mutex);
  read_state(cores.state, Width, Height, Mode, Lighting);
  cores.mesh = Compact.get();
  cores.display_settings = Display.get();
  cores.tests = Tests.get();
  cores.slices = slices_in_pass(*Compact);
  cores.abandoned = false;
  cores.finished = 0;
  ++cores.frame;
  cores.work_given.notify_all();
  const int n = cores.started;
  const auto wait = std::chrono::duration<double>(go_on != nullptr ? std::max(slice_seconds, 0.001) : 3600.0);
  while (!cores.work_done.wait_for(lock, wait, [&cores, n] { return cores.finished == n; }))
    if (go_on != nullptr && !cores.abandoned && !(*go_on)())
      cores.abandoned = true; // the contexts stop at their next slice
  lock.unlock();
  if (cores.abandoned)
    return false;
  const std::size_t nearest = composite(cores);
  put_composite(cores.colours[nearest], cores.depths[nearest], Width, Height);
  cores.frame_contexts = n;
  return true;
}

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: textures
//
// setCompactTriangles with textures prepares the compact form as without, each vertex holding
// a texture coordinate as well, and its parts cut where the image their triangles take
// changes, so that each part binds one OpenGL texture (made here, with its mipmaps) while it
// is drawn. The images' colours multiply the lit vertex colours (GL_MODULATE).

namespace canvas_detail {

// The texture coordinates and image numbers a caller gives, per vertex; `images` images may be
// named. Coordinates for fewer vertices than the mesh has leave it untextured.
struct InputTextures {
  const float* uvs = nullptr;
  std::size_t uv_count = 0;
  const int* vertex_textures = nullptr;
  std::size_t texture_count = 0;
  int images = 0;
};

const InputTextures& no_textures() {
  static const InputTextures none;
  return none;
}

bool holds_any(const InputTextures& textures) { return textures.images > 0 && textures.uvs != nullptr; }

const float* uvs_of(const InputTextures& textures) { return textures.uvs; }

// The image triangle t takes: its first corner's, or -1 when that names none there is.
int texture_of_triangle(const InputTextures& textures, const std::vector<unsigned int>& indices, std::size_t t) {
  if (!holds_any(textures))
    return -1;
  const unsigned int k = indices[3 * t];
  if (k >= textures.texture_count || k >= textures.uv_count)
    return -1;
  const int image = textures.vertex_textures[k];
  return image >= 0 && image < textures.images ? image : -1;
}

// Binds the part's texture and points at its vertices' coordinates, or switches texturing off
// for a part without one (or whose image could not be made).
void bind_part_texture(const CompactMesh& mesh, const CompactPart& part, const unsigned char* base) {
  const unsigned int name = part.texture >= 0 ? mesh.texture_names[static_cast<std::size_t>(part.texture)] : 0;
  if (name == 0) {
    glDisable(GL_TEXTURE_2D);
    return;
  }
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexCoordPointer(2, GL_FLOAT, static_cast<GLsizei>(mesh.stride), base + mesh.uv_offset);
}

void release_textures(CompactMesh& mesh) {
  mesh.uv_offset = 0;
  for (const unsigned int name : mesh.texture_names)
    if (name != 0)
      glDeleteTextures(1, &name);
  std::vector<unsigned int>().swap(mesh.texture_names);
}

} // namespace canvas_detail

namespace {

// The next mipmap level of an RGBA image of w x h: half its size (rounded down, at least 1),
// each texel the rounded mean of the 2 x 2 above it (of the 2 or 1 along a side of 1), as
// glGenerateMipmap's box filter makes them. Made here on every core: llvmpipe's own compiles a
// shader for it first, which took 47 ms of a 4096 x 4096 upload, and draws the levels in turn.
std::vector<unsigned char> next_level(const unsigned char* rgba, int w, int h) {
  const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
  std::vector<unsigned char> out(4 * static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh));
  const std::size_t rows_per_task = 64;
  const std::size_t tasks = (static_cast<std::size_t>(nh) + rows_per_task - 1) / rows_per_task;
  const int dx = w > 1 ? 1 : 0, dy = h > 1 ? 1 : 0;
  on_threads(tasks, tasks > 1 ? core_count() : 1, [&](std::size_t task, VertexWindow&) {
    const int y_end = static_cast<int>(std::min<std::size_t>((task + 1) * rows_per_task, static_cast<std::size_t>(nh)));
    for (int y = static_cast<int>(task * rows_per_task); y < y_end; ++y) {
      const unsigned char* top = rgba + 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(2 * y);
      const unsigned char* bottom = top + 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(dy);
      unsigned char* row = out.data() + 4 * static_cast<std::size_t>(nw) * static_cast<std::size_t>(y);
      for (int x = 0; x < nw; ++x) {
        const std::size_t a = 4 * static_cast<std::size_t>(2 * x), b = a + 4 * static_cast<std::size_t>(dx);
        for (std::size_t c = 0; c < 4; ++c)
          row[4 * static_cast<std::size_t>(x) + c] =
              static_cast<unsigned char>((top[a + c] + top[b + c] + bottom[a + c] + bottom[b + c] + 2) / 4);
      }
    }
  });
  return out;
}

// An OpenGL texture of the image, with its mipmaps; 0 for an image that cannot be one.
unsigned int make_texture(const GLcanvas::CompactTexture& image) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (image.Pixels == nullptr || image.Width <= 0 || image.Height <= 0 || image.Width > largest ||
      image.Height > largest)
    return 0;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, image.RepeatS ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, image.RepeatT ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.Width, image.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.Pixels);
  try {
    std::vector<unsigned char> level;
    for (int w = image.Width, h = image.Height, n = 1; w > 1 || h > 1; ++n) {
      level = next_level(n == 1 ? image.Pixels : level.data(), w, h);
      w = std::max(1, w / 2), h = std::max(1, h / 2);
      glTexImage2D(GL_TEXTURE_2D, n, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    }
  } catch (const std::bad_alloc&) {
    glGenerateMipmap(GL_TEXTURE_2D); // no memory for the levels here: the driver makes them
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return 0;
  }
  return name;
}

} // namespace

void GLcanvas::setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                                   const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                                   const std::vector<float>& InputVertexNormals, const std::vector<float>& InputUVs,
                                   const std::vector<int>& InputVertexTextures,
                                   const std::vector<CompactTexture>& InputTextures) {
  const std::size_t vertices = std::min(InputVertices.size() / 3, InputColors.size() / 3);
  if (!is_surface(InputMode) || InputTextures.empty() || InputUVs.size() / 2 < vertices) {
    setCompactTriangles(InputVertices, InputColors, InputIndices, InputMode, InputVertexNormals);
    return;
  }
  start_compact_upload(InputMode);
  try {
    const InputNormals normals{InputVertexNormals.data(), InputVertexNormals.size() / 3};
    const canvas_detail::InputTextures textures{InputUVs.data(), InputUVs.size() / 2, InputVertexTextures.data(),
                                                InputVertexTextures.size(), static_cast<int>(InputTextures.size())};
    // The mesh is prepared on the other cores while this thread, which holds the context, makes
    // the textures: the driver clears and copies a big image on one core. The names' room is
    // taken first, so that nothing here throws while the preparation runs (make_texture falls
    // back on the driver's mipmaps without memory of its own).
    Compact->texture_names.reserve(InputTextures.size());
    std::exception_ptr preparing_failed;
    auto prepare = [&] {
      try {
        prepare_compact(*Compact, InputVertices, InputColors, InputIndices, normals, textures);
      } catch (const std::bad_alloc&) {
        preparing_failed = std::current_exception();
      }
    };
    std::optional<std::thread> preparing;
    try {
      preparing.emplace(prepare);
    } catch (const std::system_error&) {
      prepare(); // no thread to be had: in turn
    }
    for (const CompactTexture& image : InputTextures)
      Compact->texture_names.push_back(make_texture(image));
    if (preparing)
      preparing->join();
    if (preparing_failed)
      std::rethrow_exception(preparing_failed);
  } catch (const std::bad_alloc&) {
    release(*Compact);
    UploadFailed = true;
  }
}

void GLcanvas::showTextures(bool on) { Display->textures_shown = on; }

// ---------------------------------------------------------------------------------------
// [SECTION] Addition: clicks that focus the window
//
// SDL2's X11 driver, under sdl12-compat, drops a button press that comes within 10 ms of its
// window taking the keyboard focus, and then the release, of a button it never saw go down.
// Classic SDL 1.2 delivers both, as X does: a drag begun with the click that focuses the
// window would otherwise turn nothing and lose its press. SDL2 reads its hints from the
// environment; a value already set there is kept.

void canvas_detail::deliver_focusing_clicks() { setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1", 0); }

// ---------------------------------------------------------------------------------------
// [SECTION] The canvas's records, made and released with it
//
// Here, at the end, because making and releasing a record needs its whole definition. Each
// record is made before SDL starts, so that no operation ever finds one missing.

GLcanvas::GLcanvas()
    : fovx(0), fovy(0), DistancePerPixel(0), InvProjMat{}, LeftButtonHeldDown(false), MiddleButtonHeldDown(false),
      RightButtonHeldDown(false), Lighting(false), Width(0), Height(0), Mode(DRAW_POINTS), quit(false),
      Display(new DisplaySettings), UploadFailed(false), Compact(new CompactMesh), StandInMesh(new StandIn),
      OverlayImages(new Overlays), Multisampled(new Multisampling), Cores(new OffscreenCores), Tests(new TriangleTests),
      TranslucentParts(new canvas_detail::Translucency), Aids(new SceneAids) {
  setup_sdl();
  timer_id = nullptr;
}

// Releases the meshes' memory only; SDL_Quit, registered before, closes the window after.
GLcanvas::~GLcanvas() = default;

} // namespace ovra
