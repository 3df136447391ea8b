/* Preloaded into a program to time its start: on the first buffer swap it writes the
 * CLOCK_MONOTONIC time, in nanoseconds, to the file named by OVRA_FIRST_FRAME_FILE and ends the
 * process, so that only start-up is measured. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

void SDL_GL_SwapBuffers(void) {
  void (*real_swap)(void) = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
  real_swap();
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("OVRA_FIRST_FRAME_FILE");
  FILE* out = path ? fopen(path, "w") : NULL;
  if (out) {
    fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fclose(out);
  }
  _exit(0);
}
