/*
 * Creates one process-wide record on first use.
 */
#include "vekdblog/vekdblog.h"

namespace vek {

DbInfo* NewDbInfo(const std::string& ip, const std::string& port, const std::string& url,
                  const std::string& method) {
  // The initializer runs once, even with concurrent first calls; later arguments are ignored.
  static DbInfo* info = [&] {
    auto* record = new DbInfo();  // lives for the whole process
    record->Ip = ip;
    record->Port = port;
    record->Url = url;
    record->Method = method;
    return record;
  }();
  return info;
}

}  // namespace vek
