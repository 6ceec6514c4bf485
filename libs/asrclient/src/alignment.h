// Levenshtein alignment of two token lists with unit costs.
//
// The edit matrix has (len1 + 1) x (len2 + 1) cells (len1 reference tokens, len2 hypothesis
// tokens), filled column by column:
//   del = score(i-1, j) + 1, ins = score(i, j-1) + 1, subst = score(i-1, j-1) + (tokens differ)
//   score(i, j) = min; the step is a DELETION when score == del, else an INSERTION when
//   score == ins, else the diagonal (SUBSTITUTION or NONE, a match).
// Only the step's direction is kept per inner cell, in 2 bits (boundary cells need none: (i, 0)
// is a deletion, (0, j) an insertion), and only two columns of scores, so two 10,000-token texts
// take 25 MB instead of gigabytes; the path read back is the one the full matrix gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asrclient.h"

namespace asr {

class DirectionMatrix {
 public:
  enum Direction : uint8_t { kDeletion = 0, kInsertion = 1, kDiagonal = 2 };

  DirectionMatrix(size_t len1, size_t len2, std::unique_ptr<uint8_t[]> cells)
      : len1_(len1), len2_(len2), stride_((len1 + 3) / 4), cells_(std::move(cells)) {}

  size_t len1() const { return len1_; }
  size_t len2() const { return len2_; }
  // Column j (1..len2) as packed bytes, 4 cells (rows 1..len1) per byte.
  uint8_t* column(size_t j) { return cells_.get() + (j - 1) * stride_; }
  // Direction of inner cell (i, j), 1 <= i <= len1, 1 <= j <= len2.
  Direction at(size_t i, size_t j) const {
    const uint8_t byte = cells_[(j - 1) * stride_ + (i - 1) / 4];
    return static_cast<Direction>((byte >> (2 * ((i - 1) % 4))) & 3);
  }

 private:
  size_t len1_;
  size_t len2_;
  size_t stride_;
  std::unique_ptr<uint8_t[]> cells_;
};

// The direction matrix of len1 x len2 tokens, or nullptr when its size overflows or memory for
// it cannot be had.
std::unique_ptr<DirectionMatrix> levenshtein_matrix_create(size_t len1, size_t len2);

// Aligns `ref` with `hyp` and returns the number of steps S; *pLstmScript gets the S steps in
// reading order. arg1/arg2 point into `ref`/`hyp` (or at "<eps>"), so the lists must outlive the
// script; prev points at the step before. Throws std::bad_alloc when memory is short.
unsigned levenshtein_distance(const std::vector<std::string>& ref,
                              const std::vector<std::string>& hyp,
                              std::vector<LVCSR_LSTM_EDIT>* pLstmScript);

}  // namespace asr
