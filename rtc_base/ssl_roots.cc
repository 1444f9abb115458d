#include "rtc_base/ssl_roots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "rtc_base/logging.h"

namespace rtc {
namespace {

const char* const kSystemRootSources[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/system/etc/security/cacerts",
};

// The parsed roots, shared by every context: X509_STORE_add_cert takes its
// own reference, so the store never depends on this list living on.
class RootStore {
 public:
  static RootStore& Get() {
    static RootStore* const store = new RootStore();
    return *store;
  }

  void AddTo(X509_STORE* x509_store, int* added) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) {
      LoadSources();
      loaded_ = true;
    }
    for (const std::vector<bssl::UniquePtr<X509>>* list : {&system_roots_, &test_roots_}) {
      for (const bssl::UniquePtr<X509>& root : *list) {
        if (X509_STORE_add_cert(x509_store, root.get()) == 1) {
          ++*added;
        } else {
          RTC_LOG(LS_WARNING) << "Unable to add certificate.";
        }
      }
    }
  }

  void SetSources(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_ = paths;
    system_roots_.clear();
    loaded_ = false;
  }

  bool AddTestRoots(const std::string& pem) {
    std::vector<bssl::UniquePtr<X509>> roots = ParsePem(pem);
    if (roots.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (bssl::UniquePtr<X509>& root : roots) test_roots_.push_back(std::move(root));
    return true;
  }

  void ClearTestRoots() {
    std::lock_guard<std::mutex> lock(mutex_);
    test_roots_.clear();
  }

 private:
  RootStore() = default;

  static std::vector<bssl::UniquePtr<X509>> ParsePem(const std::string& pem) {
    std::vector<bssl::UniquePtr<X509>> roots;
    bssl::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return roots;
    while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      roots.emplace_back(x509);
    }
    // Reading stops with an end-of-data error; it is not a failure.
    ERR_clear_error();
    return roots;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // The first source that yields a root wins, so a machine with both a
  // bundle and a folder does not load everything twice.
  void LoadSources() {
    std::vector<std::string> sources = sources_;
    if (sources.empty()) sources.assign(std::begin(kSystemRootSources), std::end(kSystemRootSources));
    for (const std::string& path : sources) {
      struct stat info;
      if (stat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) continue;
        while (dirent* entry = readdir(dir)) {
          if (entry->d_name[0] == '.') continue;
          for (bssl::UniquePtr<X509>& root : ParsePem(ReadFile(path + "/" + entry->d_name))) {
            system_roots_.push_back(std::move(root));
          }
        }
        closedir(dir);
      } else {
        system_roots_ = ParsePem(ReadFile(path));
      }
      if (!system_roots_.empty()) {
        RTC_LOG(LS_INFO) << "Loaded " << system_roots_.size() << " trusted root certificates from "
                         << path;
        return;
      }
    }
    RTC_LOG(LS_WARNING) << "No trusted root certificates found on this system";
  }

  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<std::string> sources_;
  std::vector<bssl::UniquePtr<X509>> system_roots_;
  std::vector<bssl::UniquePtr<X509>> test_roots_;
};

}  // namespace

bool LoadBuiltinSSLRootCertificates(SSL_CTX* ctx) {
  int added = 0;
  RootStore::Get().AddTo(SSL_CTX_get_cert_store(ctx), &added);
  return added > 0;
}

void SetSSLRootSourcesForTesting(const std::vector<std::string>& paths) {
  RootStore::Get().SetSources(paths);
}

bool AddSSLRootCertificateForTesting(const std::string& pem) {
  return RootStore::Get().AddTestRoots(pem);
}

void ClearSSLRootCertificatesForTesting() { RootStore::Get().ClearTestRoots(); }

}  // namespace rtc
