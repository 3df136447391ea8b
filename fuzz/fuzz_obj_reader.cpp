// Fuzzes the OBJ reader of our own on a file's bytes and an MTL file's: the input up to its
// first NUL byte is the model, the rest the MTL file beside it (as "fuzz.mtl", which a model
// names with "mtllib fuzz.mtl"). The reader must never read or write out of bounds, never be
// asked for room the file cannot fill, and keep its result's promises.
#include "own_reader_checks.h"
#include "reading/obj_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string folder;

// The scratch folder goes with the process, as libFuzzer ends it.
void remove_folder() {
  std::remove((folder + "/fuzz.mtl").c_str());
  rmdir(folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/ovra-fuzz-obj.XXXXXX";
  if (mkdtemp(name) == nullptr)
    std::abort();
  folder = name;
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t model = 0;
  while (model < size && data[model] != 0)
    ++model;
  {
    std::ofstream mtl(folder + "/fuzz.mtl", std::ios::binary | std::ios::trunc);
    if (model + 1 < size)
      mtl.write(reinterpret_cast<const char*>(data + model + 1), static_cast<std::streamsize>(size - model - 1));
  }
  const std::vector<char> bytes(data, data + model); // a buffer of its own, for the sanitizer's bounds
  fuzzing::CheckedSink sink;
  sink.check(ovra_view::read_obj(bytes.data(), bytes.size(), folder + "/fuzz.obj", sink, nullptr));
  return 0;
}
