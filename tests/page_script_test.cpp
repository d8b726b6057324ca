// The page script of a batch, read back the way the page's runtime reads it:
// replayed onto a mirror it gives the page that the batch itself gives, for
// random trees and their updates; repeated subtrees travel as one template and
// its clones; texts keep every character.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/reloadable_page.hpp"
#include "support/tree_model.hpp"
#include "ui/desktop/page_script.hpp"
#include "ui/test_renderer.hpp"
#include "ui/ui.hpp"

namespace {

using ui::Mutation;
using ui::NodeId;
using K = ui::Mutation::Kind;
using ui::el;
namespace page_op = ui::desktop::op;
namespace node_kind = ui::desktop::node_kind;

// ---- a reader of page scripts, after assets/runtime.js -------------------------------------------

void append_utf8(std::string& out, char32_t c) {
  // Standard UTF-8: one to four bytes depending on the code point's range. U+00E9 gives
  // 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_of(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate followed by another unit becomes one code point. D83D DD0E gives 0x10000 +
    // (0x3D<<10) + 0x10E = 0x1F50E. A lone surrogate is encoded on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size()) c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    append_utf8(out, c);
  }
  return out;
}

// The UTF-16 code units of a JS string literal's body (the page's view of it).
std::u16string literal(std::string_view body) {
  std::u16string out;
  auto put = [&](char32_t c) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  };
  for (std::size_t i = 0; i < body.size();) {
    const auto b = static_cast<unsigned char>(body[i]);
    if (b == '\\') {
      const char e = body.at(i + 1);
      if (e == 'n') put('\n');
      else if (e == 'r') put('\r');
      else if (e == 'x') put(static_cast<char32_t>(std::stoi(std::string(body.substr(i + 2, 2)), nullptr, 16)));
      else if (e == 'u') put(static_cast<char32_t>(std::stoi(std::string(body.substr(i + 2, 4)), nullptr, 16)));
      else put(static_cast<unsigned char>(e));
      i += e == 'x' ? 4 : e == 'u' ? 6 : 2;
      continue;
    }
    // A raw control character or quote, or a raw U+2028 or U+2029 below, would break the literal
    // in the page. An encoder that leaves one unescaped therefore fails the test.
    if (b < 0x20 || b == '"') throw std::runtime_error("unescaped character in a string literal");
    // The lead byte gives the sequence length, and its payload bits are kept: 5 bits for two
    // bytes, 4 for three, 3 for four.
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(body.at(i + k)) & 0x3F);
    if (c == 0x2028 || c == 0x2029) throw std::runtime_error("a line terminator in a string literal");
    put(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The mutations a script stands for, plus how many template and clone ops it held.
struct Replay {
  std::vector<Mutation> mutations;
  int templates = 0, clones = 0;
};

// Turns a page script back into mutations: a clone into the creates,
// attributes, listens and inserts it stands for.
Replay replay(const std::string& script) {
  // The script must be exactly window.__qor.apply("<ops>","<texts>");. The ops string is made only
  // of DIGITS, and the texts string is every new string of the batch, one after another.
  const std::string head = "window.__qor.apply(\"", tail = "\");";
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + tail.size() ||
      script.compare(script.size() - tail.size(), tail.size(), tail) != 0) {
    throw std::runtime_error("not a page script");
  }
  const std::size_t ops_end = script.find('"', head.size());
  const std::string ops = script.substr(head.size(), ops_end - head.size());
  if (script.compare(ops_end, 3, "\",\"") != 0) throw std::runtime_error("no second string");
  // The second literal runs from after the "," separator up to the tail.
  const std::u16string text = literal(std::string_view(script).substr(ops_end + 3, script.size() - tail.size() - ops_end - 3));

  std::size_t at = 0, text_at = 0;
  std::vector<std::string> strings;
  NodeId last = 0;
  // A number is a run of DIGITS. Each digit's index adds its low 5 bits, and an index below 32
  // ends the number. Indices 33 then 2 give (1)·32 + 2 = 34.
  auto num = [&] {
    std::uint64_t n = 0;
    for (;;) {
      const auto digit = ui::desktop::DIGITS.find(ops.at(at++));
      if (digit == std::string_view::npos) throw std::runtime_error("not a digit");
      n = n * 32 + (digit & 31);
      if (digit < 32) return n;
    }
  };
  // An odd value s refers back to strings[s/2]. An even one takes the next s/2 UTF-16 units of the
  // texts string as a new string and adds it to the table. So s = 10 is a new five-unit string,
  // and s = 1 is strings[0].
  auto str = [&] {
    const std::uint64_t s = num();
    if (s % 2 == 1) return strings.at(s / 2);
    strings.push_back(utf8_of(std::u16string_view(text).substr(text_at, s / 2)));
    text_at += s / 2;
    return strings.back();
  };
  // Zigzag order: 0→0, 1→−1, 2→1, 3→−2, 4→2.
  auto unzig = [](std::uint64_t z) {
    return z % 2 == 1 ? -static_cast<std::int64_t>((z + 1) / 2) : static_cast<std::int64_t>(z / 2);
  };
  // Node ids travel as signed steps from the id read last. With last = 5, a number of 2 unzigs to
  // +1 and gives 6.
  auto id = [&] { return last += static_cast<NodeId>(unzig(num())); };
  auto before = [&]() -> NodeId {
    const std::uint64_t z = num();
    // 0 means no node to insert before; otherwise z − 1 is a zigzag step like an id.
    return z == 0 ? 0 : (last += static_cast<NodeId>(unzig(z - 1)));
  };

  // One node of a template. parent is an index within the template, with −1 for the template's
  // root. tag, class, attribute names and event names are fixed, while attribute values and texts
  // come with each clone.
  struct Shape {
    std::int64_t parent;
    bool text;
    std::string tag;
    std::optional<std::string> cls;
    std::vector<std::string> names, events;
  };
  std::vector<std::vector<Shape>> templates;
  Replay out;
  auto& m = out.mutations;
  while (at < ops.size()) {
    const std::uint64_t op = num();
    NodeId a = 0, b = 0;
    switch (op) {
      case page_op::CREATE: a = id(); m.push_back({K::CreateElement, a, 0, 0, str(), ""}); break;
      case page_op::TEXT: a = id(); m.push_back({K::CreateText, a, 0, 0, "", str()}); break;
      case page_op::ATTR: {
        a = id();
        std::string name = str();
        m.push_back({K::SetAttribute, a, 0, 0, std::move(name), str()});
        break;
      }
      case page_op::UNATTR: a = id(); m.push_back({K::RemoveAttribute, a, 0, 0, str(), ""}); break;
      case page_op::SET_TEXT: a = id(); m.push_back({K::SetText, a, 0, 0, "", str()}); break;
      case page_op::INSERT: {
        // The parent's id is read before the child's, and the child is the mutation's node.
        a = id();
        b = id();
        m.push_back({K::Insert, b, a, before(), "", ""});
        break;
      }
      case page_op::REMOVE: m.push_back({K::Remove, id(), 0, 0, "", ""}); break;
      case page_op::LISTEN: a = id(); m.push_back({K::Listen, a, 0, 0, str(), ""}); break;
      case page_op::UNLISTEN: a = id(); m.push_back({K::Unlisten, a, 0, 0, str(), ""}); break;
      case page_op::TEMPLATE: {
        std::vector<Shape> shape(num());
        for (Shape& s : shape) {
          // Parents are sent plus one, so 0 marks the root.
          s.parent = static_cast<std::int64_t>(num()) - 1;
          const std::uint64_t kind = num();
          s.text = kind == node_kind::TEXT;
          if (s.text) continue;
          s.tag = str();
          if (kind == node_kind::ELEMENT_WITH_CLASS) s.cls = str();
          for (std::uint64_t k = num(); k > 0; --k) s.names.push_back(str());
          for (std::uint64_t k = num(); k > 0; --k) s.events.push_back(str());
        }
        templates.push_back(std::move(shape));
        ++out.templates;
        break;
      }
      // Clone nodes take consecutive ids from first. Each text node reads its text, and each
      // element reads its attribute values in the template's name order. Only non-root nodes are
      // inserted, under first + parent; the clone's root is placed by a separate INSERT.
      case page_op::CLONE: {
        const std::vector<Shape>& shape = templates.at(num());
        const NodeId first = id();
        for (std::size_t i = 0; i < shape.size(); ++i) {
          const NodeId node = first + i;
          if (shape[i].text) {
            m.push_back({K::CreateText, node, 0, 0, "", str()});
          } else {
            m.push_back({K::CreateElement, node, 0, 0, shape[i].tag, ""});
            if (shape[i].cls) m.push_back({K::SetAttribute, node, 0, 0, "class", *shape[i].cls});
            for (const std::string& name : shape[i].names) m.push_back({K::SetAttribute, node, 0, 0, name, str()});
            for (const std::string& event : shape[i].events) m.push_back({K::Listen, node, 0, 0, event, ""});
          }
          if (shape[i].parent >= 0) {
            m.push_back({K::Insert, node, first + static_cast<NodeId>(shape[i].parent), 0, "", ""});
          }
        }
        ++out.clones;
        break;
      }
      default: throw std::runtime_error("unknown op " + std::to_string(op));
    }
  }
  // Every unit of the texts string must have been taken by some new string.
  if (text_at != text.size()) throw std::runtime_error("text left over");
  return out;
}

