// Candidates' floors written by hand, for the tests of the advice and the
// narrowing.
#pragma once

#include "lib/floor-map/advice.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One string a block, '1' where the candidate in that place has bedrock;
// block k stands at x = k, y = -60, z = 0.
inline seedsift::CandidateFloors
handFloors(const std::vector<std::string> &rows) {
  seedsift::CandidateFloors floors;
  floors.candidates = rows.front().size();
  floors.words = (floors.candidates + 63) / 64;
  for (size_t block = 0; block < rows.size(); ++block) {
    floors.blocks.push_back(seedsift::BlockAt{int32_t(block), -60, 0});
    for (size_t w = 0; w < floors.words; ++w) {
      uint64_t word = 0;
      for (size_t j = 0; j < 64 && 64 * w + j < floors.candidates; ++j) {
        word |= uint64_t{rows[block][64 * w + j] == '1'} << j;
      }
      floors.bits.push_back(word);
    }
  }
  return floors;
}
