/*
 * Tests that the peer connection and factory dependency records are move-only holders of their
 * components. Each owned component is a Logged subclass that appends its name to a shared vector
 * when destroyed, so tests see which components a record released and in what order. Two trait
 * structs describe the records, each filling every member, listing members as addresses and naming
 * owned components, and one typed suite runs every check against both. The checks cover starting
 * empty, move construction, move assignment and destruction order.
 */
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/peer_connection_interface.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Both copies must be deleted and both moves noexcept; the static_asserts stop compilation if a
// record gains a member that breaks either.
template <typename Record>
constexpr bool kMoveOnly = !std::is_copy_constructible<Record>::value &&
                           !std::is_copy_assignable<Record>::value &&
                           std::is_nothrow_move_constructible<Record>::value &&
                           std::is_nothrow_move_assignable<Record>::value;
static_assert(kMoveOnly<PeerConnectionDependencies>, "move-only record");
static_assert(kMoveOnly<PeerConnectionFactoryDependencies>, "move-only record");

// A component that writes its name into `released` when it is destroyed, so
// a test sees what a record released and in which order.
template <typename Base>
class Logged : public Base {
 public:
  // `released` is not owned and must outlive the component; the fixture's vector does, as each
  // record is local to a test body.
  Logged(std::string name, std::vector<std::string>* released)
      : name_(std::move(name)), released_(released) {}
  // Runs when the owning unique_ptr releases the component, so the log order is the release order.
  ~Logged() override { released_->push_back(name_); }

 private:
  const std::string name_;
  std::vector<std::string>* const released_;
};

// Each Logged subclass below gives its base's abstract methods inert bodies returning false, null
// or nothing, only so it can be instantiated; bases with nothing abstract are used as bare
// Logged<Base>.
class LoggedVerifier : public Logged<rtc::SSLCertificateVerifier> {
 public:
  using Logged::Logged;
  bool Verify(const rtc::SSLCertificate&) override { return false; }
};

class LoggedCertificateGenerator : public Logged<rtc::RTCCertificateGeneratorInterface> {
 public:
  using Logged::Logged;
  void GenerateCertificateAsync(
      const rtc::KeyParams&, const absl::optional<uint64_t>&,
      const rtc::scoped_refptr<rtc::RTCCertificateGeneratorCallback>&) override {}
};

class LoggedTaskQueueFactory : public Logged<TaskQueueFactory> {
 public:
  using Logged::Logged;
  std::unique_ptr<TaskQueueBase, TaskQueueDeleter> CreateTaskQueue(absl::string_view,
                                                                   Priority) const override {
    return nullptr;
  }
};

class LoggedVideoBitrateAllocatorFactory : public Logged<VideoBitrateAllocatorFactory> {
 public:
  using Logged::Logged;
  std::unique_ptr<VideoBitrateAllocator> CreateVideoBitrateAllocator(const VideoCodec&) override {
    return nullptr;
  }
};

class LoggedNetworkControllerFactory : public Logged<NetworkControllerFactoryInterface> {
 public:
  using Logged::Logged;
  std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig) override {
    return nullptr;
  }
  // Any interval works; nothing in this file calls it.
  TimeDelta GetProcessInterval() const override { return TimeDelta::Millis(25); }
};

class LoggedPortAllocator : public Logged<rtcmedia::PortAllocator> {
 public:
  using Logged::Logged;
  void SetNetworkIgnoreMask(int) override {}
  rtc::NetworkManager* network_manager() const override { return nullptr; }

 protected:
  rtcmedia::PortAllocatorSession* CreateSessionInternal(const std::string&, int,
                                                        const std::string&,
                                                        const std::string&) override {
    return nullptr;
  }
};

class LoggedPacketSocketFactory : public Logged<rtc::PacketSocketFactory> {
 public:
  using Logged::Logged;
  rtc::AsyncPacketSocket* CreateUdpSocket(const rtc::SocketAddress&, uint16_t,
                                          uint16_t) override {
    return nullptr;
  }
  rtc::AsyncPacketSocket* CreateServerTcpSocket(const rtc::SocketAddress&, uint16_t, uint16_t,
                                                int) override {
    return nullptr;
  }
  rtc::AsyncPacketSocket* CreateClientTcpSocket(const rtc::SocketAddress&,
                                                const rtc::SocketAddress&, const rtc::ProxyInfo&,
                                                const std::string&,
                                                const rtc::TcpSocketOptions&) override {
    return nullptr;
  }
  rtc::AsyncResolverInterface* CreateAsyncResolver() override { return nullptr; }
};

class LoggedAsyncResolverFactory : public Logged<AsyncResolverFactory> {
 public:
  using Logged::Logged;
  rtc::AsyncResolverInterface* Create() override { return nullptr; }
};

