// The shader library: learning swatches from cells, deriving the pair lists, and the profiles
// kept in step with their folder.
#include "learn/shader_library.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

#include "fileio/atomic_file.h"
#include "fileio/read_file.h"

namespace pixmill {

const std::string_view kAsciiShadeChars = " .,:;'\"`-_=+*/\\|^~#%@$&()[]{}<>!?\\";

namespace {

constexpr int kBlock = 3;
constexpr int kBlockCols = 26;  // x = 0, 3, ..., 75; columns 78 and 79 are never learnt

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Order of the swatches from newest to oldest (stable on equal stamps).
std::vector<int32_t> NewestFirst(const TSwatchArray& swatches) {
  std::vector<int32_t> order(swatches.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return swatches[static_cast<size_t>(a)].Stamp > swatches[static_cast<size_t>(b)].Stamp;
  });
  return order;
}

// 256 flags as four words: one per colour pair (fg * 16 + bg).
struct TPairSeen {
  std::array<uint64_t, 4> Words{};
  // True when the pair was not seen before (and marks it).
  bool Mark(int pair) {
    uint64_t& w = Words[static_cast<size_t>(pair >> 6)];
    const uint64_t bit = uint64_t{1} << (pair & 63);
    if ((w & bit) != 0) return false;
    w |= bit;
    return true;
  }
};

// AddSwatch over an index of the library, for learning many blocks in a row: equal swatches are
// found by a hash table and the oldest one by an ordered set, instead of by scans of the whole
// library. The results are those of AddSwatch.
class TSwatchIndex {
 public:
  explicit TSwatchIndex(TShaderLibraryData& lib) : lib_(lib) {
    for (size_t i = 0; i < lib.Swatches.size(); ++i) Insert(static_cast<int32_t>(i));
  }

  void Add(uint8_t fg, uint8_t bg, const TGlyphBits& bits) {
    const uint64_t hash = SwatchHash(bits);
    int32_t found = -1;
    if (auto it = byKey_.find(Key(fg, bg, hash)); it != byKey_.end()) {
      for (int32_t i : it->second) {
        const TSwatch& s = lib_.Swatches[static_cast<size_t>(i)];
        if (s.Hash == hash && s.Fg == fg && s.Bg == bg && s.Bits == bits && (found < 0 || i < found)) found = i;
      }
    }
    ++lib_.StampCounter;
    if (found >= 0) {
      TSwatch& s = lib_.Swatches[static_cast<size_t>(found)];
      byAge_.erase({s.Stamp, found});
      s.Stamp = lib_.StampCounter;
      byAge_.insert({s.Stamp, found});
      return;
    }
    const TSwatch fresh{fg, bg, bits, hash, lib_.StampCounter};
    if (static_cast<int64_t>(lib_.Swatches.size()) < lib_.MaxSwatches) {
      lib_.Swatches.push_back(fresh);
      Insert(static_cast<int32_t>(lib_.Swatches.size() - 1));
      return;
    }
    if (lib_.Swatches.empty()) return;  // capacity 0 or less
    const int32_t oldest = byAge_.begin()->second;
    Erase(oldest);
    lib_.Swatches[static_cast<size_t>(oldest)] = fresh;
    Insert(oldest);
  }

 private:
  static uint64_t Key(uint8_t fg, uint8_t bg, uint64_t hash) { return hash ^ (uint64_t{fg} << 4 | bg); }

  void Insert(int32_t i) {
    const TSwatch& s = lib_.Swatches[static_cast<size_t>(i)];
    byKey_[Key(s.Fg, s.Bg, s.Hash)].push_back(i);
    byAge_.insert({s.Stamp, i});
  }
  void Erase(int32_t i) {
    const TSwatch& s = lib_.Swatches[static_cast<size_t>(i)];
    std::vector<int32_t>& list = byKey_[Key(s.Fg, s.Bg, s.Hash)];
    list.erase(std::find(list.begin(), list.end(), i));
    byAge_.erase({s.Stamp, i});
  }

