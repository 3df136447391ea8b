// Fuzzes the PLY reader of our own on a file's bytes: it must never read or write out of
// bounds, never be asked for room the file cannot fill, and keep its result's promises.
#include "own_reader_checks.h"
#include "reading/ply_reader.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> bytes(data, data + size); // a buffer of its own, for the sanitizer's bounds
  fuzzing::CheckedSink sink;
  sink.check(ovra_view::read_ply(bytes.data(), bytes.size(), sink, nullptr));
  return 0;
}
