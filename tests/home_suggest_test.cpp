// Value suggestions in the workspace: the 350 ms pause, texts too short to
// look up, and lookups whose text changed before they could write.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "screens/home/suggest.hpp"
#include "services/cosmos_credential.hpp"
#include "support/home_workspace.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::delayed_request;

// Selector of the text box whose content drives the suggestions; every fixture test types into it.
constexpr const char* INPUT = ".follow-panel input";

// Expected suggestion rows, inclusive at both ends: orders(0, 11) gives the twelve texts ORD-1000
// through ORD-1011, and orders(10, 11) gives ORD-1010 and ORD-1011.
std::vector<std::string> orders(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back("ORD-" + std::to_string(1000 + i));
  return out;
}

// Each test gets a freshly seeded shop mounted in a test window, with virtual time so the 350 ms
// pause can be stepped through exactly.
class HomeSuggest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seeding comes before mounting so the mounted window sees the orders. Clearing after mounting
    // makes query_count count only lookups the test itself causes.
    ws.seed_shop();
    w = ws.mount();
    ws.server.clear_requests();
  }
  // Document queries received since the workspace was ready.
  std::size_t query_count() const {
    std::size_t n = 0;
    // Requests without a query, such as the ones the lookup makes besides its document queries,
    // are not counted.
    for (const auto& r : ws.server.requests()) n += r.query ? 1 : 0;
    return n;
  }
  // Texts of the suggestion rows in page order; empty when the list is absent.
  std::vector<std::string> rows() const { return w->page.texts(".suggest-row"); }
  // True while the list shows only its "searching…" placeholder entry.
  bool searching() const { return w->page.exists(".suggest-list > .suggest-empty:text('searching\u2026')"); }
  // Fires the pause's timer and runs on until the lookup waits for the server.
  void run_into_the_lookup() {
    // Stops once virtual time has reached the pause and some external work, the lookup's request,
    // is outstanding. The test can then change the text while that lookup is still waiting.
    w->exec.run_until([&] { return w->exec.now() >= 350ms && w->exec.external() > 0; });
  }
  // Types without letting anything but what is ready at once run.
  void type_now(const std::string& text) {
    // Only poll follows, not advance, so no timer fires and the new text's pause has only just
    // begun.
    w->page.get(INPUT).input(text);
    w->exec.poll();
  }

  test_support::HomeWorkspace ws;
  // Declared after ws, so it is destroyed before the workspace it was mounted from.
  std::unique_ptr<ui::TestWindow> w;
};

// The threshold is four bytes. At four bytes the placeholder appears at once, but no query goes
// out until exactly 350 ms later.
TEST_F(HomeSuggest, LooksUpFourBytesOrMoreAfterThePause) {
  w->input(INPUT, "ORD");  // 3 bytes: nothing at all
  w->advance(1s);
  EXPECT_FALSE(w->page.exists(".suggest-list"));
  EXPECT_EQ(query_count(), 0u);

  w->input(INPUT, "ORD-");
  EXPECT_TRUE(searching());
  w->advance(349ms);
  EXPECT_EQ(query_count(), 0u);
  // The 350th millisecond is where the pause ends: at 349 ms nothing has been sent yet.
  w->advance(1ms);
  EXPECT_EQ(query_count(), 2u);  // one query per container that carries the key
  EXPECT_FALSE(searching());
  // "ORD-" is contained in every seeded order, so all twelve show up.
  EXPECT_EQ(rows(), orders(0, 11));

  // Shorter again: the list goes at once.
  w->input(INPUT, "ORD");
  EXPECT_FALSE(w->page.exists(".suggest-list"));
}

// "éé" is two characters but four UTF-8 bytes, so it passes a threshold that counts bytes.
TEST_F(HomeSuggest, TwoCharactersOfTwoBytesAreEnough) {
  w->input(INPUT, "\u00e9\u00e9");
  EXPECT_TRUE(searching());
  w->advance(350ms);
  EXPECT_EQ(query_count(), 2u);
  // A lookup that finds nothing removes the list, placeholder included.
  EXPECT_FALSE(w->page.exists(".suggest-list"));  // nothing contains it
}

// Inputs come at 0, 100 and 200 ms, and each restarts the pause. At 549 ms the pauses for "ORD-1"
// and "ORD-10" have run out but sent nothing. At 550 ms the one for "ORD-100" sends, and it
// matches ORD-1000 through ORD-1009.
TEST_F(HomeSuggest, QuickTypingLooksUpOnlyTheLastText) {
  w->input(INPUT, "ORD-1");
  w->advance(100ms);
  w->input(INPUT, "ORD-10");
  w->advance(100ms);
  w->input(INPUT, "ORD-100");
  w->advance(349ms);  // the first two pauses have ended: their texts are stale
  EXPECT_EQ(query_count(), 0u);
  EXPECT_TRUE(searching());
  w->advance(1ms);
  EXPECT_EQ(query_count(), 2u);
  EXPECT_EQ(rows(), orders(0, 9));
}

