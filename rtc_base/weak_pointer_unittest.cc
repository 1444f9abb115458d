/*
 * Single-threaded checks of how the owner's validity flag lives and dies, and of how weak pointers
 * behave while their target's factory lives, after it dies and after invalidation. Also checks the
 * null and default states, and that the registered-threads stub leaves its global lock free.
 */
#include "rtc_base/weak_pointer.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

namespace rtc {
namespace {

// The factory is the last member, so it is destroyed before `value`; the tests read the known 7
// through a weak pointer.
struct Target {
  int value = 7;
  WeakPointerFactory<Target> weak_factory{this};
};

TEST(WeakReferenceOwnerTest, NewOwnerHoldsNoFlagUntilTheFirstReference) {
  internal::WeakReferenceOwner owner;
  // No flag exists until the first GetRef, so flag_ is null.
  EXPECT_FALSE(owner.HasOutstandingRefs());
  {
    internal::WeakReference reference = owner.GetRef();
    EXPECT_TRUE(reference.IsValid());
    // Owner and reference share one flag, so its count is two and HasOneRef fails.
    EXPECT_TRUE(owner.HasOutstandingRefs());
    internal::WeakReference copy = reference;
    EXPECT_TRUE(copy.IsValid());
  }
  // The owner's own reference is the only one left.
  EXPECT_FALSE(owner.HasOutstandingRefs());
}

TEST(WeakReferenceOwnerTest, InvalidateKeepsEarlierReferencesInvalidAndLaterOnesValid) {
  internal::WeakReferenceOwner owner;
  internal::WeakReference before = owner.GetRef();
  // The flag turns invalid and the owner lets go of it; only `before` still holds it.
  owner.Invalidate();
  EXPECT_FALSE(before.IsValid());
  EXPECT_FALSE(owner.HasOutstandingRefs());
  owner.Invalidate();  // twice: harmless
  // With no flag held, GetRef makes a fresh valid one, while `before` keeps the old invalid flag.
  internal::WeakReference after = owner.GetRef();
  EXPECT_TRUE(after.IsValid());
  EXPECT_FALSE(before.IsValid());
}

TEST(WeakReferenceOwnerTest, InvalidateWithoutReferencesIsHarmless) {
  internal::WeakReferenceOwner owner;
  owner.Invalidate();
  EXPECT_FALSE(owner.HasOutstandingRefs());
  EXPECT_TRUE(owner.GetRef().IsValid());
}

TEST(WeakReferenceTest, DefaultReferenceIsInvalid) {
  // No flag is held, so the null check fails.
  EXPECT_FALSE(internal::WeakReference().IsValid());
}

TEST(WeakPointerTest, YieldsTheTargetWhileTheFactoryLivesAndNullAfter) {
  auto target = std::make_unique<Target>();
  WeakPointer<Target> weak = target->weak_factory.GetWeakPointer();
  WeakPointer<Target> copy = weak;
  ASSERT_EQ(weak.Get(), target.get());
  EXPECT_TRUE(static_cast<bool>(copy));
  EXPECT_EQ(copy->value, 7);
  EXPECT_TRUE(target->weak_factory.HasWeakPointers());
  // Destroying Target runs the factory's destructor, whose `owner_` invalidates the shared flag.
  target.reset();
  // The flag outlives the factory while the weak pointers hold it (ASan's leak
  // check sees it freed when the last one goes).
  EXPECT_EQ(weak.Get(), nullptr);
  EXPECT_FALSE(static_cast<bool>(copy));
}

TEST(WeakPointerTest, NullTargetTestsFalseWithAValidFlag) {
  WeakPointerFactory<Target> factory(nullptr);
  WeakPointer<Target> weak = factory.GetWeakPointer();
  EXPECT_TRUE(factory.HasWeakPointers());
  // The flag is valid, but Get returns the null target_.
  EXPECT_FALSE(static_cast<bool>(weak));
  EXPECT_EQ(weak.Get(), nullptr);
}

TEST(WeakPointerTest, DefaultAndResetPointersAreNull) {
  Target target;
  WeakPointer<Target> weak;
  EXPECT_FALSE(static_cast<bool>(weak));
  weak = target.weak_factory.GetWeakPointer();
  EXPECT_TRUE(static_cast<bool>(weak));
  weak.reset();
  EXPECT_FALSE(static_cast<bool>(weak));
  // reset dropped the only weak reference, leaving the flag with one holder.
  EXPECT_FALSE(target.weak_factory.HasWeakPointers());
}

TEST(WeakPointerTest, InvalidatingTheFactoryDropsOldPointersOnly) {
  Target target;
  WeakPointer<Target> old_pointer = target.weak_factory.GetWeakPointer();
  target.weak_factory.InvalidateWeakPointers();
  WeakPointer<Target> new_pointer = target.weak_factory.GetWeakPointer();
  EXPECT_EQ(old_pointer.Get(), nullptr);
  // The owner held no flag after invalidating, so this pointer got a fresh valid one.
  EXPECT_EQ(new_pointer.Get(), &target);
}

TEST(PrintStackTracesOfRegisteredThreadsTest, LeavesTheLockFreeAndPrintsNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  PrintStackTracesOfRegisteredThreads();
  PrintStackTracesOfRegisteredThreads();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A zero word after two calls shows each call released the lock it took.
  EXPECT_EQ(internal::RegisteredThreadsLockWordForTesting(), 0);
}

}  // namespace
}  // namespace rtc
