// How work reaches a call session: a value is parked in one slot of a process-wide table and the
// slot's number is appended to the target session's job queue. Each queue has one reader, its
// session loop, which takes the next slot, copies the value out and frees the slot. Any task may
// post to any session, a session to itself included.
//
// Queues append in constant time, and a session loop blocks on its queue (WaitEvent) until a job
// is posted or its time-out passes, so idle sessions cost no CPU.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "vekerror/vekerror.h"

namespace vek {

inline constexpr int MAX_EVENT_NUM = 65536;
inline constexpr int MAX_CHANNEL_NUM = 256;

// What a slot taken for a session is for. A call's start or end (`CallEdge`) may take any free
// slot; other work for the session (its digits, above all) gets at most the session's share of the
// table and never the slots kept for call edges, so that one call's flood of digits can neither
// drop another call's start nor its own end.
enum class SlotUse { Work, CallEdge };

// Slots that work for sessions never takes: they are kept for call starts and ends.
int CallEdgeReserve();
// The most slots that work for one session holds at once: the rest of the table shared evenly
// among the sessions.
int SessionSlotShare();

// One slot. `Data` is none while the slot is free.
struct Event {
  std::shared_ptr<std::any> Data;
  int ID = -1;
};

// The job queue of one session: slot numbers in posting order.
class EventSystem {
 public:
  // Appends the event's slot number and wakes the reader.
  VekErr PutJob(const Event* event);
  // The next slot number, or -1 when the queue is empty.
  std::pair<int, VekErr> GetJob();
  // Like GetJob, but waits up to `timeout` for a job to arrive. A Wake ends the wait early, as
  // if the time-out had passed; a stop asked on `stop` ends it at once (with no job).
  std::pair<int, VekErr> WaitJob(std::chrono::milliseconds timeout, std::stop_token stop = {});
  // Ends the reader's current (or next) WaitJob without a job, so that it looks at its time-out
  // again: its reason to wake up changed while it waited.
  void Wake();
  // Empties the queue and frees the slots of the jobs it held.
  void ClearJob();
  // The same, except that jobs whose value `keep` accepts stay at the head of the queue in their
  // order, ahead of anything posted meanwhile.
  void ClearJobKeeping(const std::function<bool(const std::any&)>& keep);
  int GetMyID() const { return id; }
  void Init(int newId) { id = newId; }

 private:
  int id = 0;
  std::mutex m;
  std::condition_variable_any posted;  // _any: a stop request ends the reader's wait
  std::deque<int> JobQ;
  bool woken_ = false;  // a Wake not yet seen by WaitJob
};

// A handle on the slot table; cheap, make one wherever needed. All handles share one table and one
// lock.
class EventH {
 public:
  // Parks `data` in the next free slot after the last one allocated (round robin).
  std::pair<Event*, VekErr> AllocEvent(std::any data);
  // The same for a value meant for session `targetID`, within what `use` may take (SlotUse):
  // VEKERREVTAlloc when that is used up, though other slots may be free.
  std::pair<Event*, VekErr> AllocEventFor(int targetID, std::any data, SlotUse use);
  // Appends the slot's number to the queue of session `targetID`.
  VekErr PostEvent(int targetID, const Event* event);
  // The next job of session `targetID` (its slot copied out and freed), or none when the queue is
  // empty.
  std::pair<std::unique_ptr<Event>, VekErr> GetEvent(int targetID);
  // Like GetEvent, but waits up to `timeout` for a job, or until a stop is asked on `stop`.
  std::pair<std::unique_ptr<Event>, VekErr> WaitEvent(int targetID,
                                                      std::chrono::milliseconds timeout,
                                                      std::stop_token stop = {});
  // Frees the event's slot.
  VekErr RemoveEvent(const Event* event);
  // Frees every slot and resets the allocation cursor.
  void Init();

 private:
  friend class EventSystem;
  std::pair<Event*, VekErr> Alloc(std::any data, int owner, bool work);
  VekErr FreeSlot(int slot);
  void Copy(const Event& src, Event& dst);
  std::pair<std::unique_ptr<Event>, VekErr> TakeSlot(int slot);
};

EventH NewEventH();

// The session queues: `channelNum` of them (set before their first use; MAX_CHANNEL_NUM until
// then).
void SetChannelNum(int chNum);
std::vector<EventSystem*>& GetEvtSystemInstance();
// Queue `id`, or nullptr when there is no such session.
EventSystem* GetMyEventSystem(int id);

}  // namespace vek