// "  ORD-101 " is looked up as "ORD-101", which matches ORD-1010 and ORD-1011. The result is
// written even though the stored text still carries the blanks.
TEST_F(HomeSuggest, BlanksAroundTheTextAreNotLookedUpAndDoNotMakeItStale) {
  w->input(INPUT, "  ORD-101 ");
  w->advance(350ms);
  EXPECT_EQ(rows(), orders(10, 11));
}

TEST_F(HomeSuggest, ALookupWhoseTextChangedMeanwhileWritesNothing) {
  // The server holds back a request, so the first lookup is still waiting when the text changes.
  ws.server.set_faults({delayed_request(1, 300)});
  w->input(INPUT, "ORD-100");
  run_into_the_lookup();
  type_now("ORD-101");
  w->settle();  // the first lookup ends and finds its text changed
  // The pause for "ORD-101" is still running, so only the placeholder shows: the finished lookup
  // for "ORD-100" wrote no rows.
  EXPECT_TRUE(searching());
  EXPECT_TRUE(rows().empty());
  w->advance(350ms);
  EXPECT_EQ(rows(), orders(10, 11));
}

// Starts from a filled list. While a second lookup is in flight, the text is cut to "OR", two
// bytes and below the threshold.
TEST_F(HomeSuggest, ShorteningTheTextDuringALookupEmptiesTheListAtOnce) {
  w->input(INPUT, "ORD-10");
  w->advance(350ms);
  ASSERT_EQ(rows(), orders(0, 11));

  ws.server.set_faults({delayed_request(1, 300)});
  w->input(INPUT, "ORD-100");
  run_into_the_lookup();
  type_now("OR");
  EXPECT_FALSE(w->page.exists(".suggest-list"));
  w->settle();
  // The held-back lookup completing afterwards does not bring the list back.
  EXPECT_FALSE(w->page.exists(".suggest-list"));
}

TEST_F(HomeSuggest, AFailedLookupShowsNothing) {
  // Clearing the cache forces the credential to be fetched again. Both sign-in tools are then set
  // to fail, so the lookup cannot sign in.
  services::cosmos::DeveloperCredential::clear_cache();
  ws.sign_in.fail("az", "ERROR: Please run 'az login' to setup account.");
  ws.sign_in.fail("azd", "not logged in");
  w->input(INPUT, "ORD-100");
  EXPECT_TRUE(searching());
  w->advance(350ms);
  EXPECT_FALSE(w->page.exists(".suggest-list"));
}

// With key_field empty, suggest_effect leaves both signals as they were and starts no pause timer.
TEST(SuggestEffect, WithoutAChosenKeyTheSuggestionsStayAsTheyWere) {
  rt::TestExecutor exec;
  rt::ExecutorScope installed(exec);
  screens::home::Suggest s{
      .endpoint = "http://127.0.0.1:1/",
      .insights = ui::Memo<services::discover::Insights>([] { return services::discover::Insights{}; }),
      .key_field = ui::Signal<std::string>(""),
      .suggest_query = ui::Signal<std::string>("ORD-100"),
      .suggestions = ui::Signal<std::vector<std::string>>(std::vector<std::string>{"earlier"}),
      .suggesting = ui::Signal<bool>(true),
      .workspace = {},
  };
  screens::home::suggest_effect(s);
  EXPECT_EQ(s.suggestions.peek(), std::vector<std::string>{"earlier"});
  EXPECT_TRUE(s.suggesting.peek());
  EXPECT_EQ(exec.pending_timers(), 0u);
}

// The stored query " ORD-100" has a leading blank, but the task's text "ORD-100" still counts as
// current. The lookup throws after 5 ms, so virtual time ends at 350 + 5 = 355 ms. Suggestions are
// then emptied rather than left as "earlier", and suggesting is cleared.
TEST(SuggestTask, ALookupEndedByAnExceptionCountsAsOneThatFoundNothing) {
  rt::TestExecutor exec;
  rt::ExecutorScope installed(exec);
  screens::home::Suggest s{
      .endpoint = "http://127.0.0.1:1/",
      .insights = ui::Memo<services::discover::Insights>([] { return services::discover::Insights{}; }),
      .key_field = ui::Signal<std::string>("k"),
      .suggest_query = ui::Signal<std::string>(" ORD-100"),
      .suggestions = ui::Signal<std::vector<std::string>>(std::vector<std::string>{"earlier"}),
      .suggesting = ui::Signal<bool>(true),
      .workspace = {},
  };
  auto throws = []() -> rt::Task<std::vector<std::string>> {
    co_await rt::sleep(5ms);
    throw std::runtime_error("the lookup broke");
  };
  rt::block_on(screens::home::suggest_task(s, "ORD-100", throws()));
  EXPECT_EQ(exec.now(), 355ms) << "the pause, then the lookup";
  EXPECT_TRUE(s.suggestions.peek().empty());
  EXPECT_FALSE(s.suggesting.peek());
}

}  // namespace
