// The floor of the voice path: accepts N voice connections on loopback and, on one or more lanes
// (threads, each with its own share of the connections), reads every 340-byte packet and scores
// its audio (RMS), nothing else. A pacer thread in the same process plays the gateway: every 20 ms
// it writes each call's two packets (RX and TX) in one write. The lanes' own CPU time (their thread
// clocks) over the wall time is the floor that callbotd's voice path is compared with.
//
//   voice_floor [calls, default 1000] [seconds, default 20] [way, default epoll] [lanes, default 1]
//
// Ways of reading:
//   epoll    epoll_wait, then one recv per ready connection
//   uring    io_uring: one multishot receive per connection into a ring of provided buffers
//            (kernel 6.0 and later); where the kernel refuses it, one receive per completion,
//            re-armed each time, and the line says so
// The uring way is there when the build found liburing (Debian's liburing-dev).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#ifdef VEK_HAVE_LIBURING
#include <liburing.h>
#endif

#include "endpoint/rms.h"

namespace {

constexpr std::size_t kPacket = 340;
using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What one lane did.
struct LaneResult {
  uint64_t packets = 0;
  uint64_t waits = 0;  // system calls that waited for data (epoll_wait, io_uring_enter)
  double cpu = 0;
  double score = 0;
  std::string how;  // the way actually used
};

// The packets of one connection's bytes: scores the whole packets, keeps the rest.
struct Assembler {
  std::vector<uint8_t> held;
  void Feed(const uint8_t* data, std::size_t n, LaneResult& out) {
    held.insert(held.end(), data, data + n);
    std::size_t at = 0;
    for (; held.size() - at >= kPacket; at += kPacket) {
      out.score += vek::RMS(std::span<const uint8_t>(held.data() + at + 20, kPacket - 20));
      ++out.packets;
    }
    held.erase(held.begin(), held.begin() + static_cast<long>(at));
  }
};

LaneResult EpollLane(const std::vector<int>& fds, Clock::time_point end) {
  LaneResult out;
  out.how = "epoll+recv";
  int ep = ::epoll_create1(0);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
  }
  std::vector<Assembler> partial(fds.size());
  std::vector<epoll_event> events(1024);
  std::vector<uint8_t> buf(4 * kPacket);
  const double cpu0 = ThreadCpuSeconds();
  while (Clock::now() < end) {
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    ++out.waits;
    for (int k = 0; k < n; ++k) {
      auto i = events[static_cast<std::size_t>(k)].data.u64;
      ssize_t r = ::recv(fds[i], buf.data(), buf.size(), 0);
      if (r <= 0) continue;
      partial[i].Feed(buf.data(), static_cast<std::size_t>(r), out);
    }
  }
  out.cpu = ThreadCpuSeconds() - cpu0;
  ::close(ep);
  return out;
}

