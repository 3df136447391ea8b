// The input-to-frame reference: a bare SDL 1.2 loop that waits in SDL_WaitEvent and draws and
// presents one triangle after every event, until the window is closed.
#include <SDL.h>
#include <SDL_opengl.h>

int main(int, char**) {
  if (SDL_Init(SDL_INIT_VIDEO) < 0)
    return 1;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const SDL_VideoInfo* video = SDL_GetVideoInfo();
  if (!video || !SDL_SetVideoMode(640, 480, video->vfmt->BitsPerPixel, SDL_OPENGL))
    return 1;
  SDL_Event e;
  while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    glColor3f(0.8f, 0.8f, 0.8f);
    glVertex2f(-0.5f, -0.5f);
    glVertex2f(0.5f, -0.5f);
    glVertex2f(0, 0.5f);
    glEnd();
    SDL_GL_SwapBuffers();
  }
  SDL_Quit();
  return 0;
}