// Applies every batch to one mirror as it is, and to another as its page
// script read back.
class BothWays final : public ui::Renderer {
 public:
  void apply(const std::vector<Mutation>& batch) override {
    as_sent.apply(batch);
    const Replay r = replay(script.encode(batch));
    templates += r.templates;
    clones += r.clones;
    as_read.apply(r.mutations);
  }
  void eval_script(const std::string&) override {}

  ui::desktop::PageScript script;  // one encoder for every batch, as a window keeps it
  ui::TestRenderer as_sent, as_read;
  int templates = 0, clones = 0;
};

// 300 seeded random trees, each updated in four steps, are compared after every run. flipped is
// set for the tree's components and reset at the end of each seed.
TEST(PageScript, ReadBackItGivesThePageOfTheBatchForRandomTrees) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  int templates = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test_support::Generator gen(seed);
    ui::Signal<std::set<int>> flips(std::set<int>{});
    test_support::flipped = &flips;
    test_support::Model current = gen.tree(4);
    ui::Signal<test_support::Model> model(current);
    BothWays page;
    ui::Root root(page, ui::component(test_support::Top, {model}));
    ex.run_until_idle();
    ASSERT_EQ(page.as_read.html(), page.as_sent.html());
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      gen.step(step, current, model, flips);
      ex.run_until_idle();
      ASSERT_EQ(page.as_read.html(), page.as_sent.html());
    }
    templates += page.templates;
    test_support::flipped = nullptr;
  }
  // Summed over all seeds, so at least one tree must take the template path.
  EXPECT_GT(templates, 0) << "no batch had a repeated subtree";
}

