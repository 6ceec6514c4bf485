/*
 * Encodes the answers to the server queries (resources, channels, models, time-outs and
 * statistics) through PayloadBuilder. Lists start with a 64-bit count, while the resource and
 * time-out records have a fixed size and carry none. Field order and width are the whole format,
 * so changing either breaks readers.
 */
#include "lvcsrsim/query_payload.h"

#include <cstring>

#include "lvcsrsim/payload.h"

namespace lvcsrsim {

namespace {

// Lets a float travel as its four raw bytes through i32: 1.0f is 0x3f800000 and goes out as 00 00
// 80 3f.
int32_t floatBits(float v) {
  int32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return bits;
}

}  // namespace

std::string encodeResource(const Resource& r) {
  return PayloadBuilder()
      .f64(r.networkUsage)
      .i32(r.cpu)
      .i32(r.gpu)
      .i32(r.memory)
      .i32(r.disk)
      .bytes();
}

std::string encodeChannels(int64_t used, const std::vector<ChannelState>& channels) {
  PayloadBuilder b;
  // The number in use stands between the count and the list, so the first channel starts at byte
  // 16.
  b.i64(static_cast<int64_t>(channels.size())).i64(used);
  for (const ChannelState& c : channels) {
    b.i64(c.id).i64(c.state);
  }
  return b.bytes();
}

std::string encodeModels(const std::vector<Model>& models) {
  PayloadBuilder b;
  b.i64(static_cast<int64_t>(models.size()));
  for (const Model& m : models) {
    b.i64(m.id).text(m.name).i64(m.type).i64(m.samplingRate).i32(floatBits(m.acousticScale));
    b.i64(static_cast<int64_t>(m.keywordSets.size()));
    // Only id and name of a set are sent; its entries are not.
    for (const KeywordSet& k : m.keywordSets) {
      b.i64(k.id).text(k.name);
    }
  }
  return b.bytes();
}

std::string encodeTimeouts(int64_t engine, int64_t manager) {
  return PayloadBuilder().i64(engine).i64(manager).bytes();
}

std::string encodeStatistics(const std::vector<StatEntry>& entries) {
  PayloadBuilder b;
  b.i64(static_cast<int64_t>(entries.size()));
  for (const StatEntry& e : entries) {
    // The casts fix each field's width on the wire. An entry takes 52 bytes, so two entries with
    // the count make 8 + 104 = 112.
    b.i64(e.time)
        .i32(static_cast<int32_t>(e.success))
        .i32(static_cast<int32_t>(e.fail))
        .i32(static_cast<int32_t>(e.maxClientFail))
        .i32(static_cast<int32_t>(e.otherFail))
        .i64(static_cast<int64_t>(e.totalBytes))
        .i32(floatBits(e.totalElapsed))
        .i32(floatBits(e.maxElapsed))
        .i32(static_cast<int32_t>(e.maxElapsedBytes))
        .i32(static_cast<int32_t>(e.maxBytesSize))
        .i32(floatBits(e.maxBytesElapsed));
  }
  return b.bytes();
}

}  // namespace lvcsrsim
