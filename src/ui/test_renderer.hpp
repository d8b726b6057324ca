#pragma once
// A renderer without a display, for component tests. It applies the mutation
// stream to an in-memory mirror of the page (checking every mutation: a
// mutation for a node that does not exist throws), records the scripts handed
// to the page, and fires events at the mirror's nodes the way the page would.
//
//   ui::TestWindow w(ui::component(Welcome));        // mounted and settled
//   EXPECT_EQ(w.page.get(".az-status").text(), "Checking Azure login...");
//   w.click("button:text('Connect to Azure')");       // fires, then settles
//   EXPECT_TRUE(w.page.get("button.btn-primary").disabled());
//   EXPECT_EQ(w.page.texts(".profile-label"), (std::vector<std::string>{"acc-1", "acc-2"}));
//
// Selectors: a small part of CSS.
//   tag  .class  #id  *  [attr]  [attr=value]  [attr="value"]  [attr*=part]  [attr^=start]
//   :text("exact text")  :contains("part")  :disabled  :enabled  :selected
//   descendant `a b` and child `a > b` combinators.
// Text means textContent: every text node inside, joined without separators.
// Queries from a node look at its descendants only (ancestors in the selector
// may be the node itself or anything inside it).
//
// get() expects exactly one match and throws std::runtime_error otherwise, with
// the page (or the node) printed in the message; find() gives nothing or the
// first match; all() gives every match in document order.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rt/executor.hpp"
#include "ui/mutation.hpp"
#include "ui/root.hpp"

namespace ui {

class TestRenderer;

// A node of the mirror, by id: stays valid while the node is on the page; using
// it after the node was removed throws.
class TestNode {
 public:
  TestNode(const TestRenderer* page, NodeId id) : page_(page), id_(id) {}

  NodeId id() const { return id_; }
  bool is_text() const;
  std::string tag() const;  // "" for a text node
  std::string text() const;
  std::optional<std::string> attr(std::string_view name) const;
  bool has_attr(std::string_view name) const;
  std::string value() const;  // the value attribute, "" when absent
  std::vector<std::string> classes() const;
  bool has_class(std::string_view name) const;
  bool disabled() const { return has_attr("disabled"); }
  bool selected() const { return has_attr("selected"); }
  bool listens(std::string_view event) const;
  // Element children, in order (child_nodes() includes text nodes).
  std::vector<TestNode> children() const;
  std::vector<TestNode> child_nodes() const;
  std::optional<TestNode> parent() const;

  TestNode get(std::string_view selector) const;
  std::optional<TestNode> find(std::string_view selector) const;
  std::vector<TestNode> all(std::string_view selector) const;
  std::size_t count(std::string_view selector) const { return all(selector).size(); }
  bool exists(std::string_view selector) const { return find(selector).has_value(); }
  // The text of every match, in document order.
  std::vector<std::string> texts(std::string_view selector) const;

  // Events, as the page would fire them: the event reaches every listening
  // node from this one up; a click on a disabled control (or inside one) fires
  // nothing. change and input first set the mirror's value attribute, as typing
  // or choosing sets the control's value. True when some listener got it.
  bool click() const;
  bool change(std::string value) const;
  bool input(std::string text) const;
  bool keydown(std::string key) const;

  // The subtree as indented markup (text nodes quoted), for messages.
  std::string html() const;

  friend bool operator==(const TestNode& a, const TestNode& b) { return a.page_ == b.page_ && a.id_ == b.id_; }

 private:
  const TestRenderer* page_;
  NodeId id_;
};

class TestRenderer final : public Renderer {
 public:
  TestRenderer();
  ~TestRenderer() override;

  void apply(const std::vector<Mutation>& batch) override;
  void eval_script(const std::string& script) override { scripts_.push_back(script); }
  void set_colours(const WindowColours& colours) override { colours_ = colours; }
  void connect(std::function<void(const Event&)> deliver) override { deliver_ = std::move(deliver); }