// Covers quotes, a backslash, control characters, U+2028 and U+2029, a character needing a
// surrogate pair, the empty text and accented text. The last entry is built with an explicit
// length so its NUL and what follows are kept.
const std::vector<std::string> TEXTS = {
    "plain", "say \"hi\"", "back\\slash", "two\nlines\r\ttab", "\u2028line\u2029paragraph",
    "\U0001F50E found", "", "caf\u00e9 \u2014 na\u00efve", std::string("nul\0inside", 10),
};

struct CardsProps {
  int count;
  bool operator==(const CardsProps&) const = default;
};

// Every card has the same shape, so two or more of them form a repeated subtree.
ui::Element Cards(ui::Scope&, const CardsProps& p) {
  auto list = el("div").cls("list");
  for (int i = 0; i < p.count; ++i) {
    const std::string& t = TEXTS[static_cast<std::size_t>(i) % TEXTS.size()];
    list.child(el("div")
                   .cls("card")
                   .style("left:" + std::to_string(i) + "px;")
                   .title(t)
                   .on_click([] {})
                   .child(el("span").cls("label").text(t), el("span").cls("time").text(std::to_string(i))));
  }
  return list;
}

// Set by CardsOf's click handlers to the clicked card's index.
int clicked = -1;

struct CardsOfProps {
  ui::Signal<int> count;
  bool operator==(const CardsOfProps&) const = default;
};

