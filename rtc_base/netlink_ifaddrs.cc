/*
 * Implements getifaddrs over a NETLINK_ROUTE socket: one RTM_GETADDR dump request is sent, then
 * each reply datagram is received whole and handed to IfAddrsBuilder. The builder walks the
 * netlink messages and keeps only those carrying the request's sequence number. It turns each IPv4
 * IFA_LOCAL or IPv6 IFA_ADDRESS attribute into an ifaddrs entry appended at the list's tail, with
 * flags read by a SIOCGIFFLAGS ioctl on one lazily opened datagram socket. AddDatagram reports
 * kNeedMore until NLMSG_DONE or NLMSG_ERROR arrives; the caller then takes the list with Release,
 * or the builder's destructor frees it. Entries and their addresses are allocated with new here
 * and must go back through freeifaddrs.
 */
#include "rtc_base/netlink_ifaddrs.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "rtc_base/internal/netlink_ifaddrs_builder.h"

namespace rtc {
namespace netlink_internal {
namespace {

// Header and address-message body: where an RTM_NEWADDR's attributes start.
constexpr size_t kAddressMessageHeaderSize = sizeof(nlmsghdr) + sizeof(ifaddrmsg);
// A 16-byte nlmsghdr plus an 8-byte ifaddrmsg; the RTM_NEWADDR length test and the attribute walk
// both start at this offset.
static_assert(kAddressMessageHeaderSize == 24, "netlink address message layout");

// Rounds up to a multiple of 4, the netlink alignment for messages and attributes: 42 becomes 44,
// and 44 stays 44.
size_t AlignTo4(size_t length) {
  return (length + 3) & ~static_cast<size_t>(3);
}

// The sockaddr_storage is value-initialized to zeros, so a payload shorter than the family's
// address leaves the remaining bytes zero; any family other than AF_INET is filled as IPv6, with
// the interface index as scope id.
sockaddr* NewSocketAddress(int family, const uint8_t* address, size_t address_size,
                           int interface_index) {
  auto* storage = new sockaddr_storage();
  if (family == AF_INET) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(storage);
    in4->sin_family = AF_INET;
    memcpy(&in4->sin_addr, address, std::min(address_size, sizeof(in4->sin_addr)));
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_family = AF_INET6;
    memcpy(&in6->sin6_addr, address, std::min(address_size, sizeof(in6->sin6_addr)));
    in6->sin6_scope_id = static_cast<uint32_t>(interface_index);
  }
  return reinterpret_cast<sockaddr*>(storage);
}

// Deletes through sockaddr_storage, the type NewSocketAddress allocated.
void FreeSocketAddress(sockaddr* address) {
  delete reinterpret_cast<sockaddr_storage*>(address);
}

}  // namespace

IfAddrsBuilder::IfAddrsBuilder(uint32_t sequence) : sequence_(sequence) {}

// Frees whatever Release has not handed out, so the error paths in getifaddrs need no cleanup of
// their own.
IfAddrsBuilder::~IfAddrsBuilder() {
  freeifaddrs(head_);
  if (flags_socket_ >= 0) {
    close(flags_socket_);
  }
}

// Passes ownership to the caller, who frees the list with freeifaddrs; a second call returns null.
ifaddrs* IfAddrsBuilder::Release() {
  ifaddrs* list = head_;
  head_ = nullptr;
  tail_ = nullptr;
  return list;
}

IfAddrsBuilder::Result IfAddrsBuilder::AddDatagram(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (size - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    memcpy(&header, data + offset, sizeof(header));
    const size_t left = size - offset;
    // A length shorter than a header, or one running past the datagram's end, stops the walk and
    // drops the rest, e.g. a 32-byte message of which only 26 bytes arrived.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) {
      break;
    }
    // Messages with any other sequence number, their NLMSG_DONE included, are stepped over.
    if (header.nlmsg_seq == sequence_) {
      switch (header.nlmsg_type) {
        case NLMSG_DONE:
          return Result::kDone;
        case NLMSG_ERROR: {
          nlmsgerr error;
          // EIO stands when the message is too short to hold the error code, or when that code is
          // zero or positive.
          errno = EIO;
          if (header.nlmsg_len >= sizeof(nlmsghdr) + sizeof(error.error)) {
            memcpy(&error.error, data + offset + sizeof(nlmsghdr), sizeof(error.error));
            if (error.error < 0) {
              errno = -error.error;
            }
          }
          return Result::kError;
        }
        case RTM_NEWADDR:
          // Only messages longer than 27 bytes are parsed, so at least one 4-byte attribute header
          // follows the 24 header bytes; a parse failure makes the whole dump kError.
          if (header.nlmsg_len > kAddressMessageHeaderSize + 3 &&
              !AddAddressMessage(data + offset, header.nlmsg_len)) {
            return Result::kError;
          }
          break;
        default:
          break;
      }
    }
    const size_t advance = AlignTo4(header.nlmsg_len);
    if (advance >= left) {
      break;
    }
    offset += advance;
  }
  return Result::kNeedMore;
}

