// The canvas library: one SDL 1.2 window with a fixed-function OpenGL context, its input
// as a stream of events, a mouse-driven view transform, and a mesh drawn as points, lines,
// lit or unlit double-sided triangles, or a hidden-line wireframe.
//
// Everything lives in one canvas object, reached through the reference `glout`. It exists,
// with SDL initialised, before `main` runs. A program opens the window, hands over a mesh
// and runs the viewer:
//
//   ovra::glout.open(640, 480);
//   ovra::glout.setVertices(vertices, colors, indices, ovra::DRAW_TRIANGLES);
//   ovra::glout.show();
//
// or reads the events itself with `while (ovra::glout >> ev) { ... }`. All calls belong on
// the main thread. Nothing here throws; the fatal set-up failures print one line on the
// standard error stream and end the process with status 1.
//
// The class declares these operations first, in that order of use, and then, under their own
// banner, the additions made since: display settings, compact triangle meshes (flat, or smooth
// from per-vertex normals), a stand-in drawn while the view moves, an overlay of images,
// balanced lights and round points, anti-aliasing, textures on the compact form, frames that
// give way to input, whole frames drawn on every core, translucent triangles, picking a point
// of the mesh, the point drags turn about and marks drawn over the mesh, and the scene aids
// (guide lines, an axes gizmo and a section plane).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace ovra {

// How `refresh` draws the mesh; any other value stored in a canvas draws like DRAW_POINTS.
enum DrawModeType : int {
  DRAW_POINTS = 0,    // every vertex as a point
  DRAW_LINES = 1,     // segments between consecutive pairs of the index list
  DRAW_TRIANGLES = 2, // filled double-sided triangles with flat normals, lit when lighting is on
  DRAW_WIREFRAME = 3  // hidden-line outlines of the triangles, never lit
};
typedef DrawModeType DrawMode;

// One input event as the stream delivers it. Fields that do not apply to the kind are 0.
struct event {
  int keycode; // key events: the SDL key symbol, positive on press, negated on release
  int pos_x;   // mouse events: pointer x in window pixels, never negative
  int pos_y;   // mouse events: pointer y in window pixels, never negative
  int button;  // mouse button events: button number (button_t), negated on release; 0 for motion
  int time;    // timer events: SDL's millisecond tick count when the timer fired
  int type;    // an event_type value; 0 when the read ended because the window was closed
  int rel_x;   // mouse motion: pixels moved right since the last motion (negative: left)
  int rel_y;   // mouse motion: pixels moved down since the last motion (negative: up)
};

namespace canvas_detail {
// The records of the additions' state, defined in the implementation file; internal.
struct DisplaySettings;
struct CompactMesh;
struct StandIn;
struct Overlays;
struct Multisampling;
struct OffscreenCores;
struct FrameSlices;
struct Translucency;
struct SceneAids;
struct TriangleTests;
} // namespace canvas_detail

class GLcanvas {
public:
  // ---- The canvas: window, mesh and viewer -------------------------------------------------

  // The one canvas; the first call creates it and initialises SDL (timer and video).
  // Ends the process with "Couldn't initialize SDL: ..." when SDL cannot start.
  static GLcanvas& instance();

  // Opens the window of the given size with a double-buffered, depth-tested OpenGL context,
  // sets the 45 degree perspective, an identity view and light 1. Call once, before anything
  // that draws or moves the view. Ends the process with status 1 when there is no video
  // information, no video mode, or a size that is not positive.
  void open(int Width, int Height);

  // Replaces the mesh with copies of the arrays, prepared for the given mode: points and lines
  // keep the indexed layout; triangles are expanded into two oppositely wound copies, each
  // with its own face normal. Indices naming a vertex or colour that the arrays do not hold
  // are left out. Releases any mesh held, of either form, and any stand-in. Needs an open
  // window; draws nothing by itself. Running out of memory leaves an empty mesh in the mode
  // asked for, as uploadFailed (below) says.
  void setVertices(std::vector<float> InputVertices, std::vector<float> InputColors,
                   std::vector<unsigned int> InputIndices, DrawMode InputMode);

