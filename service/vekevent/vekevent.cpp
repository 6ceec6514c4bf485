/*
 * Passes events to sessions through one fixed table of slots and one queue per session. A queue
 * carries slot numbers, not data: an Alloc call fills a slot, PostEvent queues its number, and
 * GetEvent or WaitEvent takes the number, copies the slot out and frees it. The table and each
 * queue have their own mutex, and the two kinds are never held together. Slots taken as work are
 * capped in total and by session, so the rest stay available for other events. SetChannelNum has
 * to run before the first use of the queues, which are built once.
 */
#include "vekevent/vekevent.h"

#include <algorithm>
#include <atomic>

namespace vek {

namespace {

// A slot is taken exactly while its Data is set. workInUse equals the number of workOf entries
// that are not -1, and workBySession splits that same number by session, so all three change
// together under `m`.
struct SlotTable {
  std::mutex m;  // guards every slot, lastPos and the counts of work
  std::vector<Event> slots;
  int lastPos = 0;
  // For each slot taken as a session's work (AllocEventFor, SlotUse::Work), the session; -1 for
  // any other slot. Work slots held, in all and by session.
  std::vector<int> workOf;
  int workInUse = 0;
  std::vector<int> workBySession;

  SlotTable() : slots(MAX_EVENT_NUM), workOf(MAX_EVENT_NUM, -1) {
    // The ID equals the index, which lets PutJob and RemoveEvent find the slot from an Event
    // alone.
    for (int i = 0; i < MAX_EVENT_NUM; ++i) slots[i].ID = i;
  }
};

SlotTable& getEventInstance() {
  static SlotTable* table = new SlotTable();  // lives for the whole process
  return *table;
}

std::atomic<int> channelNum{MAX_CHANNEL_NUM};

}  // namespace

// --- queues -----------------------------------------------------------------------------------

void SetChannelNum(int chNum) { channelNum.store(chNum); }

// A few pending call edges per session, and never less than a thousand nor more than a quarter of
// the table.
int CallEdgeReserve() {
  // 100 channels give 400, raised to 1024; 300 give 1200. std::clamp needs its lower bound not
  // above the upper one, so MAX_EVENT_NUM must be at least 4096.
  return std::clamp(4 * std::max(channelNum.load(), 1), 1024, MAX_EVENT_NUM / 4);
}

int SessionSlotShare() {
  // With 8192 slots and 300 channels this would be (8192 - 1200) / 300 = 23. The outer max leaves
  // a session one slot even when the division gives 0.
  return std::max(1, (MAX_EVENT_NUM - CallEdgeReserve()) / std::max(channelNum.load(), 1));
}

std::vector<EventSystem*>& GetEvtSystemInstance() {
  // The list is sized by channelNum at the first call. A later SetChannelNum alters the reserve
  // and the shares, but adds no queue.
  static std::vector<EventSystem*>* queues = [] {
    auto* list = new std::vector<EventSystem*>();  // lives for the whole process
    int n = channelNum.load();
    for (int i = 0; i < n; ++i) {
      list->push_back(new EventSystem());
      list->back()->Init(i);
    }
    return list;
  }();
  return *queues;
}

EventSystem* GetMyEventSystem(int id) {
  auto& queues = GetEvtSystemInstance();
  if (id < 0 || id >= static_cast<int>(queues.size())) return nullptr;
  return queues[static_cast<size_t>(id)];
}

VekErr EventSystem::PutJob(const Event* event) {
  if (event == nullptr) return VEKERRInvalidParam;
  {
    std::lock_guard lock(m);
    JobQ.push_back(event->ID);
  }
  posted.notify_one();
  return nullptr;
}

// The flag outlasts the call: if nobody is waiting, the next WaitJob returns at once, without a
// job if the queue is empty.
void EventSystem::Wake() {
  {
    std::lock_guard lock(m);
    woken_ = true;
  }
  posted.notify_one();
}

std::pair<int, VekErr> EventSystem::GetJob() {
  std::lock_guard lock(m);
  if (JobQ.empty()) return {-1, nullptr};
  int slot = JobQ.front();
  JobQ.pop_front();
  return {slot, nullptr};
}

std::pair<int, VekErr> EventSystem::WaitJob(std::chrono::milliseconds timeout,
                                            std::stop_token stop) {
  std::unique_lock lock(m);
  // The result is the predicate's value, so a job already queued is still handed out after a stop
  // request.
  const bool ready =
      posted.wait_for(lock, stop, timeout, [this] { return !JobQ.empty() || woken_; });
  woken_ = false;
  // `ready` can be true through woken_ alone, so the queue has to be tested again before front().
  if (!ready || JobQ.empty()) return {-1, nullptr};
  int slot = JobQ.front();
  JobQ.pop_front();
  return {slot, nullptr};
}

void EventSystem::ClearJob() {
  EventH handle;
  for (;;) {
    auto [slot, err] = GetJob();
    if (slot < 0 || err != nullptr) return;
    (void)handle.FreeSlot(slot);  // taken from this queue: the slot is held
  }
}

void EventSystem::ClearJobKeeping(const std::function<bool(const std::any&)>& keep) {
  std::deque<int> taken;
  {
    std::lock_guard lock(m);
    // From here on, new posts collect in the emptied JobQ while the old numbers are sorted out.
    taken.swap(JobQ);
  }
  // The slots are looked at without the queue's lock: no code holds both locks at once.
  EventH handle;
  std::deque<int> kept;
  for (int slot : taken) {
    Event copy;
    // The copy shares ownership of the data, so `keep` can read it with no lock held.
    handle.Copy(getEventInstance().slots[static_cast<size_t>(slot)], copy);
    if (copy.Data && keep(*copy.Data)) {
      kept.push_back(slot);
    } else {
      (void)handle.FreeSlot(slot);  // taken from this queue: the slot is held
    }
  }
  if (!kept.empty()) {
    {
      std::lock_guard lock(m);
      // Kept jobs are older than those posted meanwhile, so they go in front: keeping 4 and 9
      // while 12 arrives gives 4, 9, 12.
      JobQ.insert(JobQ.begin(), kept.begin(), kept.end());
    }
    // A waiter may have gone to sleep while the queue looked empty.
    posted.notify_one();
  }
}

// --- slots ------------------------------------------------------------------------------------

EventH NewEventH() { return EventH(); }

void EventH::Init() {
  SlotTable& t = getEventInstance();
  std::lock_guard lock(t.m);
  for (int i = 0; i < MAX_EVENT_NUM; ++i) {
    t.slots[i].Data.reset();
    t.slots[i].ID = i;
    t.workOf[i] = -1;
  }
  t.lastPos = 0;
  t.workInUse = 0;
  t.workBySession.clear();
}

// Not counted as work, so it may use the reserve and fails only when every slot is taken.
std::pair<Event*, VekErr> EventH::AllocEvent(std::any data) {
  return Alloc(std::move(data), -1, false);
}

std::pair<Event*, VekErr> EventH::AllocEventFor(int targetID, std::any data, SlotUse use) {
  if (targetID < 0) return {nullptr, VEKERRInvalidParam};
  return Alloc(std::move(data), targetID, use == SlotUse::Work);
}

std::pair<Event*, VekErr> EventH::Alloc(std::any data, int owner, bool work) {
  // Built before the lock to keep the allocation outside it. The pointer is set even for an empty
  // `data`, so the slot still counts as taken.
  auto holder = std::make_shared<std::any>(std::move(data));
  const int reserve = work ? CallEdgeReserve() : 0;
  const int share = work ? SessionSlotShare() : 0;
  SlotTable& t = getEventInstance();
  std::lock_guard lock(t.m);
  if (work) {
    if (t.workBySession.size() <= static_cast<std::size_t>(owner)) {
      t.workBySession.resize(static_cast<std::size_t>(owner) + 1, 0);
    }
    if (t.workInUse >= MAX_EVENT_NUM - reserve || t.workBySession[owner] >= share) {
      return {nullptr, VEKERREVTAlloc};
    }
  }
  int pos = t.lastPos;
  // Searches the table as a ring from just after the last slot given out, looking at each slot at
  // most once.
  for (int tries = 0; tries < MAX_EVENT_NUM; ++tries, ++pos) {
    if (pos == MAX_EVENT_NUM) pos = 0;
    Event& slot = t.slots[pos];
    if (!slot.Data) {
      slot.Data = std::move(holder);
      t.lastPos = pos + 1;  // may equal MAX_EVENT_NUM: the next call wraps
      if (work) {
        t.workOf[pos] = owner;
        ++t.workInUse;
        ++t.workBySession[owner];
      }
      return {&slot, nullptr};
    }
  }
  return {nullptr, VEKERREVTAlloc};
}

// On failure the slot stays taken, and the caller still has to release it with RemoveEvent.
VekErr EventH::PostEvent(int targetID, const Event* event) {
  if (targetID < 0 || event == nullptr) return VEKERRInvalidParam;
  EventSystem* queue = GetMyEventSystem(targetID);
  if (queue == nullptr) return VEKERRInvalidParam;  // no such session
  return queue->PutJob(event);
}

// `slot` must come from a queue, as it is used as an index unchecked. The returned copy keeps the
// data alive, but its ID may soon belong to another event.
std::pair<std::unique_ptr<Event>, VekErr> EventH::TakeSlot(int slot) {
  auto event = std::make_unique<Event>();
  Copy(getEventInstance().slots[static_cast<size_t>(slot)], *event);
  (void)FreeSlot(slot);  // copied out: the slot is free again whatever it held
  return {std::move(event), nullptr};
}

std::pair<std::unique_ptr<Event>, VekErr> EventH::GetEvent(int targetID) {
  if (targetID < 0) return {nullptr, VEKERRInvalidParam};
  EventSystem* queue = GetMyEventSystem(targetID);
  if (queue == nullptr) return {nullptr, VEKERRInvalidParam};
  auto [slot, err] = queue->GetJob();
  if (err != nullptr) return {nullptr, err};
  // Null event and null error together mean that nothing was queued, which is no failure.
  if (slot < 0) return {nullptr, nullptr};
  return TakeSlot(slot);
}

std::pair<std::unique_ptr<Event>, VekErr> EventH::WaitEvent(int targetID,
                                                            std::chrono::milliseconds timeout,
                                                            std::stop_token stop) {
  if (targetID < 0) return {nullptr, VEKERRInvalidParam};
  EventSystem* queue = GetMyEventSystem(targetID);
  if (queue == nullptr) return {nullptr, VEKERRInvalidParam};
  auto [slot, err] = queue->WaitJob(timeout, std::move(stop));
  if (err != nullptr) return {nullptr, err};
  if (slot < 0) return {nullptr, nullptr};
  return TakeSlot(slot);
}

void EventH::Copy(const Event& src, Event& dst) {
  std::lock_guard lock(getEventInstance().m);
  dst.Data = src.Data;
  dst.ID = src.ID;
}

VekErr EventH::RemoveEvent(const Event* event) {
  if (event == nullptr) return VEKERRInvalidParam;
  return FreeSlot(event->ID);
}

// Freeing a slot twice gives VEKERREVTRemove the second time and leaves the counts alone.
VekErr EventH::FreeSlot(int id) {
  if (id < 0 || id >= MAX_EVENT_NUM) return VEKERRInvalidParam;
  SlotTable& t = getEventInstance();
  std::lock_guard lock(t.m);
  Event& slot = t.slots[static_cast<size_t>(id)];
  if (!slot.Data) return VEKERREVTRemove;
  // This may destroy the data while the table is locked, so a destructor of the data must not call
  // back into EventH.
  slot.Data.reset();
  if (int owner = t.workOf[static_cast<size_t>(id)]; owner >= 0) {
    t.workOf[static_cast<size_t>(id)] = -1;
    --t.workInUse;
    --t.workBySession[static_cast<size_t>(owner)];
  }
  return nullptr;
}

}  // namespace vek
