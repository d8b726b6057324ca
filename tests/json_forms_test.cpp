/*
 * Checks how CosmosAccount and ErrorRule are read from parsed JSON: which objects are accepted and
 * which refused. It also checks that writing a value with to_json and reading it back gives an
 * equal value.
 */
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "services/az.hpp"
#include "services/trace.hpp"

namespace {

TEST(AccountJson, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // subscription_id may be absent, and unknown keys are ignored even when repeated. A missing name
  // is refused, and so is null for any known key, even the optional subscription_id. A known key
  // given twice is refused, and so is an array.
  const Case cases[] = {
      {R"({"name":"a","resourceGroup":"g","documentEndpoint":"https://a/","subscription_id":"s"})", true},
      {R"({"name":"a","resourceGroup":"g","documentEndpoint":"https://a/"})", true},
      {R"({"name":"a","resourceGroup":"g","documentEndpoint":"https://a/","extra":{"x":[1]},"extra":2})", true},
      {R"({"resourceGroup":"g","documentEndpoint":"https://a/"})", false},
      {R"({"name":"a","resourceGroup":"g","documentEndpoint":null})", false},
      {R"({"name":"a","resourceGroup":"g","documentEndpoint":"e","subscription_id":null})", false},
      {R"({"name":"a","name":"b","resourceGroup":"g","documentEndpoint":"e"})", false},
      {R"(["name"])", false},
  };
  for (const auto& c : cases) {
    auto j = platform::json::parse(c.text);
    // Every text parses, duplicate keys and arrays included, so each refusal comes from
    // account_from_json itself.
    ASSERT_TRUE(j) << c.text;
    EXPECT_EQ(services::az::account_from_json(*j).has_value(), c.ok) << c.text;
  }
}

TEST(AccountJson, RoundTrips) {
  services::az::CosmosAccount a{"näme", "rg", "https://x.documents.azure.com:443/", "sub"};
  // The non-ASCII name must come back byte for byte.
  EXPECT_EQ(services::az::account_from_json(services::az::to_json(a)), a);
  auto j = *platform::json::parse(R"({"name":"a","resourceGroup":"g","documentEndpoint":"e"})");
  // An absent subscription_id reads as an empty string.
  EXPECT_EQ(services::az::account_from_json(j)->subscription_id, "");
}

TEST(ErrorRuleJson, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* display;
  };
  // display may be absent and then reads as empty. A non-string value, a null display and a field
  // given twice are refused, while unknown keys are ignored.
  const Case cases[] = {
      {R"({"field":"status","display":"Status","value":"failed"})", true, "Status"},
      {R"({"field":"status","value":"failed"})", true, ""},
      {R"({"field":"status","value":"failed","other":1})", true, ""},
      {R"({"value":"failed"})", false, ""},
      {R"({"field":"status","value":3})", false, ""},
      {R"({"field":"status","display":null,"value":"x"})", false, ""},
      {R"({"field":"a","field":"b","value":"x"})", false, ""},
  };
  for (const auto& c : cases) {
    auto rule = services::trace::rule_from_json(*platform::json::parse(c.text));
    ASSERT_EQ(rule.has_value(), c.ok) << c.text;
    if (rule) {
      EXPECT_EQ(rule->display, c.display);
    }
  }
  services::trace::ErrorRule r{"status", "Status", "failed"};
  EXPECT_EQ(services::trace::rule_from_json(services::trace::to_json(r)), r);
}

}  // namespace
