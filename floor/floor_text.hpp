// A floor map as text: a known-block file of layer grids, one a layer, that
// the reader reads back as the seed's own floor.
#pragma once

#include "floor_map.hpp"

#include <string>

// The map's layers in grid syntax, each after a comment line naming
// `seedText`, the seed as the user wrote it. With marks, a row holding table
// blocks ends in a comment showing them: the table's cell where the seed
// agrees, '!' where it does not, '?' elsewhere.
std::string floorText(const FloorMap &map, const std::string &seedText);
