// The Asio side of the event loop, for source files that put sockets or timers on a lane.
// Include it only from .cpp files: Asio headers are slow to compile.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>

#include "vekloop/event_loop.h"
#include "vekloop/lane_poller.h"

namespace vek {

struct EventLoop::Lane {
  Lane() : io(1), work(boost::asio::make_work_guard(io)) {}
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::unique_ptr<LanePoller> poller;  // made with the lane (LanePoller::Of)
};

inline boost::asio::io_context& LaneContext(EventLoop& loop, std::size_t lane) {
  return loop.GetLane(lane).io;
}

}  // namespace vek