class LoggedEventLogFactory : public Logged<RtcEventLogFactoryInterface> {
 public:
  using Logged::Logged;
  std::unique_ptr<RtcEventLog> CreateRtcEventLog(RtcEventLog::EncodingType) override {
    return nullptr;
  }
};

// Stand-ins for the objects a record only points at; never dereferenced.
template <typename T>
T* FakeAddress(uintptr_t value) {
  // Scaling by the strictest fundamental alignment keeps each address aligned for any T, distinct
  // per value and non-null for values from 1; with an alignment of 16, value 3 gives address 48.
  return reinterpret_cast<T*>(value * alignof(std::max_align_t));
}

// For each record: a record with every member set, its members as addresses
// in declaration order, and the names its owned components log, in
// declaration order.
struct ConnectionRecord {
  using Record = PeerConnectionDependencies;

  // Appends the tag to each name, as in "allocator (old)", so two filled records log distinct
  // names. The tests compare the log with this list reversed, so its order must match the record's
  // member order.
  static std::vector<std::string> OwnedNames(const std::string& tag) {
    std::vector<std::string> names;
    for (const char* name : {"allocator", "socket_factory", "async_resolver_factory",
                             "cert_generator", "tls_cert_verifier",
                             "video_bitrate_allocator_factory"}) {
      names.push_back(name + tag);
    }
    return names;
  }

  static Record Filled(const std::string& tag, std::vector<std::string>* released) {
    const std::vector<std::string> names = OwnedNames(tag);
    // The observer is passed to the constructor and only pointed at, so it has no name in the log,
    // but it is still among Members and a move must empty it.
    Record record(FakeAddress<PeerConnectionObserver>(1));
    record.allocator = std::make_unique<LoggedPortAllocator>(names[0], released);
    record.socket_factory = std::make_unique<LoggedPacketSocketFactory>(names[1], released);
    record.async_resolver_factory =
        std::make_unique<LoggedAsyncResolverFactory>(names[2], released);
    record.cert_generator = std::make_unique<LoggedCertificateGenerator>(names[3], released);
    record.tls_cert_verifier = std::make_unique<LoggedVerifier>(names[4], released);
    record.video_bitrate_allocator_factory =
        std::make_unique<LoggedVideoBitrateAllocatorFactory>(names[5], released);
    return record;
  }

  // Comparing two of these vectors checks each member by identity, so a move must carry each
  // pointer itself rather than a fresh object.
  static std::vector<const void*> Members(const Record& record) {
    return {record.observer,
            record.allocator.get(),
            record.socket_factory.get(),
            record.async_resolver_factory.get(),
            record.cert_generator.get(),
            record.tls_cert_verifier.get(),
            record.video_bitrate_allocator_factory.get()};
  }

  // A null observer gives a record with every member null, as StartsEmpty checks.
  static Record Empty() { return Record(nullptr); }
};

struct FactoryRecord {
  using Record = PeerConnectionFactoryDependencies;

  static std::vector<std::string> OwnedNames(const std::string& tag) {
    std::vector<std::string> names;
    for (const char* name :
         {"task_queues", "media_engine", "call_factory", "event_log_source",
          "fec_controller_source", "network_state_predictor_source", "network_controller_source",
          "media_transport_source"}) {
      names.push_back(name + tag);
    }
    return names;
  }

  static Record Filled(const std::string& tag, std::vector<std::string>* released) {
    const std::vector<std::string> names = OwnedNames(tag);
    Record record;
    // The three thread pointers are not owned and so are not logged; only the eight factory
    // components are.
    record.network_thread = FakeAddress<rtc::Thread>(1);
    record.worker_thread = FakeAddress<rtc::Thread>(2);
    record.signaling_thread = FakeAddress<rtc::Thread>(3);
    record.task_queues = std::make_unique<LoggedTaskQueueFactory>(names[0], released);
    record.media_engine =
        std::make_unique<Logged<rtcmedia::MediaEngineInterface>>(names[1], released);
    record.call_factory = std::make_unique<Logged<CallFactoryInterface>>(names[2], released);
    record.event_log_source =
        std::make_unique<LoggedEventLogFactory>(names[3], released);
    record.fec_controller_source =
        std::make_unique<Logged<FecControllerFactoryInterface>>(names[4], released);
    record.network_state_predictor_source =
        std::make_unique<Logged<NetworkStatePredictorFactoryInterface>>(names[5], released);
    record.network_controller_source =
        std::make_unique<LoggedNetworkControllerFactory>(names[6], released);
    record.media_transport_source =
        std::make_unique<Logged<MediaTransportFactory>>(names[7], released);
    return record;
  }