  // Runs the viewer until the window is closed: places the mesh 6 units in front of the eye,
  // draws the first frame, navigates with the mouse, toggles lighting with L and the
  // hidden-line view with W. Every event is applied, in order, and one frame is drawn after
  // each burst: once no further key, mouse, timer or quit event is waiting. So a drag over a
  // mesh that draws slowly never falls behind the pointer. The limit that remains is SDL 1.2's
  // queue: it drops what arrives while it already holds 127 events, which takes more than 127
  // events during the drawing of one frame.
  void show();

  // ---- A loop of one's own: events, navigation, drawing ------------------------------------

  // Waits for the next key, mouse or timer event and fills `ev`; other SDL events are skipped.
  // When the window is closed, `ev` is all zero and the canvas tests false from then on.
  GLcanvas& wait_event(event& ev);

  // Null once input has ended (the window was closed), so `while (glout >> ev)` ends there.
  operator const void*() const;

  // Starts a timer that delivers ev_timer events every `wait` milliseconds, replacing any
  // running one; 0 or less only stops it. A timer that fails to start is reported on the
  // standard output.
  void timer(int wait);

  // Turns mouse events into view changes: left drag turns the object, middle drag rolls it,
  // right drag slides it, left and right together turn the scene about the eye, and the wheel
  // moves it nearer or farther. Other events are ignored. Draws nothing.
  void mouseEventHandler(const event& ev);

  // View operations. `_abs` works along the viewer's axes (screen right, screen up, toward the
  // viewer), `_rel` along the object's own; `_OC` turns about the object origin, `Viewer`
  // about the eye; `_pixel` takes window pixels. Angles in degrees, distances in world units.
  // They change the view only; the caller redraws. Need an open window.
  void rotate_abs_OC(float x, float y, float z);
  void rotate_abs_Viewer(float x, float y, float z);
  // x is a vertical distance in pixels (turn about the viewer's x axis), y a horizontal one
  // (turn about the viewer's y axis); the full window height turns by twice the vertical angle.
  void rotate_abs_Viewer_pixel(float x, float y);
  void rotate_rel_OC(float x, float y, float z);
  void translate_rel(float x, float y, float z);
  void translate_abs(float x, float y, float z);
  // Slides the object so that the image of its origin moves x pixels right and y pixels up.
  void translate_abs_pixel(float x, float y);

  // Switches lighting of the filled triangles; takes effect in DRAW_TRIANGLES at once and in
  // the other modes when the mode next becomes DRAW_TRIANGLES. Shows at the next refresh.
  void lighting(bool on);

  // Clears, draws the mesh in the current mode under the current view and presents the frame.
  void refresh();

  // =========================================================================================
  // Additions, each added in 1.0.0 (the project's version, unchanged since it was packaged).
  //
  // Each says what must come before it; those that change something change only what the
  // next refresh draws. None throws or ends the process. Sizes and colours out of range are
  // held to the nearest valid one; indices naming no vertex are left out.
  // Failing: the one failure among them is running out of memory while preparing a mesh. It
  // leaves nothing half made and is reported as a boolean, never thrown: uploadFailed() says it
  // for the mesh. setStandIn returns it for the stand-in, as false, the form its callers test;
  // uploadFailed speaks of the mesh alone.
  // =========================================================================================

  // ---- Display settings --------------------------------------------------------------------

  // Sets the size in pixels of the squares that DRAW_POINTS draws for each vertex: 1 until
  // changed, as OpenGL starts. Sizes below 1, and NaN, count as 1; the driver caps the largest.
  // Needs an open window. Added in 1.0.0.
  void pointSize(float pixels);

  // Sets the colour that refresh clears the frame to, each channel from 0 to 1 (values outside
  // are held to it, NaN counts as 0); open sets black. Needs an open window. Added in 1.0.0.
  void background(float red, float green, float blue);

  // Draws the edges of every triangle over the filled surface in DRAW_TRIANGLES, in dark grey
  // and never lit, the surface lit or not as lighting says; off until switched on. Unlike the
  // hidden-line view, the faces keep their colours. The other modes are not affected. Can be
  // called before open. Added in 1.0.0.
  void edgesOverSurface(bool on);

  // ---- Compact triangle meshes and running out of memory -----------------------------------

