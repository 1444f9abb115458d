// Signals and slots: one-to-many notification between objects.
//
// A signal keeps a list of (receiver, member function) connections and calls
// each of them when it is emitted. A receiver derives from
// sigslot::has_slots<>; when either side is destroyed, every connection
// between them goes away, so neither side needs to disconnect by hand.
//
//   class Socket {
//    public:
//     sigslot::signal<Socket*> SignalClosed;
//   };
//   class Watcher : public sigslot::has_slots<> {
//    public:
//     void OnClosed(Socket* s) { ... }
//   };
//
//   Watcher watcher;
//   socket.SignalClosed.connect(&watcher, &Watcher::OnClosed);
//   socket.SignalClosed(&socket);   // calls watcher.OnClosed(&socket)
//
// Thread policies. A signal's policy decides whether it carries a lock:
//
//   sigslot::single_threaded (the default for signals): no lock. Use the
//     signal on one thread only. A slot may disconnect itself, disconnect other
//     receivers or destroy its receiver while the signal is being emitted; the
//     remaining slots are still called.
//   sigslot::multi_threaded_local: the signal owns a plain (non-recursive)
//     mutex, held while connecting, disconnecting, duplicating a copied
//     receiver's connections, dropping all connections at destruction and for
//     the whole of an emission. Slots may be attached from other threads than
//     the emitting one; such a slot waits for a running emission to end and is
//     called from the next one on. A slot of such a signal must not connect to
//     or disconnect from the signal that is calling it (destroying a receiver
//     connected to it counts), because that signal's lock is already held.
//     A receiver that another thread may emit to must disconnect (for example
//     with disconnect_all()) before its own destructor body ends: the
//     automatic disconnection runs in ~has_slots, after the receiver's derived
//     part is already gone, and an emission in between would call into it.
//
//   sigslot::signal_with_thread_policy<sigslot::multi_threaded_local, Socket*>
//       SignalReadEvent;
//
// A receiver (has_slots<>) always guards its own list of senders with a small
// lock of its own, because multi-threaded signals may connect it from other
// threads. Destroying a signal and one of its receivers at the same time on
// two threads is not supported.
#ifndef RTC_BASE_SIGSLOT_H_
#define RTC_BASE_SIGSLOT_H_

#include <string.h>

#include <list>
#include <mutex>
#include <set>
#include <type_traits>

namespace sigslot {

// No lock at all: the signal lives on one thread.
class single_threaded {
 public:
  void lock() {}
  void unlock() {}
};

// A plain mutex owned by each object. Copying an object gives the copy a
// fresh, unlocked mutex of its own.
class multi_threaded_local {
 public:
  multi_threaded_local() = default;
  multi_threaded_local(const multi_threaded_local&) {}
  multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* policy) : policy_(policy) { policy_->lock(); }
  ~lock_block() { policy_->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* const policy_;
};

class has_slots_interface;

// What a receiver needs to reach the signals it is connected to.
class _signal_base_interface {
 public:
  // Drops every connection to `receiver` without calling back into it.
  virtual void slot_disconnect(has_slots_interface* receiver) = 0;
  // Connects `copy` to every slot that `original` has on this signal.
  virtual void slot_duplicate(const has_slots_interface* original,
                              has_slots_interface* copy) = 0;

 protected:
  virtual ~_signal_base_interface() = default;
};

// What a signal needs to reach a receiver's list of senders.
class has_slots_interface {
 public:
  virtual void signal_connect(_signal_base_interface* sender) = 0;
  virtual void signal_disconnect(_signal_base_interface* sender) = 0;
  virtual void disconnect_all() = 0;

 protected:
  virtual ~has_slots_interface() = default;
};

// Base of every receiver. The policy guards the receiver's set of senders.
template <class mt_policy = multi_threaded_local>
class has_slots : public has_slots_interface {
 public:
  has_slots() = default;

  // The copy is connected to every slot the original is connected to.
  has_slots(const has_slots& other) : has_slots_interface() {
    std::set<_signal_base_interface*> senders;
    {
      lock_block<mt_policy> lock(const_cast<mt_policy*>(&other.policy_));
      senders = other.senders_;
    }
    for (_signal_base_interface* sender : senders) sender->slot_duplicate(&other, this);
  }
  has_slots& operator=(const has_slots&) = delete;

  ~has_slots() override { disconnect_all(); }

  void signal_connect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(&policy_);
    senders_.insert(sender);
  }

  void signal_disconnect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(&policy_);
    senders_.erase(sender);
  }

  // Disconnects from every signal. The sender set is taken out under the
  // receiver's lock and the senders are told afterwards, so the lock order is
  // always "signal, then receiver" and never the reverse.
  void disconnect_all() override {
    std::set<_signal_base_interface*> senders;
    {
      lock_block<mt_policy> lock(&policy_);
      senders.swap(senders_);
    }
    for (_signal_base_interface* sender : senders) sender->slot_disconnect(this);
  }

 private:
  mt_policy policy_;
  std::set<_signal_base_interface*> senders_;
};

namespace internal {

// Room for any pointer to member function of a class without virtual bases
// (two words in the Itanium C++ ABI).
struct alignas(void*) MemberFunctionStorage {
  unsigned char bytes[2 * sizeof(void*)];
};

template <typename... Args>
struct Connection {
  has_slots_interface* receiver;
  void (*call)(const Connection& connection, Args... args);
  MemberFunctionStorage method;