  // The mount point (node 0) and queries from it.
  TestNode root() const { return TestNode(this, ROOT_NODE); }
  TestNode get(std::string_view selector) const { return root().get(selector); }
  std::optional<TestNode> find(std::string_view selector) const { return root().find(selector); }
  std::vector<TestNode> all(std::string_view selector) const { return root().all(selector); }
  std::size_t count(std::string_view selector) const { return root().count(selector); }
  bool exists(std::string_view selector) const { return root().exists(selector); }
  std::vector<std::string> texts(std::string_view selector) const { return root().texts(selector); }
  std::string text() const { return root().text(); }
  // The whole page as indented markup; two pages with the same markup are the same page.
  std::string html() const { return root().html(); }

  // Scripts handed to the page, in order.
  const std::vector<std::string>& scripts() const { return scripts_; }
  void clear_scripts() { scripts_.clear(); }
  // The window's colours as last set (all "" before).
  const WindowColours& colours() const { return colours_; }
  // The last batch applied, and totals.
  const std::vector<Mutation>& last_batch() const { return last_batch_; }
  // Keeps every mutation applied from now on, over any number of batches, for
  // a test that looks at all that one action sent; take_recorded() hands them
  // over and keeps recording.
  void record() {
    recording_ = true;
    recorded_.clear();
  }
  std::vector<Mutation> take_recorded() { return std::exchange(recorded_, {}); }
  std::size_t batch_count() const { return batch_count_; }
  std::size_t mutation_count() const { return mutation_count_; }
  // Nodes created but never put on the page (removed nodes are forgotten at
  // once). After a flush there are none.
  std::size_t detached_count() const;

  // Fires `event` at `node` (see TestNode::click).
  bool fire(NodeId node, const std::string& event, const std::string& value) const;

 private:
  friend class TestNode;
  struct PageNode {
    NodeId id = 0;
    bool is_text = false;
    std::string tag;
    std::string text;
    std::map<std::string, std::string, std::less<>> attrs;
    std::set<std::string, std::less<>> listeners;
    std::vector<PageNode*> children;
    PageNode* parent = nullptr;
  };
  const PageNode& node(NodeId id) const;
  PageNode& node_mut(NodeId id);
  void apply_one(const Mutation& m);
  void detach(PageNode& n);
  void forget(PageNode& n);

  std::unordered_map<NodeId, std::unique_ptr<PageNode>> nodes_;
  std::vector<std::string> scripts_;
  WindowColours colours_;
  std::vector<Mutation> last_batch_;
  std::vector<Mutation> recorded_;
  bool recording_ = false;
  std::size_t batch_count_ = 0;
  std::size_t mutation_count_ = 0;
  std::function<void(const Event&)> deliver_;
};

// Everything a component test needs: a virtual-clock executor (installed as the
// current one while the window lives), the page mirror and a root on it. The
// constructor mounts `content` and settles, unless told not to: settling waits
// for blocking jobs, so a test that holds a job back until later passes
// settle_now = false and drives `exec` itself (poll() runs what is ready).
class TestWindow {
 public:
  explicit TestWindow(Element content, bool settle_now = true);
  ~TestWindow();

  rt::TestExecutor exec;

 private:
  rt::ExecutorScope installed_;

 public:
  TestRenderer page;
  Root root;

  // Runs everything that is ready (renders, effects, tasks), waiting for
  // blocking jobs to come back; the clock does not move.
  void settle() { exec.run_until_idle(); }
  // Moves the virtual clock, firing due timers, and settles.
  void advance(rt::Duration d) { exec.advance(d); }

  // Fire at the one node that `selector` matches, then settle.
  bool click(std::string_view selector);
  bool change(std::string_view selector, std::string value);
  bool input(std::string_view selector, std::string text);
  bool keydown(std::string_view selector, std::string key);
};

}  // namespace ui
