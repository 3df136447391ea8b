// All of the tests' shared help in one include: the canvas in the test's own process, pictures,
// child processes, scratch folders and X windows. Each part has a header of its own.
#pragma once

#include "canvas_fixture.h"
#include "child_process.h"
#include "pixels.h"
#include "scratch_folder.h"
#include "x_windows.h"
