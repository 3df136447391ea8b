// The PLY and STL readers of our own: small files written here in every encoding, each read
// into the arrays expected; hostile files failing in one line or leaving bad faces out; every
// PLY and STL file of Debian's assimp-testmodels read as the format library reads it; and a
// file of ours drawn by the viewer.
#include "headless_viewer.h"
#include "mesh_files.h"
#include "reading/mesh_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ovra_view;
using namespace testing_support;

// ---- PLY files written by the tests -------------------------------------------------------

enum class Encoding { ascii, little, big };

// The word doubles as the header's format name in ply_file and as the label on a failed check, so
// it has to be exactly what a PLY header spells.
const char* encoding_name(Encoding e) {
  return e == Encoding::ascii ? "ascii" : e == Encoding::little ? "binary_little_endian" : "binary_big_endian";
}

// The constructor lets a two-part brace make a scalar and a three-part one a list. The item type
// comes first and the count type last, the reverse of the header's order: {"int",
// "vertex_indices", "uchar"} is written "property list uchar int vertex_indices".
struct PlyProperty {
  PlyProperty(std::string t, std::string n, std::string c = {})
      : type(std::move(t)), name(std::move(n)), count_type(std::move(c)) {}
  std::string type, name;
  std::string count_type; // a list's, empty for a scalar
};

// An element and its records, each record's values in order: a list's count, then its items.
struct PlyElement {
  std::string name;
  std::vector<PlyProperty> properties;
  // Doubles hold each 32-bit integer and each float exactly, so one type serves for all the
  // property types until put_value narrows it.
  std::vector<std::vector<double>> records;
};

// The value is narrowed to T first and its bytes turned round after, so `big` gives big-endian
// bytes where the host is little-endian. The value must lie within T's range: converting a double
// outside it to an integer type is undefined.
template <class T> void put_binary(std::string& out, double value, bool big) {
  const T v = static_cast<T>(value);
  char raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  if (big)
    std::reverse(raw, raw + sizeof(T));
  out.append(raw, sizeof(T));
}

// ASCII ignores the type and prints the number, so a uchar of 255 becomes "255 ". In binary the
// type alone fixes the width, and a name not listed is written as a double.
void put_value(std::string& out, const std::string& type, double value, Encoding e) {
  if (e == Encoding::ascii) {
    std::ostringstream text;
    // Seventeen significant digits bring a double back unchanged; the stream's default of six
    // would round colours such as 1/3 before the reader sees them.
    text.precision(17);
    text << value << ' ';
    out += text.str();
    return;
  }
  const bool big = e == Encoding::big;
  if (type == "char")
    put_binary<std::int8_t>(out, value, big);
  else if (type == "uchar")
    put_binary<std::uint8_t>(out, value, big);
  else if (type == "short")
    put_binary<std::int16_t>(out, value, big);
  else if (type == "ushort")
    put_binary<std::uint16_t>(out, value, big);
  else if (type == "int")
    put_binary<std::int32_t>(out, value, big);
  else if (type == "uint")
    put_binary<std::uint32_t>(out, value, big);
  else if (type == "float")
    put_binary<float>(out, value, big);
  else
    put_binary<double>(out, value, big);
}

// `at` walks the record's values once for all its properties. A face {4, 0, 1, 2, 3, 7, 7} with
// two scalars after its list gives the count 4, four indices, then a 7 for each scalar. A record
// shorter than its properties call for throws from values.at() rather than writing a malformed
// file.
void put_record(std::string& out, const PlyElement& element, const std::vector<double>& values, Encoding e) {
  std::size_t at = 0;
  for (const PlyProperty& p : element.properties) {
    if (p.count_type.empty()) {
      put_value(out, p.type, values.at(at++), e);
      continue;
    }
    // Read without moving `at`, because the next line writes the same value as the list's count
    // and only then steps past it.
    const auto count = static_cast<std::size_t>(values.at(at));
    put_value(out, p.count_type, values.at(at++), e);
    for (std::size_t i = 0; i < count; ++i)
      put_value(out, p.type, values.at(at++), e);
  }
  // One record a line in ASCII; the binary encodings have no separators, so there a wrong width
  // shifts all that follows.
  if (e == Encoding::ascii)
    out += '\n';
}

// The counts in the header come from the records themselves, so header and body agree. Tests that
// need them to disagree write the bytes by hand or cut the end off what this returns.
std::string ply_file(Encoding e, const std::vector<PlyElement>& elements) {
  std::string out = std::string("ply\nformat ") + encoding_name(e) + " 1.0\ncomment written by a test\n";
  for (const PlyElement& element : elements) {
    out += "element " + element.name + " " + std::to_string(element.records.size()) + "\n";
    for (const PlyProperty& p : element.properties)
      out += p.count_type.empty() ? "property " + p.type + " " + p.name + "\n"
                                  : "property list " + p.count_type + " " + p.type + " " + p.name + "\n";
  }
  // A binary body starts at the byte after this newline, so nothing may come between the two.
  out += "end_header\n";
  // The bodies follow in the order the header declared the elements, since that order is all a
  // reader has to tell them apart.
  for (const PlyElement& element : elements)
    for (const std::vector<double>& record : element.records)
      put_record(out, element, record, e);
  return out;
}

