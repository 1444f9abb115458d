/*
 * Tests rtc::scoped_refptr against a minimal counted class whose Release deletes the object at
 * zero and bumps a counter owned by the test, so each case can check both reference counts and how
 * many objects were destroyed. The cases cover copy versus move, reassignment including
 * self-assignment, release and swap, and conversion, comparison and map ordering across a derived
 * type.
 */
#include "api/scoped_refptr.h"

#include <map>
#include <utility>

#include "gtest/gtest.h"

namespace rtc {
namespace {

// A plain counted object, so the pointer's own behaviour is tested without
// the counter it is usually paired with.
class Counted {
 public:
  explicit Counted(int* deleted) : deleted_(deleted) {}
  void AddRef() const { ++refs_; }
  // Destruction is counted through deleted_ before the delete, so a test can still see it after
  // the object is gone.
  void Release() const {
    if (--refs_ == 0) {
      ++*deleted_;
      delete this;
    }
  }
  int refs() const { return refs_; }

 protected:
  // Protected so outside code cannot delete the object directly; only Release destroys it.
  virtual ~Counted() = default;

 private:
  mutable int refs_ = 0;
  int* const deleted_;
};

class DerivedCounted : public Counted {
 public:
  using Counted::Counted;
};

TEST(ScopedRefptrTest, CopyTakesAReferenceMoveHandsItOver) {
  int deleted = 0;
  scoped_refptr<Counted> first(new Counted(&deleted));
  EXPECT_EQ(first->refs(), 1);

  scoped_refptr<Counted> copy = first;
  EXPECT_EQ(first->refs(), 2);
  EXPECT_EQ(copy, first);

  scoped_refptr<Counted> moved = std::move(copy);
  // A moved-from pointer is empty and its reference passed on, which is why the count stays 2
  // rather than rising to 3.
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(moved->refs(), 2);

  moved = nullptr;
  EXPECT_EQ(first->refs(), 1);
  first = nullptr;
  // The count went from 2 to 1 to 0 across the two null assignments, deleting exactly once.
  EXPECT_EQ(deleted, 1);
}

TEST(ScopedRefptrTest, AssignmentReleasesTheOldObject) {
  int deleted = 0;
  scoped_refptr<Counted> p(new Counted(&deleted));
  Counted* second = new Counted(&deleted);
  // Assigning a raw pointer takes a reference to second (0 to 1) and releases the first object,
  // whose count falls from 1 to 0.
  p = second;
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(p.get(), second);
  EXPECT_EQ(second->refs(), 1);

  // Self-assignment keeps the object alive.
  scoped_refptr<Counted>& alias = p;
  p = alias;
  EXPECT_EQ(second->refs(), 1);
  p = std::move(alias);
  EXPECT_EQ(p.get(), second);
  EXPECT_EQ(second->refs(), 1);

  // Assigning the last reference's own pointer back keeps it alive too.
  p = p.get();
  EXPECT_EQ(deleted, 1);

  scoped_refptr<Counted> other(new Counted(&deleted));
  p = std::move(other);  // the old object goes at once
  EXPECT_EQ(deleted, 2);
  EXPECT_FALSE(other);
}

TEST(ScopedRefptrTest, ReleaseAndSwap) {
  int deleted = 0;
  scoped_refptr<Counted> a(new Counted(&deleted));
  Counted* raw = a.get();
  Counted* released = a.release();
  EXPECT_EQ(released, raw);
  EXPECT_FALSE(a);
  // release() hands the reference over without decrementing, so the count stays 1 and the caller
  // must Release it.
  EXPECT_EQ(raw->refs(), 1);  // the caller owns the reference now
  raw->Release();
  EXPECT_EQ(deleted, 1);

  scoped_refptr<Counted> x(new Counted(&deleted));
  scoped_refptr<Counted> y(new Counted(&deleted));
  Counted* x_raw = x.get();
  Counted* y_raw = y.get();
  swap(x, y);
  EXPECT_EQ(x.get(), y_raw);
  EXPECT_EQ(y.get(), x_raw);
  EXPECT_EQ(x_raw->refs(), 1);

  Counted* loose = nullptr;
  // After the swap x held y_raw, so loose receives y_raw together with its single reference.
  x.swap(&loose);  // x now empty, loose holds x's reference
  EXPECT_FALSE(x);
  EXPECT_EQ(loose, y_raw);
  loose->Release();
  EXPECT_EQ(deleted, 2);
}

TEST(ScopedRefptrTest, ConvertsFromDerivedAndCompares) {
  int deleted = 0;
  {
    scoped_refptr<DerivedCounted> derived(new DerivedCounted(&deleted));
    // Converting from the derived pointer copies it, so both pointers hold a reference and the
    // count is 2.
    scoped_refptr<Counted> base = derived;
    EXPECT_EQ(derived->refs(), 2);
    EXPECT_TRUE(base == derived);
    EXPECT_TRUE(base == derived.get());
    EXPECT_TRUE(derived.get() == base);
    scoped_refptr<Counted> taken = std::move(derived);
    EXPECT_EQ(taken->refs(), 2);
    EXPECT_FALSE(derived);
    EXPECT_TRUE(nullptr == derived);
    EXPECT_TRUE(taken != nullptr);

    scoped_refptr<Counted> other(new Counted(&deleted));
    EXPECT_TRUE(other != taken);
    std::map<scoped_refptr<Counted>, int> by_pointer;
    by_pointer[taken] = 1;
    by_pointer[other] = 2;
    by_pointer[base] = 3;
    // base and taken point at one object and so share a key; the map keeps two entries, with 3
    // overwriting 1.
    EXPECT_EQ(by_pointer.size(), 2u);
    EXPECT_EQ(by_pointer[taken], 3);
  }
  // Leaving the block drops every pointer, including the map's keys, so both objects are deleted.
  EXPECT_EQ(deleted, 2);
}

}  // namespace
}  // namespace rtc
