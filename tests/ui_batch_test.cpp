// A batch of mutations as the component tree writes it: every mutation reads
// back as it was written, across the borders of its chunks, and a cleared
// batch keeps the room of one chunk only.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rt/executor.hpp"
#include "ui/batch.hpp"
#include "ui/ui.hpp"

namespace {

using K = ui::Mutation::Kind;
using ui::Batch;
using ui::Mutation;
using ui::NodeId;

constexpr NodeId MOST = std::numeric_limits<NodeId>::max();

// Texts around the borders of the encoding: lengths of one and two bytes,
// zero bytes inside, and texts longer than a chunk.
std::vector<std::string> texts() {
  return {"",
          "a",
          "class",
          std::string(127, 'x'),
          std::string(128, 'y'),
          std::string("nul\0inside", 10),
          "caf\u00e9 \u2014 \U0001F50E",
          std::string(Batch::CHUNK_BYTES - 20, 'c'),
          std::string(Batch::CHUNK_BYTES, 'd'),
          std::string(Batch::CHUNK_BYTES * 3 + 7, 'e')};
}

// Every kind with every field filled or empty, ids small and huge, so that the
// records take every length and many end near a chunk's end.
std::vector<Mutation> every_kind() {
  const std::vector<NodeId> ids = {0, 1, 127, 128, 16'384, NodeId{1} << 32, MOST};
  const std::vector<std::string> t = texts();
  std::vector<Mutation> out;
  for (int kind = 0; kind <= static_cast<int>(K::Unlisten); ++kind) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (std::size_t j = 0; j < t.size(); ++j) {
        out.push_back(Mutation{static_cast<K>(kind), ids[i], ids[(i + j) % ids.size()], ids[(i + 2 * j) % ids.size()],
                               t[j], t[(j + i) % t.size()]});
      }
    }
  }
  return out;
}

TEST(Batch, EveryMutationReadsBackAsWrittenAcrossChunks) {
  const std::vector<Mutation> written = every_kind();
  Batch batch(written);
  ASSERT_EQ(batch.size(), written.size());
  EXPECT_GT(batch.room(), 20 * Batch::CHUNK_BYTES) << "the mutations should need many chunks";
  EXPECT_EQ(batch.to_vector(), written);

  // Each mutation is found again at its position, and positions only grow.
  std::vector<Batch::Position> positions;
  for (auto it = batch.begin(); it != batch.end(); ++it) positions.push_back(it.position());
  ASSERT_EQ(positions.size(), written.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(batch.at(positions[i])->copy(), written[i]) << i;
    if (i > 0) {
      EXPECT_LT(positions[i - 1], positions[i]) << i;
    }
  }
}

TEST(Batch, TheShortFormsGiveTheFieldsTheyCarry) {
  Batch batch;
  batch.add(K::CreateElement, 7, "div");
  batch.add(K::SetAttribute, 7, "class", "card");
  batch.add(K::CreateText, 8, {}, "hello");
  batch.insert(7, 8, 0);
  batch.insert(0, 7, 3);
  batch.add(K::Remove, 3);
  EXPECT_EQ(batch.to_vector(), (std::vector<Mutation>{{K::CreateElement, 7, 0, 0, "div", ""},
                                                      {K::SetAttribute, 7, 0, 0, "class", "card"},
                                                      {K::CreateText, 8, 0, 0, "", "hello"},
                                                      {K::Insert, 8, 7, 0, "", ""},
                                                      {K::Insert, 7, 0, 3, "", ""},
                                                      {K::Remove, 3, 0, 0, "", ""}}));
}

TEST(Batch, ClearedItKeepsOneChunkAndIsWrittenAgain) {
  const std::vector<Mutation> written = every_kind();
  Batch batch(written);
  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.begin() == batch.end());
  EXPECT_LE(batch.room(), Batch::CHUNK_BYTES + 1024);

  // Written again, first with a mutation bigger than the chunk it kept.
  const std::vector<Mutation> again = {{K::CreateText, 5, 0, 0, "", std::string(Batch::CHUNK_BYTES + 1, 'z')},
                                       {K::Insert, 5, 1, 0, "", ""},
                                       {K::SetText, 5, 0, 0, "", "short"}};
  for (const Mutation& m : again) batch.add(m);
  EXPECT_EQ(batch.to_vector(), again);
  batch.clear();
  batch.add(K::Remove, 9);
  EXPECT_EQ(batch.to_vector(), (std::vector<Mutation>{{K::Remove, 9, 0, 0, "", ""}}));
}

// ---- the component tree's batch ------------------------------------------------------------------

// Takes the tree's batches as they are and notes what each held.
class BatchRoom final : public ui::Renderer {
 public:
  void apply(const std::vector<Mutation>&) override { ADD_FAILURE() << "the batch came as a list"; }
  void apply(const Batch& batch) override {
    sizes.push_back(batch.size());
    rooms.push_back(batch.room());
  }
  void eval_script(const std::string&) override {}
  std::vector<std::size_t> sizes, rooms;
};

struct ListProps {
  ui::Signal<int> count;
  bool operator==(const ListProps&) const = default;
};

ui::Element List(ui::Scope&, const ListProps& p) {
  auto list = ui::el("div").cls("list");
  for (int i = 0; i < p.count.read(); ++i) {
    list.child(ui::el("div").cls("card").key(std::to_string(i)).text("card " + std::to_string(i)));
  }
  return list;
}

TEST(Batch, TheTreeGivesBackTheRoomOfABigBatch) {
  rt::TestExecutor ex;
  rt::ExecutorScope in(ex);
  ui::Signal<int> count(20'000);
  BatchRoom page;
  ui::Root root(page, ui::component(List, {count}));
  ex.run_until_idle();
  count.set(20'001);
  ex.run_until_idle();
  ASSERT_EQ(page.sizes.size(), 2u);
  EXPECT_GT(page.sizes[0], 100'000u);
  EXPECT_GT(page.rooms[0], 10 * Batch::CHUNK_BYTES);
  // The next batch, of one card, finds the room of one chunk (and the short list of chunks).
  EXPECT_LE(page.rooms[1], Batch::CHUNK_BYTES + 1024);
}

}  // namespace