// Five corners of a square pyramid, exact in floats.
const std::vector<std::vector<double>> pyramid = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}};
// The same corners laid flat, three floats each, as Mesh::vertices holds them. The tests compare
// it exactly, so the two lists must change together.
const std::vector<float> pyramid_floats = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1};

// The pyramid's corners with `extra` values after each (colours, normals, others).
PlyElement vertices(const std::string& position_type, std::vector<PlyProperty> extra,
                    const std::vector<std::vector<double>>& extra_values) {
  // The position comes first in each record and the extra properties after it, in both the
  // declaration and the values.
  PlyElement v{"vertex", {{position_type, "x"}, {position_type, "y"}, {position_type, "z"}}, {}};
  v.properties.insert(v.properties.end(), extra.begin(), extra.end());
  for (std::size_t k = 0; k < pyramid.size(); ++k) {
    std::vector<double> record = pyramid[k];
    // No extra values means bare positions. Otherwise there must be a row for each of the five
    // corners, as rows are taken by index without a check, and each row as long as `extra`.
    if (!extra_values.empty())
      record.insert(record.end(), extra_values[k].begin(), extra_values[k].end());
    v.records.push_back(record);
  }
  return v;
}

// Builds one record a face: its corner count, its corners, then one value for each property in
// `after`. The index type must be signed for a test to pass -1 as a corner.
PlyElement faces(const std::string& count_type, const std::string& index_type,
                 const std::vector<std::vector<double>>& corner_lists, std::vector<PlyProperty> after = {}) {
  PlyElement f{"face", {{index_type, "vertex_indices", count_type}}, {}};
  f.properties.insert(f.properties.end(), after.begin(), after.end());
  for (const std::vector<double>& corners : corner_lists) {
    // The braces make a vector of one value, the count; parentheses would make that many zeros.
    std::vector<double> record = {static_cast<double>(corners.size())};
    record.insert(record.end(), corners.begin(), corners.end());
    record.insert(record.end(), after.size(), 7); // the scalars after the list, all 7
    f.records.push_back(record);
  }
  return f;
}

// A quad and a triangle: three triangles once the quad is fanned.
const std::vector<std::vector<double>> quad_and_triangle = {{0, 1, 2, 3}, {0, 1, 4}};
// Each face is fanned from its first corner: 0 1 2 3 gives 0 1 2 and 0 2 3, and the triangle 0 1 4
// follows as it is, nine indices in the file's order.
const std::vector<unsigned> quad_and_triangle_fanned = {0, 1, 2, 0, 2, 3, 0, 1, 4};

// What a mesh without usable colours is expected to hold: 0.8 in each of a vertex's three
// channels, compared exactly.
std::vector<float> grey(std::size_t vertices) { return std::vector<float>(3 * vertices, 0.8f); }

// Expected colours go through whole_level, because the arrays are compared for equality and not
// within a tolerance. A byte of 51 enters it as 51 / 255 = 0.2.
std::vector<float> levels(const std::vector<double>& bytes) {
  std::vector<float> out;
  for (const double b : bytes)
    out.push_back(whole_level(static_cast<float>(b) / 255.0f));
  return out;
}

// One colour a corner. The last has three different channels, 0.2, 0.4 and 0.6 as fractions, so
// swapped channels show in it whichever two they are.
const std::vector<std::vector<double>> byte_colours = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {51, 102, 153}};
// The rows of byte_colours laid flat; a change to one list needs the same change in the other.
const std::vector<float> byte_colour_levels = levels({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 51, 102, 153});

