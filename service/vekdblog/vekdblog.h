// The endpoint record of the database logger (an HTTP service this system describes but does not
// call).
#pragma once

#include <mutex>
#include <string>

namespace vek {

struct DbInfo {
  std::string Ip;
  std::string Port;
  std::string Url;
  std::string Method;
  std::mutex M;
};

// The one record, created by the first call; later calls return it unchanged.
DbInfo* NewDbInfo(const std::string& ip, const std::string& port, const std::string& url,
                  const std::string& method);

}  // namespace vek