  TShaderLibraryData& lib_;
  std::unordered_map<uint64_t, std::vector<int32_t>> byKey_;
  std::set<std::pair<int64_t, int32_t>> byAge_;  // (stamp, index): the oldest first, the first on a tie
};

// The most frequent of the first n pairs; on equal counts the lowest fg * 16 + bg (the first
// maximum of a scan with the foreground outer and the background inner).
int DominantPair(const std::array<uint8_t, 9>& pairs, int n) {
  int best = 256;
  int bestCount = 0;
  for (int i = 0; i < n; ++i) {
    int count = 0;
    for (int j = 0; j < n; ++j) count += pairs[static_cast<size_t>(j)] == pairs[static_cast<size_t>(i)] ? 1 : 0;
    const int key = pairs[static_cast<size_t>(i)];
    if (count > bestCount || (count == bestCount && key < best)) {
      best = key;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

uint64_t SwatchHash(const TGlyphBits& bits) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bits) h = (h ^ b) * 1099511628211ull;
  return h;
}

void ResetShaderLibraryData(TShaderLibraryData& lib) {
  lib = TShaderLibraryData{};
}

bool LibraryHasShaderData(const TShaderLibraryData& lib) {
  return lib.HasData && (lib.PairCount > 0 || lib.GlyphPairCount > 0);
}

bool IsLearnableGlyph(std::string_view profileName, uint8_t ch, bool shadingOnly) {
  if (!shadingOnly) return ch >= 0x20;
  if (ch == 0x20) return true;
  if (ch >= 0x21 && ch <= 0x7E) return kAsciiShadeChars.find(static_cast<char>(ch)) != std::string_view::npos;
  const bool block = ch == 0xB0 || ch == 0xB1 || ch == 0xB2 || ch == 0xDB || ch == 0xDC || ch == 0xDF;
  return block && !EqualsIgnoringCase(profileName, "ascii");
}

void AddSwatch(TShaderLibraryData& lib, uint8_t fg, uint8_t bg, const TGlyphBits& bits) {
  const uint64_t hash = SwatchHash(bits);
  TSwatch* found = nullptr;
  for (TSwatch& s : lib.Swatches) {
    if (s.Hash == hash && s.Fg == fg && s.Bg == bg && s.Bits == bits) {
      found = &s;
      break;
    }
  }
  ++lib.StampCounter;
  if (found != nullptr) {
    found->Stamp = lib.StampCounter;
    return;
  }
  const TSwatch fresh{fg, bg, bits, hash, lib.StampCounter};
  if (static_cast<int64_t>(lib.Swatches.size()) < lib.MaxSwatches) {
    lib.Swatches.push_back(fresh);
    return;
  }
  if (lib.Swatches.empty()) return;  // capacity 0 or less
  auto oldest = std::min_element(lib.Swatches.begin(), lib.Swatches.end(),
                                 [](const TSwatch& a, const TSwatch& b) { return a.Stamp < b.Stamp; });
  *oldest = fresh;
}

void RebuildShaderPairs(TShaderLibraryData& lib) {
  lib.AllPairs.clear();
  for (TColorPairArray& list : lib.GlyphPairs) list.clear();
  TPairSeen allSeen;
  std::vector<TPairSeen> glyphSeen(256);
  for (int32_t idx : NewestFirst(lib.Swatches)) {
    const TSwatch& s = lib.Swatches[static_cast<size_t>(idx)];
    const TColorPair pair{s.Fg, s.Bg};
    const int key = (s.Fg & 15) * 16 + (s.Bg & 15);
    if (allSeen.Mark(key)) lib.AllPairs.push_back(pair);
    for (int byte = 0; byte < 32; ++byte) {
      unsigned v = s.Bits[static_cast<size_t>(byte)];
      while (v != 0) {
        const int code = byte * 8 + __builtin_ctz(v);
        v &= v - 1;
        if (glyphSeen[static_cast<size_t>(code)].Mark(key)) lib.GlyphPairs[static_cast<size_t>(code)].push_back(pair);
      }
    }
  }
  lib.PairCount = static_cast<int32_t>(lib.AllPairs.size());
  int32_t sum = 0;
  for (const TColorPairArray& list : lib.GlyphPairs) sum += static_cast<int32_t>(list.size());
  lib.GlyphPairCount = sum;
  lib.HasData = lib.PairCount > 0 || lib.GlyphPairCount > 0;
}

void LearnShaderFromCells(std::string_view profileName, TShaderLibraryData& lib, const TCellArray& cells, int32_t rows,
                          bool append, bool shadingOnly) {
  if (!append) ResetShaderLibraryData(lib);
  // Never read past the grid, whatever the caller says about its rows.
  rows = static_cast<int32_t>(std::min<int64_t>(rows, static_cast<int64_t>(cells.size() / kCellCols)));
  if (rows < kBlock) return;
  std::array<bool, 256> learnable{};
  for (int c = 0; c < 256; ++c) learnable[static_cast<size_t>(c)] = IsLearnableGlyph(profileName, c, shadingOnly);
  TSwatchIndex index(lib);
  for (int by = 0; by + kBlock <= rows; by += kBlock) {
    for (int bx = 0; bx < kBlockCols * kBlock; bx += kBlock) {
      std::array<uint8_t, kBlock * kBlock> pairs{};  // fg * 16 + bg of each counted cell
      int counted = 0;
      TGlyphBits bits{};
      for (int y = by; y < by + kBlock; ++y) {
        for (int x = bx; x < bx + kBlock; ++x) {
          const TCell& c = cells[static_cast<size_t>(y) * kCellCols + static_cast<size_t>(x)];
          if (c.Ch < 0x20 || !learnable[c.Ch]) continue;
          pairs[static_cast<size_t>(counted++)] = static_cast<uint8_t>((c.Attr & 15) * 16 + (c.Attr >> 4));
          bits[static_cast<size_t>(c.Ch >> 3)] |= static_cast<uint8_t>(1u << (c.Ch & 7));
        }
      }
      if (counted == 0) continue;
      const int best = DominantPair(pairs, counted);
      index.Add(static_cast<uint8_t>(best >> 4), static_cast<uint8_t>(best & 15), bits);
    }
  }
  RebuildShaderPairs(lib);
  lib.HasData = true;
}

std::string NormalizeShaderProfileName(std::string_view name) {
  size_t b = 0;
  size_t e = name.size();
  while (b < e && static_cast<unsigned char>(name[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(name[e - 1]) <= 0x20) --e;
  std::string out(name.substr(b, e - b));
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool IsValidShaderProfileName(std::string_view name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// TShaderLibrary

TShaderLibrary::TShaderLibrary() {
  EnsureShaderLibrary();
}

std::string TShaderLibrary::ProfileFile(const std::string& name) const {
  if (folder_.empty()) return {};
  return (std::filesystem::path(folder_) / (name + ".json")).string();
}

void TShaderLibrary::EnsureShaderLibrary() const {
  if (ShaderProfiles.empty()) {
    const std::pair<const char*, TShaderParams> builtIns[] = {
        {"realstyle", kRealstyleParams}, {"toon", kToonParams}, {"velmo", kVelmoParams}, {"ascii", kAsciiParams}};
    for (const auto& [name, params] : builtIns) ShaderProfiles.push_back(TShaderProfile{name, {}, params});
    CurrentIndex = 0;
  }
  if (!folder_.empty()) {
    ScanFolder();
    for (TShaderProfile& p : ShaderProfiles) {
      if (p.Library.HasData) continue;
      try {
        LoadProfile(p);
      } catch (const PixmillError& e) {
        // One damaged file must not stop everything that never asked for it.
        if (warned_.insert(e.what()).second && warn_) warn_(std::string("skipped a damaged profile: ") + e.what());
      }
    }
  }
  if (CurrentIndex < 0 || CurrentIndex >= static_cast<int32_t>(ShaderProfiles.size())) CurrentIndex = 0;
}

void TShaderLibrary::ScanFolder() const {
  namespace fs = std::filesystem;
  constexpr std::string_view kExt = ".json";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;  // folders, devices, pipes
    const std::string file = it->path().filename().string();
    if (file.size() >= kExt.size() && file.compare(file.size() - kExt.size(), kExt.size(), kExt) == 0)
      names.push_back(file.substr(0, file.size() - kExt.size()));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& raw : names) {
    const std::string name = NormalizeShaderProfileName(raw);
    if (name.empty() || !IsValidShaderProfileName(name)) continue;
    const bool known = std::any_of(ShaderProfiles.begin(), ShaderProfiles.end(),
                                   [&](const TShaderProfile& p) { return EqualsIgnoringCase(p.Name, name); });
    if (!known) ShaderProfiles.push_back(TShaderProfile{name, {}, kRealstyleParams});
  }
}

bool TShaderLibrary::LoadProfile(TShaderProfile& profile) const {
  const std::string path = ProfileFile(profile.Name);
  if (path.empty()) return false;
  std::string text;
  std::string error;
  const TReadStatus st = ReadFileLimited(path, kMaxLibraryFileBytes, text, &error);
  if (st == TReadStatus::rsMissing) return false;
  if (st != TReadStatus::rsOk) {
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
  std::filesystem::create_directories(folder_, ec);
  try {
    WriteFileAtomic(path, ShaderProfileJson(profile));
  } catch (const PixmillError&) {
    // A profile that cannot be written stays in memory.
  }
}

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
  if (n.empty()) n = "default";
  if (!IsValidShaderProfileName(n)) throw PixmillError("Invalid style name.");
  EnsureShaderLibrary();
  auto it =
      std::find_if(ShaderProfiles.begin(), ShaderProfiles.end(), [&](const TShaderProfile& p) { return p.Name == n; });
  if (it == ShaderProfiles.end()) {
    ShaderProfiles.push_back(TShaderProfile{n, {}, kRealstyleParams});
    it = ShaderProfiles.end() - 1;
  }
  CurrentIndex = static_cast<int32_t>(it - ShaderProfiles.begin());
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
  EnsureShaderLibrary();
  TShaderProfile* p = Current();
  if (p == nullptr) return false;
  LearnShaderFromCells(p->Name, p->Library, cells, rows, append, shadingOnly);
  p->Library.SourceFile = sourceFile;
  p->Library.FileRows = fileRows;
  p->Library.RowsUsed = rowsUsed;
  SaveProfile(*p);
  return true;
}

}  // namespace pixmill
