// Replacing a process-wide value for a scope: how tests swap a program's seams.
#pragma once

namespace damsul {

template <typename T>
class ScopedOverride {
 public:
  ScopedOverride(T& slot, const T& replacement) : slot_(slot), saved_(slot) { slot_ = replacement; }
  ~ScopedOverride() { slot_ = saved_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace damsul
