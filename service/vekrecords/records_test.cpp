/*
 * Checks the helpers that need no database: cause names survive a trip through text, ids made from
 * a time are distinct and sort by it, and a connection string loses its password.
 */
#include <gtest/gtest.h>

#include <set>

#include "vekrecords/dsn_text.h"
#include "vekrecords/records.h"

namespace {

using namespace vek::records;

TEST(RecordsNames, EveryCauseHasANameThatReadsBack) {
  for (TurnCause c : {TurnCause::Init, TurnCause::Speech, TurnCause::Digits, TurnCause::NoInput,
                      TurnCause::MaxSpeech}) {
    EXPECT_EQ(TurnCauseFromName(TurnCauseName(c)), c);
  }
  for (EndCause c :
       {EndCause::InProgress, EndCause::BotBye, EndCause::CallerHangup, EndCause::Transfer,
        EndCause::Expiry, EndCause::BotFailure, EndCause::Shutdown}) {
    EXPECT_EQ(EndCauseFromName(EndCauseName(c)), c);
  }
  // An unknown name gives an empty result, so a reader of stored rows has to choose its own
  // fallback.
  EXPECT_FALSE(EndCauseFromName("hung"));
  EXPECT_EQ(MaskDigits("1234#"), "*****");
}

TEST(RecordsIds, IdsAreUniqueAndSortByTime) {
  std::set<std::string> ids;
  // i / 10 puts ten ids in the same millisecond (i = 0 to 9 share 1700000000000), so the time
  // alone cannot make them distinct.
  for (int i = 0; i < 1000; ++i) ids.insert(NewRecordId(1700000000000 + i / 10));
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_LT(NewRecordId(1700000000000), NewRecordId(1700000000001));
}

TEST(RecordsDsn, ThePasswordNeverReachesTheLog) {
  struct Case {
    const char* dsn;
    const char* want;
  };
  const Case cases[] = {
      {"host=db dbname=calls user=bot password=s3cret",
       "host=db dbname=calls user=bot password=***"},
      {"password = 's3 cret' host=db", "password = *** host=db"},
      {"host=db port=5432", "host=db port=5432"},
      {"postgresql://bot:s3cret@db:5432/calls", "postgresql://bot:***@db:5432/calls"},
      {"postgresql://bot@db/calls?password=s3cret&sslmode=disable",
       "postgresql://bot@db/calls?password=***&sslmode=disable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DsnWithoutPassword(c.dsn), c.want);
    // The passwords in the table start with "s3", so a mask that leaves their beginning in place
    // fails here.
    EXPECT_EQ(DsnWithoutPassword(c.dsn).find("s3"), std::string::npos);
  }
}

}  // namespace
