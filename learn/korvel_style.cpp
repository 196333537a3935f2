// The ".korvel.json" style file of the Korvelshade library: written as compact JSON straight from
// the tables, read as a stream of parse events so that a hostile file costs no more memory than its
// text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "fileio/atomic_file.h"
#include "fileio/read_file.h"
#include "learn/korvel_library.h"

namespace pixmill {

namespace {

struct TStyleTable {
  const char* Name;
  int Width;  // counters per entry; 0 for a list of totals (one counter per entry)
};

// The tables in file order.
constexpr std::array<TStyleTable, 8> kStyleTables = {{{"glyph", 9},
                                                      {"totGlyph", 0},
                                                      {"pol", 3},
                                                      {"totPol", 0},
                                                      {"keepBG", 2},
                                                      {"totKeepBG", 0},
                                                      {"pair", 256},
                                                      {"totPair", 0}}};

// The counters of entry `index` of table `table` (Width of them, or one for a list of totals).
template <class TLib>
auto* TableEntry(TLib& lib, size_t table, size_t index) {
  switch (table) {
    case 0:
      return lib.GlyphCounts[index].data();
    case 1:
      return &lib.GlyphTotals[index];
    case 2:
      return lib.PolarityCounts[index].data();
    case 3:
      return &lib.PolarityTotals[index];
    case 4:
      return lib.KeepBgCounts[index].data();
    case 5:
      return &lib.KeepBgTotals[index];
    case 6:
      return lib.PairCounts[index].data();
    default:
      return &lib.PairTotals[index];
  }
}

void AppendNumber(std::string& out, uint32_t v) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

std::string KorvelStyleText(const TKorvelLibrary& lib) {
  std::string out;
  out.reserve(300000);
  out += "{\"ver\":2,\"hasAny\":";
  out += lib.HasAny ? "true" : "false";
  for (size_t t = 0; t < kStyleTables.size(); ++t) {
    const int width = kStyleTables[t].Width;
    out += ",\"";
    out += kStyleTables[t].Name;
    out += "\":[";
    for (size_t i = 0; i < static_cast<size_t>(kKorvelKeys); ++i) {
      if (i > 0) out += ',';
      const uint32_t* entry = TableEntry(lib, t, i);
      if (width == 0) {
        AppendNumber(out, *entry);
        continue;
      }
      out += '[';
      for (int j = 0; j < width; ++j) {
        if (j > 0) out += ',';
        AppendNumber(out, entry[j]);
      }
      out += ']';
    }
    out += ']';
  }
  out += '}';
  return out;
}

bool SaveKorvelStyle(const TKorvelLibrary& lib, const std::string& path, TWriteCancel cancel) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw PixmillError("Cannot create folder \"" + folder.string() + "\": " + ec.message());
  }
  WriteFileAtomic(path, KorvelStyleText(lib), TReplaceMode::rmReplace, cancel);
  return true;
}

