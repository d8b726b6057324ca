#pragma once
// ui::Root: one window's component tree on one renderer.
//
//   ui::Root root(renderer, ui::component(screens::WindowRoot, {.account = account}));
//
// The root renders nothing in its constructor: it posts its first flush to the
// executor that is current at construction (rt::current()), and every later
// flush goes there as well. A flush renders the dirty components (parents
// before children), hands the mutations to the renderer in one batch, then runs
// the effects that are due, and repeats until nothing is dirty.
//
// Events: the root connects itself to the renderer (Renderer::connect), so the
// renderer hands page events over by calling the function it was given; a
// renderer may also call dispatch() itself. Handlers run at once; what they
// write renders in the next flush.
//
// The Root must outlive nothing it gave out: destroying it unmounts every
// component (cancelling their tasks) without touching the page, and
// disconnects it from the renderer. It cannot be moved (hold it in a
// unique_ptr where it must travel).
#include <cstdint>
#include <memory>
#include <string>

#include "ui/element.hpp"
#include "ui/mutation.hpp"
#include "ui/scope.hpp"

namespace ui {

class Root {
 public:
  Root(Renderer& renderer, Element content);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // Runs the handler for one page event; events for nodes that are gone are ignored.
  void dispatch(const Event& event);
  // Hands a script to the page (the result is not awaited).
  void eval_script(const std::string& script);
  // Renders what is dirty now instead of waiting for the posted flush.
  void flush();
  // The page has lost everything it was sent (it was loaded anew): hands the
  // renderer one batch that builds the whole mounted tree from nothing, with
  // the node ids the tree knows, then runs the page effects again
  // (Scope::use_page_effect). Nothing renders again and no task starts. What
  // is dirty renders in the next flush, as a diff on top of that batch; asked
  // for during a flush, the whole tree goes in place of that flush's batch.
  void rebuild_page();

  // A value every component of this window finds with context<T>().
  template <class T>
  void provide_context(T value) {
    contexts_.put(std::move(value));
  }
  template <class T>
  T* context() const {
    return contexts_.get<T>();
  }

  struct Stats {
    std::uint64_t renders = 0;    // component renders
    std::uint64_t mutations = 0;  // mutations handed to the renderer
    std::uint64_t batches = 0;    // batches handed to the renderer
    std::uint64_t flushes = 0;
  };
  const Stats& stats() const;
  Renderer& renderer() const;

 private:
  friend class Scope;
  detail::ContextMap contexts_;
  std::shared_ptr<detail::Tree> tree_;
};

}  // namespace ui
