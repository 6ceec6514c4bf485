// The behaviour every record store must have, run against each backend on a real database: a
// test program instantiates these tests with a factory of fresh stores of its backend
// (INSTANTIATE_TEST_SUITE_P(Name, StoreContract, testing::Values(StoreFactory{...}))).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vekrecords/record_store.h"

namespace vektest {

struct StoreFactory {
  std::string name;
  // A store on an empty database of its own (each call a new one).
  std::function<std::unique_ptr<vek::records::RecordStore>()> fresh;
  // Another store on the same database as the last fresh one (a second daemon, a reader).
  std::function<std::unique_ptr<vek::records::RecordStore>()> again;
};

inline std::string PrintToString(const StoreFactory& f) { return f.name; }

class StoreContract : public testing::TestWithParam<StoreFactory> {};

// Helpers shared by the contract's cases.
vek::records::CallRecord SampleCall(const std::string& id, int64_t startMs,
                                    const std::string& caller = "01012345678");
vek::records::TurnRecord SampleTurn(const std::string& callRecordId, int n,
                                    const std::string& text);

}  // namespace vektest
