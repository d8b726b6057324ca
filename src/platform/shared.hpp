#pragma once
// platform::Shared<T>: an immutable value that its copies share.
//
// Copying costs a reference count, not a copy of the value; it reads as the
// value itself (`const T&`, `*`, `->`). Two copies of one value compare equal at
// once; values made apart compare by content, so Shared<T> keeps the value
// semantics of T:
//
//   platform::Shared<nlohmann::json> doc = std::move(parsed);  // made once
//   auto copy = doc;                                           // shares it
//   lookup(copy, "status");                                    // a const json&
//
// The value never changes after it is made; a new value is a new Shared.
#include <memory>
#include <utility>

namespace platform {

template <class T>
class Shared {
 public:
  // The default value of T (one instance for every default Shared<T>).
  Shared() : value_(fallback()) {}
  // Takes the value; implicit, so a T can stand where a Shared<T> is expected.
  Shared(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT

  const T& get() const { return *value_; }
  operator const T&() const { return *value_; }  // NOLINT: reads as the value
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }

  // True when both hold the very same value, not only an equal one.
  bool shares(const Shared& other) const { return value_ == other.value_; }

  friend bool operator==(const Shared& a, const Shared& b) { return a.value_ == b.value_ || *a.value_ == *b.value_; }
  friend bool operator==(const Shared& a, const T& b) { return *a.value_ == b; }

 private:
  static const std::shared_ptr<const T>& fallback() {
    static const std::shared_ptr<const T> value = std::make_shared<const T>();
    return value;
  }

  std::shared_ptr<const T> value_;
};

}  // namespace platform
