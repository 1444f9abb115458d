/*
 * Checks RefCountedObject's counting with a test type that counts its live instances: when
 * Release() deletes, what make_ref_counted returns for types with and without RefCountInterface,
 * and that threads copying and moving one scoped_refptr cause exactly one deletion.
 */
#include "rtc_base/ref_counted_object.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_count.h"

namespace rtc {
namespace {

// Counts live instances so tests can see exactly when deletion happens.
class Tracked : public RefCountInterface {
 public:
  Tracked(int* live, std::string name) : live_(live), name_(std::move(name)) { ++*live_; }
  const std::string& name() const { return name_; }

 protected:
  ~Tracked() override { --*live_; }

 private:
  int* const live_;
  const std::string name_;
};

TEST(RefCountedObjectTest, LastReleaseDeletes) {
  int live = 0;
  // The object starts with no reference, so the first AddRef leaves it holding exactly one.
  auto* object = new RefCountedObject<Tracked>(&live, "a");
  EXPECT_EQ(live, 1);
  object->AddRef();
  EXPECT_TRUE(object->HasOneRef());
  object->AddRef();
  EXPECT_FALSE(object->HasOneRef());
  EXPECT_EQ(object->Release(), RefCountReleaseStatus::kOtherRefsRemained);
  EXPECT_EQ(live, 1);
  EXPECT_TRUE(object->HasOneRef());
  // Dropping the last reference deletes the object, which the live count shows at once.
  EXPECT_EQ(object->Release(), RefCountReleaseStatus::kDroppedLastRef);
  EXPECT_EQ(live, 0);
}

TEST(RefCountedObjectTest, MakeRefCountedForwardsArguments) {
  int live = 0;
  {
    scoped_refptr<Tracked> tracked = make_ref_counted<Tracked>(&live, "named");
    EXPECT_EQ(tracked->name(), "named");
    EXPECT_EQ(live, 1);
    // Released through the interface it was handed out as.
    RefCountInterface* base = tracked.get();
    base->AddRef();
    EXPECT_EQ(base->Release(), RefCountReleaseStatus::kOtherRefsRemained);
  }
  EXPECT_EQ(live, 0);
}

TEST(RefCountedObjectTest, WrapsTypesWithoutTheInterface) {
  // std::string does not derive from RefCountInterface, so the pointer is to the wrapper type
  // itself.
  scoped_refptr<RefCountedObject<std::string>> text = make_ref_counted<std::string>(3, 'z');
  EXPECT_EQ(*text, "zzz");
  EXPECT_TRUE(text->HasOneRef());
  scoped_refptr<RefCountedObject<std::string>> copy = text;
  EXPECT_FALSE(text->HasOneRef());
}

TEST(RefCountedObjectTest, ConcurrentCopiesDeleteExactlyOnce) {
  int live = 0;
  scoped_refptr<RefCountedObject<Tracked>> shared(new RefCountedObject<Tracked>(&live, "shared"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own copy captured by value, so the object outlives every thread's
    // loop.
    threads.emplace_back([copy = shared]() mutable {
      for (int i = 0; i < 10000; ++i) {
        scoped_refptr<Tracked> another = copy;  // also converts to the interface type
        scoped_refptr<Tracked> moved = std::move(another);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // After the joins only `shared` still holds a reference.
  EXPECT_TRUE(shared->HasOneRef());
  EXPECT_EQ(live, 1);
  shared = nullptr;
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace rtc
