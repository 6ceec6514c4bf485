// The two one-shot senders of gateway commands. Each command gets a connection of its own, so
// sessions send to the gateway in parallel without sharing links.
#include "veknet/veknet.h"

namespace vek {

namespace {

// Steps shared by both senders: dial, linger 1 s, the deadline, the record. On failure the link
// is closed and released.
SendResult SendRecord(const VekNetAddr* laddr, const VekNetAddr* raddr,
                      std::span<const uint8_t> record, std::chrono::milliseconds deadline) {
  std::unique_ptr<VekTCPNet> link = NewTCP(laddr, raddr);
  // The dial counts against the command's deadline too, so a black-holed gateway cannot hold a
  // session longer than a gateway that accepts and never reads.
  if (VekErr err = link->ConnectWithin(std::min<std::chrono::milliseconds>(
          deadline, std::chrono::duration_cast<std::chrono::milliseconds>(kDialTimeout)))) {
    return {nullptr, -1, err};
  }
  // Without the linger the command still goes out; the deadline cannot fail on a connected link.
  (void)link->SetLinger(1);
  (void)link->SetDeadlineIn(deadline);
  WriteResult w = link->Write(record);
  if (w.err) {
    (void)link->Close();  // the write's failure is the one reported
    return {nullptr, -1, w.err};
  }
  return {std::move(link), w.n, nullptr};
}

}  // namespace

SendResult SendCallSignal2(const VekNetAddr* laddr, const VekNetAddr* raddr,
                           std::span<const uint8_t> record, std::chrono::milliseconds deadline) {
  return SendRecord(laddr, raddr, record, deadline);
}

WriteResult SendByeSignal(const VekNetAddr* laddr, const VekNetAddr* raddr,
                          std::span<const uint8_t> record, std::chrono::milliseconds deadline) {
  SendResult r = SendRecord(laddr, raddr, record, deadline);
  return {r.n, r.err};  // the link is released here, which closes its connection
}

}  // namespace vek