  // Replaces the mesh with a compact copy of a triangle mesh, for DRAW_TRIANGLES or
  // DRAW_WIREFRAME; any other mode is handed to setVertices, from copies of the arrays. The
  // frames are those setVertices gives for the same arrays, from a fraction of the memory:
  // each vertex is kept once and each triangle drawn once, with two-sided lighting. A triangle
  // whose three colours agree is shaded flat from its last vertex, which carries its face
  // normal (a vertex shared by two such triangles is duplicated for the second); one whose
  // colours differ gets three vertices of its own. Colours are kept as bytes when every one is
  // a whole number of 255ths, and as floats otherwise. The arrays are read, not copied or
  // kept. Indices naming a vertex or colour that the arrays do not hold are left out. Releases
  // any mesh held, of either form, and any stand-in. Running out of memory leaves an empty
  // mesh in the mode asked for, as uploadFailed says. Needs an open window. Added in 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                           const std::vector<unsigned int>& InputIndices, DrawMode InputMode);

  // Switches a mesh prepared for DRAW_TRIANGLES or DRAW_WIREFRAME, in either form, to the other
  // of the two (on: DRAW_WIREFRAME) without preparing it again, as show's W key does, lighting
  // following the mode. Meshes in the other modes are not affected. Needs an open window.
  // Added in 1.0.0.
  void hiddenLine(bool on);

  // Whether the last setVertices or setCompactTriangles ran out of memory while preparing the
  // mesh. The canvas then holds an empty mesh in the mode asked for, and draws nothing, rather
  // than part of one. Any mesh that fits is prepared exactly as described above, and clears
  // this. False until the first upload. Added in 1.0.0.
  bool uploadFailed() const;

  // ---- Smooth shading from per-vertex normals ----------------------------------------------

  // As setCompactTriangles above, with a normal for each vertex (x, y, z per vertex, as the
  // vertices are given; any length, made unit here), drawn smooth: each triangle's lighting is
  // interpolated between the normals of its corners (GL_SMOOTH), lit on both sides as without
  // normals, while smoothShading is on. A triangle is shaded flat from its face normal, as
  // without normals, when a corner has no normal in the array (it holds fewer than the
  // vertices), or one that is not finite, is zero, or points away from the side its winding
  // faces. Empty normals prepare exactly what setCompactTriangles does without them. Each vertex
  // takes 12 bytes more. Any other mode than DRAW_TRIANGLES and DRAW_WIREFRAME goes to
  // setVertices, and the normals are not used. Fails as setCompactTriangles does; needs an open
  // window. Added in 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                           const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                           const std::vector<float>& InputNormals);

  // ---- Indices given back as they are prepared --------------------------------------------

