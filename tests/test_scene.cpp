// The demo's scene builders: one box, boxes appended after existing data, a reversed box, the
// recursion at small depths, and the demo's whole stack of 127 cubes.
#include <gtest/gtest.h>

// The demo's own source, with its entry point renamed so that the tests can call its builders.
#define main demo_main
#include "main.cpp"
#undef main

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

// Corner n takes its far x when bit 4 of n is set, far y for bit 2 and far z for bit 1, so corner
// 5 is far x, near y, far z. The first six triangles share corner 0, the last six corner 7.
const Uints kCubeOffsets{0, 1, 3, 0, 2, 3, 0, 1, 5, 0, 4, 5, 0, 2, 6, 0, 4, 6,
                         7, 3, 1, 7, 5, 1, 7, 3, 2, 7, 6, 2, 7, 5, 4, 7, 6, 4};

struct Range {
  float lo, hi;
};
struct CubeExtent {
  Range x, y, z;
};

// The x, y and z ranges of the cube appended i-th: its corners 0 and 7.
CubeExtent cube(const Floats& v, std::size_t i) {
  // A cube is 8 corners of 3 floats, 24 in all, and corner 7 starts 21 floats in; for i = 1 that
  // is floats 24 and 45. This holds only if nothing precedes cube 0 in v.
  const float* c0 = &v[24 * i];
  const float* c7 = &v[24 * i + 21];
  return {{c0[0], c7[0]}, {c0[1], c7[1]}, {c0[2], c7[2]}};
}

// Exact comparison works because the extents expected here are sums of powers of two, which a
// float holds without rounding.
void expect_cube(const Floats& v, std::size_t i, CubeExtent e) {
  const CubeExtent got = cube(v, i);
  EXPECT_EQ(got.x.lo, e.x.lo) << "cube " << i;
  EXPECT_EQ(got.x.hi, e.x.hi) << "cube " << i;
  EXPECT_EQ(got.y.lo, e.y.lo) << "cube " << i;
  EXPECT_EQ(got.y.hi, e.y.hi) << "cube " << i;
  EXPECT_EQ(got.z.lo, e.z.lo) << "cube " << i;
  EXPECT_EQ(got.z.hi, e.z.hi) << "cube " << i;
}

Uints offsets_from(unsigned int base) {
  Uints out;
  for (unsigned int o : kCubeOffsets)
    out.push_back(base + o);
  return out;
}

} // namespace

TEST(Builders, PushBack3AppendsInOrder) {
  std::vector<float> v{5};
  pushback3(v, 1.0f, 2.0f, 3.0f);
  EXPECT_EQ(v, (Floats{5, 1, 2, 3}));
}

TEST(Builders, OneBoxHasItsCornersGreyAndTwelveTriangles) {
  Floats v, c;
  Uints i;
  // Three different edge lengths, so swapped axes would show in the corner list.
  kocka(v, c, i, 0, 0, 0, 1, 2, 3);
  EXPECT_EQ(v, (Floats{0, 0, 0, 0, 0, 3, 0, 2, 0, 0, 2, 3, 1, 0, 0, 1, 0, 3, 1, 2, 0, 1, 2, 3}));
  ASSERT_EQ(c.size(), 24u);
  for (float grey : c) {
    std::uint32_t bits;
    std::memcpy(&bits, &grey, sizeof bits);
    EXPECT_EQ(bits, 0x3F4CCCCDu) << "the float nearest to 0.8";
  }
  EXPECT_EQ(i, kCubeOffsets);
}

TEST(Builders, BaseVertexCountsOnlyWholeVertices) {
  // Both sizes give base 10, since 31 / 3 drops the odd float; the first index is then 10 + 0 and
  // the last 10 + 4 = 14.
  for (std::size_t floats : {std::size_t{30}, std::size_t{31}}) {
    Floats v(floats, 7.0f), c(30, 0.5f);
    Uints i{99};
    kocka(v, c, i, 0, 0, 0, 1, 1, 1);
    ASSERT_EQ(i.size(), 37u);
    EXPECT_EQ(i[0], 99u) << "data already there stays at the front";
    EXPECT_EQ(Uints(i.begin() + 1, i.end()), offsets_from(10)) << floats << " floats";
    EXPECT_EQ(i[1], 10u);
    EXPECT_EQ(i[36], 14u);
    EXPECT_EQ(Floats(v.begin(), v.begin() + static_cast<long>(floats)), Floats(floats, 7.0f));
    EXPECT_EQ(Floats(c.begin(), c.begin() + 30), Floats(30, 0.5f));
    EXPECT_EQ(v.size(), floats + 24);
    EXPECT_EQ(c.size(), 54u);
  }
}

TEST(Builders, ReversedBoxIsMirroredWithTheSameIndices) {
  Floats v, c;
  Uints i;
  // Corner 0 stays the first point given and corner 7 the second, even when the first is the
  // larger.
  kocka(v, c, i, 1, 2, 3, 0, 0, 0);
  EXPECT_EQ(Floats(v.begin(), v.begin() + 3), (Floats{1, 2, 3}));
  EXPECT_EQ(Floats(v.end() - 3, v.end()), (Floats{0, 0, 0}));
  EXPECT_EQ(i, kCubeOffsets);
}

TEST(Builders, DepthOneOrLessGivesOneCube) {
  for (int n : {1, 0, -3}) {
    Floats v, c;
    Uints i;
    kockarek(v, c, i, 0, 0, 0, 1, n);
    EXPECT_EQ(v.size(), 24u) << "depth " << n;
    EXPECT_EQ(c.size(), 24u) << "depth " << n;
    EXPECT_EQ(i.size(), 36u) << "depth " << n;
  }
}

