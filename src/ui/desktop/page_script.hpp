#pragma once
// The script that hands one mutation batch to the page's runtime
// (assets/runtime.js), written straight from the mutations:
//
//   window.__qor.apply("<ops>", "<text>");
//
// <ops> is a run of records, each an op and its operands (page_ops.hpp names
// the ops with their numbers and operands), all of them numbers. Each number
// is written in base 32, most significant digit first, with the letters of
// DIGITS: a letter from the upper half of the alphabet carries 5 bits and says
// that more follow, one from the lower half carries the last 5 bits. No letter
// needs escaping.
//
// <text> holds every string that the batch brings, one after the other. An op
// names a string by a number s: an even s takes the next s/2 UTF-16 code units
// of <text> and adds them to the batch's string table; an odd s is entry
// (s-1)/2 of that table. So a class name or a tag is sent once per batch.
//
// A node id is written as the difference to the id written before it
// (zigzag: 2d for d >= 0, -2d-1 below), so the ids of a batch, which mostly
// follow each other, take a letter or two. `before` is 0 for none, else its
// zigzag difference plus one.
//
// A template is the static part of a subtree that the batch creates whole and
// that occurs more than once in it: tags, class attributes, the names of the
// other attributes, the events listened to, and the children's shapes. It is
// defined once in the batch (templates are numbered from 0 in the order they
// are defined) and cloned for every occurrence; the clone's nodes take the ids
// first, first+1, ... in document order, the texts and the other attribute
// values from the op, and listen to the template's events. Everything else of
// a batch travels op by op, in its order.
//
// Texts that are not valid UTF-8 reach the page with U+FFFD in place of each
// broken sequence.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/batch.hpp"
#include "ui/desktop/page_ops.hpp"
#include "ui/mutation.hpp"

namespace ui::desktop {

inline constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";

// Writes page scripts; keeps its buffers from one batch to the next, and no
// other state: every batch stands alone, whatever page it reaches.
class PageScript {
 public:
  // The script for `batch`; valid until the next call.
  const std::string& encode(const Batch& batch);
  const std::string& encode(const std::vector<Mutation>& batch);

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;
  // A node of a subtree that the batch creates whole, in the order the batch
  // creates it (document order).
  struct Shaped {
    Batch::Position create;     // the create mutation
    std::uint32_t attrs = 0;    // the attributes that follow it
    std::uint32_t listens = 0;  // then its listens
    std::uint32_t first_child = NONE, next_sibling = NONE;
    std::uint32_t size = 1;   // nodes in the subtree
    std::uint32_t shape = 0;  // equal for equal shapes; 0 for every text node
  };
  struct Step {
    Batch::Position at;  // a mutation
    std::uint32_t tree;  // the subtree it starts, or NONE
  };

  std::uint32_t parse(Batch::Iterator& at, NodeId& next_id);
  std::uint32_t shape_of(std::uint32_t node);
  NodeId id_of(std::uint32_t node) const { return batch_->at(shaped_[node].create)->node; }
  void emit_subtree(std::uint32_t node);
  void emit_template(std::uint32_t node);
  void emit_clone(std::uint32_t node, std::uint32_t template_number);
  void emit(const MutationView& m);
  void number(std::uint64_t n);
  void id(NodeId id);
  void before(NodeId id);
  void string(std::string_view s);

  const Batch* batch_ = nullptr;
  Batch copied_;  // a list of mutations, as a batch
  std::vector<Step> steps_;
  std::vector<Shaped> shaped_;
  std::vector<std::uint32_t> pending_;      // children waiting for their inserts, while parsing
  std::vector<std::uint32_t> shape_count_;  // occurrences of each shape in the batch
  std::vector<std::uint32_t> template_of_;  // per shape: its template number, NONE before it is defined
  std::unordered_map<std::string, std::uint32_t> shapes_;
  std::string key_;
  std::unordered_map<std::string_view, std::uint32_t> strings_;
  std::uint32_t templates_ = 0;
  NodeId last_id_ = 0;
  std::string ops_, text_, script_;
};

// The script for one batch (a PageScript used once).
std::string page_script(const Batch& batch);
std::string page_script(const std::vector<Mutation>& batch);

}  // namespace ui::desktop
