// The start-up reference: a bare SDL 1.2 program that opens the same 640 by 480 OpenGL window
// with the same attributes and presents the demo's first frame without the canvas library: its
// 127 grey cubes (1,524 triangles, the same stack) from plain arrays, each triangle from both
// sides with back faces culled, unlit as the demo's first frame is (lighting comes on with the
// first event). The light is set up all the same, as the canvas does when it opens.
#include <GL/glu.h>
#include <SDL.h>
#include <SDL_opengl.h>

#include <cmath>
#include <vector>

namespace {

// The six faces of the box from `low` to `low + d`, two triangles each, as corner positions.
void add_box(std::vector<float>& v, float x, float y, float z, float d) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      float corner[4][3];
      for (int k = 0; k < 4; ++k) {
        float* p = corner[k];
        p[axis] = static_cast<float>(side);
        p[(axis + 1) % 3] = static_cast<float>(k & 1);
        p[(axis + 2) % 3] = static_cast<float>(k >> 1);
      }
      for (int k : {0, 1, 3, 0, 3, 2}) {
        v.push_back(x + d * corner[k][0]);
        v.push_back(y + d * corner[k][1]);
        v.push_back(z + d * corner[k][2]);
      }
    }
}

// The demo's stack: a cube, then depth-first its two half-size children on its far x face.
void add_stack(std::vector<float>& v, float x, float y, float z, float d, int depth) {
  add_box(v, x, y, z, d);
  if (depth < 2)
    return;
  add_stack(v, x + d, y, z, d / 2, depth - 1);
  add_stack(v, x + d, y + d / 2, z + d / 2, d / 2, depth - 1);
}

} // namespace

int main(int, char**) {
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0)
    return 1;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 5);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 5);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 5);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const SDL_VideoInfo* video = SDL_GetVideoInfo();
  if (!video || !SDL_SetVideoMode(640, 480, video->vfmt->BitsPerPixel, SDL_OPENGL))
    return 1;

  std::vector<float> positions;
  add_stack(positions, -1, 0, 0, 1, 7);
  std::vector<float> normals;
  for (std::size_t t = 0; t + 9 <= positions.size(); t += 9) {
    const float* p = &positions[t];
    const float a[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
    const float b[3] = {p[6] - p[3], p[7] - p[4], p[8] - p[5]};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (float& x : n)
      x /= length > 0 ? length : 1;
    for (int k = 0; k < 3; ++k)
      normals.insert(normals.end(), n, n + 3);
  }
  // The other side of each triangle: its corners in the opposite order.
  const std::size_t one_side = positions.size();
  for (std::size_t t = 0; t + 9 <= one_side; t += 9)
    for (int k : {1, 0, 2})
      for (int a = 0; a < 3; ++a) {
        positions.push_back(positions[t + 3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(a)]);
        normals.push_back(-normals[t + static_cast<std::size_t>(a)]);
      }
  const std::vector<float> colours(positions.size(), 0.8f);

  glViewport(0, 0, 640, 480);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45, 640.0 / 480.0, 0.1, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  const GLfloat position[4] = {2, 0, 2, 0}, ambient[4] = {0.2f, 0.2f, 0.2f, 1}, diffuse[4] = {1, 1, 1, 0};
  glLightfv(GL_LIGHT1, GL_POSITION, position);
  glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
  glEnable(GL_LIGHT1);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_CULL_FACE);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glTranslatef(0, 0, -6);

  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, positions.data());
  glColorPointer(3, GL_FLOAT, 0, colours.data());
  glNormalPointer(GL_FLOAT, 0, normals.data());
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(positions.size() / 3));
  SDL_GL_SwapBuffers();
  SDL_Quit();
  return 0;
}
