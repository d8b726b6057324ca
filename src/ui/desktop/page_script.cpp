#include "ui/desktop/page_script.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace ui::desktop {

namespace {

using K = Mutation::Kind;

// Shape number of every text node; element shapes are numbered after it.
constexpr std::uint32_t TEXT_SHAPE = 0;

bool creates(const MutationView& m) { return m.kind == K::CreateElement || m.kind == K::CreateText; }

std::uint64_t zigzag(NodeId to, NodeId from) {
  const auto d = static_cast<std::int64_t>(to - from);
  return d >= 0 ? static_cast<std::uint64_t>(d) * 2 : static_cast<std::uint64_t>(-(d + 1)) * 2 + 1;
}

// A shape key's parts: counts (7 bits a byte, the high bit for "more"), and
// texts with their length first.
void key_count(std::string& key, std::size_t n) {
  do {
    key.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
    n >>= 7;
  } while (n != 0);
}

void key_field(std::string& key, std::string_view s) {
  key_count(key, s.size());
  key.append(s);
}

// Appends `s` to a JS string literal; the number of UTF-16 code units it adds.
std::size_t escape(std::string& out, std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++units;
      ++i;
      continue;
    }
    const platform::text::Char ch = platform::text::first_char(s.substr(i));
    if (!ch.valid) {
      out += "\uFFFD";
      ++units;
    } else if (ch.length == 3 && s.compare(i, 3, "\u2028") == 0) {
      out += "\\u2028";  // line terminators cannot stand in a string literal as they are
      ++units;
    } else if (ch.length == 3 && s.compare(i, 3, "\u2029") == 0) {
      out += "\\u2029";
      ++units;
    } else {
      out.append(s, i, ch.length);
      units += ch.length == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
    }
    i += ch.length;
  }
  return units;
}

}  // namespace

// Reads the subtree whose create mutation is at `at`, as the framework writes
// a new subtree: the node, its attributes, its listens, then its children in
// groups (the subtrees of a group, then their inserts, in order, at the end of
// the node). Ids follow each other in document order from `next_id`. On
// success `at` is past the subtree; NONE when the mutations have another order.
std::uint32_t PageScript::parse(Batch::Iterator& at, NodeId& next_id) {
  const Batch::Iterator end = batch_->end();
  const MutationView m = *at;
  if (!creates(m) || m.node != next_id) return NONE;
  const auto index = static_cast<std::uint32_t>(shaped_.size());
  shaped_.push_back(Shaped{.create = at.position()});
  ++next_id;
  Batch::Iterator p = at;
  ++p;
  if (m.kind == K::CreateText) {
    at = p;
    return index;
  }
  std::uint32_t attrs = 0, listens = 0;
  for (; p != end && p->kind == K::SetAttribute && p->node == m.node; ++p) ++attrs;
  for (; p != end && p->kind == K::Listen && p->node == m.node; ++p) ++listens;
  shaped_[index].attrs = attrs;
  shaped_[index].listens = listens;

  const std::size_t base = pending_.size();
  std::uint32_t last_child = NONE, size = 1;
  for (;;) {
    const std::size_t group = pending_.size();
    while (p != end && creates(*p) && p->node == next_id) {
      const std::uint32_t child = parse(p, next_id);
      if (child == NONE) return NONE;
      pending_.push_back(child);
    }
    if (pending_.size() == group) break;
    for (std::size_t k = group; k < pending_.size(); ++k, ++p) {
      if (p == end || p->kind != K::Insert || p->parent != m.node || p->before != 0 ||
          p->node != id_of(pending_[k])) {
        return NONE;
      }
      const std::uint32_t child = pending_[k];
      if (last_child == NONE) {
        shaped_[index].first_child = child;
      } else {
        shaped_[last_child].next_sibling = child;
      }
      last_child = child;
      size += shaped_[child].size;
    }
    pending_.resize(group);
  }
  pending_.resize(base);
  shaped_[index].size = size;
  shaped_[index].shape = shape_of(index);
  at = p;
  return index;
}

