// The shader library: the profiles kept in step with their folder.
#include "learn/shader_library.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "fileio/atomic_file.h"
#include "fileio/read_file.h"

namespace pixmill {

// ---------------------------------------------------------------------------
// TShaderLibrary

TShaderLibrary::TShaderLibrary() {
  // folder_ is still empty here, so this only creates the built-ins and touches no file.
  EnsureShaderLibrary();
}

// The empty result without a folder is what keeps LoadProfile and SaveProfile off the disk.
std::string TShaderLibrary::ProfileFile(const std::string& name) const {
  if (folder_.empty()) return {};
  return (std::filesystem::path(folder_) / (name + ".json")).string();
}

// May append to ShaderProfiles, which can move its elements. Callers therefore run it first and
// take pointers or iterators into the list afterwards.
void TShaderLibrary::EnsureShaderLibrary() const {
  if (ShaderProfiles.empty()) {
    // The built-ins go in before the scan, so a "toon.json" in the folder finds its profile
    // present with the toon weights instead of being added with the realstyle ones.
    const std::pair<const char*, TShaderParams> builtIns[] = {
        {"realstyle", kRealstyleParams}, {"toon", kToonParams}, {"velmo", kVelmoParams}, {"ascii", kAsciiParams}};
    for (const auto& [name, params] : builtIns) ShaderProfiles.push_back(TShaderProfile{name, {}, params});
    CurrentIndex = 0;
  }
  if (!folder_.empty()) {
    ScanFolder();
    for (TShaderProfile& p : ShaderProfiles) {
      // HasData doubles as the "loaded" mark. A loaded profile is not read again here, while one
      // whose file is missing, damaged or without swatches is tried on each call.
      if (p.Library.HasData) continue;
      try {
        // A damaged file throws on each retry; warned_ holds the error texts, so the same text is
        // reported once.
        LoadProfile(p);
      } catch (const PixmillError& e) {
        // One damaged file must not stop everything that never asked for it.
        if (warned_.insert(e.what()).second && warn_) warn_(std::string("skipped a damaged profile: ") + e.what());
      }
    }
  }
  // CurrentIndex is public and may hold anything. The list has at least the built-ins if it was
  // empty, so index 0 exists and Current() is not null after this.
  if (CurrentIndex < 0 || CurrentIndex >= static_cast<int32_t>(ShaderProfiles.size())) CurrentIndex = 0;
}

// Only appends, so the indices of existing profiles, CurrentIndex included, stay valid. A profile
// whose file has vanished stays in the list.
void TShaderLibrary::ScanFolder() const {
  namespace fs = std::filesystem;
  constexpr std::string_view kExt = ".json";
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code forms a missing or unreadable folder ends the loop instead of throwing;
  // names found so far are still used.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;  // folders, devices, pipes
    const std::string file = it->path().filename().string();
    if (file.size() >= kExt.size() && file.compare(file.size() - kExt.size(), kExt.size(), kExt) == 0)
      names.push_back(file.substr(0, file.size() - kExt.size()));
  }
  // Directory order is unspecified; sorting gives new profiles a repeatable order.
  std::sort(names.begin(), names.end());
  for (const std::string& raw : names) {
    const std::string name = NormalizeShaderProfileName(raw);
    if (name.empty() || !IsValidShaderProfileName(name)) continue;
    // Checked against the growing list, so "Night.json" and "night.json" yield a single profile
    // "night".
    const bool known = std::any_of(ShaderProfiles.begin(), ShaderProfiles.end(),
                                   [&](const TShaderProfile& p) { return SameShaderProfileName(p.Name, name); });
    if (!known) ShaderProfiles.push_back(TShaderProfile{name, {}, kRealstyleParams});
  }
}

bool TShaderLibrary::LoadProfile(TShaderProfile& profile) const {
  const std::string path = ProfileFile(profile.Name);
  if (path.empty()) return false;
  std::string text;
  std::string error;
  const TReadStatus st = ReadFileLimited(path, kMaxLibraryFileBytes, text, &error);
  // No file is a normal state for a new or built-in profile, which is left untouched.
  if (st == TReadStatus::rsMissing) return false;
  if (st != TReadStatus::rsOk) {
    // Leaves the same state as ReadShaderProfileJson does on text that fails to parse: an empty
    // library whose SourceFile names the file.
    ResetShaderLibraryData(profile.Library);
    profile.Library.SourceFile = path;
    throw PixmillError(error);
  }
  return ReadShaderProfileJson(profile, text, path);
}

void TShaderLibrary::SaveProfile(const TShaderProfile& profile) const {
  const std::string path = ProfileFile(profile.Name);
  if (path.empty()) return;
  std::error_code ec;
  // A failure here is not examined; the write below decides the outcome.
  std::filesystem::create_directories(folder_, ec);
  try {
    WriteFileAtomic(path, ShaderProfileJson(profile));
  } catch (const PixmillError&) {
    // A profile that cannot be written stays in memory.
  }
}

// Does not refresh the list, so it suits callers that have just run EnsureShaderLibrary. The
// pointer goes stale once a profile is added.
TShaderProfile* TShaderLibrary::Current() const {
  if (CurrentIndex < 0 || CurrentIndex >= static_cast<int32_t>(ShaderProfiles.size())) return nullptr;
  return &ShaderProfiles[static_cast<size_t>(CurrentIndex)];
}

