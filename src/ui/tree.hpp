#pragma once
// The inside of a Root: the mounted tree, the queues of dirty components and
// effects, and the diff that turns a new render into mutations. Private to
// ui/. Written in three files: root.cpp (the tree's life and the page's
// events), schedule.cpp (the queues and the flush) and diff.cpp (the diff).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rt/executor.hpp"
#include "ui/batch.hpp"
#include "ui/node.hpp"
#include "ui/root.hpp"

namespace ui::detail {

class Tree : public std::enable_shared_from_this<Tree> {
 public:
  Tree(Root& root, Renderer& renderer, Element content);
  ~Tree();

  // Runs the handler of one page event (root.cpp).
  void dispatch(const Event& event);

  // ---- schedule.cpp ----
  void enqueue(Scope& scope);
  void enqueue(EffectNode& effect);
  // Posts a flush to the executor, unless one is pending or running.
  void schedule();
  void flush();
  // See Root::rebuild_page.
  void rebuild_page();
  void add_page_effect(const std::shared_ptr<EffectNode>& effect) { page_effects_.push_back(effect); }
  std::uint64_t next_seq() { return ++seq_; }
  bool closing() const { return closing_; }

  Root& root;
  Renderer& renderer;
  Root::Stats stats;

 private:
  // ---- schedule.cpp ----
  void render_dirty();
  void commit();
  void run_effects();
  void run_page_effects_again();

  // ---- diff.cpp ----
  // Renders `s` again and patches its output in place.
  void rerender(Scope& s, NodeId host_parent, NodeId anchor);

  // The diff. `parent` is the node around the patched one, `owner` the
  // component whose output it belongs to, `host_parent` the page node its page
  // nodes live in and `anchor` the page node they go before (0: the end).
  void patch(Element& old, Element&& neu, NodeId host_parent, NodeId anchor, Node* parent, Scope* owner);
  void patch_children(Node& parent, std::vector<Element>& olds, std::vector<Element>&& news, NodeId host_parent,
                      NodeId end_anchor, Scope* owner);
  void patch_keyed(Node& parent, std::vector<Element>& olds, std::vector<Element>&& news, NodeId host_parent,
                   NodeId end_anchor, Scope* owner);
  void patch_attrs(Node& old, Node& neu);
  void patch_handlers(Node& old, Node& neu);
  // Creates the page nodes of a new subtree; its top nodes are left for insert_hosts.
  void create(Node& n, Node* parent, Scope* owner);
  void insert_hosts(const Node& n, NodeId host_parent, NodeId before) { place_hosts(n, host_parent, before, batch_); }
  void unmount(Node& n, bool remove_from_page);

  // The page nodes of a mounted subtree, built from nothing with the ids they
  // have; its top nodes are left for place_hosts.
  static void rebuild(const Node& n, Batch& out);
  static void place_hosts(const Node& n, NodeId host_parent, NodeId before, Batch& out);

  static bool same_kind(const Node& a, const Node& b);
  static NodeId first_host(const Element& e);
  static NodeId first_host(const Node& n);
  static NodeId host_parent_of(const Node* n);
  static NodeId next_host_after(const Node* n);

  void emit(Mutation::Kind kind, NodeId node, std::string_view name = {}, std::string_view value = {}) {
    batch_.add(kind, node, name, value);
  }

  rt::Executor* executor_;
  Element top_;
  bool top_mounted_ = false;
  Batch batch_;
  std::vector<std::weak_ptr<Scope>> dirty_;
  std::vector<std::weak_ptr<EffectNode>> effects_;
  std::vector<std::weak_ptr<EffectNode>> page_effects_;
  std::unordered_map<NodeId, std::shared_ptr<Handlers>> handlers_;
  NodeId next_id_ = ROOT_NODE;
  std::uint64_t seq_ = 0;
  bool scheduled_ = false;
  bool flushing_ = false;
  bool closing_ = false;
  bool rebuild_due_ = false;  // the next commit sends the whole tree instead of the batch
};

}  // namespace ui::detail
