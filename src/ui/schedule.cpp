// The flush of a tree: dirty components and effects are queued, one flush
// is posted to the executor, and each of its rounds renders the dirty
// components (parents first), hands the batch to the renderer, then runs the
// effects that are due, until nothing is dirty.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/tree.hpp"

namespace ui::detail {

namespace {

// A flush that keeps finding work after this many rounds of render and effects
// is a loop of writes (an effect that sets what it reads, for example).
constexpr int MAX_ROUNDS = 1000;

}  // namespace

void Tree::enqueue(Scope& scope) {
  dirty_.push_back(scope.weak_from_this());
  schedule();
}

void Tree::enqueue(EffectNode& effect) {
  effects_.push_back(effect.weak_from_this());
  schedule();
}

void Tree::schedule() {
  if (scheduled_ || flushing_ || closing_) return;
  scheduled_ = true;
  executor_->post([weak = weak_from_this()] {
    if (auto t = weak.lock()) t->flush();
  });
}

void Tree::flush() {
  if (flushing_ || closing_) return;
  flushing_ = true;
  scheduled_ = false;
  struct Done {
    Tree& t;
    ~Done() { t.flushing_ = false; }
  } done{*this};
  ++stats.flushes;
  int rounds = 0;
  do {
    if (++rounds > MAX_ROUNDS) {
      throw std::logic_error("ui: the page does not settle: renders and effects keep marking each other dirty");
    }
    if (!top_mounted_) {
      top_mounted_ = true;
      if (!top_.empty()) {
        create(*top_.node(), nullptr, nullptr);
        insert_hosts(*top_.node(), ROOT_NODE, 0);
      }
    }
    render_dirty();
    commit();
    run_effects();
    // A rebuild asked for after this round's commit gets a round of its own.
  } while (!dirty_.empty() || !effects_.empty() || rebuild_due_);
}

void Tree::render_dirty() {
  while (!dirty_.empty()) {
    struct Item {
      std::uint32_t depth;
      std::uint64_t seq;
      std::weak_ptr<Scope> scope;
    };
    std::vector<Item> items;
    items.reserve(dirty_.size());
    for (auto& w : dirty_) {
      if (auto s = w.lock()) {
        s->queued_ = false;
        items.push_back({s->depth(), s->seq(), std::move(w)});
      }
    }
    dirty_.clear();
    // Parents first; among equals, in the order they were mounted.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return std::tie(a.depth, a.seq) < std::tie(b.depth, b.seq); });
    for (auto& item : items) {
      auto s = item.scope.lock();
      if (!s || !s->mounted_ || !s->needs_run()) continue;
      rerender(*s, host_parent_of(s->host_), next_host_after(s->host_));
    }
  }
}

void Tree::commit() {
  if (rebuild_due_) {
    // The batch holds changes that the tree has taken in already: the whole
    // tree, as it stands now, goes instead.
    rebuild_due_ = false;
    batch_.clear();
    if (!top_.empty()) {
      rebuild(*top_.node(), batch_);
      place_hosts(*top_.node(), ROOT_NODE, 0, batch_);
    }
    run_page_effects_again();
  }
  if (batch_.empty()) return;
  stats.mutations += batch_.size();
  ++stats.batches;
  // The batch is emptied whatever the renderer does with it; it keeps the
  // room of an ordinary batch, and gives back what a big one took.
  struct Empty {
    Batch& batch;
    ~Empty() { batch.clear(); }
  } empty{batch_};
  renderer.apply(batch_);
}

void Tree::run_effects() {
  if (effects_.empty()) return;
  std::vector<std::pair<std::uint64_t, std::weak_ptr<EffectNode>>> items;
  items.reserve(effects_.size());
  for (auto& w : effects_) {
    if (auto e = w.lock()) {
      e->queued = false;
      items.emplace_back(e->seq(), std::move(w));
    }
  }
  effects_.clear();
  // In the order they were created: a parent's before its children's.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [seq, w] : items) {
    if (auto e = w.lock()) e->run();
  }
}

void Tree::rebuild_page() {
  if (closing_) return;
  // Before the first flush nothing has gone out: that flush sends it all.
  if (!top_mounted_) return;
  rebuild_due_ = true;
  if (!flushing_) commit();
}

void Tree::run_page_effects_again() {
  std::erase_if(page_effects_, [](const std::weak_ptr<EffectNode>& w) { return w.expired(); });
  for (const auto& w : page_effects_) {
    auto e = w.lock();
    if (e && e->owner()->mounted()) e->mark(Mark::Dirty);
  }
}

}  // namespace ui::detail
