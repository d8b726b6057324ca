// The numbers of the page's wire format are the same on both sides: the ops
// and the kinds of a template's nodes that the program writes
// (ui/desktop/page_ops.hpp) are the ones that the page's runtime, as the
// program embeds it, reads under the same names; and the runtime reads every
// op by its name, never by a bare number.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "ui/desktop/page_ops.hpp"

namespace assets {
extern const std::string_view runtime_js;
}

namespace {

using Table = std::map<std::string, int>;

const std::string& runtime() {
  static const std::string js(assets::runtime_js);
  return js;
}

// The runtime's table `var <name> = { A: 0, B: 1 };`, entry by entry.
Table runtime_table(const std::string& name) {
  std::smatch found;
  if (!std::regex_search(runtime(), found, std::regex("var " + name + " = \\{([^}]*)\\};"))) {
    ADD_FAILURE() << "assets/runtime.js has no table " << name;
    return {};
  }
  const std::string body = found[1];
  const std::regex entry("\\s*([A-Z_]+): ([0-9]+),?\\s*");
  Table table;
  std::size_t read = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), read) << "an entry of " << name << " that is not NAME: number";
    read = static_cast<std::size_t>(it->position() + it->length());
    EXPECT_TRUE(table.emplace((*it)[1], std::stoi((*it)[2])).second) << name << " names " << (*it)[1] << " twice";
  }
  EXPECT_EQ(read, body.size()) << "the end of " << name << " is not NAME: number";
  return table;
}

template <std::size_t N>
Table program_table(const std::array<ui::desktop::PageNumber, N>& numbers) {
  Table table;
  std::set<int> taken;
  for (const ui::desktop::PageNumber& n : numbers) {
    EXPECT_TRUE(table.emplace(std::string(n.name), n.number).second) << n.name << " twice";
    EXPECT_TRUE(taken.insert(n.number).second) << "two names for " << int(n.number);
  }
  return table;
}

TEST(PageOps, TheRuntimeReadsEveryOpUnderTheNumberThatTheProgramWrites) {
  EXPECT_EQ(runtime_table("OP"), program_table(ui::desktop::OPS));
}

TEST(PageOps, TheRuntimeReadsEveryNodeKindUnderTheNumberThatTheProgramWrites) {
  EXPECT_EQ(runtime_table("NODE"), program_table(ui::desktop::NODE_KINDS));
}

TEST(PageOps, TheRuntimeReadsEveryOpByItsName) {
  for (const ui::desktop::PageNumber& n : ui::desktop::OPS) {
    EXPECT_NE(runtime().find("case OP." + std::string(n.name) + ":"), std::string::npos) << n.name;
  }
  std::smatch bare;
  EXPECT_FALSE(std::regex_search(runtime(), bare, std::regex("case [0-9]+:"))) << bare.str();
  EXPECT_FALSE(std::regex_search(runtime(), bare, std::regex("kind [=!]==? ?[0-9]"))) << bare.str();
}

}  // namespace