TEST(Builders, DepthTwoAppendsParentThenBothChildren) {
  Floats v, c;
  Uints i;
  // Each child has half the parent's edge and starts at the parent's far x: one at its low y and
  // z, the other half an edge up in both.
  kockarek(v, c, i, 0, 0, 0, 1, 2);
  ASSERT_EQ(v.size(), 72u);
  expect_cube(v, 0, {{0, 1}, {0, 1}, {0, 1}});
  expect_cube(v, 1, {{1, 1.5f}, {0, 0.5f}, {0, 0.5f}});
  expect_cube(v, 2, {{1, 1.5f}, {0.5f, 1}, {0.5f, 1}});
  // Two cubes of 36 indices come before entry 72, and two of 8 vertices before vertex 16.
  EXPECT_EQ(i[72], 16u) << "the third cube's indices start at 16";
}

TEST(Builders, TheDemoStack) {
  Floats v{-5, -5}, c{-6};
  Uints i{12345};
  kockarek(v, c, i, -1, 0, 0, 1, 7);
  // Earlier data stays at the front; drop it to look at the stack alone.
  EXPECT_EQ(v[0], -5);
  EXPECT_EQ(c[0], -6);
  EXPECT_EQ(i[0], 12345u);
  // Without this, cube() would read at shifted offsets and k % 3 below would no longer name the
  // axis.
  v.erase(v.begin(), v.begin() + 2);
  c.erase(c.begin());
  i.erase(i.begin());

  // Depth 7 gives 2^7 - 1 = 127 cubes, each with 24 vertex floats, 24 colour floats and 36
  // indices.
  EXPECT_EQ(v.size(), 3048u);
  EXPECT_EQ(c.size(), 3048u);
  EXPECT_EQ(i.size(), 4572u);
  // The two leftover floats made the base count 0 whole vertices, so numbering starts at 0.
  for (std::size_t cube_number = 0; cube_number < 127; ++cube_number)
    EXPECT_EQ(
        Uints(i.begin() + static_cast<long>(36 * cube_number), i.begin() + static_cast<long>(36 * cube_number + 36)),
        offsets_from(static_cast<unsigned int>(8 * cube_number)))
        << "cube " << cube_number;
  EXPECT_EQ(*std::min_element(i.begin(), i.end()), 0u);
  EXPECT_EQ(*std::max_element(i.begin(), i.end()), 1015u);
  // The last cube's base is 8 * 126 = 1008, plus the closing offsets 7, 6, 4.
  EXPECT_EQ(Uints(i.end() - 3, i.end()), (Uints{1015, 1014, 1012}));

  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (std::size_t k = 0; k < v.size(); ++k) {
    lo[k % 3] = std::min(lo[k % 3], v[k]);
    hi[k % 3] = std::max(hi[k % 3], v[k]);
  }
  EXPECT_EQ(lo[0], -1);
  // The edges 1 + 1/2 + ... + 1/64 add up to 127/64, counted from x = -1.
  EXPECT_EQ(hi[0], 63.0f / 64);
  EXPECT_EQ(lo[1], 0);
  EXPECT_EQ(hi[1], 1);
  EXPECT_EQ(lo[2], 0);
  EXPECT_EQ(hi[2], 1);
  EXPECT_EQ(Floats(v.begin(), v.begin() + 3), (Floats{-1, 0, 0}));
  EXPECT_EQ(Floats(v.end() - 3, v.end()), (Floats{63.0f / 64, 1, 1}));

  // Depth-first order: entries 0 to 6 follow the first child down to edge 1/64, entry 7 is the
  // sibling of entry 6, and entry 8 that of entry 5.
  const CubeExtent first_nine[9] = {
      {{-1, 0}, {0, 1}, {0, 1}},
      {{0, 0.5f}, {0, 0.5f}, {0, 0.5f}},
      {{0.5f, 0.75f}, {0, 0.25f}, {0, 0.25f}},
      {{0.75f, 7 / 8.0f}, {0, 1 / 8.0f}, {0, 1 / 8.0f}},
      {{7 / 8.0f, 15 / 16.0f}, {0, 1 / 16.0f}, {0, 1 / 16.0f}},
      {{15 / 16.0f, 31 / 32.0f}, {0, 1 / 32.0f}, {0, 1 / 32.0f}},
      {{31 / 32.0f, 63 / 64.0f}, {0, 1 / 64.0f}, {0, 1 / 64.0f}},
      {{31 / 32.0f, 63 / 64.0f}, {1 / 64.0f, 1 / 32.0f}, {1 / 64.0f, 1 / 32.0f}},
      {{15 / 16.0f, 31 / 32.0f}, {1 / 32.0f, 1 / 16.0f}, {1 / 32.0f, 1 / 16.0f}},
  };
  for (std::size_t k = 0; k < 9; ++k)
    expect_cube(v, k, first_nine[k]);

  // Level k holds 2^k cubes of edge 2^-k.
  int per_edge[7] = {};
  for (std::size_t k = 0; k < 127; ++k) {
    const CubeExtent e = cube(v, k);
    // An edge of 1/8 has log2 -3, hence level 3.
    const int level = static_cast<int>(std::lround(-std::log2(e.x.hi - e.x.lo)));
    // The fatal checks stop the test before a bad level could index outside per_edge.
    ASSERT_GE(level, 0);
    ASSERT_LT(level, 7);
    ++per_edge[level];
    EXPECT_EQ(e.y.lo, e.z.lo) << "the stack runs along the diagonal";
  }
  for (int level = 0; level < 7; ++level)
    EXPECT_EQ(per_edge[level], 1 << level) << "level " << level;
}