// One file's contents and the arrays it must give in each encoding. The positions are not listed,
// as the test expects the pyramid's of each case. The cases are brace-initialised, so the order of
// the fields matters; normals come last and may be left out, which expects none.
struct PlyCase {
  std::string name;
  std::vector<PlyElement> elements;
  Primitive primitive;
  std::vector<float> colors;
  std::vector<unsigned> indices;
  std::vector<float> normals = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in PlyCase's namespace; a
// failure then names the case instead of dumping the object's bytes.
void PrintTo(const PlyCase& c, std::ostream* out) { *out << c.name; }

std::vector<PlyProperty> rgb(const std::string& type) { return {{type, "red"}, {type, "green"}, {type, "blue"}}; }

// The colours are taken by value, so the shared byte_colours keeps its three channels for the
// other cases.
std::vector<std::vector<double>> with_alpha(std::vector<std::vector<double>> colours, double alpha) {
  for (std::vector<double>& c : colours)
    c.push_back(alpha);
  return colours;
}

// Each case varies one thing from the plain pyramid with a quad and a triangle, so a failure
// points to one property, type or element.
std::vector<PlyCase> ply_cases() {
  const auto basic = faces("uchar", "int", quad_and_triangle);
  // The byte colours as fractions of 255. They must come out at the same levels, so FloatColours
  // shares its expected array with ByteColours.
  std::vector<std::vector<double>> float_colours;
  for (const auto& c : byte_colours)
    float_colours.push_back({c[0] / 255, c[1] / 255, c[2] / 255});
  auto rgba = rgb("uchar");
  rgba.push_back({"uchar", "alpha"});
  // Properties of mixed widths (1, 2, 4 and 8 bytes) between one vertex's position and the next
  // one's. If one were skipped by a wrong size, the positions after it would be misread in the
  // binary encodings.
  std::vector<PlyProperty> skipped = {{"float", "s"},         {"float", "t"},         {"float", "u"},
                                      {"float", "v"},         {"float", "texture_u"}, {"float", "texture_v"},
                                      {"float", "quality"},   {"uchar", "intensity"}, {"double", "confidence"},
                                      {"short", "any_scalar"}};
  const std::vector<std::vector<double>> skipped_values(5, std::vector<double>(skipped.size(), 3));
  const std::vector<std::vector<double>> up(5, {0, 0, 1});
  // An element placed before the vertices, whose records take 5 bytes each in binary: the reader
  // has to step over it to find the first position.
  const PlyElement other{"camera", {{"float", "view_x"}, {"uchar", "flag"}}, {{1, 2}, {3, 4}}};
  // Lists of 2, 0 and 3 items take 9, 1 and 13 bytes in binary, so this element's size can be had
  // only by walking its records; the empty list is among them on purpose of that walk.
  const PlyElement listed{"range", {{"int", "rows", "uchar"}}, {{2, 8, 9}, {0}, {3, 1, 2, 3}}};
  // With no faces in the file these are read as lines, 0-4 and 2-4, their third property dropped.
  // Beside faces, in OtherElementsSkipped, they add nothing to the triangles.
  const PlyElement edges{"edge", {{"int", "vertex1"}, {"int", "vertex2"}, {"uchar", "crease"}}, {{0, 4, 1}, {2, 4, 1}}};
  // In the two cases that mean no colours, only the first vertex holds the telling value (all
  // zeros with alpha 0, or a channel of 1.5), yet grey is expected at all five: colours are kept
  // or dropped for the whole file.
  return {
      {"FloatPositions", {vertices("float", {}, {}), basic}, Primitive::triangles, grey(5), quad_and_triangle_fanned},
      {"DoublePositions", {vertices("double", {}, {}), basic}, Primitive::triangles, grey(5), quad_and_triangle_fanned},
      {"ByteColours",
       {vertices("float", rgb("uchar"), byte_colours), basic},
       Primitive::triangles,
       byte_colour_levels,
       quad_and_triangle_fanned},
      {"ByteColoursWithAlpha",
       {vertices("float", rgba, with_alpha(byte_colours, 128)), basic},
       Primitive::triangles,
       byte_colour_levels,
       quad_and_triangle_fanned},
      {"FloatColours",
       {vertices("float", rgb("float"), float_colours), basic},
       Primitive::triangles,
       byte_colour_levels,
       quad_and_triangle_fanned},
      {"TransparentBlackMeansNoColours",
       {vertices("float", rgba, {{0, 0, 0, 0}, {9, 9, 9, 255}, {9, 9, 9, 255}, {9, 9, 9, 255}, {9, 9, 9, 255}}), basic},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"ColoursPastOneMeanNoColours",
       {vertices("float", rgb("float"), {{1.5, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), basic},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"Normals",
       {vertices("float", {{"float", "nx"}, {"float", "ny"}, {"float", "nz"}}, up), basic},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned,
       {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
      {"TextureCoordinatesAndScalarsSkipped",
       {vertices("float", skipped, skipped_values), basic},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"CountsUintIndicesUint",
       {vertices("float", {}, {}), faces("uint", "uint", quad_and_triangle)},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"CountsIntIndicesShort",
       {vertices("float", {}, {}), faces("int", "short", quad_and_triangle)},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"PentagonFanned",
       {vertices("float", {}, {}), faces("uchar", "int", {{0, 1, 2, 3, 4}})},
       Primitive::triangles,
       grey(5),
       {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"ScalarsAfterTheFaceList",
       {vertices("float", {}, {}), faces("uchar", "int", quad_and_triangle, {{"uchar", "flags"}, {"float", "q"}})},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"OtherElementsSkipped",
       {other, vertices("float", {}, {}), listed, basic, edges},
       Primitive::triangles,
       grey(5),
       quad_and_triangle_fanned},
      {"EdgesOnly", {vertices("float", {}, {}), edges}, Primitive::lines, grey(5), {0, 4, 2, 4}},
      {"FacesOfTwoCornersAsLines",
       {vertices("float", {}, {}), faces("uchar", "int", {{0, 1}, {1, 2}})},
       Primitive::lines,
       grey(5),
       {0, 1, 1, 2}},
      {"PointsOnly", {vertices("float", rgb("uchar"), byte_colours)}, Primitive::points, byte_colour_levels, {}},
  };
}

// GoogleTest needs names that are unique and made of letters and digits, hence the encoding as a
// suffix without spaces: FloatPositionsAscii, FloatPositionsLittle, FloatPositionsBig.
std::string case_name(const testing::TestParamInfo<std::tuple<PlyCase, Encoding>>& info) {
  const Encoding e = std::get<1>(info.param);
  return std::get<0>(info.param).name + (e == Encoding::ascii ? "Ascii" : e == Encoding::little ? "Little" : "Big");
}

// GoogleTest builds a new fixture for each test, so each has a folder of its own and all can use
// the one file name.
class PlyFiles : public testing::TestWithParam<std::tuple<PlyCase, Encoding>> {
protected:
  Scratch scratch_;
};

TEST_P(PlyFiles, ReadIntoTheArraysExpected) {
  const auto& [c, encoding] = GetParam();
  const std::string path = scratch_ / "case.ply";
  write_file(path, ply_file(encoding, c.elements));
  const ReadResult r = read_mesh_file(path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.mesh.primitive, c.primitive);
  // Holds for the float and double cases alike, since the pyramid's coordinates are exact in both
  // types.
  EXPECT_EQ(r.mesh.vertices, pyramid_floats);
  EXPECT_EQ(r.mesh.colors, c.colors);
  EXPECT_EQ(r.mesh.indices, c.indices);
  EXPECT_EQ(r.mesh.normals, c.normals);
  EXPECT_EQ(r.bad_faces, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlyFiles,
                         testing::Combine(testing::ValuesIn(ply_cases()),
                                          testing::Values(Encoding::ascii, Encoding::little, Encoding::big)),
                         case_name);

// Faces of many corners, pieces of different corner counts, and more faces than one piece
// that the cores share: the faces of one corner count are read as laid out, and a file whose
// faces change count after the first piece is read again face by face.
TEST(PlyFilesBig, FacesOfMixedCornersAcrossPiecesKeepTheirOrder) {
  Scratch scratch;
  std::vector<std::vector<double>> corner_lists;
  std::vector<unsigned> expected;
  // Faces 0 to 149,999 are all triangles, so the one corner count seems to hold for the file. From
  // 150,000 on, each third face is a quad, 16,667 of them, which makes 216,667 triangles in all.
  for (unsigned f = 0; f < 200000; ++f) {
    // Face 150,000 is itself the first quad. In binary it takes 17 bytes where a triangle takes
    // 13, so a reader still assuming triangles would be 4 bytes off from the next face on.
    const bool quad = f >= 150000 && f % 3 == 0;
    corner_lists.push_back(quad ? std::vector<double>{0, 1, 2, 3} : std::vector<double>{0, 1, 4});
    const std::vector<unsigned> fanned =
        quad ? std::vector<unsigned>{0, 1, 2, 0, 2, 3} : std::vector<unsigned>{0, 1, 4};
    // Built face by face in the file's order, so pieces put together in another order fail the
    // comparison even with the same triangles in them.
    expected.insert(expected.end(), fanned.begin(), fanned.end());
  }
  for (const Encoding e : {Encoding::little, Encoding::big, Encoding::ascii}) {
    write_file(scratch / "big.ply", ply_file(e, {vertices("float", {}, {}), faces("uchar", "int", corner_lists)}));
    const ReadResult r = read_mesh_file(scratch / "big.ply");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.mesh.indices, expected) << encoding_name(e);
  }
}

// ---- Hostile PLY files ------------------------------------------------------------------------

TEST(PlyHostile, FacesNamingMissingVerticesAreLeftOutAndCounted) {
  Scratch scratch;
  for (const Encoding e : {Encoding::ascii, Encoding::little, Encoding::big}) {
    // The vertices are 0 to 4: -1 lies below them and 5 is one past the last. Good faces stand
    // before and after the bad ones, to show that leaving a face out does not disturb its
    // neighbours.
    write_file(
        scratch / "bad.ply",
        ply_file(e, {vertices("float", {}, {}), faces("uchar", "int", {{0, 1, 2}, {0, 1, -1}, {0, 1, 5}, {2, 3, 4}})}));
    const ReadResult r = read_mesh_file(scratch / "bad.ply");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.mesh.indices, (std::vector<unsigned>{0, 1, 2, 2, 3, 4})) << encoding_name(e);
    // Leaving faces out is no failure of the read: it stays ok and the count carries the news.
    EXPECT_EQ(r.bad_faces, 2u) << encoding_name(e);
  }
}

TEST(PlyHostile, ANotANumberCornerIsKeptForFramingToLeaveOut) {
  Scratch scratch;
  // The NaN is the x of the second corner, and the one face uses that corner, so both the vertex
  // and the face must survive the read.
  write_file(scratch / "nan.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                  "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                  "end_header\n0 0 0\nnan 1 0\n1 0 0\n3 0 1 2\n");
  const ReadResult r = read_mesh_file(scratch / "nan.ply");
  ASSERT_TRUE(r.ok) << r.error;
  // Stops here if the size is wrong, as the next line indexes the array without a check.
  ASSERT_EQ(r.mesh.vertices.size(), 9u);
  EXPECT_TRUE(std::isnan(r.mesh.vertices[3]));
  EXPECT_EQ(r.mesh.indices, (std::vector<unsigned>{0, 1, 2}));
}

// A header whose counts the file cannot hold fails in one line, allocating nothing for them
// (an allocation of 2^31 vertices would run out of memory); a body only a little short is left
// to the format library, which reads what there is, as before.
TEST(PlyHostile, CountsLargerThanTheFileFailInOneLine) {
  Scratch scratch;
  // 2^31 vertices of 12 bytes would be 24 GiB; the binary row supplies 120 bytes and the ASCII row
  // three vertices.
  const std::string header = "element vertex 2147483648\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // With no vertices to run short of, the fault is left to the face's list: a count of 255 asks
  // for 1,020 bytes of indices in binary, and 12 follow.
  const std::string no_vertices = "element vertex 0\nproperty float x\nproperty float y\nproperty float z\n"
                                  "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  const struct {
    // `element` is the one the error line must name, the first whose records do not fit in the
    // file.
    std::string name, bytes, element;
  } table[] = {
      {"binary", "ply\nformat binary_little_endian 1.0\n" + header + std::string(120, '\0'), "vertex"},
      {"ascii", "ply\nformat ascii 1.0\n" + header + "0 0 0\n1 0 0\n0 1 0\n", "vertex"},
      {"a list of 255 in a short body",
       "ply\nformat binary_little_endian 1.0\n" + no_vertices + "\xff" + std::string(12, '\0'), "face"},
      {"an ascii list of 255 in a short body", "ply\nformat ascii 1.0\n" + no_vertices + "255 0 1 2\n", "face"},
  };
  for (const auto& row : table) {
    write_file(scratch / "hostile.ply", row.bytes);
    const ReadResult r = read_mesh_file(scratch / "hostile.ply");
    EXPECT_FALSE(r.ok) << row.name;
    // A failed allocation would make the read fail as well; this tells a refusal by the counts
    // from one by running out of memory.
    EXPECT_FALSE(r.out_of_memory) << row.name;
    EXPECT_EQ(r.error, "not a PLY file it can read (the file ends before its " + row.element + " element's end)")
        << row.name;
  }
}

// Faces a little short fail in one line too (the format library read past their end, and
// crashed); vertices a little short are read as the format library reads them, as before.
TEST(PlyHostile, ABodyALittleShortFailsInOneLineOrReadsAsBefore) {
  Scratch scratch;
  const std::vector<std::vector<double>> many(1000, {0, 1, 2});
  const std::string faces_short = ply_file(Encoding::little, {vertices("float", {}, {}), faces("uchar", "int", many)});
  // A face here is 13 bytes, a count of one and three indices of four, so the cut takes exactly
  // the last three of 1,000 faces and leaves no half record.
  write_file(scratch / "faces.ply", faces_short.substr(0, faces_short.size() - 13 * 3));
  const ReadResult r = read_mesh_file(scratch / "faces.ply");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "not a PLY file it can read (the file ends before its face element's end)");

  PlyElement points{"vertex", {{"float", "x"}, {"float", "y"}, {"float", "z"}}, {}};
  for (int k = 0; k < 1000; ++k)
    points.records.push_back({static_cast<double>(k), 0, 1});
  const std::string vertices_short = ply_file(Encoding::little, {points});
  // Three whole points of 12 bytes are cut, leaving 997 of the 1,000 the header promises.
  write_file(scratch / "points.ply", vertices_short.substr(0, vertices_short.size() - 12 * 3));
  const ReadResult own = read_mesh_file(scratch / "points.ply");
  const ReadResult assimp = read_mesh_file_with_assimp(scratch / "points.ply");
  // The format library's result is the expectation, whichever way it goes, so no number of points
  // is fixed here.
  EXPECT_EQ(own.ok, assimp.ok) << own.error;
  EXPECT_EQ(own.mesh.primitive, assimp.mesh.primitive);
  EXPECT_EQ(own.mesh.vertices.size(), assimp.mesh.vertices.size());
}

// ---- STL files written by the tests -------------------------------------------------------

struct Facet {
  // Must hold nine, three corners of x, y and z: binary_stl copies 36 bytes from it without
  // looking at its size.
  std::vector<float> corners; // nine floats
  // The two bytes that end a binary facet. The colour cases use the top bit as the mark of a
  // facet's own colour and the rest as channels of five bits.
  std::uint16_t attribute = 0;
};

// Lays out 80 bytes of header, a 32-bit count, then 50 bytes a facet (normal 12, corners 36,
// attribute 2), so two facets make 184 bytes. The numbers are copied in the host's byte order,
// which must be little-endian for the file to be an STL.
std::string binary_stl(const std::string& header, const std::vector<Facet>& facets) {
  std::string out = header;
  // Pads a short header with spaces and would cut a long one, so the count stands at byte 80
  // either way.
  out.resize(80, ' ');
  const auto n = static_cast<std::uint32_t>(facets.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  for (const Facet& f : facets) {
    const float normal[3] = {0, 0, 1};
    out.append(reinterpret_cast<const char*>(normal), 12);
    out.append(reinterpret_cast<const char*>(f.corners.data()), 36);
    out.append(reinterpret_cast<const char*>(&f.attribute), 2);
  }
  return out;
}

// Attributes have no place in this form and are dropped, so only facets without colours suit it.
// The stream's default six digits are enough for the short coordinates used here.
std::string ascii_stl(const std::vector<Facet>& facets) {
  std::ostringstream out;
  out << "solid test part\n";
  for (const Facet& f : facets) {
    out << " facet normal 0 0 1\n  outer loop\n";
    for (int k = 0; k < 3; ++k)
      out << "   vertex " << f.corners[3 * k] << " " << f.corners[3 * k + 1] << " " << f.corners[3 * k + 2] << "\n";
    out << "  endloop\n endfacet\n";
  }
  out << "endsolid test part\n";
  return out.str();
}

const std::vector<float> first_corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
// Shares no position with the first facet, so joining equal corners leaves six vertices and the
// plain indices 0 to 5.
const std::vector<float> second_corners = {0, 0, 1, 1, 0, 1, 0, 1, 1.5f};

// Repeats each facet's colour for its three corners, as the mesh holds colours by vertex: two
// facets give 18 floats.
std::vector<float> facet_colours(const std::vector<std::vector<float>>& per_facet) {
  std::vector<float> out;
  for (const std::vector<float>& c : per_facet)
    for (int k = 0; k < 3; ++k)
      for (const float channel : c)
        out.push_back(whole_level(channel));
  return out;
}

struct StlCase {
  std::string name, bytes;
  std::vector<float> colors;
};

void PrintTo(const StlCase& c, std::ostream* out) { *out << c.name; }

// Besides the plain forms, the cases cover a binary file whose header begins like an ASCII one,
// and attributes read in two ways, depending on whether the header holds "COLOR=".
std::vector<StlCase> stl_cases() {
  // Without this bit an attribute is not a colour: in the last case 31 and 5 leave both facets
  // grey, although the header gives a colour.
  const std::uint16_t own = 0x8000;
  const std::vector<float> g = {0.8f, 0.8f, 0.8f};
  // Without "COLOR=" the lowest five bits are blue, so 31 gives {0, 0, 1}, and an unmarked facet
  // beside a marked one gets 0.6 grey. With it the lowest are red: 31 | (16 << 5) gives red 1 and
  // green 16/31, and the unmarked facet takes the header's 0x33 0x66 0x99, which is 0.2, 0.4, 0.6.
  return {
      {"Binary", binary_stl("made by a test", {{first_corners}, {second_corners}}), facet_colours({g, g})},
      {"BinaryWhoseHeaderSaysSolid", binary_stl("solid part", {{first_corners}, {second_corners}}),
       facet_colours({g, g})},
      {"Ascii", ascii_stl({{first_corners}, {second_corners}}), facet_colours({g, g})},
      {"FacetColoursBlueLowest", binary_stl("made by a test", {{first_corners, own | 31}, {second_corners, 0}}),
       facet_colours({{0, 0, 1}, {0.6f, 0.6f, 0.6f}})},
      {"FacetColoursRedLowestBesideTheHeaders",
       binary_stl(std::string("COLOR=") + "\x33\x66\x99\xff",
                  {{first_corners, own | 31 | (16 << 5)}, {second_corners, 5}}),
       facet_colours({{1, 16 / 31.0f, 0}, {0.2f, 0.4f, 0.6f}})},
      {"UnmarkedFacetsMeanNoColours",
       binary_stl(std::string("COLOR=") + "\x33\x66\x99\xff", {{first_corners, 31}, {second_corners, 5}}),
       facet_colours({g, g})},
  };
}

class StlFiles : public testing::TestWithParam<StlCase> {
protected:
  Scratch scratch_;
};

// Each as expected, and as the format library reads it.
TEST_P(StlFiles, ReadIntoTheArraysExpected) {
  const StlCase& c = GetParam();
  write_file(scratch_ / "case.stl", c.bytes);
  const ReadResult r = read_mesh_file(scratch_ / "case.stl");
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<float> corners = first_corners;
  corners.insert(corners.end(), second_corners.begin(), second_corners.end());
  EXPECT_EQ(r.mesh.primitive, Primitive::triangles);
  EXPECT_EQ(r.mesh.vertices, corners);
  EXPECT_EQ(r.mesh.colors, c.colors);
  EXPECT_EQ(r.mesh.indices, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
  // The files do state a normal, 0 0 1 for each facet; the reader is expected to drop it.
  EXPECT_TRUE(r.mesh.normals.empty()) << "the winding gives them";
  const ReadResult assimp = read_mesh_file_with_assimp(scratch_ / "case.stl");
  EXPECT_EQ(r.mesh.colors, assimp.mesh.colors);
  EXPECT_EQ(r.mesh.vertices, assimp.mesh.vertices);
}

INSTANTIATE_TEST_SUITE_P(Cases, StlFiles, testing::ValuesIn(stl_cases()),
                         [](const testing::TestParamInfo<StlCase>& each) { return each.param.name; });

// `n` values of `array` a corner of each primitive, in their order; a cloud's, a point each.
std::vector<float> corner_values(const Mesh& m, const std::vector<float>& array, std::size_t n) {
  // A cloud has no indices to follow, so its array already holds one entry a point.
  if (m.indices.empty())
    return array;
  // Undoes the sharing of vertices, so meshes that share them differently can be compared: indices
  // 0 1 2 1 3 2 over four vertices give 18 floats for n = 3. An index past the array throws from
  // at().
  std::vector<float> out;
  for (const unsigned k : m.indices)
    for (std::size_t c = 0; c < n; ++c)
      out.push_back(array.at(n * k + c));
  return out;
}

// A file repeats a shared corner in every facet that has it: corners at one position with one
// colour are one vertex, and every facet keeps its corners and colour, as the format library
// reads them.
TEST(StlJoining, CornersAtOnePositionWithOneColourAreOneVertex) {
  // The shared edge runs from (1, 0, 0) to (0, 1, 0), so the two facets have six corners at four
  // positions.
  const std::vector<float> a = {0, 0, 0, 1, 0, 0, 0, 1, 0}, b = {1, 0, 0, 1, 1, 0, 0, 1, 0}; // an edge shared
  const std::vector<float> far = {5, 5, 5, 6, 5, 5, 5, 6, 5};
  const std::uint16_t own = 0x8000;
  std::vector<Facet> strip; // facet t: the points t, t + 1 and t + 2 of a zigzag
  // 70,000 facets over 70,002 different points, enough to pass the 65,536 facets of one piece.
  // Facet 65,535 ends on points 65,536 and 65,537, where the second piece begins, so those two are
  // counted twice.
  for (std::size_t t = 0; t < 70000; ++t) {
    Facet f;
    for (std::size_t k = t; k < t + 3; ++k)
      f.corners.insert(f.corners.end(), {static_cast<float>(k / 2), static_cast<float>(k % 2), 0});
    strip.push_back(f);
  }
  const struct {
    std::string name, bytes;
    std::size_t vertices;
  } table[] = {
      // Joined a piece of 65,536 facets at a time: the two points the pieces share are in each.
      {"a strip of two pieces", binary_stl("made by a test", strip), 70002 + 2},
      {"an edge shared", binary_stl("made by a test", {{a}, {b}}), 4},
      {"an edge shared, in ASCII", ascii_stl({{a}, {b}}), 4},
      {"nothing shared", binary_stl("made by a test", {{a}, {far}}), 6},
      {"an edge shared by facets of two colours", binary_stl("made by a test", {{a, own | 31}, {b, own | 5}}), 6},
      {"an edge shared by facets of one colour", binary_stl("made by a test", {{a, own | 31}, {b, own | 31}}), 4},
  };
  Scratch scratch;
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    write_file(scratch / "case.stl", row.bytes);
    const ReadResult own_read = read_mesh_file(scratch / "case.stl");
    const ReadResult assimp = read_mesh_file_with_assimp(scratch / "case.stl");
    ASSERT_TRUE(own_read.ok) << own_read.error;
    EXPECT_EQ(own_read.mesh.vertex_count(), row.vertices);
    // Compared corner by corner, because the vertex arrays differ in length once corners are
    // joined.
    EXPECT_EQ(corner_values(own_read.mesh, own_read.mesh.vertices, 3),
              corner_values(assimp.mesh, assimp.mesh.vertices, 3));
    EXPECT_EQ(corner_values(own_read.mesh, own_read.mesh.colors, 3), corner_values(assimp.mesh, assimp.mesh.colors, 3));
  }
}

// ---- The package's files, read as the format library reads them ---------------------------

struct Bounds {
  // Starts inside out, so the first finite value becomes both the low and the high of its axis.
  float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
};

Bounds bounds_of(const Mesh& m) {
  Bounds b;
  // The bound k + 2 keeps an incomplete triple at the end from being read.
  for (std::size_t k = 0; k + 2 < m.vertices.size(); k += 3)
    for (int i = 0; i < 3; ++i)
      if (std::isfinite(m.vertices[k + i])) {
        // Each axis is judged alone: a vertex with a NaN in x still counts for y and z.
        b.low[i] = std::min(b.low[i], m.vertices[k + i]);
        b.high[i] = std::max(b.high[i], m.vertices[k + i]);
      }
  return b;
}

// Over the corners, which the STL reader joins where the format library does not.
double colour_sum(const Mesh& m) {
  double sum = 0;
  for (const float c : corner_values(m, m.colors, 3))
    sum += c;
  return sum;
}

TEST(PackageFiles, EveryPlyAndStlFileReadsAsTheFormatLibraryReadsIt) {
  // Counted so that folders with few files or none cannot pass by having nothing to compare; the
  // last check wants at least 15.
  std::size_t files = 0;
  for (const char* folder : {"PLY", "STL"})
    for (const auto& entry : std::filesystem::directory_iterator(models + folder)) {
      const std::string path = entry.path();
      const ReadResult own = read_mesh_file(path), assimp = read_mesh_file_with_assimp(path);
      ++files;
      // Files that both readers refuse count as agreement; the first file on which they disagree
      // ends the test.
      ASSERT_EQ(own.ok, assimp.ok) << path << ": " << own.error << " / " << assimp.error;
      EXPECT_EQ(own.mesh.primitive, assimp.mesh.primitive) << path;
      // The STL reader may hold fewer vertices, having joined equal corners; a PLY's vertices are
      // kept as the file lists them, so there the sizes must match.
      EXPECT_LE(own.mesh.vertices.size(), assimp.mesh.vertices.size()) << path;
      if (std::string(folder) == "PLY") {
        EXPECT_EQ(own.mesh.vertices.size(), assimp.mesh.vertices.size()) << path;
      }
      // Joining changes which vertex an index names but not how many indices there are, so this
      // must be equal for both formats.
      EXPECT_EQ(own.mesh.indices.size(), assimp.mesh.indices.size()) << path;
      EXPECT_EQ(own.mesh.normals.size(), assimp.mesh.normals.size()) << path;
      EXPECT_EQ(own.bad_faces, assimp.bad_faces) << path;
      // The allowance grows with the number of corners summed, a millionth for each: about 0.003
      // for 3,000 corners.
      EXPECT_NEAR(colour_sum(own.mesh), colour_sum(assimp.mesh),
                  1e-6 * static_cast<double>(own.mesh.indices.size() + 1))
          << path;
      const Bounds a = bounds_of(own.mesh), b = bounds_of(assimp.mesh);
      for (int i = 0; i < 3; ++i) {
        // Relative for large boxes and absolute for small ones: a bound of 200 may differ by
        // 0.002, one of 0.5 by 0.00001.
        EXPECT_NEAR(a.low[i], b.low[i], 1e-5 * std::max(1.0f, std::fabs(b.low[i]))) << path;
        EXPECT_NEAR(a.high[i], b.high[i], 1e-5 * std::max(1.0f, std::fabs(b.high[i]))) << path;
      }
    }
  EXPECT_GE(files, 15u);
}

// ---- Drawn by the viewer ------------------------------------------------------------------

// A big-endian PLY of ours with byte colours, drawn unlit: the pyramid's five colours show.
TEST(OwnReadersDrawn, AColouredBigEndianPlyShowsItsColours) {
  Scratch scratch("ovra-own-readers");
  // The base is listed 0 3 2 1, so that its winding faces down, away from the apex, as the four
  // sides face outwards.
  write_file(
      scratch / "colours.ply",
      ply_file(Encoding::big, {vertices("float", rgb("uchar"), byte_colours),
                               faces("uchar", "int", {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}})}));
  const Image picture = render(scratch, {scratch / "colours.ply", "--unlit"}, "colours.png");
  expect_framed(picture, "colours.ply");
  std::size_t reddish = 0, bluish = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      // Red must be more than twice each other channel plus 20, which grey of any level fails, so
      // a file drawn without its colours gives no such pixel. The sums are done in int and do not
      // wrap at 255.
      reddish += p[0] > 2 * p[2] + 20 && p[0] > 2 * p[1] + 20;
      // Green is not asked about: the apex colour 51, 102, 153 counts as bluish too, as 153 > 2 *
      // 51 + 20 = 122.
      bluish += p[2] > 2 * p[0] + 20;
    }
  EXPECT_GT(reddish, 0u);
  EXPECT_GT(bluish, 0u);
}

} // namespace
