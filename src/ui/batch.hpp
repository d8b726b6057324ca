#pragma once
// One batch of mutations as the component tree writes it for a commit. Each
// mutation is written into the batch as it is made, in a few bytes: its kind,
// its node ids as variable-length numbers and its texts inline. The bytes go
// into chunks that never move, so a batch of half a million mutations (a page
// of 10,000 cards) grows without copying what it holds and takes about an
// eighth of the room of a list of Mutation records.
//
//   ui::Batch batch;
//   batch.add(Mutation::Kind::CreateElement, 7, "div");
//   batch.add(Mutation::Kind::SetAttribute, 7, "class", "card");
//   batch.insert(0, 7, 0);
//   for (const ui::MutationView& m : batch) ...  // in order
//
// A MutationView's texts point into the batch: they are valid until the batch
// is cleared or destroyed. clear() keeps the room of one chunk for the next
// batch and gives back whatever a bigger batch took beyond it.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/mutation.hpp"

namespace ui {

// A mutation read from a batch; the fields of Mutation, its texts borrowed.
struct MutationView {
  Mutation::Kind kind = Mutation::Kind::Remove;
  NodeId node = 0;
  NodeId parent = 0;
  NodeId before = 0;
  std::string_view name;
  std::string_view value;
  Mutation copy() const { return Mutation{kind, node, parent, before, std::string(name), std::string(value)}; }
};

class Batch {
 public:
  // The room of one chunk; a mutation bigger than that gets a chunk of its own.
  static constexpr std::size_t CHUNK_BYTES = 64 * 1024;

  Batch() = default;
  explicit Batch(const std::vector<Mutation>& mutations);
  Batch(Batch&&) noexcept = default;
  Batch& operator=(Batch&&) noexcept = default;
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // A mutation with the texts it carries (the other fields 0).
  void add(Mutation::Kind kind, NodeId node, std::string_view name = {}, std::string_view value = {});
  // `node` into `parent`, before `before` (0: at the end).
  void insert(NodeId parent, NodeId node, NodeId before);
  // Any mutation, every field as it is.
  void add(const Mutation& m);
  void add(const MutationView& m);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Empties the batch; the room of one chunk stays for the next one.
  void clear();
  // The bytes of room the batch holds (for tests of what it gives back).
  std::size_t room() const;

  std::vector<Mutation> to_vector() const;

  // Where a mutation starts; a later mutation has a greater position.
  struct Position {
    std::uint32_t chunk = 0;
    std::uint32_t offset = 0;
    auto operator<=>(const Position&) const = default;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MutationView;
    using difference_type = std::ptrdiff_t;
    using pointer = const MutationView*;
    using reference = const MutationView&;

    Iterator() = default;
    const MutationView& operator*() const { return view_; }
    const MutationView* operator->() const { return &view_; }
    Iterator& operator++() {
      at_ = next_;
      if (at_ == used_) {
        next_chunk();
      } else {
        read();
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& o) const { return chunk_ == o.chunk_ && at_ == o.at_; }
    Position position() const { return {chunk_, static_cast<std::uint32_t>(at_ - start_)}; }

   private:
    friend class Batch;
    Iterator(const Batch* batch, Position at);
    // From the end of a chunk's writing to the first mutation after it, or the end.
    void next_chunk();
    void read();

    const Batch* batch_ = nullptr;
    std::uint32_t chunk_ = 0;
    const unsigned char* start_ = nullptr;  // the chunk's bytes
    const unsigned char* used_ = nullptr;   // the end of its writing
    const unsigned char* at_ = nullptr;     // this mutation (nullptr at the end)
    const unsigned char* next_ = nullptr;   // the one after it
    MutationView view_;
  };

  Iterator begin() const { return Iterator(this, {0, 0}); }
  Iterator end() const { return Iterator(this, {static_cast<std::uint32_t>(chunks_.size()), 0}); }
  // The mutation at a position that an iterator of this batch gave.
  Iterator at(Position p) const { return Iterator(this, p); }

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  unsigned char* room_for(std::size_t bytes);
  void write(Mutation::Kind kind, NodeId node, NodeId parent, NodeId before, std::string_view name,
             std::string_view value);

  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

}  // namespace ui
