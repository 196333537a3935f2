#include "learn/patch_book.h"

namespace pixmill {

void TPatchbook::Clear() {
  Patches10.clear();
  Patches5.clear();
  Patches3.clear();
}

}  // namespace pixmill