// The shape number of an element whose children have theirs: equal numbers
// for equal tags, classes, other attribute names, events and children. The key
// writes every list with its length first, so no two shapes share a key.
std::uint32_t PageScript::shape_of(std::uint32_t node) {
  const Shaped& n = shaped_[node];
  Batch::Iterator create = batch_->at(n.create);
  key_.clear();
  key_field(key_, create->name);
  std::string_view cls;
  std::size_t others = 0;
  bool has_class = false;
  Batch::Iterator a = create;
  for (std::uint32_t i = 0; i < n.attrs; ++i) {
    if ((++a)->name == "class") {
      has_class = true;
      cls = a->value;
    } else {
      ++others;
    }
  }
  key_count(key_, has_class ? 1 : 0);
  if (has_class) key_field(key_, cls);
  key_count(key_, others);
  a = create;
  for (std::uint32_t i = 0; i < n.attrs; ++i) {
    if ((++a)->name != "class") key_field(key_, a->name);
  }
  key_count(key_, n.listens);
  for (std::uint32_t i = 0; i < n.listens; ++i) key_field(key_, (++a)->name);
  for (std::uint32_t c = n.first_child; c != NONE; c = shaped_[c].next_sibling) {
    const std::uint32_t s = shaped_[c].shape;
    key_.append(reinterpret_cast<const char*>(&s), sizeof s);
  }
  auto [it, added] = shapes_.try_emplace(key_, static_cast<std::uint32_t>(shape_count_.size()));
  if (added) shape_count_.push_back(0);
  ++shape_count_[it->second];
  return it->second;
}

const std::string& PageScript::encode(const std::vector<Mutation>& batch) {
  copied_.clear();
  for (const Mutation& m : batch) copied_.add(m);
  const std::string& script = encode(copied_);
  copied_.clear();
  return script;
}

const std::string& PageScript::encode(const Batch& batch) {
  batch_ = &batch;
  shaped_.clear();
  // Room for every node the batch may create, so that the list never moves;
  // only the part that is used is ever touched.
  shaped_.reserve(batch.size());
  pending_.clear();
  shapes_.clear();
  shape_count_.assign(1, 0);  // the text shape
  strings_.clear();
  templates_ = 0;
  last_id_ = 0;
  ops_.clear();
  text_.clear();

  // First the subtrees created whole (with how often each shape occurs), then
  // everything in order: a mutation that starts no such subtree travels alone.
  std::vector<Step>& steps = steps_;
  steps.clear();
  const Batch::Iterator end = batch.end();
  for (Batch::Iterator at = batch.begin(); at != end;) {
    if (creates(*at)) {
      const std::size_t mark = shaped_.size();
      Batch::Iterator past = at;
      NodeId next_id = at->node;
      const std::uint32_t tree = parse(past, next_id);
      if (tree != NONE) {
        steps.push_back({at.position(), tree});
        at = past;
        continue;
      }
      shaped_.resize(mark);
      pending_.clear();
    }
    steps.push_back({at.position(), NONE});
    ++at;
  }
  template_of_.assign(shape_count_.size(), NONE);
  for (const Step& step : steps) {
    if (step.tree == NONE) {
      emit(*batch.at(step.at));
    } else {
      emit_subtree(step.tree);
    }
  }

  script_.clear();
  script_.reserve(ops_.size() + text_.size() + 40);
  script_ += "window.__qor.apply(\"";
  script_ += ops_;
  script_ += "\",\"";
  script_ += text_;
  script_ += "\");";
  batch_ = nullptr;
  return script_;
}

// A subtree: cloned from its template when its shape repeats, else node by
// node, each child put in place after it is built.
void PageScript::emit_subtree(std::uint32_t node) {
  const Shaped& n = shaped_[node];
  if (n.size > 1 && shape_count_[n.shape] > 1) {
    if (template_of_[n.shape] == NONE) {
      emit_template(node);
      template_of_[n.shape] = templates_++;
    }
    emit_clone(node, template_of_[n.shape]);
    return;
  }
  Batch::Iterator m = batch_->at(n.create);
  for (std::uint32_t i = 0; i < 1 + n.attrs + n.listens; ++i, ++m) emit(*m);
  const NodeId parent = id_of(node);
  for (std::uint32_t c = n.first_child; c != NONE; c = shaped_[c].next_sibling) {
    emit_subtree(c);
    number(op::INSERT);
    id(parent);
    id(id_of(c));
    before(0);
  }
}

