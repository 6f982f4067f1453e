// Arrays with explicit lower bounds, stored first-index-fastest.
//
// The program's tables are described by index ranges such as (mkl1:mkl2) or (1:2, 0:3, 0:3); these
// small wrappers keep those ranges in the code, so a loop reads like the description it follows.
// Sizes and offsets are 64-bit. Bounds are checked by assert (on in the sanitizer build). Hot
// kernels take data() and counts instead.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace grelvantor {

// Offers the whole 2 MB pages inside [data, data + bytes) to the kernel as transparent huge
// pages, before anything touches them: one page fault per 2 MB instead of one per 4 KB, which
// is most of the cost of filling a fresh array of hundreds of megabytes on a virtual machine.
// A hint only: where the kernel declines, nothing changes. Any thread; no records.
void advise_huge_pages(void* data, size_t bytes);

template <typename T>
class Array1 {
 public:
  Array1() = default;
  Array1(int64_t lo, int64_t hi, T fill = T{}) { resize(lo, hi, fill); }
  void resize(int64_t lo, int64_t hi, T fill = T{}) {
    lo_ = lo;
    data_.assign(static_cast<size_t>(hi >= lo ? hi - lo + 1 : 0), fill);
  }
  // Grows the upper bound, keeping the entries already there.
  void grow(int64_t hi, T fill = T{}) {
    if (hi - lo_ + 1 > size()) data_.resize(static_cast<size_t>(hi - lo_ + 1), fill);
  }
  void clear() { data_.clear(); data_.shrink_to_fit(); }
  bool allocated() const { return !data_.empty(); }
  int64_t lo() const { return lo_; }
  int64_t hi() const { return lo_ + size() - 1; }
  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  T& operator()(int64_t i) {
    assert(i >= lo_ && i - lo_ < size());
    return data_[static_cast<size_t>(i - lo_)];
  }
  const T& operator()(int64_t i) const {
    assert(i >= lo_ && i - lo_ < size());
    return data_[static_cast<size_t>(i - lo_)];
  }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::span<T> span() { return data_; }
  std::span<const T> span() const { return data_; }
  void fill(T value) { std::fill(data_.begin(), data_.end(), value); }
  std::vector<T>& vec() { return data_; }
  const std::vector<T>& vec() const { return data_; }

 private:
  int64_t lo_ = 1;
  std::vector<T> data_;
};

template <typename T>
class Array2 {
 public:
  Array2() = default;
  Array2(int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, T fill = T{}) {
    resize(lo1, hi1, lo2, hi2, fill);
  }
  void resize(int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, T fill = T{}) {
    lo1_ = lo1;
    lo2_ = lo2;
    n1_ = hi1 >= lo1 ? hi1 - lo1 + 1 : 0;
    n2_ = hi2 >= lo2 ? hi2 - lo2 + 1 : 0;
    data_.assign(static_cast<size_t>(n1_ * n2_), fill);
  }
  // resize() for an array of many megabytes (the packed genotypes): fresh memory, offered for
  // huge pages before the fill touches it.
  void resize_large(int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, T fill = T{}) {
    clear();
    const int64_t n = (hi1 >= lo1 ? hi1 - lo1 + 1 : 0) * (hi2 >= lo2 ? hi2 - lo2 + 1 : 0);
    data_.reserve(static_cast<size_t>(n));
    advise_huge_pages(data_.data(), static_cast<size_t>(n) * sizeof(T));
    resize(lo1, hi1, lo2, hi2, fill);
  }
  void clear() { data_.clear(); data_.shrink_to_fit(); n1_ = n2_ = 0; }
  bool allocated() const { return !data_.empty(); }
  int64_t lo1() const { return lo1_; }
  int64_t hi1() const { return lo1_ + n1_ - 1; }
  int64_t lo2() const { return lo2_; }
  int64_t hi2() const { return lo2_ + n2_ - 1; }
  int64_t extent1() const { return n1_; }
  int64_t extent2() const { return n2_; }
  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  int64_t offset(int64_t i, int64_t j) const {
    assert(i >= lo1_ && i - lo1_ < n1_ && j >= lo2_ && j - lo2_ < n2_);
    return (i - lo1_) + n1_ * (j - lo2_);
  }
  T& operator()(int64_t i, int64_t j) { return data_[static_cast<size_t>(offset(i, j))]; }
  const T& operator()(int64_t i, int64_t j) const {
    return data_[static_cast<size_t>(offset(i, j))];
  }
  // Pointer to the first element of column j (all i for that j are contiguous).
  T* column(int64_t j) { return data_.data() + n1_ * (j - lo2_); }
  const T* column(int64_t j) const { return data_.data() + n1_ * (j - lo2_); }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  void fill(T value) { std::fill(data_.begin(), data_.end(), value); }
  std::vector<T>& vec() { return data_; }
  const std::vector<T>& vec() const { return data_; }

 private:
  int64_t lo1_ = 1, lo2_ = 1, n1_ = 0, n2_ = 0;
  std::vector<T> data_;
};

template <typename T>
class Array3 {
 public:
  Array3() = default;
  void resize(int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2, int64_t lo3, int64_t hi3,
              T fill = T{}) {
    lo1_ = lo1;
    lo2_ = lo2;
    lo3_ = lo3;
    n1_ = hi1 >= lo1 ? hi1 - lo1 + 1 : 0;
    n2_ = hi2 >= lo2 ? hi2 - lo2 + 1 : 0;
    n3_ = hi3 >= lo3 ? hi3 - lo3 + 1 : 0;
    data_.assign(static_cast<size_t>(n1_ * n2_ * n3_), fill);
  }
  void clear() { data_.clear(); data_.shrink_to_fit(); n1_ = n2_ = n3_ = 0; }
  bool allocated() const { return !data_.empty(); }
  int64_t lo1() const { return lo1_; }
  int64_t lo2() const { return lo2_; }
  int64_t lo3() const { return lo3_; }
  int64_t extent1() const { return n1_; }
  int64_t extent2() const { return n2_; }
  int64_t extent3() const { return n3_; }
  int64_t size() const { return static_cast<int64_t>(data_.size()); }
  int64_t offset(int64_t i, int64_t j, int64_t k) const {
    assert(i >= lo1_ && i - lo1_ < n1_ && j >= lo2_ && j - lo2_ < n2_ && k >= lo3_ &&
           k - lo3_ < n3_);
    return (i - lo1_) + n1_ * ((j - lo2_) + n2_ * (k - lo3_));
  }
  T& operator()(int64_t i, int64_t j, int64_t k) {
    return data_[static_cast<size_t>(offset(i, j, k))];
  }
  const T& operator()(int64_t i, int64_t j, int64_t k) const {
    return data_[static_cast<size_t>(offset(i, j, k))];
  }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  void fill(T value) { std::fill(data_.begin(), data_.end(), value); }
  std::vector<T>& vec() { return data_; }

 private:
  int64_t lo1_ = 1, lo2_ = 1, lo3_ = 1, n1_ = 0, n2_ = 0, n3_ = 0;
  std::vector<T> data_;
};

}  // namespace grelvantor
