// The descriptor and channel tables. One lock guards the taking and giving back of slots in
// both tables; the rest of a descriptor slot is written by the thread that took it and then only
// read. The lock exists for the whole process, so initialisation and the release of the last
// descriptor are safe even when they overlap other calls.
#include <signal.h>

#include <atomic>
#include <mutex>

#include "raxonet_internal.h"

namespace raxonet {

TTSNETDB _tnetdb[kSlots];
TTSNETCS _tnetcs[kSlots];
std::atomic<int> _bRAXONET_INIT{0};
std::mutex _tnetcs_lock;

namespace {

int LoadUsed(int& field) { return std::atomic_ref<int>(field).load(std::memory_order_acquire); }
void StoreUsed(int& field, int value) {
  std::atomic_ref<int>(field).store(value, std::memory_order_release);
}

// Called with the lock held: marks every slot free and writes each slot's own number. Channel
// slots still marked in use are forgotten; their sockets stay open.
void InitTablesLocked() {
  for (int i = 0; i < kSlots; ++i) {
    StoreUsed(_tnetdb[i].bUsed, 0);
    _tnetdb[i].nIndex = i;
    StoreUsed(_tnetcs[i].bUsed, 0);
    _tnetcs[i].nIndex = i;
  }
  // Writing to a connection the server has closed must fail, not end the process.
  signal(SIGPIPE, SIG_IGN);
  _bRAXONET_INIT.store(1);
}

}  // namespace

bool TablesInitialised() { return _bRAXONET_INIT.load() != 0; }

bool DescriptorInUse(int d) { return LoadUsed(_tnetdb[d].bUsed) != 0; }

int TakeDescriptorSlot() {
  std::lock_guard<std::mutex> lock(_tnetcs_lock);
  if (_bRAXONET_INIT.load() == 0) InitTablesLocked();
  for (int i = 0; i < kSlots; ++i) {
    if (LoadUsed(_tnetdb[i].bUsed) == 0) {
      StoreUsed(_tnetdb[i].bUsed, 1);
      return _tnetdb[i].nIndex;
    }
  }
  return -1;
}

void ReleaseDescriptorSlot(int d) {
  std::lock_guard<std::mutex> lock(_tnetcs_lock);
  StoreUsed(_tnetdb[d].bUsed, 0);
  for (int i = 0; i < kSlots; ++i)
    if (LoadUsed(_tnetdb[i].bUsed) != 0) return;
  _bRAXONET_INIT.store(0);  // the next RAXONET_INIT starts with fresh tables
}

int TakeChannelSlot(TTSNETDB* db, int sock) {
  std::lock_guard<std::mutex> lock(_tnetcs_lock);
  for (int i = 0; i < kSlots; ++i) {
    TTSNETCS& cs = _tnetcs[i];
    if (LoadUsed(cs.bUsed) == 0) {
      cs.nState = 0;
      cs.nSock = sock;
      cs.pDB = db;
      StoreUsed(cs.bUsed, 1);
      return cs.nIndex;
    }
  }
  return -1;
}

void ReleaseChannelSlot(int ch) {
  std::lock_guard<std::mutex> lock(_tnetcs_lock);
  _tnetcs[ch].nState = -1;
  StoreUsed(_tnetcs[ch].bUsed, 0);
}

ChannelView ViewChannel(int ch) {
  std::lock_guard<std::mutex> lock(_tnetcs_lock);
  const TTSNETCS& cs = _tnetcs[ch];
  return ChannelView{_bRAXONET_INIT.load() != 0 && LoadUsed(_tnetcs[ch].bUsed) != 0, cs.pDB,
                     cs.nSock, cs.nState};
}

void SetChannelState(int ch, int state) {
  std::lock_guard<std::mutex> lock(_tnetcs_lock);
  _tnetcs[ch].nState = state;
}

}  // namespace raxonet
