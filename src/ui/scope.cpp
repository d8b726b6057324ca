/*
 * Keeps, per thread, which component is running and whether props are being compared, and
 * implements a scope's render, its effects and its tasks. The frame types (HandlerFrame,
 * CurrentScope, ComparingProps) each save the previous value and restore it on destruction, so
 * frames nest and a thrown exception still unwinds them. Marking a scope or an effect dirty queues
 * it on its tree at most once, until the flush takes it off the queue. Hooks, spawn, eval_script
 * and context() outside a scope find their component through the running scope set here.
 */
#include "ui/scope.hpp"

#include <algorithm>

#include "ui/tree.hpp"

namespace ui {

namespace detail {

namespace {
// Thread-local, so each thread sees only its own running component; null outside any render,
// effect or handler frame.
thread_local Scope* running_scope = nullptr;
thread_local bool props_comparison = false;
}  // namespace

Scope* current_scope() noexcept { return running_scope; }

std::weak_ptr<Scope> current_scope_weak() {
  return running_scope != nullptr ? running_scope->weak_from_this() : std::weak_ptr<Scope>();
}

// The locked shared_ptr is held for the frame's whole life, so the component cannot be destroyed
// while its handler runs; if it is already gone, running_scope becomes null.
HandlerFrame::HandlerFrame(const std::weak_ptr<Scope>& scope) : previous_scope_(running_scope), keep_(scope.lock()) {
  running_scope = keep_.get();
}

HandlerFrame::~HandlerFrame() { running_scope = previous_scope_; }

CurrentScope::CurrentScope(Scope* scope) : previous_(running_scope) { running_scope = scope; }
CurrentScope::~CurrentScope() { running_scope = previous_; }

bool comparing_props() noexcept { return props_comparison; }
ComparingProps::ComparingProps() : previous_(props_comparison) { props_comparison = true; }
ComparingProps::~ComparingProps() { props_comparison = previous_; }

// The state only ever rises here, and queued stays true until run_effects clears it, so marks
// repeated within one round add a single queue entry; once the tree is closing nothing is queued.
void EffectNode::mark(Mark m) {
  if (m > state_) state_ = m;
  if (!queued && !tree_->closing()) {
    queued = true;
    tree_->enqueue(*this);
  }
}

void EffectNode::run() {
  if (!needs_run()) return;
  // Cleared before fn_ runs, so a write made during the run that marks this effect again queues it
  // for one more round instead of being lost.
  state_ = Mark::Clean;
  CurrentScope in(owner_);
  TrackAs as(this);
  fn_();
}

}  // namespace detail

// ---- Scope --------------------------------------------------------------------

Scope::Scope(detail::ScopeKey, detail::Tree* tree, Scope* parent, detail::Node* host,
             std::shared_ptr<const detail::ComponentDesc> desc, std::uint64_t seq)
    : tree_(tree),
      parent_(parent),
      host_(host),
      desc_(std::move(desc)),
      depth_(parent == nullptr ? 0 : parent->depth_ + 1),
      seq_(seq) {
  // A new scope starts dirty, so its first render always runs.
  state_ = detail::Mark::Dirty;
}

Scope::~Scope() {
  // Cleared first so that marks arriving during teardown do not queue this scope.
  mounted_ = false;
  // Tasks first: nothing they hold may outlive what they were awaiting.
  tasks_.clear();
  output_ = Element();
  while (!hooks_.empty()) hooks_.pop_back();
}

void Scope::mark(detail::Mark m) {
  if (m > state_) state_ = m;
  if (!queued_ && mounted_ && !tree_->closing()) {
    queued_ = true;
    tree_->enqueue(*this);
  }
}

Element Scope::render() {
  state_ = detail::Mark::Clean;
  rendering_ = true;
  // Hooks are matched by position, so each render starts again from the first; Done resets
  // rendering_ even when the render throws.
  cursor_ = 0;
  struct Done {
    Scope& s;
    ~Done() { s.rendering_ = false; }
  } done{*this};
  Element out;
  {
    detail::CurrentScope in(this);
    detail::TrackAs as(this);
    out = desc_->render(*this);
  }
  // Example: the first render made 3 hooks and a later one called only 2, so cursor_ is 2, not 3,
  // and this throws.
  if (rendered_ && cursor_ != hooks_.size()) hook_order_error();
  rendered_ = true;
  ++tree_->stats.renders;
  return out;
}

void Scope::hook_order_error() const {
  throw std::logic_error("ui: a component called its hooks (use_*) in another order or number than on its first render");
}

std::shared_ptr<detail::EffectNode> Scope::make_effect(std::function<void()> fn) {
  auto e = std::make_shared<detail::EffectNode>(std::move(fn), tree_, this, tree_->next_seq());
  // Set before enqueueing, so the effect sits in the queue once and first runs in the round after
  // this render is committed; its seq comes from the tree's counter, which orders effects.
  e->queued = true;
  tree_->enqueue(*e);
  return e;
}

std::shared_ptr<detail::EffectNode> Scope::make_page_effect(std::function<void()> fn) {
  auto e = make_effect(std::move(fn));
  tree_->add_page_effect(e);
  return e;
}

void Scope::adopt(rt::Task<void> task) {
  // After unmount the task is dropped without being spawned.
  if (!mounted_) return;
  // Finished tasks are pruned on each adopt, so the list holds only tasks that may still be
  // running.
  std::erase_if(tasks_, [](const rt::Spawned& t) { return t.done(); });
  tasks_.push_back(rt::spawn(std::move(task)));
}

void Scope::eval_script(const std::string& script) { tree_->renderer.eval_script(script); }

Root& Scope::root() const { return tree_->root; }

const detail::ContextMap* Scope::root_contexts() const { return &tree_->root.contexts_; }

// ---- handles and free functions -------------------------------------------------

bool ScopeHandle::alive() const {
  auto s = scope_.lock();
  // A scope can still exist while unmounted, so the lock alone is not enough.
  return s && s->mounted();
}

void ScopeHandle::eval_script(const std::string& script) const {
  auto s = scope_.lock();
  if (s && s->mounted()) s->eval_script(script);
}

ScopeHandle current_scope() { return ScopeHandle(detail::current_scope_weak()); }

void eval_script(const std::string& script) {
  Scope* s = detail::current_scope();
  if (s == nullptr) throw std::logic_error("ui::eval_script: no component is running here; use a ScopeHandle");
  s->eval_script(script);
}

}  // namespace ui
