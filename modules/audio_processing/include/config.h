// vrtc::Config: an option map holding at most one entry of each kind, the
// kind being the entry's type. An absent entry reads as the kind's default.
//
//   vrtc::Config options;
//   options.Set<vrtc::ExtendedFilter>(new vrtc::ExtendedFilter(true));
//   bool on = options.Get<vrtc::ExtendedFilter>().enabled;   // true
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_CONFIG_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_CONFIG_H_

#include <map>
#include <memory>

namespace vrtc {

// The entry kinds the processing module reads.
struct ExtendedFilter {
  ExtendedFilter() = default;
  explicit ExtendedFilter(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

struct DelayAgnostic {
  DelayAgnostic() = default;
  explicit DelayAgnostic(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

struct RefinedAdaptiveFilter {
  RefinedAdaptiveFilter() = default;
  explicit RefinedAdaptiveFilter(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

struct ExperimentalAgc {
  ExperimentalAgc() = default;
  explicit ExperimentalAgc(bool enabled) : enabled(enabled) {}
  ExperimentalAgc(bool enabled, int startup_min_volume, int clipped_level_min)
      : enabled(enabled), startup_min_volume(startup_min_volume), clipped_level_min(clipped_level_min) {}
  bool enabled = true;
  int startup_min_volume = 0;
  int clipped_level_min = 70;
};

// Transient (key click) suppression.
struct ExperimentalNs {
  ExperimentalNs() = default;
  explicit ExperimentalNs(bool enabled) : enabled(enabled) {}
  bool enabled = false;
};

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Takes ownership of `value`, replacing an entry of the same kind.
  template <typename T>
  void Set(T* value) {
    entries_[Key<T>()] = std::unique_ptr<Entry>(new TypedEntry<T>(value));
  }

  // The entry of kind T, or the kind's default.
  template <typename T>
  const T& Get() const {
    auto it = entries_.find(Key<T>());
    if (it != entries_.end()) return *static_cast<const TypedEntry<T>*>(it->second.get())->value;
    static const T* const default_value = new T();
    return *default_value;
  }

 private:
  struct Entry {
    virtual ~Entry() = default;
  };
  template <typename T>
  struct TypedEntry : Entry {
    explicit TypedEntry(T* v) : value(v) {}
    std::unique_ptr<T> value;
  };

  // The address of a per-kind static marks the kind without run-time type
  // information.
  template <typename T>
  static const void* Key() {
    static const char marker = 0;
    return &marker;
  }

  std::map<const void*, std::unique_ptr<Entry>> entries_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_CONFIG_H_