namespace {

// A JSON scalar as the loader sees it.
struct TStyleValue {
  bool IsNumber = false;
  uint32_t Number = 0;  // the counter a number stands for
  bool IsBool = false;
  bool Bool = false;
};

// A counter from a JSON number: integers modulo 2^32, fractions truncated toward zero.
uint32_t CounterOfFloat(double v) {
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(std::trunc(v), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

// Reads a style file as a stream of parse events, keeping only the tables: memory stays fixed
// however large or deeply nested the file's other contents are. Depth 0 is the root, 1 a member
// of the root object, 2 an entry of a table, 3 a value inside an entry.
class TStyleReader final : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  bool null() override { return Scalar({}); }
  bool boolean(bool b) override { return Scalar({false, 0, true, b}); }
  bool number_integer(number_integer_t v) override {
    return Scalar({true, static_cast<uint32_t>(static_cast<uint64_t>(v))});
  }
  bool number_unsigned(number_unsigned_t v) override { return Scalar({true, static_cast<uint32_t>(v)}); }
  bool number_float(number_float_t v, const string_t&) override { return Scalar({true, CounterOfFloat(v)}); }
  bool string(string_t&) override { return Scalar({}); }
  bool binary(binary_t&) override { return Scalar({}); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (rootObject_ && depth_ == 1) member_ = MemberOf(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& Error() const { return error_; }
  bool RootIsObject() const { return rootObject_; }
  // Moves what was read into `lib` (reset first).
  void Commit(TKorvelLibrary& lib);

 private:
  static constexpr int kHasAny = -2, kOther = -1;

  static int MemberOf(const std::string& name) {
    if (name == "hasAny") return kHasAny;
    for (size_t t = 0; t < kStyleTables.size(); ++t) {
      if (name == kStyleTables[t].Name) return static_cast<int>(t);
    }
    return kOther;
  }
  int Width() const { return kStyleTables[static_cast<size_t>(table_)].Width; }

  bool Scalar(const TStyleValue& v);
  bool Open(bool isArray);
  bool Close();
  // A member of the root object starts (a later member of the same name replaces an earlier one).
  void BeginMember(bool isArray);
  void EndEntry();
  void EndTable();
  // Notes that entry `index` of the current table holds values read.
  void Wrote(int64_t index) { written_[static_cast<size_t>(table_)].push_back(static_cast<uint16_t>(index)); }
  // Forgets what was read into a table. Only the entries written are zeroed again, so a file that
  // names a table over and over costs no more than its text.
  void Drop(size_t table) {
    taken_[table] = false;
    const size_t width = static_cast<size_t>(std::max(kStyleTables[table].Width, 1));
    for (const uint16_t index : written_[table]) std::fill_n(TableEntry(read_, table, index), width, 0u);
    written_[table].clear();
  }

  TKorvelLibrary read_;
  std::array<bool, kStyleTables.size()> taken_{};
  // Per table, the entries written since it was last zeroed (each write stands for text read).
  std::array<std::vector<uint16_t>, kStyleTables.size()> written_;
  bool hasAny_ = false;
  bool rootObject_ = false;
  int64_t depth_ = 0;
  int member_ = kOther;
  int table_ = 0;           // the table being read while tableOpen_
  bool tableOpen_ = false;  // the current member is a table array
  int64_t entries_ = 0;     // entries of the table array so far
  bool inEntry_ = false;    // inside an array entry of a table with counters per entry
  int64_t entryValues_ = 0;
  std::array<uint32_t, 256> entry_{};
  std::string error_;
};

bool TStyleReader::Scalar(const TStyleValue& v) {
  if (depth_ == 0) {
    rootObject_ = false;
    return true;
  }
  if (!rootObject_) return true;
  if (depth_ == 1) {
    if (member_ == kHasAny) hasAny_ = v.IsBool && v.Bool;
    if (member_ >= 0) Drop(static_cast<size_t>(member_));
  } else if (depth_ == 2 && tableOpen_) {
    const int64_t index = entries_++;
    if (Width() == 0 && index < kKorvelKeys && v.IsNumber) {
      *TableEntry(read_, static_cast<size_t>(table_), static_cast<size_t>(index)) = v.Number;
      Wrote(index);
    }
  } else if (depth_ == 3 && inEntry_) {
    const int64_t pos = entryValues_++;
    if (v.IsNumber && pos < Width()) entry_[static_cast<size_t>(pos)] = v.Number;
  }
  return true;
}

bool TStyleReader::Open(bool isArray) {
  if (depth_ == 0) {
    rootObject_ = !isArray;
  } else if (rootObject_) {
    if (depth_ == 1) {
      BeginMember(isArray);
    } else if (depth_ == 2 && tableOpen_) {
      const int64_t index = entries_++;
      if (Width() > 0 && isArray && index < kKorvelKeys) {
        inEntry_ = true;
        entryValues_ = 0;
        entry_.fill(0);
      }
    } else if (depth_ == 3 && inEntry_) {
      ++entryValues_;  // a nested value counts as a value that is not a number
    }
  }
  ++depth_;
  return true;
}

bool TStyleReader::Close() {
  --depth_;
  if (rootObject_) {
    if (depth_ == 2 && inEntry_) EndEntry();
    if (depth_ == 1 && tableOpen_) EndTable();
  }
  return true;
}

void TStyleReader::BeginMember(bool isArray) {
  if (member_ == kHasAny) hasAny_ = false;
  if (member_ < 0) return;
  table_ = member_;
  Drop(static_cast<size_t>(table_));
  tableOpen_ = isArray;
  entries_ = 0;
}

void TStyleReader::EndEntry() {
  inEntry_ = false;
  const int64_t n = entryValues_;
  const int width = Width();
  bool take = true;
  if (table_ == 2) take = n == 3;                     // "pol": exactly three
  if (table_ == 4 || table_ == 6) take = n >= width;  // "keepBG", "pair": at least their width
  if (!take) return;
  // "glyph" fills as many slots as it has values; the rest of entry_ is zero.
  std::copy_n(entry_.begin(), width, TableEntry(read_, static_cast<size_t>(table_), static_cast<size_t>(entries_ - 1)));
  Wrote(entries_ - 1);
}

void TStyleReader::EndTable() {
  tableOpen_ = false;
  const auto t = static_cast<size_t>(table_);
  if (entries_ == kKorvelKeys) {
    taken_[t] = true;
  } else {
    Drop(t);
  }
}

void TStyleReader::Commit(TKorvelLibrary& lib) {
  lib.Reset();
  lib.GlyphCounts.swap(read_.GlyphCounts);
  lib.GlyphTotals.swap(read_.GlyphTotals);
  lib.PolarityCounts.swap(read_.PolarityCounts);
  lib.PolarityTotals.swap(read_.PolarityTotals);
  lib.KeepBgCounts.swap(read_.KeepBgCounts);
  lib.KeepBgTotals.swap(read_.KeepBgTotals);
  lib.PairCounts.swap(read_.PairCounts);
  lib.PairTotals.swap(read_.PairTotals);
  const bool anyGlyphs = std::any_of(lib.GlyphTotals.begin(), lib.GlyphTotals.end(), [](uint32_t v) { return v != 0; });
  lib.HasAny = hasAny_ || anyGlyphs;
}

}  // namespace

bool LoadKorvelStyle(TKorvelLibrary& lib, const std::string& path) {
  std::string text, error;
  const TReadStatus status = ReadFileLimited(path, kMaxLibraryFileBytes, text, &error);
  if (status == TReadStatus::rsMissing) return false;
  if (status != TReadStatus::rsOk) throw PixmillError(error);
  TStyleReader reader;
  if (!nlohmann::ordered_json::sax_parse(text, &reader)) {
    throw PixmillError("Invalid Korvelshade style file: " + path + " (" + reader.Error() + ")");
  }
  if (!reader.RootIsObject()) return false;
  reader.Commit(lib);
  return true;
}

}  // namespace pixmill
