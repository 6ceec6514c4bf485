// The floor of the voice path: accepts N voice connections on loopback and, on one epoll thread,
// reads every 340-byte packet and scores its audio (RMS), nothing else. A pacer thread in the same
// process plays the gateway: every 20 ms it writes each call's two packets (RX and TX) in one
// write. The reader's own CPU time (its thread clock) over the wall time is the floor that
// callbotd's voice path is compared with.
//
//   voice_floor [calls, default 1000] [seconds, default 20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "rms.h"

namespace {

constexpr std::size_t kPacket = 340;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;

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
  std::vector<int> senders, readers;
  for (int i = 0; i < calls; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      std::perror("connect");
      return 1;
    }
    senders.push_back(s);
    readers.push_back(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK));
  }

  std::atomic<bool> stop{false};
  std::thread pacer([&] {
    std::vector<uint8_t> two(2 * kPacket);
    for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(i * 37);
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      for (int s : senders) {
        if (::send(s, two.data(), two.size(), MSG_NOSIGNAL) < 0) return;
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });

  int ep = ::epoll_create1(0);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, readers[i], &ev);
  }
  std::vector<std::vector<uint8_t>> partial(readers.size());
  std::vector<epoll_event> events(1024);
  std::vector<uint8_t> buf(4 * kPacket);
  uint64_t packets = 0;
  double score = 0;
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      auto i = events[static_cast<std::size_t>(k)].data.u64;
      auto& held = partial[i];
      ssize_t r = ::recv(readers[i], buf.data(), buf.size(), 0);
      if (r <= 0) continue;
      held.insert(held.end(), buf.begin(), buf.begin() + r);
      std::size_t at = 0;
      for (; held.size() - at >= kPacket; at += kPacket) {
        score += vek::RMS(std::span<const uint8_t>(held.data() + at + 20, kPacket - 20));
        ++packets;
      }
      held.erase(held.begin(), held.begin() + static_cast<long>(at));
    }
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stop.store(true);
  pacer.join();
  std::printf(
      "epoll floor: %d calls, %.0f packets/s, reader %.4f core, %.2f us per packet (score %g)\n",
      calls, static_cast<double>(packets) / wall, cpu / wall,
      packets ? cpu / static_cast<double>(packets) * 1e6 : 0.0, score > 0 ? 1.0 : 0.0);
  return 0;
}