  // As setCompactTriangles with normals above, taking the indices over: as each part of the
  // mesh is prepared, the memory of its indices goes back to the system, so that a big mesh's
  // indices and its compact form are never both held whole. Leaves InputIndices empty. Fails as
  // setCompactTriangles does; needs an open window. Added in 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                           std::vector<unsigned int>&& InputIndices, DrawMode InputMode,
                           const std::vector<float>& InputNormals);

  // ---- Meshes of one colour ----------------------------------------------------------------

  // As setCompactTriangles with normals above, every vertex in one colour (red, green and
  // blue), as if each had that colour in the colour array, which is not needed: the vertices
  // hold no colour, 4 bytes fewer each. Lit, the renderer takes the one colour a hair
  // otherwise, and a pixel in tens of thousands may be a level apart from the frame with the
  // array. Any other mode than DRAW_TRIANGLES and DRAW_WIREFRAME goes to setVertices, with an
  // array of the colour. Fails as setCompactTriangles does; needs an open window. Added in
  // 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::array<float, 3>& InputColor,
                           const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                           const std::vector<float>& InputNormals);
  // The same, the indices taken over as setCompactTriangles above takes them. Added in 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::array<float, 3>& InputColor,
                           std::vector<unsigned int>&& InputIndices, DrawMode InputMode,
                           const std::vector<float>& InputNormals);

  // As setStandIn below, with a normal for each vertex, used as setCompactTriangles above uses
  // them for a triangle stand-in; points and lines do not use them. Fails as setStandIn does;
  // needs an open window. Added in 1.0.0.
  bool setStandIn(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                  const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                  const std::vector<float>& InputNormals);

  // Whether a compact mesh, or a triangle stand-in, prepared with normals is drawn smooth with
  // them (on, until switched off) or flat from its face normals, as one prepared without them
  // always is; switching prepares nothing again. Can be called before open. Added in 1.0.0.
  void smoothShading(bool on);

  // ---- The stand-in ------------------------------------------------------------------------

  // Holds a second mesh, besides the one prepared above, that refresh draws in its place while
  // drawStandIn is on: for example a simplified copy to draw while the view moves, so that
  // switching between the two prepares neither again. Triangles (DRAW_TRIANGLES or
  // DRAW_WIREFRAME) are prepared as setCompactTriangles prepares them and drawn in whichever
  // of the two modes the mesh is in, as hiddenLine switches it; points and lines are copied,
  // as setVertices copies them, and drawn in their own mode, unlit. Indices naming a vertex or
  // colour that the arrays do not hold are left out. Replaces any stand-in held. The next
  // setVertices or setCompactTriangles releases it, as it stands in for the mesh they replace.
  // Returns false, holding none, when memory runs out; the mesh is not touched either way.
  // Needs an open window. Added in 1.0.0.
  bool setStandIn(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                  const std::vector<unsigned int>& InputIndices, DrawMode InputMode);

  // The switch: whether refresh draws the stand-in, when one is held, instead of the mesh; off
  // until switched on. It outlasts the stand-in: a stand-in set later is drawn at once. Can be
  // called before open. Added in 1.0.0.
  void drawStandIn(bool on);

  // The question, not the switch: whether the next refresh draws the stand-in, that is, one is
  // held and drawStandIn is on. Added in 1.0.0.
  bool drawsStandIn() const;

  // ---- The overlay -------------------------------------------------------------------------

  // Draws an image over every frame that refresh draws, after the mesh, in any mode: never
  // lit, never hidden by the mesh, blended by its alpha (0 transparent, 255 opaque), pixel for
  // pixel. `rgba` holds red, green, blue and alpha bytes, `width` x `height` pixels, rows from
  // the top; its top-left corner goes to window pixel (x, y), counted from the window's
  // top-left, and what falls outside the window is cut off. There are `overlay_layers` images,
  // each in a layer of its own from 0 to overlay_layers - 1, drawn in that order (a higher
  // layer over a lower one; a layer outside counts as the nearest). Replaces the image of
  // `layer`; an empty image, or one whose size does not match `rgba`, removes it. The bytes
  // are copied. Returns false, holding none in that layer, when memory runs out. Can be called
  // before open. Added in 1.0.0.
  bool overlay(int layer, const std::vector<unsigned char>& rgba, int width, int height, int x, int y);
  static constexpr int overlay_layers = 5;

  // ---- Balanced lights and round points -----------------------------------------------------

  // Switches between the light that open sets (one white light from the right and front, with
  // ambient light, whose sum drives a bright face to full white) and a balanced set of white
  // lights that follow the eye: a key light from above and a little to the right, a fill light
  // from below and a head light from the eye, with a little ambient light, weighted so that a
  // white face never reaches full white while a white sphere stays bright (a mean of about 0.55
  // over its pixels). On, faces also get the key light's white highlight, of the given shininess
  // (OpenGL's specular exponent, held to at most 128; 0, below or NaN: no highlight), within that
  // range too. lighting() still says whether the faces are lit at all; this chooses the lights,
  // for both mesh forms and the stand-in. Off until switched on; off puts back the light that
  // open set. Needs an open window. Added in 1.0.0.
  void balancedLights(bool on, float shininess);

  // Draws each point of DRAW_POINTS, the stand-in's too, as a round dot of the point size
  // across instead of a square, once that size is 3 pixels or more: the pixels of the square
  // outside the dot are left as they were, those inside get the point's colour, opaque. Off
  // until switched on. Lines and triangles are not affected. Can be called before open.
  // Added in 1.0.0.
  void roundPoints(bool on);

  // ---- Anti-aliasing -----------------------------------------------------------------------

  // Draws every later frame with `samples` samples a pixel: refresh draws into a multisampled
  // framebuffer of the canvas's own and resolves it into the window's frame just before the
  // swap, so that the presented frame, and whatever reads it back before the swap, has smooth
  // edges. 0 or 1 switches it off: frames are drawn in the window's frame, exactly as open
  // leaves it. A count beyond the driver's largest is held to that largest. Calling it again
  // replaces the framebuffer (switching off releases it). Needs an open window. Fails where
  // the context has no multisampled framebuffers or their memory runs out: it is then off,
  // drawing as without it. Returns the samples a pixel now drawn, 0 when off. Added in 1.0.0.
  int antialias(int samples);

  // The samples a pixel that refresh draws with, 0 when anti-aliasing is off. Added in 1.0.0.
  int antialiasSamples() const;

  // Shifts every later frame by a fraction of a pixel, x to the right and y up (each held to
  // -1 to 1; NaN counts as 0), by moving the projection, not the view: for supersampling,
  // several frames shifted within the pixel and averaged. 0, 0 is the frame as open sets it.
  // Needs an open window. Added in 1.0.0.
  void subpixelShift(float x, float y);

  // ---- Frames that give way ----------------------------------------------------------------

  // Draws a frame as refresh does, except that the triangles of setCompactTriangles are drawn a
  // slice at a time, and `go_on` is asked after each slice that ends at least `slice_seconds`
  // after the last question (NaN or below 0 counts as 0: after every slice). When it answers
  // false, the frame is abandoned at once: nothing more is drawn and nothing is swapped, so the
  // window keeps showing the last complete frame. The picture of a frame that is completed is
  // the one refresh draws. A frame of the stand-in or of setVertices' mesh is drawn whole, as
  // refresh draws it, without a question. Needs an open window. Returns whether the frame was
  // completed and swapped. Added in 1.0.0.
  bool refreshGivingWay(double slice_seconds, const std::function<bool()>& go_on);

  // ---- Whole frames on every core ----------------------------------------------------------

  // Starts `contexts` offscreen contexts (EGL pbuffers of the window's size, each in a thread
  // of its own) that share out every later whole frame of an untextured compact mesh of 2^18
  // triangles or more, in the filled and hidden-line views and with edges over the surface, while
  // anti-aliasing is off: each draws a run of the frame's triangles with the window's view,
  // lights, mode and colours, and the nearest of each pixel goes into the window's frame,
  // colour and depth, before the overlay. The frame equals the one a single context draws but
  // for pixels where two triangles of different runs lie at exactly the same depth. refresh
  // and refreshGivingWay draw this way; the stand-in, the expanded form, points and lines are
  // drawn in the window's context as before. Calling it again ends the contexts running and
  // starts new ones; 0 or 1 ends them. Needs an open window. Where EGL, its surfaceless
  // platform or a context of the window's depth bits is missing, fewer start; with fewer than
  // two, none runs and frames are drawn as before. Only a software renderer's frames are shared
  // out (see isSoftwareRenderer), by contexts of the window's own renderer: a graphics processor
  // draws a whole frame faster alone than through read-backs and a composite, and another
  // renderer would draw other pixels. Where the window's renderer is a graphics processor's,
  // none start. While the contexts start, one pixel of the window's frame being drawn is
  // written (the composite's shaders compiled on the way), which the next frame clears. Returns
  // the contexts running. Added in 1.0.0.
  int drawOnCores(int contexts);
  // The offscreen contexts running, 0 when none. Added in 1.0.0.
  int coresDrawing() const;
  // How many contexts drew the last frame that refresh or refreshGivingWay completed: the
  // offscreen ones when it was shared out, else 1 (the window's own). A frame drawn on cores
  // says nothing of how fast one context draws, which is what the stand-in's frames take.
  // Added in 1.0.0.
  int contextsOfLastFrame() const;

  // ---- Triangles between pixel centres -----------------------------------------------------

  // A filled triangle makes fragments only where it holds a pixel's centre (one sample a pixel,
  // without multisampling). Before the compact form's filled triangles are drawn, each
  // triangle's box in the window is tested, widened by what rounding can move a corner, and
  // one that holds no centre of the viewport is left out: the frame is the same, pixel for
  // pixel, and a mesh of many more triangles than pixels draws in a fraction of the time.
  // What the last completed frame gave the test and drew, summed over the contexts that drew it,
  // and the seconds the test took in them all; for a frame shared out by drawOnCores, also the
  // seconds each offscreen context took over its share, read-back included, summed (else 0).
  // Added in 1.0.0.
  struct TrianglesTested {
    std::size_t given = 0, drawn = 0;
    double seconds = 0;
    double context_seconds = 0;
  };
  TrianglesTested trianglesOfLastFrame() const;
  // Off, every triangle goes to OpenGL and none is tested (on when the canvas starts). Added
  // in 1.0.0.
  void leaveOutTrianglesBetweenCentres(bool on);

  // ---- Textures ----------------------------------------------------------------------------

  // A texture image for the compact form: `Width` x `Height` pixels of red, green, blue and
  // alpha bytes at `Pixels`, rows from the bottom (texture coordinate v = 0), repeated across
  // each texture coordinate beyond 0 to 1 (`RepeatS` for u, `RepeatT` for v) or clamped to
  // its edge pixels.
  struct CompactTexture {
    int Width = 0;
    int Height = 0;
    const unsigned char* Pixels = nullptr;
    bool RepeatS = true;
    bool RepeatT = true;
  };

  // As setCompactTriangles with normals above, each vertex also holding a texture coordinate
  // (u, v per vertex in InputUVs) and the number of the image of InputTextures that its
  // triangles take (InputVertexTextures, -1 for none): a triangle takes its first corner's. A
  // textured triangle's colour is its vertex colour, lit as without a texture, times the
  // image's (GL_MODULATE), minified from mipmaps, while showTextures is on; off, or in
  // DRAW_WIREFRAME, it is drawn exactly as without textures. The images are copied into
  // OpenGL; the arrays are read, not kept. An image whose size is not positive, is beyond the
  // driver's largest, or has no pixels, and a triangle whose corner has no coordinate in
  // InputUVs or names an image that is not there, leave those triangles untextured. Each
  // vertex takes 8 bytes more; a mesh given no image prepares exactly what the call without
  // textures does. The stand-in is never textured. Fails as setCompactTriangles does; needs
  // an open window. Added in 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                           const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                           const std::vector<float>& InputNormals, const std::vector<float>& InputUVs,
                           const std::vector<int>& InputVertexTextures,
                           const std::vector<CompactTexture>& InputTextures);

  // Whether a compact mesh prepared with textures is drawn with them (on, until switched off)
  // or in its vertex colours alone; switching prepares nothing again. Can be called before
  // open. Added in 1.0.0.
  void showTextures(bool on);

  // ---- Translucency ------------------------------------------------------------------------

  // As setCompactTriangles with normals above, with an opacity for each vertex, from 0
  // (transparent) to 1 (opaque); values outside are held to it and NaN counts as 0, a vertex
  // past the end of the array as opaque. The triangles whose three corners are opaque are
  // prepared in the compact form exactly as without opacities; every other is kept apart, three
  // vertices of its own (about 160 bytes a triangle, 200 with normals), and drawn after them in
  // the same mode, lighting and shading, its colour and opacity interpolated between its
  // corners, blended over what is behind it (source alpha over one minus it, the frame's own
  // alpha composed "over" too, so that an opaque pixel stays opaque), with the depth test on
  // and depth writes off, from back to front by the depth of the triangles' centres in the
  // view: the picture does not depend on the order the triangles are given in. The order is
  // sorted again only when the view's direction changes. A triangle of opacity 0 at every
  // corner is left out. The hidden-line view draws the others as the opaque ones, without
  // blending. Empty opacities, or every one 1, prepare exactly what setCompactTriangles does
  // without them; any other mode than DRAW_TRIANGLES and DRAW_WIREFRAME goes to setVertices,
  // and the opacities are not used. Fails as setCompactTriangles does, holding an empty mesh.
  // Needs an open window. Added in 1.0.0.
  void setCompactTriangles(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                           const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                           const std::vector<float>& InputNormals, const std::vector<float>& InputAlphas);

  // As setStandIn with normals above, with an opacity for each vertex, used for a triangle
  // stand-in as setCompactTriangles above uses it: its translucent triangles drawn blended and
  // sorted while the stand-in is drawn. Points and lines do not use them. Fails as setStandIn
  // does; needs an open window. Added in 1.0.0.
  bool setStandIn(const std::vector<float>& InputVertices, const std::vector<float>& InputColors,
                  const std::vector<unsigned int>& InputIndices, DrawMode InputMode,
                  const std::vector<float>& InputNormals, const std::vector<float>& InputAlphas);

  // ---- Picking, the turning point and marks ------------------------------------------------

  // The point of the mesh seen at window pixel (x, y), counted from the window's top-left, in
  // the mesh's own coordinates (those its arrays give): the depth at the pixel's centre, read
  // from a frame of the whole mesh drawn for it under the current view (never the stand-in,
  // which is only near the mesh; filled, without the offset of the hidden-line and edge passes),
  // taken back through the view and the projection. That frame draws depth alone, into the
  // window's own framebuffer, and leaves the colours of the frame shown as they are; the next
  // refresh draws a whole frame again. Returns false, leaving `point` alone, when the pixel is
  // outside the window or no part of the mesh covers it. Needs an open window. Added in 1.0.0.
  bool pickPoint(int x, int y, float point[3]);

  // Sets the point, in the mesh's own coordinates, that mouseEventHandler's left and middle
  // drags turn the object about, in place of the object origin; the origin until changed.
  // The view is not changed. Any values; NaN counts as 0. Can be called before open.
  // Added in 1.0.0.
  void turningPoint(float x, float y, float z);

  // Draws each point of `points` (x, y, z per mark, in the mesh's own coordinates) as a square
  // dot `pixels` across in the given colour, over the mesh whatever its depth, under every
  // overlay image, unlit, in every mode. Replaces the marks held; empty removes them. Colours
  // are held to 0 to 1, sizes below 1 count as 1. Can be called before open. Added in 1.0.0.
  void marks(const std::vector<float>& points, float pixels, float red, float green, float blue);

  // ---- Scene aids: guide lines, the axes gizmo, the section plane --------------------------

  // Draws line segments in the mesh's own coordinates over every frame that refresh draws,
  // after the mesh and before the overlay images: a ground grid, for example. `segments` holds
  // x, y, z of both ends of each segment (a trailing part of fewer than six floats is left
  // out); they are drawn one pixel wide in the given colour, blended by `alpha` (0 to 1, held
  // to it; NaN counts as 1), never lit, hidden where the mesh lies in front of them, and not
  // cut by the section plane. They move with the view as the mesh does. Replaces the segments
  // held; empty segments remove them. The floats are copied. Returns false, holding none, when
  // memory runs out. Can be called before open. Added in 1.0.0.
  bool guideLines(const std::vector<float>& segments, float red, float green, float blue, float alpha);

  // Draws, while on, a small axes gizmo in the window's bottom-right corner over every frame,
  // after the guide lines and before the overlay images: three lines from one centre, red,
  // green and blue, with the letters X, Y and Z at their ends, turned as the view turns the
  // mesh, never hidden by it and never lit. `axes` holds the three directions that the lines
  // show (x, y, z of each, in the mesh's own coordinates; each made unit), so that a program
  // that turned its file's axes to draw them can show where they went; fewer than nine floats,
  // or an axis of zero or non-finite length, shows the mesh's own x, y and z for them. The
  // gizmo's square is `size` pixels across (held to 16 .. 512). Off until switched on. Can be
  // called before open. Added in 1.0.0.
  void axesGizmo(bool on, const std::vector<float>& axes, int size);

  // Cuts the mesh, while on, at the plane a*x + b*y + c*z + d = 0 of the mesh's own
  // coordinates: refresh draws only what lies where a*x + b*y + c*z + d >= 0, in every mode,
  // the stand-in too, so that the inside of a closed mesh is seen through the cut (its inner
  // faces lit as its outer ones are, lighting being two-sided). The plane stays where it is
  // in the mesh while the view turns. A plane whose a, b, c are all zero or any value of which
  // is not finite cuts nothing away. Guide lines, the gizmo and the overlay images are not cut.
  // Off until switched on. Can be called before open. Added in 1.0.0.
  void sectionPlane(bool on, float a, float b, float c, float d);

  // =========================================================================================

  GLcanvas(const GLcanvas&) = delete;
  GLcanvas& operator=(const GLcanvas&) = delete;
  ~GLcanvas(); // releases the meshes' memory; runs at exit, before SDL_Quit

