/*
 * Encodes each mutation as bytes appended to chunks whose memory never moves. The head byte holds
 * the kind in its low four bits and one flag for each optional field that follows. The node id
 * comes next, then parent, before, name and value, each only when it is nonzero or nonempty. write
 * reserves the worst case before encoding, so a mutation never spans two chunks. The iterator
 * decodes one mutation at a time, moving across chunks and skipping empty ones, and it reads an
 * absent field back as 0 or empty text, so every mutation reads back the same.
 */
#include "ui/batch.hpp"

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

// A mutation's first byte: its kind, and which of the fields after the node follow.
constexpr unsigned KIND_BITS = 0x0f;
// Each kind must be below 16, or its bits would spill into the flags.
constexpr unsigned HAS_PARENT = 0x10, HAS_BEFORE = 0x20, HAS_NAME = 0x40, HAS_VALUE = 0x80;

// The most bytes a 64-bit number takes: seven bits a byte, the high bit for "more".
constexpr std::size_t MAX_NUMBER_BYTES = 10;

// Low seven bits first, with the high bit marking that more bytes follow. For example, 300 is
// written as 0xAC and then 0x02.
unsigned char* put_number(unsigned char* p, std::uint64_t n) {
  while (n >= 0x80) {
    *p++ = static_cast<unsigned char>(n | 0x80);
    n >>= 7;
  }
  *p++ = static_cast<unsigned char>(n);
  return p;
}

// The inverse of put_number: 0xAC gives 0x2C, and 0x02 shifted by 7 adds 256, making 300. It reads
// only bytes that put_number wrote.
std::uint64_t get_number(const unsigned char*& p) {
  std::uint64_t n = *p++;
  if (n < 0x80) return n;
  n &= 0x7f;
  for (unsigned shift = 7;; shift += 7) {
    const unsigned char b = *p++;
    n |= std::uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return n;
  }
}

// The length comes first, then the bytes. The copy is skipped for an empty text.
unsigned char* put_text(unsigned char* p, std::string_view s) {
  p = put_number(p, s.size());
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The view points into the chunk's bytes, without a copy.
std::string_view get_text(const unsigned char*& p) {
  const auto size = static_cast<std::size_t>(get_number(p));
  const std::string_view s(reinterpret_cast<const char*>(p), size);
  p += size;
  return s;
}

}  // namespace

Batch::Batch(const std::vector<Mutation>& mutations) {
  for (const Mutation& m : mutations) add(m);
}

void Batch::add(Mutation::Kind kind, NodeId node, std::string_view name, std::string_view value) {
  write(kind, node, 0, 0, name, value);
}

void Batch::insert(NodeId parent, NodeId node, NodeId before) {
  write(Mutation::Kind::Insert, node, parent, before, {}, {});
}

void Batch::add(const Mutation& m) { write(m.kind, m.node, m.parent, m.before, m.name, m.value); }

void Batch::add(const MutationView& m) { write(m.kind, m.node, m.parent, m.before, m.name, m.value); }

// A new chunk is made when the last one lacks room, and the tail the last one leaves unused stays
// empty. A request above CHUNK_BYTES gets a chunk of exactly that size. Only the Chunk records
// move when the vector grows; the byte arrays stay put.
unsigned char* Batch::room_for(std::size_t bytes) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes) {
    Chunk chunk;
    chunk.capacity = std::max(CHUNK_BYTES, bytes);
    chunk.bytes = std::make_unique_for_overwrite<unsigned char[]>(chunk.capacity);
    chunks_.push_back(std::move(chunk));
  }
  Chunk& last = chunks_.back();
  return last.bytes.get() + last.used;
}

