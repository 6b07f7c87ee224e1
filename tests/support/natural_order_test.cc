// Natural order of names: digit runs by value, the rest by bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/natural_order.h"

namespace {

TEST(NaturalOrder, PairsCompareAsPeopleReadThem) {
  struct Case {
    const char *a, *b;
    int expected;  // sign
  } cases[] = {
      {"run7.2.2.2.pkl", "run7.10.10.2.pkl", -1},
      {"run7.10.10.2.pkl", "run7.2.2.2.pkl", 1},
      {"run7.9.9.2.pkl", "run7.9.10.2.pkl", -1},
      {"run7.10.10.2.pkl", "run7.10.10.3.pkl", -1},
      {"a.pkl", "a.pkl", 0},
      {"a7", "a07", -1},
      {"a07", "a7", 1},
      {"a07b", "a7c", -1},  // the value ties, the text after it decides before the zeros
      {"a", "a1", -1},
      {"a1", "a", 1},
      {"a1", "b0", -1},
      {"x99999999999999999999999", "x100000000000000000000000", -1},
      {"B.pkl", "a.pkl", -1},  // bytes, not case-folded
      {"1", "a", -1},
      {"", "", 0},
      {"", "0", -1},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case &c : cases)
    EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(NaturalOrder, SortsARunDirectory) {
  std::vector<const char *> names = {"run7.10.10.2.pkl", "run7.2.2.2.pkl",  "run7.100.100.2.pkl",
                                     "run7.1.1.2.pkl",   "run7.10.10.3.pkl", "run7.2.2.10.pkl"};
  qsort(names.data(), names.size(), sizeof(const char *), natural_compare_names);
  std::vector<std::string> sorted(names.begin(), names.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"run7.1.1.2.pkl", "run7.2.2.2.pkl", "run7.2.2.10.pkl",
                                              "run7.10.10.2.pkl", "run7.10.10.3.pkl", "run7.100.100.2.pkl"}));
}

}  // namespace
