#pragma once
// A test page that can be thrown away for a blank one, as a web view's page is
// when its process ends: the root keeps rendering to this renderer, which hands
// every batch and script to the page of the moment.
//
//   test_support::ReloadablePage page;
//   ui::Root root(page, ui::component(Screen));
//   exec.run_until_idle();
//   page.reload();          // a blank page, nothing on it
//   root.rebuild_page();    // the whole tree goes to it
//   EXPECT_EQ(page->html(), before);
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/test_renderer.hpp"

namespace test_support {

class ReloadablePage final : public ui::Renderer {
 public:
  void apply(const std::vector<ui::Mutation>& batch) override {
    page_->apply(batch);
    if (after_batch_) std::exchange(after_batch_, nullptr)();
  }
  void eval_script(const std::string& script) override { page_->eval_script(script); }
  // The window's colours outlive its pages.
  void set_colours(const ui::WindowColours& colours) override {
    colours_ = colours;
    page_->set_colours(colours);
  }
  void connect(std::function<void(const ui::Event&)> deliver) override {
    deliver_ = deliver;
    page_->connect(std::move(deliver));
  }

  // Replaces the page by a blank one that reports its events to the same root.
  void reload() {
    page_ = std::make_unique<ui::TestRenderer>();
    page_->connect(deliver_);
    if (colours_ != ui::WindowColours{}) page_->set_colours(colours_);
  }
  // Runs `f` once, right after the next batch has reached the page.
  void after_next_batch(std::function<void()> f) { after_batch_ = std::move(f); }

  ui::TestRenderer& operator*() const { return *page_; }
  ui::TestRenderer* operator->() const { return page_.get(); }

 private:
  std::unique_ptr<ui::TestRenderer> page_ = std::make_unique<ui::TestRenderer>();
  std::function<void(const ui::Event&)> deliver_;
  std::function<void()> after_batch_;
  ui::WindowColours colours_;
};

}  // namespace test_support
