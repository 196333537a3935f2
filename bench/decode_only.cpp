// Decodes a picture and exits: the floor a whole `pixmill convert` process is compared against.
#include <cstdio>
#include <exception>

#include "fileio/image_loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_only PICTURE\n");
    return 2;
  }
  try {
    const pixmill::TSourceImage img = pixmill::LoadSourceImage(argv[1]);
    std::printf("%d x %d\n", img.Width, img.Height);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
