// "pixmill convert A.png B.jpg ... -o DIR/": many pictures with the same settings, several at once.
#pragma once

#include <string>
#include <vector>

#include "cli/convert_command.h"

namespace pixmill::cli {

// True when the arguments ask for a batch: more than one picture, or an output folder named with a
// final '/'. One picture with an output that is a folder without the '/' stays a single conversion
// (and is refused, as it always was).
bool IsBatch(const TConvertArgs& a);

// One planned output of a batch: the picture, the file it becomes, and why it cannot be converted
// (empty when it can).
struct TBatchItem {
  std::string Input;
  std::string Output;
  std::string Refused;
};

// Names each output after its picture inside `folder`: NAME.EXT, or NAME.PICTUREEXT.EXT when two
// pictures share a name. A name that is still shared, or that is one of the pictures, is refused.
std::vector<TBatchItem> PlanBatch(const std::vector<std::string>& inputs, const std::string& folder,
                                  const std::string& ext);

// Converts every picture into the output folder on `Jobs` threads with one progress bar; a picture
// that fails is reported on standard error with its reason and the others go on. Returns 0 when all
// were written, 1 when any failed; a cancel raises PixmillError(kCanceledMessage) after the pictures
// in progress stopped (pictures already written stay).
int RunBatch(const TConvertArgs& a);

}  // namespace pixmill::cli
