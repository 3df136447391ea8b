// The start-up reference: a bare SDL 1.2 program that opens the same 640 by 480 OpenGL window
// with the same attributes and presents one cleared frame.
#include <SDL.h>
#include <SDL_opengl.h>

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
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SDL_GL_SwapBuffers();
  SDL_Quit();
  return 0;
}
