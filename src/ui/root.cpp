// ui::Root, the handle a window holds, and the life of the tree inside it:
// made with the content, unmounted without touching the page, and the page's
// events handed to the handlers. The flush is in schedule.cpp, the diff in
// diff.cpp.
#include "ui/root.hpp"

#include <memory>

#include "ui/tree.hpp"

namespace ui {

// ---- Root ---------------------------------------------------------------------

Root::Root(Renderer& renderer, Element content)
    : tree_(std::make_shared<detail::Tree>(*this, renderer, std::move(content))) {
  renderer.connect([weak = std::weak_ptr<detail::Tree>(tree_)](const Event& e) {
    if (auto t = weak.lock()) t->dispatch(e);
  });
  tree_->schedule();
}

Root::~Root() {
  tree_->renderer.connect(nullptr);
  tree_.reset();
}

void Root::dispatch(const Event& event) { tree_->dispatch(event); }
void Root::eval_script(const std::string& script) { tree_->renderer.eval_script(script); }
void Root::flush() { tree_->flush(); }
void Root::rebuild_page() { tree_->rebuild_page(); }
const Root::Stats& Root::stats() const { return tree_->stats; }
Renderer& Root::renderer() const { return tree_->renderer; }

namespace detail {

Tree::Tree(Root& r, Renderer& rd, Element content) : root(r), renderer(rd), executor_(&rt::current()) {
  top_ = std::move(content);
}

Tree::~Tree() {
  closing_ = true;
  // Unmount without telling the page: the window is going away.
  if (top_mounted_ && !top_.empty()) unmount(*top_.node(), false);
  top_ = Element();
}

void Tree::dispatch(const Event& event) {
  auto it = handlers_.find(event.node);
  if (it == handlers_.end()) return;
  std::shared_ptr<Handlers> handlers = it->second;
  const Handler* fn = handlers->find(event.event);
  if (fn == nullptr) return;
  Handler call = *fn;
  HandlerFrame frame(handlers->owner);
  call(event.value);
}

}  // namespace detail
}  // namespace ui
