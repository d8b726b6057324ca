// The indexed key join against the pairwise one, on many generated accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "services/discover.hpp"
#include "services/discover_detail.hpp"
#include "support/discover_accounts.hpp"
#include "support/discover_reference.hpp"

namespace {

using namespace services::discover;

// Groups that do not come in the order of their first member show that the
// union-find roots, not just the partition, were reproduced.
bool out_of_member_order(const std::vector<std::vector<std::size_t>>& groups) {
  for (std::size_t k = 1; k < groups.size(); ++k) {
    if (groups[k].front() < groups[k - 1].front()) return true;
  }
  return false;
}

void expect_same(const std::vector<services::cosmos::ContainerSchema>& schemas, const std::string& what,
                 int* reordered = nullptr) {
  const auto nodes = key_nodes(schemas);
  const auto groups = join_nodes(nodes);
  const auto expected = test_support::discover_reference::pairwise_groups(nodes);
  ASSERT_EQ(groups, expected) << what;
  ASSERT_EQ(analyze(schemas), test_support::discover_reference::analyze(schemas)) << what;
  if (reordered && out_of_member_order(groups)) ++*reordered;
}

TEST(DiscoverJoin, SmallTangledAccounts) {
  std::mt19937 random(20240315);
  int reordered = 0;
  for (int round = 0; round < 4000; ++round) {
    const auto schemas = test_support::discover_accounts::tangled_account(random);
    expect_same(schemas, "small account " + std::to_string(round), &reordered);
  }
  EXPECT_GT(reordered, 0);
}

TEST(DiscoverJoin, WideTangledAccounts) {
  // Many containers over few names: long name classes, first containers with
  // several spellings, value joins crossing them.
  std::mt19937 random(7);
  int reordered = 0;
  for (int round = 0; round < 300; ++round) {
    const auto schemas = test_support::discover_accounts::tangled_account(random, 40, 12);
    expect_same(schemas, "wide account " + std::to_string(round), &reordered);
  }
  EXPECT_GT(reordered, 0);
}

TEST(DiscoverJoin, NodesInAnyOrder) {
  // The nodes of one container need not stand together: the join takes any list.
  std::mt19937 random(99);
  int reordered = 0;
  for (int round = 0; round < 2000; ++round) {
    const auto schemas = test_support::discover_accounts::tangled_account(random, 10, 10);
    auto nodes = key_nodes(schemas);
    std::shuffle(nodes.begin(), nodes.end(), random);
    const auto groups = join_nodes(nodes);
    ASSERT_EQ(groups, test_support::discover_reference::pairwise_groups(nodes)) << "round " << round;
    if (out_of_member_order(groups)) ++reordered;
  }
  EXPECT_GT(reordered, 0);
}

TEST(DiscoverJoin, RealisticAccounts) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const auto schemas = test_support::discover_accounts::realistic_account(35, 40, seed);
    expect_same(schemas, "realistic account " + std::to_string(seed));
  }
  // The flows come out as renamed keys with shared values.
  const auto insights = analyze(test_support::discover_accounts::realistic_account(35, 40, 1));
  ASSERT_FALSE(insights.keys.empty());
  const auto& best = insights.keys.front();
  EXPECT_TRUE(best.renamed);
  EXPECT_GT(best.shared_values, 0u);
}

TEST(DiscoverJoin, AnyNumberOfThreadsGivesTheSameInsights) {
  // The account is cut into runs of schemas and the values into shares of
  // their hashes; neither may show in the result.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    const auto schemas = test_support::discover_accounts::tangled_account(random, 40, 12);
    const auto alone = services::discover::detail::analyze(schemas, 1);
    for (std::size_t workers : {2u, 3u, 8u}) {
      ASSERT_EQ(services::discover::detail::analyze(schemas, workers), alone)
          << "round " << round << ", " << workers << " threads";
    }
  }
  const auto schemas = test_support::discover_accounts::realistic_account(120, 40, 4);
  const auto alone = services::discover::detail::analyze(schemas, 1);
  EXPECT_EQ(services::discover::detail::analyze(schemas, 5), alone);
  EXPECT_EQ(analyze(schemas), alone);
}

}  // namespace