#ifdef VEK_HAVE_LIBURING
LaneResult UringLane(const std::vector<int>& fds, Clock::time_point end) {
  LaneResult out;
  constexpr unsigned kBuffers = 4096;  // a power of two
  constexpr unsigned kBufferSize = 2048;
  io_uring ring{};
  io_uring_params params{};
  params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  params.cq_entries = 4 * kBuffers;
  bool deferred = true;
  if (io_uring_queue_init_params(1024, &ring, &params) != 0) {
    params = {};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = 4 * kBuffers;
    deferred = false;
    if (int e = io_uring_queue_init_params(1024, &ring, &params); e != 0) {
      out.how = std::string("io_uring unavailable: ") + std::strerror(-e);
      return out;
    }
  }
  // The provided buffers: the kernel picks one for each receive it completes.
  const std::size_t ringBytes = kBuffers * sizeof(io_uring_buf);
  void* ringMem =
      ::mmap(nullptr, ringBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::vector<uint8_t> pool(static_cast<std::size_t>(kBuffers) * kBufferSize);
  auto* br = static_cast<io_uring_buf_ring*>(ringMem);
  io_uring_buf_reg reg{};
  reg.ring_addr = reinterpret_cast<unsigned long>(ringMem);
  reg.ring_entries = kBuffers;
  reg.bgid = 0;
  bool multishot = ringMem != MAP_FAILED && io_uring_register_buf_ring(&ring, &reg, 0) == 0;
  const int mask = io_uring_buf_ring_mask(kBuffers);
  if (multishot) {
    io_uring_buf_ring_init(br);
    for (unsigned b = 0; b < kBuffers; ++b) {
      io_uring_buf_ring_add(br, pool.data() + static_cast<std::size_t>(b) * kBufferSize,
                            kBufferSize, static_cast<unsigned short>(b), mask, static_cast<int>(b));
    }
    io_uring_buf_ring_advance(br, static_cast<int>(kBuffers));
  }
  // Without provided buffers: one buffer per connection, one receive at a time.
  std::vector<uint8_t> own(multishot ? 0 : fds.size() * 4 * kPacket);
  auto sqe = [&]() {
    io_uring_sqe* s = io_uring_get_sqe(&ring);
    while (s == nullptr) {
      io_uring_submit(&ring);
      s = io_uring_get_sqe(&ring);
    }
    return s;
  };
  auto arm = [&](std::size_t i) {
    io_uring_sqe* s = sqe();
    if (multishot) {
      io_uring_prep_recv_multishot(s, fds[i], nullptr, 0, 0);
      s->flags |= IOSQE_BUFFER_SELECT;
      s->buf_group = 0;
    } else {
      io_uring_prep_recv(s, fds[i], own.data() + i * 4 * kPacket, 4 * kPacket, 0);
    }
    io_uring_sqe_set_data64(s, i);
  };
  for (std::size_t i = 0; i < fds.size(); ++i) arm(i);
  io_uring_submit(&ring);

  std::vector<Assembler> partial(fds.size());
  bool refused = false;  // the kernel refused multishot: fall back once
  const double cpu0 = ThreadCpuSeconds();
  while (Clock::now() < end) {
    io_uring_cqe* cqe = nullptr;
    __kernel_timespec wait{0, 100'000'000};
    io_uring_submit_and_wait_timeout(&ring, &cqe, 1, &wait, nullptr);
    ++out.waits;
    unsigned head = 0, seen = 0;
    int returned = 0;
    std::vector<std::size_t> rearm;
    io_uring_for_each_cqe(&ring, head, cqe) {
      ++seen;
      const auto i = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
      const int res = cqe->res;
      if (multishot && res == -EINVAL && !refused && out.packets == 0) {
        refused = true;
        continue;
      }
      if (res > 0) {
        if (multishot) {
          const unsigned b = cqe->flags >> IORING_CQE_BUFFER_SHIFT;
          uint8_t* at = pool.data() + static_cast<std::size_t>(b) * kBufferSize;
          partial[i].Feed(at, static_cast<std::size_t>(res), out);
          io_uring_buf_ring_add(br, at, kBufferSize, static_cast<unsigned short>(b), mask,
                                returned++);
        } else {
          partial[i].Feed(own.data() + i * 4 * kPacket, static_cast<std::size_t>(res), out);
        }
      }
      // A multishot receive stops when it finds no buffer (or on an error): armed again.
      if (!multishot || !(cqe->flags & IORING_CQE_F_MORE)) {
        if (res > 0 || res == -ENOBUFS || res == -EAGAIN) rearm.push_back(i);
      }
    }
    io_uring_cq_advance(&ring, seen);
    if (returned > 0) io_uring_buf_ring_advance(br, returned);
    if (refused && multishot) {
      // Every connection's first receive failed the same way: one receive at a time instead.
      multishot = false;
      own.assign(fds.size() * 4 * kPacket, 0);
      rearm.clear();
      for (std::size_t i = 0; i < fds.size(); ++i) rearm.push_back(i);
    }
    for (std::size_t i : rearm) arm(i);
  }
  out.cpu = ThreadCpuSeconds() - cpu0;
  out.how = std::string("io_uring ") +
            (multishot ? "multishot recv, provided buffers" : "recv re-armed per completion") +
            (refused ? " (the kernel refused multishot)" : "") +
            (deferred ? ", deferred task running" : "");
  io_uring_queue_exit(&ring);
  if (ringMem != MAP_FAILED) ::munmap(ringMem, ringBytes);
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string way = argc > 3 ? argv[3] : "epoll";
  const int lanes = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  if (way != "epoll" && way != "uring") {
    std::fprintf(stderr, "way: epoll or uring\n");
    return 2;
  }
#ifndef VEK_HAVE_LIBURING
  if (way == "uring") {
    std::fprintf(stderr, "built without liburing: the uring way is not there\n");
    return 2;
  }
#endif

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::vector<int> senders;
  std::vector<std::vector<int>> share(static_cast<std::size_t>(lanes));
  for (int i = 0; i < calls; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      std::perror("connect");
      return 1;
    }
    senders.push_back(s);
    share[static_cast<std::size_t>(i % lanes)].push_back(
        ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK));
  }

  std::atomic<bool> stop{false};
  std::atomic<double> pacerCpu{0};
  std::thread pacer([&] {
    std::vector<uint8_t> two(2 * kPacket);
    for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(i * 37);
    const double cpu0 = ThreadCpuSeconds();
    auto next = Clock::now();
    while (!stop.load()) {
      for (int s : senders) {
        if (::send(s, two.data(), two.size(), MSG_NOSIGNAL) < 0) return;
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    pacerCpu.store(ThreadCpuSeconds() - cpu0);
  });

  const double process0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  std::vector<LaneResult> results(static_cast<std::size_t>(lanes));
  std::vector<std::thread> running;
  for (int l = 0; l < lanes; ++l) {
    running.emplace_back([&, l] {
      const auto& fds = share[static_cast<std::size_t>(l)];
#ifdef VEK_HAVE_LIBURING
      results[static_cast<std::size_t>(l)] =
          way == "uring" ? UringLane(fds, end) : EpollLane(fds, end);
#else
      results[static_cast<std::size_t>(l)] = EpollLane(fds, end);
#endif
    });
  }
  for (auto& t : running) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  stop.store(true);
  pacer.join();
  const double process = ProcessCpuSeconds() - process0;
  uint64_t packets = 0, waits = 0;
  double cpu = 0, score = 0;
  for (const auto& r : results) {
    packets += r.packets;
    waits += r.waits;
    cpu += r.cpu;
    score += r.score;
  }
  // Whatever the process spent beside the lanes and the pacer (io_uring's kernel workers, if any).
  const double other = std::max(0.0, process - cpu - pacerCpu.load());
  std::printf(
      "%s floor: %d calls, %d lane%s, %.0f packets/s, readers %.4f core, %.2f us per packet, "
      "%.0f waits/s, other threads %.4f core, gateway (pacer) %.4f core (score %g)\n",
      results[0].how.c_str(), calls, lanes, lanes == 1 ? "" : "s",
      static_cast<double>(packets) / wall, cpu / wall,
      packets ? cpu / static_cast<double>(packets) * 1e6 : 0.0, static_cast<double>(waits) / wall,
      other / wall, pacerCpu.load() / wall, score > 0 ? 1.0 : 0.0);
  return packets > 0 ? 0 : 1;
}
