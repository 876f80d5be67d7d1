// The table and range a program searches when given none: those the build
// was configured with (the header SEEDSIFT_TABLE names), else seedsift.cpp's
// own, read from it by the build (built_in_table.hpp).
#pragma once

#ifdef SEEDSIFT_TABLE
#include SEEDSIFT_TABLE
#endif

#include "built_in_table.hpp"
