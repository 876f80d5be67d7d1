// Reading back a picture the floor map drew, for the tests that check it.
#pragma once

#include "lib/floor-map/floor_picture.hpp"

#include <cairo.h>

#include <cstdint>

namespace seedsift {

// The colour of one pixel of a Cairo image surface, as 0xRRGGBB.
inline uint32_t pixelAt(cairo_surface_t *image, Pixel pixel) {
  const unsigned char *data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  return reinterpret_cast<const uint32_t *>(data + pixel.y * stride)[pixel.x] &
         0xFFFFFF;
}

} // namespace seedsift