void Batch::write(Mutation::Kind kind, NodeId node, NodeId parent, NodeId before, std::string_view name,
                  std::string_view value) {
  unsigned head = static_cast<unsigned>(kind);
  // The worst case, at most 10 bytes for each number. For SetAttribute on node 7 with "class" and
  // "card", it reserves 1+10+10+5+10+4 = 40 bytes, and 13 are written.
  std::size_t most = 1 + MAX_NUMBER_BYTES;
  if (parent != 0) head |= HAS_PARENT, most += MAX_NUMBER_BYTES;
  if (before != 0) head |= HAS_BEFORE, most += MAX_NUMBER_BYTES;
  if (!name.empty()) head |= HAS_NAME, most += MAX_NUMBER_BYTES + name.size();
  if (!value.empty()) head |= HAS_VALUE, most += MAX_NUMBER_BYTES + value.size();

  unsigned char* const start = room_for(most);
  unsigned char* p = start;
  *p++ = static_cast<unsigned char>(head);
  p = put_number(p, node);
  if (head & HAS_PARENT) p = put_number(p, parent);
  if (head & HAS_BEFORE) p = put_number(p, before);
  if (head & HAS_NAME) p = put_text(p, name);
  if (head & HAS_VALUE) p = put_text(p, value);
  // Only the bytes actually written count as used, so the next mutation follows them directly.
  chunks_.back().used += static_cast<std::size_t>(p - start);
  ++size_;
}

void Batch::clear() {
  size_ = 0;
  if (chunks_.empty()) return;
  // Only a first chunk of the standard size is kept; a first chunk made for one oversized mutation
  // is freed. The vector of records gives back its capacity once it has grown past 16.
  Chunk first = std::move(chunks_.front());
  chunks_.clear();
  if (chunks_.capacity() > 16) chunks_.shrink_to_fit();
  if (first.capacity == CHUNK_BYTES) {
    first.used = 0;
    chunks_.push_back(std::move(first));
  }
}

std::size_t Batch::room() const {
  // Counts both the array of chunk records and every chunk's bytes.
  std::size_t bytes = chunks_.capacity() * sizeof(Chunk);
  for (const Chunk& c : chunks_) bytes += c.capacity;
  return bytes;
}

std::vector<Mutation> Batch::to_vector() const {
  std::vector<Mutation> out;
  out.reserve(size_);
  for (const MutationView& m : *this) out.push_back(m.copy());
  return out;
}

Batch::Iterator::Iterator(const Batch* batch, Position at) : batch_(batch), chunk_(at.chunk) {
  const std::vector<Chunk>& chunks = batch_->chunks_;
  // A chunk index past the last chunk is the end, with at_ left null, just as end() makes it.
  if (chunk_ >= chunks.size()) {
    chunk_ = static_cast<std::uint32_t>(chunks.size());
    return;
  }
  start_ = chunks[chunk_].bytes.get();
  used_ = start_ + chunks[chunk_].used;
  at_ = start_ + at.offset;
  // An offset at or past the chunk's writing moves on to the next non-empty chunk, which is how
  // begin() on a cleared batch reaches the end.
  if (at_ >= used_) {
    next_chunk();
  } else {
    read();
  }
}

void Batch::Iterator::next_chunk() {
  const std::vector<Chunk>& chunks = batch_->chunks_;
  // A chunk may hold nothing (the one a cleared batch kept, before a mutation too big for it).
  while (++chunk_ < chunks.size()) {
    if (chunks[chunk_].used == 0) continue;
    start_ = at_ = chunks[chunk_].bytes.get();
    used_ = start_ + chunks[chunk_].used;
    read();
    return;
  }
  chunk_ = static_cast<std::uint32_t>(chunks.size());
  // Nulls at_ so this iterator compares equal to end().
  start_ = used_ = at_ = next_ = nullptr;
}

// Decodes the mutation at at_ and records in next_ where the following one starts, so ++ needs no
// second decode.
void Batch::Iterator::read() {
  const unsigned char* p = at_;
  const unsigned head = *p++;
  view_.kind = static_cast<Mutation::Kind>(head & KIND_BITS);
  view_.node = get_number(p);
  view_.parent = head & HAS_PARENT ? get_number(p) : 0;
  view_.before = head & HAS_BEFORE ? get_number(p) : 0;
  view_.name = head & HAS_NAME ? get_text(p) : std::string_view();
  view_.value = head & HAS_VALUE ? get_text(p) : std::string_view();
  next_ = p;
}

// A renderer that takes lists of mutations only gets the batch as one.
void Renderer::apply(const Batch& batch) { apply(batch.to_vector()); }

}  // namespace ui
