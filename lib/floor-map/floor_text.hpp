// A floor map as text: a known-block file of layer grids, one a layer, that
// the reader reads back as the seed's own floor.
#pragma once

#include "lib/floor-map/floor_map.hpp"

#include <string>

namespace seedsift {

// The map's layers in grid syntax, each after a comment line naming
// `seedText`, the seed as the user wrote it. With marks, a row holding table
// blocks ends in a comment showing them: the table's cell where the seed
// agrees, '!' where it does not, '?' elsewhere.
std::string floorText(const FloorMap &map, const std::string &seedText);

} // namespace seedsift