// Reached only with length above kAddressMessageHeaderSize + 3, so the ifaddrmsg and one attribute
// header lie inside the message.
bool IfAddrsBuilder::AddAddressMessage(const uint8_t* message, size_t length) {
  ifaddrmsg body;
  memcpy(&body, message + sizeof(nlmsghdr), sizeof(body));
  int wanted_type;
  size_t address_size;
  if (body.ifa_family == AF_INET6) {
    wanted_type = IFA_ADDRESS;
    address_size = sizeof(in6_addr);
  } else if (body.ifa_family == AF_INET) {
    // For IPv4, IFA_ADDRESS is the peer on point-to-point links; the
    // interface's own address is IFA_LOCAL.
    wanted_type = IFA_LOCAL;
    address_size = sizeof(in_addr);
  } else {
    // Other families are skipped, not treated as errors.
    return true;
  }

  size_t offset = kAddressMessageHeaderSize;
  while (length - offset > 3) {
    rtattr attribute;
    memcpy(&attribute, message + offset, sizeof(attribute));
    const size_t left = length - offset;
    // A bad attribute length ends this message's walk; entries already added from it are kept, and
    // the message still counts as parsed.
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > left) {
      break;
    }
    if (attribute.rta_type == wanted_type) {
      const size_t payload_size = attribute.rta_len - sizeof(rtattr);
      // Every matching attribute appends its own entry; at most the family's address size is
      // copied, so a longer payload is cut.
      if (!Append(body.ifa_family, message + offset + sizeof(rtattr),
                  std::min(payload_size, address_size), body.ifa_prefixlen,
                  static_cast<int>(body.ifa_index))) {
        return false;
      }
    }
    const size_t advance = AlignTo4(attribute.rta_len);
    if (advance >= left) {
      break;
    }
    offset += advance;
  }
  return true;
}

bool IfAddrsBuilder::Append(int family, const uint8_t* address, size_t address_size,
                            int prefix_length, int interface_index) {
  char name[IF_NAMESIZE] = {};
  // An unknown interface index fails, and AddDatagram reports that as kError.
  if (if_indextoname(static_cast<unsigned int>(interface_index), name) == nullptr) {
    return false;
  }
  // One socket is opened on first need and reused for every entry's ioctl; the destructor closes
  // it.
  if (flags_socket_ < 0) {
    flags_socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (flags_socket_ < 0) {
      return false;
    }
  }
  ifreq request = {};
  // The initializer zeroed ifr_name, so copying at most IF_NAMESIZE - 1 bytes leaves it
  // terminated.
  memcpy(request.ifr_name, name, sizeof(request.ifr_name) - 1);
  if (ioctl(flags_socket_, SIOCGIFFLAGS, &request) < 0) {
    return false;
  }

  const int max_prefix = family == AF_INET6 ? 128 : 32;
  // Over-long prefixes are capped at the family's width: 40 on IPv4 gives 32 one bits, and 0 gives
  // an all-zero mask.
  const int mask_bits = std::min(prefix_length, max_prefix);
  uint8_t mask[16] = {};
  // Bits are set from the top bit of byte 0 down: a prefix of 20 gives ff ff f0 00, which prints
  // as 255.255.240.0.
  for (int bit = 0; bit < mask_bits; ++bit) {
    mask[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
  }

  auto* entry = new ifaddrs();
  const size_t name_length = strlen(name);
  entry->ifa_name = new char[name_length + 1];
  memcpy(entry->ifa_name, name, name_length + 1);
  // Casting through unsigned short first avoids sign extension: a flags value of -32768 becomes
  // 32768, not 0xffff8000.
  entry->ifa_flags = static_cast<unsigned int>(static_cast<unsigned short>(request.ifr_flags));
  entry->ifa_addr = NewSocketAddress(family, address, address_size, interface_index);
  entry->ifa_netmask = NewSocketAddress(family, mask, max_prefix / 8, interface_index);
  if (family == AF_INET6) {
    // The scope belongs to the address, not to the mask.
    reinterpret_cast<sockaddr_in6*>(entry->ifa_netmask)->sin6_scope_id = 0;
  }
  if (tail_ == nullptr) {
    head_ = entry;
  } else {
    tail_->ifa_next = entry;
  }
  tail_ = entry;
  return true;
}

}  // namespace netlink_internal