private:
  GLcanvas();
  void setup_sdl();
  void setup_opengl();
  void draw_mesh_arrays();                  // the mesh as setVertices prepared it, in refresh
  void start_compact_upload(DrawMode mode); // every mesh let go before a compact one is prepared
  void set_one_color_triangles(const std::vector<float>& vertices, const std::array<float, 3>& color,
                               const std::vector<unsigned int>& indices, DrawMode mode,
                               const std::vector<float>& normals, bool giving_back);
  void prepare_surface(const std::vector<float>& vertices, const std::vector<float>& colors,
                       const std::vector<unsigned int>& indices, DrawMode mode, const std::vector<float>& normals,
                       bool giving_back, bool one_color);
  void begin_frame();                       // refresh's and refreshGivingWay's steps before and after the mesh
  void end_frame();
  // The compact mesh's triangles of a frame, whole (null) or in slices; false when abandoned.
  bool draw_compact_frame(canvas_detail::FrameSlices* slices);
  // A whole compact frame shared out by drawOnCores; false when the slices' question abandoned it.
  bool draw_on_cores(const canvas_detail::FrameSlices* slices);

  friend struct GLcanvasTestAccess; // lets the tests read the private state

  float fovx;              // horizontal view angle in degrees
  float fovy;              // vertical view angle in degrees
  float DistancePerPixel;  // world size of one pixel at distance 1 from the eye
  float InvProjMat[16];    // inverse of the model-view matrix, column-major
  bool LeftButtonHeldDown; // mouse button state kept by mouseEventHandler
  bool MiddleButtonHeldDown;
  bool RightButtonHeldDown;
  bool Lighting; // whether DRAW_TRIANGLES is drawn lit
  int Width;     // window size in pixels
  int Height;
  std::vector<float> Colors;         // red, green, blue per vertex of Vertices
  std::vector<float> Vertices;       // x, y, z per vertex, as drawn
  std::vector<unsigned int> Indices; // vertex numbers drawn in the point and line modes
  std::vector<float> Normals;        // x, y, z per vertex in the triangle modes
  DrawMode Mode;                     // draw mode of the mesh now held
  bool quit;                         // input has ended; never cleared

  // The additions' state, each record defined in its section of the implementation file and
  // made with the canvas, so that the canvas stays the one object that holds the library's
  // state. Never null.
  std::unique_ptr<canvas_detail::DisplaySettings> Display; // edges over the surface, polygon offset
  bool UploadFailed;                                       // the last upload, of either form, ran out of memory
  std::unique_ptr<canvas_detail::CompactMesh> Compact;     // the mesh as setCompactTriangles holds it
  std::unique_ptr<canvas_detail::StandIn> StandInMesh;     // setStandIn's mesh and drawStandIn's switch
  std::unique_ptr<canvas_detail::Overlays> OverlayImages;  // the images overlay draws over each frame
  // antialias's multisampled framebuffer, when on.
  std::unique_ptr<canvas_detail::Multisampling> Multisampled;
  std::unique_ptr<canvas_detail::OffscreenCores> Cores; // whole frames on every core
  std::unique_ptr<canvas_detail::TriangleTests> Tests;  // the triangles between pixel centres left out
  // The translucent triangles of the mesh and of the stand-in, drawn after the opaque ones.
  std::unique_ptr<canvas_detail::Translucency> TranslucentParts;
  // turningPoint's point, and the marks drawn over the mesh with their size and colour.
  float TurningPoint[3] = {0, 0, 0};
  std::vector<float> Marks;
  float MarkLook[4] = {1, 1, 1, 1};                         // size in pixels, red, green, blue
  void turn_about_turning_point(float x, float y, float z); // rotate_abs_OC about TurningPoint
  void draw_depth_of_whole_mesh();                          // for pickPoint
  std::unique_ptr<canvas_detail::SceneAids> Aids;           // guide lines, the axes gizmo, the section plane
};

// The one canvas, bound before main runs.
extern GLcanvas& glout;

// Whether `renderer`, as glGetString(GL_RENDERER) names it, draws on the processor (Mesa's
// llvmpipe, softpipe or swrast) rather than on a graphics processor; false for null.
// Added in 1.0.0.
bool isSoftwareRenderer(const char* renderer);

// Reads one event: `glout >> ev` waits for it and returns the canvas.
inline GLcanvas& operator>>(GLcanvas& inp, event& ev) { return inp.wait_event(ev); }

// SDL 1.2's mouse button numbers, passed through unchanged in event::button.
enum button_t : int { btn_left = 1, btn_middle = 2, btn_right = 3, btn_wheelup = 4, btn_wheeldown = 5 };

// The values of event::type.
enum event_type : int { ev_key = 1, ev_mouse = 2, ev_timer = 3 };

} // namespace ovra