  template <class desttype>
  static Connection Make(desttype* object, void (desttype::*method)(Args...)) {
    static_assert(sizeof(method) <= sizeof(MemberFunctionStorage),
                  "member function pointer does not fit");
    Connection connection;
    connection.receiver = object;
    connection.call = &CallMember<desttype>;
    memset(connection.method.bytes, 0, sizeof(connection.method.bytes));
    memcpy(connection.method.bytes, &method, sizeof(method));
    return connection;
  }

  template <class desttype>
  static void CallMember(const Connection& connection, Args... args) {
    void (desttype::*method)(Args...);
    memcpy(&method, connection.method.bytes, sizeof(method));
    desttype* object = static_cast<desttype*>(connection.receiver);
    (object->*method)(args...);
  }
};

}  // namespace internal

template <class mt_policy, typename... Args>
class signal_with_thread_policy : public _signal_base_interface {
 public:
  signal_with_thread_policy() = default;
  signal_with_thread_policy(const signal_with_thread_policy&) = delete;
  signal_with_thread_policy& operator=(const signal_with_thread_policy&) = delete;

  ~signal_with_thread_policy() override { disconnect_all(); }

  // Calls `(object->*method)(args...)` on every later emission.
  template <class desttype>
  void connect(desttype* object, void (desttype::*method)(Args...)) {
    lock_block<mt_policy> lock(&policy_);
    connections_.push_back(Connection::template Make<desttype>(object, method));
    object->signal_connect(static_cast<_signal_base_interface*>(this));
  }

  // Removes every connection to `receiver`.
  void disconnect(has_slots_interface* receiver) {
    lock_block<mt_policy> lock(&policy_);
    if (EraseConnectionsTo(receiver)) {
      receiver->signal_disconnect(static_cast<_signal_base_interface*>(this));
    }
  }

  void disconnect_all() {
    lock_block<mt_policy> lock(&policy_);
    while (!connections_.empty()) {
      has_slots_interface* receiver = connections_.front().receiver;
      EraseConnectionsTo(receiver);
      receiver->signal_disconnect(static_cast<_signal_base_interface*>(this));
    }
  }

  bool is_empty() {
    lock_block<mt_policy> lock(&policy_);
    return connections_.empty();
  }

  // Calls every connected slot in connection order. Slots connected during the
  // emission are called too when they land after the current position.
  void emit(Args... args) {
    lock_block<mt_policy> lock(&policy_);
    EmissionCursor cursor(this);
    while (cursor.position != connections_.end()) {
      // The slot may erase its own connection (or destroy its receiver), so
      // call through a copy and step past it first.
      const Connection connection = *cursor.position;
      ++cursor.position;
      connection.call(connection, args...);
    }
  }

  void operator()(Args... args) { emit(args...); }

  void slot_disconnect(has_slots_interface* receiver) override {
    lock_block<mt_policy> lock(&policy_);
    EraseConnectionsTo(receiver);
  }

  void slot_duplicate(const has_slots_interface* original,
                      has_slots_interface* copy) override {
    lock_block<mt_policy> lock(&policy_);
    bool duplicated = false;
    // Walk only the entries present now; the copies are appended behind them.
    auto it = connections_.begin();
    for (size_t left = connections_.size(); left > 0; --left, ++it) {
      if (it->receiver != original) continue;
      Connection duplicate = *it;
      duplicate.receiver = copy;
      connections_.push_back(duplicate);
      duplicated = true;
    }
    if (duplicated) copy->signal_connect(static_cast<_signal_base_interface*>(this));
  }

 private:
  using Connection = internal::Connection<Args...>;
  using ConnectionList = std::list<Connection>;

  // The position of one running emission. Emissions nest (a slot may emit the
  // same signal), so the cursors form a stack that every erase consults.
  struct EmissionCursor {
    explicit EmissionCursor(signal_with_thread_policy* signal)
        : signal(signal), position(signal->connections_.begin()), outer(signal->cursors_) {
      signal->cursors_ = this;
    }
    ~EmissionCursor() { signal->cursors_ = outer; }
    EmissionCursor(const EmissionCursor&) = delete;
    EmissionCursor& operator=(const EmissionCursor&) = delete;

    signal_with_thread_policy* const signal;
    typename ConnectionList::iterator position;
    EmissionCursor* const outer;
  };

  // Erases every connection to `receiver`, moving running emissions past the
  // erased entries. Returns whether anything was erased.
  bool EraseConnectionsTo(has_slots_interface* receiver) {
    bool erased = false;
    auto it = connections_.begin();
    while (it != connections_.end()) {
      if (it->receiver != receiver) {
        ++it;
        continue;
      }
      auto next = std::next(it);
      for (EmissionCursor* cursor = cursors_; cursor != nullptr; cursor = cursor->outer) {
        if (cursor->position == it) cursor->position = next;
      }
      connections_.erase(it);
      it = next;
      erased = true;
    }
    return erased;
  }

  mt_policy policy_;
  ConnectionList connections_;
  EmissionCursor* cursors_ = nullptr;
};

template <typename... Args>
using signal = signal_with_thread_policy<single_threaded, Args...>;

}  // namespace sigslot

#endif  // RTC_BASE_SIGSLOT_H_
