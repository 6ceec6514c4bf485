// What the simulated server says about itself (resource usage, channels, models with keyword
// sets, time-outs, statistics) and the records that carry it behind "ASR_ACK -c ".
//
//   resource   network usage (f64), CPU, GPU, memory, disk usage (4 bytes each)
//   channels   C, used count, C x (id, 8-byte state)
//   models     M, M x (id, name length, name, type, sampling rate, acoustic scale (f32), K,
//              K x (keyword-set id, name length, name))
//   time-outs  engine, manager
//   statistics E, E x 52 bytes (time, 4 x u32 counts, u64 bytes, 2 x f32, 2 x u32, f32)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lvcsrsim {

struct Resource {
  double networkUsage = 12.5;
  int32_t cpu = 35;
  int32_t gpu = 0;
  int32_t memory = 48;
  int32_t disk = 71;
};

struct ChannelState {
  int64_t id = 0;
  int64_t state = 0;  // 0 idle, 1 waiting, 2 working, 3 failed
};

struct KeywordSet {
  int64_t id = 0;
  std::string name;
  // Common-lexicon entries added to the set (token, symbol); not part of the model record.
  std::vector<std::pair<std::string, std::string>> entries;
};

struct Model {
  int64_t id = 0;
  std::string name;
  int64_t type = 0;
  int64_t samplingRate = 8000;
  float acousticScale = 1.0f;
  std::vector<KeywordSet> keywordSets;
};

struct StatEntry {
  int64_t time = 0;  // the day, YYYYMMDD
  uint32_t success = 0;
  uint32_t fail = 0;
  uint32_t maxClientFail = 0;
  uint32_t otherFail = 0;
  uint64_t totalBytes = 0;
  float totalElapsed = 0;
  float maxElapsed = 0;
  uint32_t maxElapsedBytes = 0;
  uint32_t maxBytesSize = 0;
  float maxBytesElapsed = 0;
};

std::string encodeResource(const Resource& r);
std::string encodeChannels(int64_t used, const std::vector<ChannelState>& channels);
std::string encodeModels(const std::vector<Model>& models);
std::string encodeTimeouts(int64_t engine, int64_t manager);
std::string encodeStatistics(const std::vector<StatEntry>& entries);

}  // namespace lvcsrsim