// The same cards, as many as the signal says; a click notes the card's number.
ui::Element CardsOf(ui::Scope& cx, const CardsOfProps& p) {
  (void)cx;
  auto list = el("div").cls("list");
  for (int i = 0; i < p.count.read(); ++i) {
    const std::string& t = TEXTS[static_cast<std::size_t>(i) % TEXTS.size()];
    list.child(el("div")
                   .key(std::to_string(i))
                   .cls("card")
                   .style("left:" + std::to_string(i) + "px;")
                   .title(t)
                   .on_click([i] { clicked = i; })
                   .child(el("span").cls("label").text(t), el("span").cls("time").text(std::to_string(i))));
  }
  return list;
}

TEST(PageScript, RepeatedSubtreesTravelAsOneTemplateAndItsClones) {
  struct Case {
    int cards, templates, clones;
  } cases[] = {{1, 0, 0}, {2, 1, 2}, {200, 1, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cards) + " cards");
    rt::TestExecutor ex;
    rt::ExecutorScope in(ex);
    BothWays page;
    ui::Root root(page, ui::component(Cards, {c.cards}));
    ex.run_until_idle();
    EXPECT_EQ(page.as_read.html(), page.as_sent.html());
    EXPECT_EQ(page.templates, c.templates);
    EXPECT_EQ(page.clones, c.clones);
    const auto texts = page.as_read.texts(".label");
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], TEXTS[i % TEXTS.size()]) << i;
  }
}

// Takes the tree's batches as they are, as the window does: applies each to one
// mirror as it is, and to another as its page script read back.
class WholeBatches final : public ui::Renderer {
 public:
  // The vector overload fails the test, so batches must arrive whole as ui::Batch. The size of
  // each batch is recorded.
  void apply(const std::vector<Mutation>&) override { ADD_FAILURE() << "the batch came as a list"; }
  void apply(const ui::Batch& batch) override {
    rooms.push_back(batch.room());
    as_sent.apply(batch.to_vector());
    as_read.apply(replay(script.encode(batch)).mutations);
  }
  void eval_script(const std::string&) override {}

  ui::desktop::PageScript script;
  ui::TestRenderer as_sent, as_read;
  std::vector<std::size_t> rooms;
};

// Cards enough for a batch of many chunks; every 700th card has a title longer than a chunk.
ui::Element ManyCards(ui::Scope&, const CardsOfProps& p) {
  auto list = el("div").cls("list");
  for (int i = 0; i < p.count.read(); ++i) {
    const std::string& t = TEXTS[static_cast<std::size_t>(i) % TEXTS.size()];
    // Cards 699, 1399, 2099 and so on get a title of CHUNK_BYTES + 3 'w's before their text, so
    // one value spans a chunk boundary.
    std::string title = i % 700 == 699 ? std::string(ui::Batch::CHUNK_BYTES + 3, 'w') + t : t;
    list.child(el("div")
                   .key(std::to_string(i))
                   .cls("card")
                   .style("left:" + std::to_string(i) + "px;")
                   .title(std::move(title))
                   .on_click([] {})
                   .child(el("span").cls("label").text(t), el("span").cls("time").text(std::to_string(i))));
  }
  return list;
}