namespace {

// Each request carries a sequence number of its own, so that replies meant
// for an earlier request are never taken for this one's.
uint32_t NextSequence() {
  // Seeds the counter with the process id in the upper 16 bits, so different processes start from
  // different numbers.
  static std::atomic<uint32_t> sequence{static_cast<uint32_t>(getpid()) << 16};
  uint32_t value = sequence.fetch_add(1) + 1;
  // Zero is skipped after wraparound; fetch_add is atomic, so concurrent callers get distinct
  // values.
  return value == 0 ? sequence.fetch_add(1) + 1 : value;
}

// Closes before setting errno, so close cannot change the errno the caller sees.
int FailWith(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

// The result is cleared first, so every failure leaves it null.
int getifaddrs(ifaddrs** result) {
  *result = nullptr;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    return -1;
  }

  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request;
  static_assert(sizeof(request) == 24, "one header and one address-message body");
  memset(&request, 0, sizeof(request));
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETADDR;
  // NLM_F_ROOT asks for a dump of all addresses, and AF_UNSPEC in the body covers both families.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT;
  request.header.nlmsg_seq = NextSequence();
  request.body.ifa_family = AF_UNSPEC;

  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof(request))) {
    return FailWith(fd, sent < 0 ? errno : EIO);
  }

  netlink_internal::IfAddrsBuilder builder(request.header.nlmsg_seq);
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    // A datagram larger than the buffer would be cut and its addresses lost:
    // ask for its size first and grow the buffer to fit.
    ssize_t pending;
    do {
      pending = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    } while (pending < 0 && errno == EINTR);
    // With MSG_TRUNC the peek returns the datagram's full length even with no buffer; a zero
    // length is reported as EIO.
    if (pending <= 0) {
      return FailWith(fd, pending < 0 ? errno : EIO);
    }
    if (static_cast<size_t>(pending) > buffer.size()) {
      buffer.resize(static_cast<size_t>(pending));
    }

    sockaddr_nl sender = {};
    socklen_t sender_length = sizeof(sender);
    ssize_t received;
    do {
      received = recvfrom(fd, buffer.data(), buffer.size(), 0,
                          reinterpret_cast<sockaddr*>(&sender), &sender_length);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
      return FailWith(fd, received < 0 ? errno : EIO);
    }
    // Only the kernel (port 0) answers this request; anything else that
    // reached our port is not part of the dump.
    if (sender.nl_family != AF_NETLINK || sender.nl_pid != 0) {
      continue;
    }
    // kNeedMore loops for the next datagram; on kError the builder's destructor frees any entries
    // already built.
    switch (builder.AddDatagram(buffer.data(), static_cast<size_t>(received))) {
      case netlink_internal::IfAddrsBuilder::Result::kDone:
        close(fd);
        *result = builder.Release();
        return 0;
      case netlink_internal::IfAddrsBuilder::Result::kError:
        return FailWith(fd, errno != 0 ? errno : EIO);
      case netlink_internal::IfAddrsBuilder::Result::kNeedMore:
        break;
    }
  }
}

// Each name, address and mask came from Append or NewSocketAddress and is released with the
// matching form of delete.
void freeifaddrs(ifaddrs* addrs) {
  while (addrs != nullptr) {
    ifaddrs* next = addrs->ifa_next;
    delete[] addrs->ifa_name;
    netlink_internal::FreeSocketAddress(addrs->ifa_addr);
    netlink_internal::FreeSocketAddress(addrs->ifa_netmask);
    delete addrs;
    addrs = next;
  }
}

}  // namespace rtc