  static std::vector<const void*> Members(const Record& record) {
    return {record.network_thread,
            record.worker_thread,
            record.signaling_thread,
            record.task_queues.get(),
            record.media_engine.get(),
            record.call_factory.get(),
            record.event_log_source.get(),
            record.fec_controller_source.get(),
            record.network_state_predictor_source.get(),
            record.network_controller_source.get(),
            record.media_transport_source.get()};
  }

  static Record Empty() { return Record(); }
};

template <typename Traits>
class PeerConnectionDependencyRecordTest : public ::testing::Test {
 protected:
  // True when every member is null; NoneEmpty is its opposite and requires all to be non-null.
  static bool AllEmpty(const typename Traits::Record& record) {
    for (const void* member : Traits::Members(record)) {
      if (member != nullptr) return false;
    }
    return true;
  }
  static bool NoneEmpty(const typename Traits::Record& record) {
    for (const void* member : Traits::Members(record)) {
      if (member == nullptr) return false;
    }
    return true;
  }
  static std::vector<std::string> Reversed(std::vector<std::string> names) {
    return std::vector<std::string>(names.rbegin(), names.rend());
  }

  // The shared release log, filled by each Logged destructor and cleared by tests between phases.
  std::vector<std::string> released_;
};

using RecordKinds = ::testing::Types<ConnectionRecord, FactoryRecord>;
// Each TYPED_TEST below runs once with ConnectionRecord and once with FactoryRecord as TypeParam.
TYPED_TEST_SUITE(PeerConnectionDependencyRecordTest, RecordKinds);

TYPED_TEST(PeerConnectionDependencyRecordTest, StartsEmpty) {
  EXPECT_TRUE(this->AllEmpty(TypeParam::Empty()));
}

TYPED_TEST(PeerConnectionDependencyRecordTest, MoveConstructionTakesEverythingAndEmptiesTheSource) {
  typename TypeParam::Record source = TypeParam::Filled("", &this->released_);
  ASSERT_TRUE(this->NoneEmpty(source));
  // Addresses are saved before the move so the destination can be compared by identity afterwards.
  const std::vector<const void*> held = TypeParam::Members(source);

  typename TypeParam::Record destination(std::move(source));
  EXPECT_EQ(TypeParam::Members(destination), held);
  EXPECT_TRUE(this->AllEmpty(source));
  // An empty log shows the move destroyed nothing; the components changed holder, not identity.
  EXPECT_TRUE(this->released_.empty());
}

TYPED_TEST(PeerConnectionDependencyRecordTest, MoveAssignmentReleasesTheOldComponentsFirst) {
  // The tags keep the two sets of names apart, so the log can show that only the target's old
  // components were released.
  typename TypeParam::Record target = TypeParam::Filled(" (old)", &this->released_);
  typename TypeParam::Record source = TypeParam::Filled(" (new)", &this->released_);
  const std::vector<const void*> held = TypeParam::Members(source);

  target = std::move(source);
  EXPECT_EQ(TypeParam::Members(target), held);
  EXPECT_TRUE(this->AllEmpty(source));
  // The log holds exactly the old names in reverse order and none of the new ones, which the
  // target now holds.
  EXPECT_EQ(this->released_, this->Reversed(TypeParam::OwnedNames(" (old)")));

  // Assigning an empty record empties the target.
  this->released_.clear();
  // Moving from a temporary empty record releases the components taken from source, again last
  // declared first.
  target = TypeParam::Empty();
  EXPECT_TRUE(this->AllEmpty(target));
  EXPECT_EQ(this->released_, this->Reversed(TypeParam::OwnedNames(" (new)")));
}

TYPED_TEST(PeerConnectionDependencyRecordTest, DestructionReleasesLastDeclaredFirst) {
  { typename TypeParam::Record record = TypeParam::Filled("", &this->released_); }
  // The braced scope destroyed the record, so its six or eight components have logged their names
  // in reverse.
  EXPECT_EQ(this->released_, this->Reversed(TypeParam::OwnedNames("")));

  // A moved-from record releases nothing; the record it moved to does.
  this->released_.clear();
  {
    // Heap allocation lets reset() destroy the moved-from record while destination still lives, so
    // the empty log right after it isolates what the source released.
    auto source = std::make_unique<typename TypeParam::Record>(
        TypeParam::Filled("", &this->released_));
    typename TypeParam::Record destination(std::move(*source));
    source.reset();
    EXPECT_TRUE(this->released_.empty());
  }
  EXPECT_EQ(this->released_, this->Reversed(TypeParam::OwnedNames("")));
}

}  // namespace
}  // namespace vrtc
