// Small patch-book fixtures shared by the book's tests and the PatchStyle pass's tests.
#pragma once

#include <cstdint>

#include "learn/patch_book.h"

namespace pixmill::test {

// An n x n patch with the given signature, every cell `fill`.
inline TPatch MakePatch(int n, const TPatchSignature& sig, TCell fill) {
  TPatch p;
  p.Size = static_cast<uint8_t>(n);
  p.Signature = sig;
  p.Tile.assign(static_cast<size_t>(n * n), fill);
  return p;
}

// A signature of one brightness everywhere.
inline TPatchSignature Flat(uint8_t v) {
  TPatchSignature s;
  s.fill(v);
  return s;
}

}  // namespace pixmill::test