const TShaderProfile* TShaderLibrary::CurrentProfile() const {
  EnsureShaderLibrary();
  return Current();
}

void TShaderLibrary::SelectShaderProfile(const std::string& name) {
  std::string n = NormalizeShaderProfileName(name);
  // "default" is no built-in: the first blank selection creates it with the realstyle weights.
  if (n.empty()) n = "default";
  // Tested before anything changes, so a bad name leaves the list and the current profile as they
  // were.
  if (!IsValidShaderProfileName(n)) throw PixmillError("Invalid style name.");
  EnsureShaderLibrary();
  auto it =
      std::find_if(ShaderProfiles.begin(), ShaderProfiles.end(), [&](const TShaderProfile& p) { return p.Name == n; });
  if (it == ShaderProfiles.end()) {
    ShaderProfiles.push_back(TShaderProfile{n, {}, kRealstyleParams});
    // push_back may have reallocated the list, so the iterator is taken anew.
    it = ShaderProfiles.end() - 1;
  }
  CurrentIndex = static_cast<int32_t>(it - ShaderProfiles.begin());
  // EnsureShaderLibrary swallowed the error of a damaged file; this second try lets it reach
  // whoever chose the profile. The index is already set, so the profile is current, though empty,
  // when this throws.
  if (!it->Library.HasData) LoadProfile(*it);
}

std::string TShaderLibrary::CurrentShaderProfileName() const {
  const TShaderProfile* p = CurrentProfile();
  return p != nullptr ? p->Name : std::string("default");
}

TShaderParams TShaderLibrary::CurrentShaderParams() const {
  const TShaderProfile* p = CurrentProfile();
  return p != nullptr ? p->Params : kRealstyleParams;
}

bool TShaderLibrary::HasShaderData() const {
  const TShaderProfile* p = CurrentProfile();
  return p != nullptr && LibraryHasShaderData(p->Library);
}

TColorPairArray TShaderLibrary::ShaderGlyphPairs(uint8_t ch) const {
  const TShaderProfile* p = CurrentProfile();
  return p != nullptr ? p->Library.GlyphPairs[ch] : TColorPairArray{};
}

TColorPairArray TShaderLibrary::ShaderAllPairs() const {
  const TShaderProfile* p = CurrentProfile();
  return p != nullptr ? p->Library.AllPairs : TColorPairArray{};
}

std::string TShaderLibrary::ShaderReportLine() const {
  const TShaderProfile* p = CurrentProfile();
  const std::string name = p != nullptr ? p->Name : std::string("default");
  if (p == nullptr || !p->Library.HasData) return "Shader (" + name + "): (none)";
  const TShaderLibraryData& lib = p->Library;
  // glyphPairs counts a pair once per character code: one pair seen with three codes gives pairs=1
  // glyphPairs=3.
  return "Shader (" + name + "): swatches=" + std::to_string(lib.Swatches.size()) +
         " pairs=" + std::to_string(lib.PairCount) + " glyphPairs=" + std::to_string(lib.GlyphPairCount) +
         "  file=" + std::filesystem::path(lib.SourceFile).filename().string();
}

std::vector<std::string> TShaderLibrary::ProfileNames() const {
  EnsureShaderLibrary();
  std::vector<std::string> names;
  names.reserve(ShaderProfiles.size());
  for (const TShaderProfile& p : ShaderProfiles) names.push_back(p.Name);
  return names;
}

void TShaderLibrary::SaveCurrentShaderProfile() {
  if (const TShaderProfile* p = CurrentProfile()) SaveProfile(*p);
}

void TShaderLibrary::ReloadCurrentShaderProfile() {
  EnsureShaderLibrary();
  if (TShaderProfile* p = Current()) {
    // Needed because LoadProfile leaves the library alone when there is no file; a reload then
    // ends empty instead of keeping the old swatches. The weights stay unless the file sets them.
    ResetShaderLibraryData(p->Library);
    LoadProfile(*p);
  }
}

void TShaderLibrary::ResetCurrentShaderProfile() {
  EnsureShaderLibrary();
  if (TShaderProfile* p = Current()) ResetShaderLibraryData(p->Library);
}

bool TShaderLibrary::LearnIntoCurrent(const TCellArray& cells, int32_t rows, bool append, bool shadingOnly,
                                      const std::string& sourceFile, int32_t fileRows, int32_t rowsUsed) {
  // Loads the profile's file first if it has no data yet, so that appending builds on the saved
  // swatches before the save below replaces that file.
  EnsureShaderLibrary();
  TShaderProfile* p = Current();
  if (p == nullptr) return false;
  LearnShaderFromCells(p->Name, p->Library, cells, rows, append, shadingOnly);
  // These three describe the latest import only, even when appending. The JSON does not store
  // them, so after a load SourceFile is the profile file itself.
  p->Library.SourceFile = sourceFile;
  p->Library.FileRows = fileRows;
  p->Library.RowsUsed = rowsUsed;
  SaveProfile(*p);
  // True means learnt, not saved: SaveProfile keeps a write failure to itself.
  return true;
}

}  // namespace pixmill