void PageScript::emit_template(std::uint32_t top) {
  number(op::TEMPLATE);
  number(shaped_[top].size);
  // Document order, with each node's parent as its position in that order.
  struct Item {
    std::uint32_t node, parent;
  };
  std::vector<Item> stack{{top, 0}};
  std::uint32_t position = 0;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Shaped& n = shaped_[item.node];
    const std::uint32_t mine = ++position;  // 1-based: 0 stands for "no parent"
    number(item.node == top ? 0 : item.parent);
    const Batch::Iterator create = batch_->at(n.create);
    if (create->kind == K::CreateText) {
      number(node_kind::TEXT);
    } else {
      std::string_view cls;
      bool has_class = false;
      std::uint32_t others = 0;
      Batch::Iterator a = create;
      for (std::uint32_t i = 0; i < n.attrs; ++i) {
        if ((++a)->name == "class") {
          has_class = true;
          cls = a->value;
        } else {
          ++others;
        }
      }
      number(has_class ? node_kind::ELEMENT_WITH_CLASS : node_kind::ELEMENT);
      string(create->name);
      if (has_class) string(cls);
      number(others);
      a = create;
      for (std::uint32_t i = 0; i < n.attrs; ++i) {
        if ((++a)->name != "class") string(a->name);
      }
      number(n.listens);
      for (std::uint32_t i = 0; i < n.listens; ++i) string((++a)->name);
    }
    // Children go on the stack last first, so that they come out in order.
    const std::size_t mark = stack.size();
    for (std::uint32_t c = n.first_child; c != NONE; c = shaped_[c].next_sibling) stack.push_back({c, mine});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
}

void PageScript::emit_clone(std::uint32_t top, std::uint32_t template_number) {
  number(op::CLONE);
  number(template_number);
  id(id_of(top));
  // The subtree's nodes are consecutive in `shaped_`, in document order.
  for (std::uint32_t i = top; i < top + shaped_[top].size; ++i) {
    const Shaped& n = shaped_[i];
    Batch::Iterator a = batch_->at(n.create);
    if (a->kind == K::CreateText) {
      string(a->value);
      continue;
    }
    for (std::uint32_t k = 0; k < n.attrs; ++k) {
      if ((++a)->name != "class") string(a->value);
    }
  }
}

void PageScript::emit(const MutationView& m) {
  switch (m.kind) {
    case K::CreateElement:
      number(op::CREATE), id(m.node), string(m.name);
      break;
    case K::CreateText:
      number(op::TEXT), id(m.node), string(m.value);
      break;
    case K::SetAttribute:
      number(op::ATTR), id(m.node), string(m.name), string(m.value);
      break;
    case K::RemoveAttribute:
      number(op::UNATTR), id(m.node), string(m.name);
      break;
    case K::SetText:
      number(op::SET_TEXT), id(m.node), string(m.value);
      break;
    case K::Insert:
      number(op::INSERT), id(m.parent), id(m.node), before(m.before);
      break;
    case K::Remove:
      number(op::REMOVE), id(m.node);
      break;
    case K::Listen:
      number(op::LISTEN), id(m.node), string(m.name);
      break;
    case K::Unlisten:
      number(op::UNLISTEN), id(m.node), string(m.name);
      break;
  }
}

void PageScript::number(std::uint64_t n) {
  char digits[13];
  int count = 0;
  do {
    digits[count++] = static_cast<char>(n & 31);
    n >>= 5;
  } while (n != 0);
  while (count > 1) ops_ += DIGITS[32 + digits[--count]];
  ops_ += DIGITS[static_cast<std::size_t>(digits[0])];
}

void PageScript::id(NodeId node) {
  number(zigzag(node, last_id_));
  last_id_ = node;
}

void PageScript::before(NodeId node) {
  if (node == 0) {
    number(0);
    return;
  }
  number(zigzag(node, last_id_) + 1);
  last_id_ = node;
}

void PageScript::string(std::string_view s) {
  auto [it, added] = strings_.try_emplace(s, static_cast<std::uint32_t>(strings_.size()));
  if (!added) {
    number(std::uint64_t{it->second} * 2 + 1);
    return;
  }
  number(escape(text_, s) * 2);
}

std::string page_script(const Batch& batch) {
  PageScript script;
  return script.encode(batch);
}

std::string page_script(const std::vector<Mutation>& batch) {
  PageScript script;
  return script.encode(batch);
}

}  // namespace ui::desktop
