// A window's page lost and rebuilt from the component tree: the blank page gets
// the tree in full, with working handlers, while nothing renders again and no
// task starts; what changes around the loss reaches the new page once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/reloadable_page.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using ui::el;

namespace {

struct Counts {
  int tasks = 0, effects = 0, page_effects = 0;
};

struct BadgeProps {
  Counts* counts;
  bool operator==(const BadgeProps&) const = default;
};

// A child with a page script of its own while it is shown.
ui::Element Badge(ui::Scope& cx, const BadgeProps& p) {
  cx.use_page_effect([counts = p.counts] {
    ++counts->page_effects;
    ui::eval_script("badge");
  });
  return el("span").cls("chip ok").text("badge");
}

struct ScreenProps {
  ui::Signal<std::vector<std::string>> items;
  ui::Signal<bool> light;
  Counts* counts;
  bool operator==(const ScreenProps&) const = default;
};

ui::Element Screen(ui::Scope& cx, const ScreenProps& p) {
  auto typed = cx.use_signal(std::string());
  auto badge = cx.use_signal(true);
  Counts* counts = p.counts;
  cx.use_task([counts]() -> rt::Task<void> {
    ++counts->tasks;
    co_return;
  });
  cx.use_effect([typed, counts] {
    (void)typed.read();
    ++counts->effects;
  });
  cx.use_page_effect([light = p.light, counts] {
    ++counts->page_effects;
    ui::eval_script(light.read() ? "theme light" : "theme dark");
  });

  const std::string text = typed.read();
  auto list = el("ul").children(p.items.read(), [items = p.items](const std::string& item) {
    return el("li").key(item).child(el("span").text(item), el("button").cls("drop").title(item).on_click([items, item] {
      items.modify([&](std::vector<std::string>& v) { std::erase(v, item); });
    }));
  });
  return el("div").cls("panel").cls_if(p.light.read(), "light").child(
      el("input").value(text).on_input([typed](const std::string& t) { typed.set(t); }),
      text.empty() ? ui::none() : el("p").cls("meta").text("typed " + text),
      el("button").cls("reverse").disabled(p.items.read().size() < 2).text("reverse").on_click([items = p.items] {
        items.modify([](std::vector<std::string>& v) { std::reverse(v.begin(), v.end()); });
      }),
      el("button").cls("badge-toggle").text("badge").on_click([badge] { badge.set(!badge.peek()); }),
      badge.read() ? ui::component(Badge, {counts}) : ui::none(), std::move(list));
}

// One window of the screen on a page that can be lost.
struct Reloadable {
  explicit Reloadable(Counts& counts) : root(page, ui::component(Screen, {items, light, &counts})) {}
  ui::Signal<std::vector<std::string>> items{std::vector<std::string>{"a", "b", "c"}};
  ui::Signal<bool> light{false};
  test_support::ReloadablePage page;
  ui::Root root;
};

TEST(PageRebuild, ABlankPageGetsTheWholeTreeAndItsHandlersWork) {
  rt::TestExecutor exec;
  rt::ExecutorScope in(exec);
  Counts counts;
  Reloadable w(counts);
  exec.run_until_idle();

  // A page that has lived a while: typed text, moved and dropped rows, a
  // button that turned disabled, a child gone with its page script.
  ASSERT_TRUE(w.page->get("input").input("ord-7"));
  ASSERT_TRUE(w.page->get("button.reverse").click());
  ASSERT_TRUE(w.page->get("button.drop[title=b]").click());
  ASSERT_TRUE(w.page->get("button.drop[title=c]").click());
  ASSERT_TRUE(w.page->get("button.badge-toggle").click());
  w.light.set(true);
  exec.run_until_idle();
  ASSERT_TRUE(w.page->get("button.reverse").disabled());
  ASSERT_EQ(w.page->texts("li span"), std::vector<std::string>{"a"});
  const std::string before = w.page->html();
  const Counts was = counts;
  const auto renders = w.root.stats().renders;

  w.page.reload();
  ASSERT_EQ(w.page->count("*"), 0u);
  w.root.rebuild_page();
  exec.run_until_idle();

  EXPECT_EQ(w.page->html(), before);
  EXPECT_EQ(w.page->get("input").value(), "ord-7");
  EXPECT_EQ(w.page->detached_count(), 0u);
  // Only the page scripts of what is mounted go again, each once; nothing renders.
  EXPECT_EQ(w.page->scripts(), std::vector<std::string>{"theme light"});
  EXPECT_EQ(counts.page_effects, was.page_effects + 1);
  EXPECT_EQ(counts.effects, was.effects);
  EXPECT_EQ(counts.tasks, 1);
  EXPECT_EQ(w.root.stats().renders, renders);

  // The new page's events reach the same handlers, and later diffs fit it.
  ASSERT_TRUE(w.page->get("button.badge-toggle").click());
  ASSERT_TRUE(w.page->get("input").input("ord-8"));
  exec.run_until_idle();
  EXPECT_EQ(w.page->get("p.meta").text(), "typed ord-8");
  EXPECT_EQ(w.page->count(".chip"), 1u);
  EXPECT_EQ(w.page->scripts(), (std::vector<std::string>{"theme light", "badge"}));
  ASSERT_TRUE(w.page->get("button.drop[title=a]").click());
  exec.run_until_idle();
  EXPECT_EQ(w.page->count("li"), 0u);
}

// When the page is lost, relative to the window's renders.
enum class Loss { BeforeTheFirstFlush, WithAWriteNotYetRendered, InsideAFlushAfterItsBatch, TwiceInARow };

class PageLostAt : public ::testing::TestWithParam<Loss> {};

TEST_P(PageLostAt, WritesAroundTheLossReachTheNewPageOnce) {
  rt::TestExecutor exec;
  rt::ExecutorScope in(exec);
  Counts counts, twin_counts;
  Reloadable w(counts);
  // The same window on a page that is never lost.
  ui::Signal<std::vector<std::string>> twin_items(std::vector<std::string>{"a", "b", "c"});
  ui::Signal<bool> twin_light(false);
  ui::TestRenderer twin_page;
  ui::Root twin(twin_page, ui::component(Screen, {twin_items, twin_light, &twin_counts}));
  auto both = [&](auto&& write) {
    write(w.items, w.light);
    write(twin_items, twin_light);
  };
  auto lose = [&] {
    w.page.reload();
    w.root.rebuild_page();
  };

  const Loss loss = GetParam();
  if (loss == Loss::BeforeTheFirstFlush) lose();
  exec.run_until_idle();

  both([](auto& items, auto&) { items.set({"c", "a", "d"}); });
  if (loss == Loss::WithAWriteNotYetRendered) lose();
  if (loss == Loss::TwiceInARow) {
    lose();
    lose();
  }
  if (loss == Loss::InsideAFlushAfterItsBatch) w.page.after_next_batch(lose);
  both([](auto&, auto& light) { light.set(true); });
  exec.run_until_idle();
  ASSERT_EQ(w.page->html(), twin_page.html());

  // Later writes go on as diffs on top of the rebuilt page.
  both([](auto& items, auto&) { items.set({"d", "e"}); });
  exec.run_until_idle();
  EXPECT_EQ(w.page->html(), twin_page.html());
  EXPECT_EQ(w.page->detached_count(), 0u);
  // The new page got its page scripts, the theme as it stands last.
  const auto& scripts = w.page->scripts();
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "badge"), 1) << testing::PrintToString(scripts);
  auto last_theme = std::find_if(scripts.rbegin(), scripts.rend(), [](const std::string& s) { return s != "badge"; });
  ASSERT_NE(last_theme, scripts.rend());
  EXPECT_EQ(*last_theme, "theme light");
  EXPECT_EQ(counts.tasks, 1);
}

INSTANTIATE_TEST_SUITE_P(Loss, PageLostAt,
                         ::testing::Values(Loss::BeforeTheFirstFlush, Loss::WithAWriteNotYetRendered,
                                           Loss::InsideAFlushAfterItsBatch, Loss::TwiceInARow),
                         [](const auto& info) {
                           switch (info.param) {
                             case Loss::BeforeTheFirstFlush: return std::string("BeforeTheFirstFlush");
                             case Loss::WithAWriteNotYetRendered: return std::string("WithAWriteNotYetRendered");
                             case Loss::InsideAFlushAfterItsBatch: return std::string("InsideAFlushAfterItsBatch");
                             case Loss::TwiceInARow: return std::string("TwiceInARow");
                           }
                           return std::string("unknown");
                         });

}  // namespace
