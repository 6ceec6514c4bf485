/*
 * Aligns two token lists at unit edit cost and returns one cheapest path as a list of steps.
 * Tokens become integers first, then a forward pass fills a packed matrix of directions column by
 * column, and a backward walk from the last cell turns those directions into steps. Both passes
 * need ids from the same interning call, since only then do equal numbers mean equal tokens.
 * Scores are not kept with the matrix; they are summed again once the steps stand in reading
 * order.
 */
#include "alignment.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>

namespace asr {

namespace {

constexpr const char kEps[] = "<eps>";

// Both lists as small integers, equal exactly when the tokens are equal byte for byte, so the
// inner loop compares numbers instead of texts.
void intern(const std::vector<std::string>& ref, const std::vector<std::string>& hyp,
            std::vector<uint32_t>* refIds, std::vector<uint32_t>* hypIds) {
  std::unordered_map<std::string_view, uint32_t> ids;
  ids.reserve(ref.size() + hyp.size());
  auto idOf = [&](const std::string& token) {
    // emplace leaves an existing entry alone, so a repeated token gets its first id back and a new
    // one gets the count so far: "a b a" becomes 0, 1, 0. The keys are views into the callers'
    // strings.
    return ids.emplace(token, static_cast<uint32_t>(ids.size())).first->second;
  };
  refIds->reserve(ref.size());
  for (const std::string& t : ref) {
    refIds->push_back(idOf(t));
  }
  hypIds->reserve(hyp.size());
  for (const std::string& t : hyp) {
    hypIds->push_back(idOf(t));
  }
}

void fill(DirectionMatrix& m, const std::vector<uint32_t>& ref, const std::vector<uint32_t>& hyp) {
  const size_t len1 = ref.size();
  std::vector<uint32_t> prev(len1 + 1);
  std::vector<uint32_t> cur(len1 + 1);
  // Column 0: reaching row i without any hypothesis token costs i deletions.
  for (size_t i = 0; i <= len1; ++i) {
    prev[i] = static_cast<uint32_t>(i);
  }
  for (size_t j = 1; j <= hyp.size(); ++j) {
    cur[0] = static_cast<uint32_t>(j);
    const uint32_t h = hyp[j - 1];
    uint8_t* out = m.column(j);
    uint8_t packed = 0;
    for (size_t i = 1; i <= len1; ++i) {
      const uint32_t del = cur[i - 1] + 1;
      const uint32_t ins = prev[i] + 1;
      const uint32_t sub = prev[i - 1] + (ref[i - 1] != h ? 1 : 0);
      // Ties go to deletion, then insertion, then the diagonal.
      uint32_t best = del;
      uint8_t dir = DirectionMatrix::kDeletion;
      if (ins < best) {
        best = ins;
        dir = DirectionMatrix::kInsertion;
      }
      if (sub < best) {
        best = sub;
        dir = DirectionMatrix::kDiagonal;
      }
      cur[i] = best;
      const size_t slot = (i - 1) % 4;
      packed = static_cast<uint8_t>(packed | (dir << (2 * slot)));
      // A column whose length is no multiple of 4 ends in a partly filled byte, so the last row
      // flushes it too: with 5 rows, row 5 sits alone in byte 1. Directions 2, 1, 0, 2 in rows 1
      // to 4 pack to 2 + 4 + 0 + 128 = 134.
      if (slot == 3 || i == len1) {
        out[(i - 1) / 4] = packed;
        packed = 0;
      }
    }
    prev.swap(cur);
  }
}

}  // namespace

std::unique_ptr<DirectionMatrix> levenshtein_matrix_create(size_t len1, size_t len2) {
  const size_t stride = (len1 + 3) / 4;
  // Scores are 32-bit, and the division tests the product before it is formed.
  if (len1 >= std::numeric_limits<uint32_t>::max() ||
      len2 >= std::numeric_limits<uint32_t>::max() ||
      (len2 != 0 && stride > std::numeric_limits<size_t>::max() / len2)) {
    return nullptr;
  }
  const size_t bytes = stride * len2;
  std::unique_ptr<uint8_t[]> cells(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
  if (!cells) {
    return nullptr;
  }
  return std::make_unique<DirectionMatrix>(len1, len2, std::move(cells));
}

unsigned levenshtein_distance(const std::vector<std::string>& ref,
                              const std::vector<std::string>& hyp,
                              std::vector<LVCSR_LSTM_EDIT>* pLstmScript) {
  std::unique_ptr<DirectionMatrix> matrix = levenshtein_matrix_create(ref.size(), hyp.size());
  if (!matrix) {
    throw std::bad_alloc();
  }
  std::vector<uint32_t> refIds;
  std::vector<uint32_t> hypIds;
  intern(ref, hyp, &refIds, &hypIds);
  fill(*matrix, refIds, hypIds);

  // Read back from (len1, len2) to (0, 0).
  std::vector<LVCSR_LSTM_EDIT>& steps = *pLstmScript;
  steps.clear();
  steps.reserve(ref.size() + hyp.size());
  size_t i = ref.size();
  size_t j = hyp.size();
  while (i > 0 || j > 0) {
    LVCSR_LSTM_EDIT step{};
    step.pos = static_cast<uint32_t>(i - 1);  // wraps for the cells of row 0, as unsigned does
    // Boundary cells have no stored direction; the index tests come first so that at() is not
    // called with a zero index.
    const bool down = j == 0 || (i > 0 && matrix->at(i, j) == DirectionMatrix::kDeletion);
    const bool right = !down && (i == 0 || matrix->at(i, j) == DirectionMatrix::kInsertion);
    if (down) {
      step.type = DELETION;
      step.arg1 = ref[i - 1].c_str();
      step.arg2 = kEps;
      --i;
    } else if (right) {
      step.type = INSERTION;
      step.arg1 = kEps;
      step.arg2 = hyp[j - 1].c_str();
      --j;
    } else {
      // A stored diagonal does not tell a match from a substitution, so the ids are compared
      // again.
      step.type = refIds[i - 1] == hypIds[j - 1] ? NONE : SUBSTITUTION;
      step.arg1 = ref[i - 1].c_str();
      step.arg2 = hyp[j - 1].c_str();
      --i;
      --j;
    }
    steps.push_back(step);
  }
  std::reverse(steps.begin(), steps.end());
  // On the path read back, a cell's score is the cost of the steps up to it.
  uint32_t score = 0;
  // The prev pointers refer to the vector's own elements, so they are set only after the reversal.
  // Match, substitution, match, deletion scores 0, 1, 1, 2.
  for (size_t k = 0; k < steps.size(); ++k) {
    score += steps[k].type == NONE ? 0 : 1;
    steps[k].score = score;
    steps[k].prev = k == 0 ? nullptr : &steps[k - 1];
  }
  return static_cast<unsigned>(steps.size());
}

}  // namespace asr