TEST(PageScript, ABatchOverManyChunksReadsBackAsItsPage) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::Signal<int> count(5'000);
  WholeBatches page;
  ui::Root root(page, ui::component(ManyCards, {count}));
  ex.run_until_idle();
  ASSERT_EQ(page.rooms.size(), 1u);
  // 5000 cards arrive as one batch of more than twenty chunks.
  EXPECT_GT(page.rooms[0], 20 * ui::Batch::CHUNK_BYTES);
  ASSERT_EQ(page.as_read.count(".card"), 5'000u);
  EXPECT_EQ(page.as_read.html(), page.as_sent.html());
  // The counts shrink the list slightly, grow it past its start, then cut it to three cards.
  for (int n : {4'990, 6'400, 3}) {
    SCOPED_TRACE(std::to_string(n) + " cards");
    count.set(n);
    ex.run_until_idle();
    EXPECT_EQ(page.as_read.count(".card"), static_cast<std::size_t>(n));
    EXPECT_EQ(page.as_read.html(), page.as_sent.html());
  }
}

// A page that is thrown away and rebuilt, fed through the window's one encoder:
// each script is read by a fresh reader, as the page's runtime starts every
// batch with no strings and no templates, so the rebuilt page's batch must
// bring its own.
class EncodedPage final : public ui::Renderer {
 public:
  void apply(const std::vector<Mutation>& batch) override {
    const Replay r = replay(script.encode(batch));
    templates.push_back(r.templates);
    clones.push_back(r.clones);
    page.apply(r.mutations);
  }
  void eval_script(const std::string& s) override { page.eval_script(s); }
  void connect(std::function<void(const ui::Event&)> deliver) override { page.connect(std::move(deliver)); }

  ui::desktop::PageScript script;
  test_support::ReloadablePage page;
  std::vector<int> templates, clones;  // per batch
};

TEST(PageScript, ARebuiltPageGetsItsTemplatesAndStringsAgain) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::Signal<int> count(200);
  EncodedPage page;
  ui::Root root(page, ui::component(CardsOf, {count}));
  ex.run_until_idle();
  count.set(203);  // a batch between: three more cards, cloned from a template of their own batch
  ex.run_until_idle();
  // The three added cards came with their own template in the second batch rather than reusing the
  // first batch's.
  ASSERT_EQ(page.templates, (std::vector<int>{1, 1}));
  ASSERT_EQ(page.clones, (std::vector<int>{200, 3}));
  const std::string before = page.page->html();

  page.page.reload();
  // The page is emptied and the whole tree is sent again, so the third batch brings a template and
  // clones all 203 cards.
  root.rebuild_page();
  ex.run_until_idle();
  EXPECT_EQ(page.templates, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(page.clones, (std::vector<int>{200, 3, 203}));
  EXPECT_EQ(page.page->html(), before);
  const auto texts = page.page->texts(".label");
  ASSERT_EQ(texts.size(), 203u);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], TEXTS[i % TEXTS.size()]) << i;
  // The cloned cards listen on the new page too.
  ASSERT_TRUE(page.page->get(".card[style='left:7px;']").click());
  ex.run_until_idle();
  EXPECT_EQ(clicked, 7);
}

TEST(PageScript, BrokenUtf8BecomesTheReplacementCharacter) {
  // 0xFF cannot start a sequence, and 0xE2 0x82 is a three-byte sequence cut short. Each becomes
  // one U+FFFD.
  const std::vector<Mutation> batch = {{K::CreateText, 1, 0, 0, "", "a\xff" "b\xe2\x82" "c"},
                                       {K::Insert, 1, 0, 0, "", ""}};
  const Replay r = replay(ui::desktop::page_script(batch));
  ASSERT_EQ(r.mutations.size(), 2u);
  EXPECT_EQ(r.mutations[0].value, "a\uFFFD" "b\uFFFD" "c");
}

}  // namespace
