#include "vekevent.h"

#include <atomic>

namespace vek {

namespace {

struct SlotTable {
  std::mutex m;  // guards every slot and lastPos
  std::vector<Event> slots;
  int lastPos = 0;

  SlotTable() : slots(MAX_EVENT_NUM) {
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

std::vector<EventSystem*>& GetEvtSystemInstance() {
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
  const bool ready =
      posted.wait_for(lock, stop, timeout, [this] { return !JobQ.empty() || woken_; });
  woken_ = false;
  if (!ready || JobQ.empty()) return {-1, nullptr};
  int slot = JobQ.front();
  JobQ.pop_front();
  return {slot, nullptr};
}

VekErr EventSystem::ClearJob() {
  EventH handle;
  for (;;) {
    auto [slot, err] = GetJob();
    if (slot < 0 || err != nullptr) return nullptr;
    handle.FreeSlot(slot);
  }
}

VekErr EventSystem::ClearJobKeeping(const std::function<bool(const std::any&)>& keep) {
  std::deque<int> taken;
  {
    std::lock_guard lock(m);
    taken.swap(JobQ);
  }
  // The slots are looked at without the queue's lock: no code holds both locks at once.
  EventH handle;
  std::deque<int> kept;
  for (int slot : taken) {
    Event copy;
    handle.Copy(getEventInstance().slots[static_cast<size_t>(slot)], copy);
    if (copy.Data && keep(*copy.Data)) {
      kept.push_back(slot);
    } else {
      handle.FreeSlot(slot);
    }
  }
  if (!kept.empty()) {
    {
      std::lock_guard lock(m);
      JobQ.insert(JobQ.begin(), kept.begin(), kept.end());
    }
    posted.notify_one();
  }
  return nullptr;
}

// --- slots ------------------------------------------------------------------------------------

EventH NewEventH() { return EventH(); }

void EventH::Init() {
  SlotTable& t = getEventInstance();
  std::lock_guard lock(t.m);
  for (int i = 0; i < MAX_EVENT_NUM; ++i) {
    t.slots[i].Data.reset();
    t.slots[i].ID = i;
  }
  t.lastPos = 0;
}

std::pair<Event*, VekErr> EventH::AllocEvent(std::any data) {
  auto holder = std::make_shared<std::any>(std::move(data));
  SlotTable& t = getEventInstance();
  std::lock_guard lock(t.m);
  int pos = t.lastPos;
  for (int tries = 0; tries < MAX_EVENT_NUM; ++tries, ++pos) {
    if (pos == MAX_EVENT_NUM) pos = 0;
    Event& slot = t.slots[pos];
    if (!slot.Data) {
      slot.Data = std::move(holder);
      t.lastPos = pos + 1;  // may equal MAX_EVENT_NUM: the next call wraps
      return {&slot, nullptr};
    }
  }
  return {nullptr, VEKERREVTAlloc};
}

VekErr EventH::PostEvent(int targetID, const Event* event) {
  if (targetID < 0 || event == nullptr) return VEKERRInvalidParam;
  EventSystem* queue = GetMyEventSystem(targetID);
  if (queue == nullptr) return VEKERRInvalidParam;  // no such session
  return queue->PutJob(event);
}

std::pair<std::unique_ptr<Event>, VekErr> EventH::TakeSlot(int slot) {
  auto event = std::make_unique<Event>();
  Copy(getEventInstance().slots[static_cast<size_t>(slot)], *event);
  FreeSlot(slot);
  return {std::move(event), nullptr};
}

std::pair<std::unique_ptr<Event>, VekErr> EventH::GetEvent(int targetID) {
  if (targetID < 0) return {nullptr, VEKERRInvalidParam};
  EventSystem* queue = GetMyEventSystem(targetID);
  if (queue == nullptr) return {nullptr, VEKERRInvalidParam};
  auto [slot, err] = queue->GetJob();
  if (err != nullptr) return {nullptr, err};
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

VekErr EventH::FreeSlot(int id) {
  if (id < 0 || id >= MAX_EVENT_NUM) return VEKERRInvalidParam;
  SlotTable& t = getEventInstance();
  std::lock_guard lock(t.m);
  Event& slot = t.slots[static_cast<size_t>(id)];
  if (!slot.Data) return VEKERREVTRemove;
  slot.Data.reset();
  return nullptr;
}

}  // namespace vek
