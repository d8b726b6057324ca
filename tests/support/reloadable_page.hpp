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
  // The window's background outlives its pages.
  void set_background(std::string_view css_colour) override {
    background_ = css_colour;
    page_->set_background(css_colour);
  }
  void connect(std::function<void(const ui::Event&)> deliver) override {
    deliver_ = deliver;
    page_->connect(std::move(deliver));
  }

  // Replaces the page by a blank one that reports its events to the same root.
  void reload() {
    page_ = std::make_unique<ui::TestRenderer>();
    page_->connect(deliver_);
    if (!background_.empty()) page_->set_background(background_);
  }
  // Runs `f` once, right after the next batch has reached the page.
  void after_next_batch(std::function<void()> f) { after_batch_ = std::move(f); }

  ui::TestRenderer& operator*() const { return *page_; }
  ui::TestRenderer* operator->() const { return page_.get(); }

 private:
  std::unique_ptr<ui::TestRenderer> page_ = std::make_unique<ui::TestRenderer>();
  std::function<void(const ui::Event&)> deliver_;
  std::function<void()> after_batch_;
  std::string background_;
};

}  // namespace test_support
