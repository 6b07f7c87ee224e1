// The compact list of names: lines of a list file taken in place, names added one by one
// across the buffer's growth, and the natural order applied to the starts alone.
#include "support/name_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/gen.h"
#include "support/natural_order.h"

namespace {

std::vector<std::string> names_of(const NameList &list) {
  std::vector<std::string> names;
  for (size_t k = 0; k < list.size(); ++k) names.emplace_back(list[k]);
  return names;
}

TEST(NameList, TakesTheLinesOfAListAsARequestsFileListReadsThem) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"a.pkl\nb.pkl\n", {"a.pkl", "b.pkl"}},
      {"a.pkl\r\nb.pkl", {"a.pkl", "b.pkl"}},    // the last line needs no line feed
      {"\n\n a.pkl\n \t\n\r\nb.pkl\n\n", {" a.pkl", "b.pkl"}},  // blank lines go, blanks inside stay
      {"with space.pkl\rmid.pkl\n", {"with space.pkl\rmid.pkl"}},  // only a final carriage return goes
      {std::string("a.pkl\0b.pkl\n", 12), {"a.pkl"}},  // the text ends at a NUL
      {"", {}},
      {"\r\n", {}},
  };
  for (const Case &c : cases) {
    size_t length = c.text.size();
    auto *text = static_cast<char *>(gen_alloc(length + 1, "test"));
    memcpy(text, c.text.c_str(), length + 1);
    NameList list = NameList::of_lines(text, length, "test");
    EXPECT_EQ(names_of(list), c.names) << c.text.c_str();
  }
}

TEST(NameList, KeepsEveryNameAcrossGrowthAndSortsThemNaturally) {
  NameList list;
  std::vector<std::string> added;
  // Enough names to grow both the buffer and the starts many times over.
  for (int k = 20000; k > 0; k -= 3) {
    added.push_back("run7." + std::to_string(k) + "." + std::to_string(k) + ".2.pkl");
    list.add(added.back().c_str(), "test");
  }
  list.add("", 0, "test");  // an empty name is a name too
  added.emplace_back("");
  EXPECT_EQ(names_of(list), added);

  NameList moved = std::move(list);
  EXPECT_TRUE(list.empty());
  moved.sort(natural_compare);
  std::vector<std::string> sorted = names_of(moved);
  ASSERT_EQ(sorted.size(), added.size());
  EXPECT_EQ(sorted.front(), "");
  EXPECT_EQ(sorted[1], "run7.2.2.2.pkl");
  EXPECT_EQ(sorted[2], "run7.5.5.2.pkl");
  EXPECT_EQ(sorted.back(), "run7.20000.20000.2.pkl");
  for (size_t k = 1; k < sorted.size(); ++k)
    EXPECT_LT(natural_compare(sorted[k - 1].c_str(), sorted[k].c_str()), 0) << k;
}

}  // namespace
