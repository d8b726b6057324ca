// Components, props, hooks and the element builder, through the test page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

using namespace std::chrono_literals;
using ui::el;

namespace {

// ---- the example of ui.hpp, as it is written there -------------------------------------

struct CounterProps {
  std::string label;
  ui::Signal<int> total;
  ui::Callback<void(int)> on_change;
  bool operator==(const CounterProps&) const = default;
};

ui::Element Counter(ui::Scope& cx, const CounterProps& p) {
  auto count = cx.use_signal(0);
  auto even = cx.use_memo([=] { return count.read() % 2 == 0; });
  cx.use_effect([=] { ui::eval_script("document.title = 'count " + std::to_string(count.read()) + "'"); });
  cx.use_task([=]() -> rt::Task<void> {
    co_await rt::sleep(std::chrono::seconds(5));
    count.set(count.peek() + 1);
  });
  return el("div").cls("panel").child(
      el("span").cls("chip").cls_if(even.read(), "ok").text(p.label + ": " + std::to_string(count.read())),
      el("button").cls("btn").disabled(count.read() >= 10).text("+1").on_click([=] {
        count.set(count.peek() + 1);
        p.on_change(count.peek());
      }),
      count.read() > 3 ? el("p").cls("meta").text("that is plenty") : ui::none());
}

ui::Element Page(ui::Scope& cx) {
  auto total = cx.use_signal(0);
  return el("main").child(
      ui::component(Counter, {.label = "clicks", .total = total, .on_change = [=](int n) { total.set(n); }}),
      el("p").cls("total").text(std::to_string(total.read())),
      el("ul").children(std::vector<std::string>{"a", "b"},
                        [](const std::string& s) { return el("li").key(s).text(s); }));
}

TEST(Component, TheHeaderExampleWorks) {
  ui::TestWindow w(ui::component(Page));
  EXPECT_EQ(w.page.get(".chip").text(), "clicks: 0");
  EXPECT_TRUE(w.page.get(".chip").has_class("ok"));
  EXPECT_EQ(w.page.scripts(), std::vector<std::string>{"document.title = 'count 0'"});
  EXPECT_EQ(w.page.texts("li"), (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(w.click("button:text('+1')"));
  EXPECT_EQ(w.page.get(".chip").text(), "clicks: 1");
  EXPECT_FALSE(w.page.get(".chip").has_class("ok"));
  EXPECT_EQ(w.page.get(".total").text(), "1");
  EXPECT_EQ(w.page.scripts().back(), "document.title = 'count 1'");

  w.advance(5s);
  EXPECT_EQ(w.page.get(".chip").text(), "clicks: 2");
  EXPECT_FALSE(w.page.exists("p.meta"));
  w.click("button.btn");
  w.click("button.btn");
  EXPECT_EQ(w.page.get("p.meta").text(), "that is plenty");
  EXPECT_EQ(w.page.detached_count(), 0u);
}

}  // namespace
