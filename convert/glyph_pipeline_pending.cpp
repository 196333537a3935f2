// Placeholder stages until the glyph engine is in: glyph modes refuse clearly.
#include "convert/glyph_pipeline.h"

namespace pixmill {

namespace {
[[noreturn]] void NotAvailable() { throw PixmillError("Render mode not available yet"); }
}  // namespace

void EdgeTexturePass(TEngine&, TCellArray&, int, int, const TConvertOptions&) { NotAvailable(); }
void HQRefine(TEngine&, const TSourceImage&, const TRect&, int, const TConvertOptions&, TCellArray&) {
  NotAvailable();
}

}  // namespace pixmill
