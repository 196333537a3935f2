// Profile files of the shader library: writing the JSON text, and reading it as a stream of
// events so that a hostile file costs no more memory than the swatches it really yields.
//
// Reading takes two passes over the text. The first finds the top-level facts ("maxSwatches",
// "params", whether "swatches" is an array and how many items it has); the second reads the items
// and keeps only the newest `maxSwatches` of them (a stable order by stamp, newest first). As in a
// document reader, the last of repeated keys wins.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "learn/shader_profile_json.h"

namespace pixmill {
namespace {

using TJson = nlohmann::ordered_json;

constexpr size_t kBitsHexDigits = 64;
// Stamps order swatches by age; each learnt cell adds one to the newest. A stamp beyond this bound is read as
// the bound, which leaves room for more learning than any library sees without the counter overflowing.
constexpr int64_t kMaxStampMagnitude = int64_t{1} << 62;

enum class TCtx : uint8_t { Root, Params, Swatches, Swatch, Skip };
enum class TKey : uint8_t { Other, Swatches, MaxSwatches, Params, Block, Edge, Smear, Fg, Bg, Bits, Stamp };
enum class TKind : uint8_t { Null, Bool, Int, Float, String, Object, Array };

struct TValue {
  TKind Kind = TKind::Null;
  bool IntFits = false;  // an integer within the signed 64-bit range
  int64_t Int = 0;
  double Num = 0;
  const std::string* Str = nullptr;
};

// A field of a swatch object: absent, or present with a usable value, or present and unusable.
enum class TField : uint8_t { Absent, Ok, Bad };

struct TItem {
  TField Fg = TField::Absent, Bg = TField::Absent, Stamp = TField::Absent, Bits = TField::Absent;
  int64_t FgValue = 7, BgValue = 0, StampValue = 0;
  TGlyphBits BitsValue{};
};

// One item of the array with its place in the stamp order.
struct TKept {
  int64_t SortStamp = 0;  // 0 for an item that is skipped
  int64_t Index = 0;
  bool Valid = false;
  TSwatch Swatch;
};
// True when a comes before b in the stamp order (newer, or as new and earlier in the file).
bool Before(const TKept& a, const TKept& b) {
  return a.SortStamp != b.SortStamp ? a.SortStamp > b.SortStamp : a.Index < b.Index;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "bits": empty is the empty set; otherwise the first 64 characters must be hexadecimal digits.
TField ParseBits(const std::string& s, TGlyphBits& out) {
  out.fill(0);
  if (s.empty()) return TField::Ok;
  if (s.size() < kBitsHexDigits) return TField::Bad;
  for (size_t i = 0; i < kBitsHexDigits; i += 2) {
    const int hi = HexValue(s[i]);
    const int lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return TField::Bad;
    out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return TField::Ok;
}

class TProfileReader {
 public:
  // collectOccurrence < 0: the first pass; otherwise the items of that occurrence of "swatches"
  // are read and the newest `capacity` of them kept.
  TProfileReader(const std::string& path, int32_t collectOccurrence, int64_t capacity)
      : path_(path), collect_(collectOccurrence), capacity_(capacity) {}

  // First-pass facts (of the last occurrence of each key).
  bool RootIsObject = false;
  int32_t SwatchesKeys = 0;
  bool SwatchesIsArray = false;
  int64_t ItemCount = 0;
  TField MaxSwatches = TField::Absent;
  int64_t MaxSwatchesValue = 0;
  std::optional<double> Block, Edge, Smear;
  // Second pass: the kept items, as a heap whose top is the one to drop first.
  std::vector<TKept> Kept;

  bool null() { return OnValue(TValue{}); }
  bool boolean(bool) { return OnValue(TValue{TKind::Bool}); }
  bool number_integer(int64_t v) { return OnValue(TValue{TKind::Int, true, v, static_cast<double>(v)}); }
  bool number_unsigned(uint64_t v) {
    const bool fits = v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return OnValue(TValue{TKind::Int, fits, fits ? static_cast<int64_t>(v) : 0, static_cast<double>(v)});
  }
  bool number_float(double v, const std::string&) { return OnValue(TValue{TKind::Float, false, 0, v}); }
  bool string(std::string& s) { return OnValue(TValue{TKind::String, false, 0, 0, &s}); }
  bool binary(TJson::binary_t&) { return OnValue(TValue{}); }
  bool start_object(size_t) { return OnValue(TValue{TKind::Object}); }
  bool start_array(size_t) { return OnValue(TValue{TKind::Array}); }
  bool end_object() { return Pop(); }
  bool end_array() { return Pop(); }
  bool key(std::string& k) {
    key_ = KeyOf(Top(), k);
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    throw PixmillError("Cannot read profile \"" + path_ + "\": " + ex.what());
  }

 private:
  static TKey KeyOf(TCtx ctx, const std::string& k) {
    switch (ctx) {
      case TCtx::Root:
        if (k == "swatches") return TKey::Swatches;
        if (k == "maxSwatches") return TKey::MaxSwatches;
        if (k == "params") return TKey::Params;
        break;
      case TCtx::Params:
        if (k == "blockStrength") return TKey::Block;
        if (k == "edgeKeep") return TKey::Edge;
        if (k == "verticalSmear") return TKey::Smear;
        break;
      case TCtx::Swatch:
        if (k == "fg") return TKey::Fg;
        if (k == "bg") return TKey::Bg;
        if (k == "bits") return TKey::Bits;
        if (k == "stamp") return TKey::Stamp;
        break;
      default:
        break;
    }
    return TKey::Other;
  }

  TCtx Top() const {
    if (depth_ == 0) return TCtx::Skip;
    if (depth_ > static_cast<int64_t>(stack_.size())) return TCtx::Skip;
    return stack_.back();
  }

  bool OnValue(const TValue& v) {
    TCtx open = TCtx::Skip;
    if (depth_ == 0) {
      RootIsObject = v.Kind == TKind::Object;
      open = RootIsObject ? TCtx::Root : TCtx::Skip;
    } else {
      switch (Top()) {
        case TCtx::Root:
          open = RootValue(v);
          break;
        case TCtx::Params:
          ParamValue(v);
          break;
        case TCtx::Swatches:
          open = ItemValue(v);
          break;
        case TCtx::Swatch:
          FieldValue(v);
          break;
        case TCtx::Skip:
          break;
      }
    }
    if (v.Kind == TKind::Object || v.Kind == TKind::Array) {
      // Only the first levels carry meaning; deeper ones are merely counted.
      if (depth_ == static_cast<int64_t>(stack_.size()) && stack_.size() < 8) stack_.push_back(open);
      ++depth_;
    }
    return true;
  }

  bool Pop() {
    if (depth_ == static_cast<int64_t>(stack_.size())) {
      if (stack_.back() == TCtx::Swatch) FinishItem();
      stack_.pop_back();
    }
    --depth_;
    return true;
  }

  TCtx RootValue(const TValue& v) {
    switch (key_) {
      case TKey::Swatches: {
        const int32_t occurrence = SwatchesKeys++;
        SwatchesIsArray = v.Kind == TKind::Array;
        ItemCount = 0;
        itemIndex_ = 0;
        const bool wanted = collect_ < 0 || occurrence == collect_;
        return SwatchesIsArray && wanted ? TCtx::Swatches : TCtx::Skip;
      }
      case TKey::MaxSwatches:
        MaxSwatches = v.Kind == TKind::Int ? TField::Ok : TField::Bad;
        MaxSwatchesValue = v.IntFits ? v.Int : (v.Num > 0 ? std::numeric_limits<int64_t>::max() : 0);
        return TCtx::Skip;
      case TKey::Params:
        Block.reset();
        Edge.reset();
        Smear.reset();
        return v.Kind == TKind::Object ? TCtx::Params : TCtx::Skip;
      default:
        return TCtx::Skip;
    }
  }

  void ParamValue(const TValue& v) {
    const bool number = v.Kind == TKind::Int || v.Kind == TKind::Float;
    const std::optional<double> value = number ? std::optional<double>(v.Num) : std::nullopt;
    if (key_ == TKey::Block) Block = value;
    if (key_ == TKey::Edge) Edge = value;
    if (key_ == TKey::Smear) Smear = value;
  }

  TCtx ItemValue(const TValue& v) {
    ++ItemCount;
    if (collect_ < 0) return TCtx::Skip;
    if (v.Kind == TKind::Object) {
      item_ = TItem{};
      return TCtx::Swatch;
    }
    Keep(TKept{0, itemIndex_++, false, {}});
    return TCtx::Skip;
  }

  static TField IntField(const TValue& v, int64_t& out, int64_t lo, int64_t hi) {
    if (v.Kind != TKind::Int || !v.IntFits || v.Int < lo || v.Int > hi) return TField::Bad;
    out = v.Int;
    return TField::Ok;
  }

  void FieldValue(const TValue& v) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    switch (key_) {
      case TKey::Fg:
        item_.Fg = IntField(v, item_.FgValue, 0, 15);
        break;
      case TKey::Bg:
        item_.Bg = IntField(v, item_.BgValue, 0, 15);
        break;
      case TKey::Stamp:
        item_.Stamp = IntField(v, item_.StampValue, kMin, kMax);
        item_.StampValue = std::clamp(item_.StampValue, -kMaxStampMagnitude, kMaxStampMagnitude);
        break;
      case TKey::Bits:
        item_.Bits = v.Kind == TKind::String ? ParseBits(*v.Str, item_.BitsValue) : TField::Bad;
        break;
      default:
        break;
    }
  }

  void FinishItem() {
    const TItem& it = item_;
    const bool valid =
        it.Fg != TField::Bad && it.Bg != TField::Bad && it.Stamp != TField::Bad && it.Bits != TField::Bad;
    TKept k{0, itemIndex_++, valid, {}};
    if (valid) {
      k.Swatch.Fg = it.Fg == TField::Ok ? static_cast<uint8_t>(it.FgValue) : 7;
      k.Swatch.Bg = it.Bg == TField::Ok ? static_cast<uint8_t>(it.BgValue) : 0;
      if (it.Bits == TField::Ok) k.Swatch.Bits = it.BitsValue;
      k.Swatch.Hash = SwatchHash(k.Swatch.Bits);
      k.Swatch.Stamp = it.Stamp == TField::Ok ? it.StampValue : 0;
      k.SortStamp = k.Swatch.Stamp;
    }
    Keep(k);
  }

  // Keeps the `capacity_` items that come first in the stamp order.
  void Keep(const TKept& k) {
    if (capacity_ <= 0) return;
    if (static_cast<int64_t>(Kept.size()) < capacity_) {
      Kept.push_back(k);
      std::push_heap(Kept.begin(), Kept.end(), Before);
      return;
    }
    if (!Before(k, Kept.front())) return;
    std::pop_heap(Kept.begin(), Kept.end(), Before);
    Kept.back() = k;
    std::push_heap(Kept.begin(), Kept.end(), Before);
  }

  const std::string& path_;
  int32_t collect_;
  int64_t capacity_;
  std::vector<TCtx> stack_;
  int64_t depth_ = 0;
  TKey key_ = TKey::Other;
  int64_t itemIndex_ = 0;
  TItem item_;
};

}  // namespace

std::string ShaderProfileJson(const TShaderProfile& profile) {
  const TShaderLibraryData& lib = profile.Library;
  TJson j = TJson::object();
  j["version"] = 2;
  j["profile"] = profile.Name;
  j["blockW"] = 3;
  j["blockH"] = 3;
  j["maxSwatches"] = lib.MaxSwatches;
  TJson params = TJson::object();
  params["blockStrength"] = profile.Params.BlockStrength;
  params["edgeKeep"] = profile.Params.EdgeKeep;
  params["verticalSmear"] = profile.Params.VerticalSmear;
  j["params"] = std::move(params);
  TJson swatches = TJson::array();
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const TSwatch& s : lib.Swatches) {
    std::string bits(kBitsHexDigits, '0');
    for (size_t i = 0; i < s.Bits.size(); ++i) {
      bits[2 * i] = kHex[s.Bits[i] >> 4];
      bits[2 * i + 1] = kHex[s.Bits[i] & 15];
    }
    TJson o = TJson::object();
    o["fg"] = s.Fg;
    o["bg"] = s.Bg;
    o["bits"] = std::move(bits);
    o["stamp"] = s.Stamp;
    swatches.push_back(std::move(o));
  }
  j["swatches"] = std::move(swatches);
  // A name that is not valid UTF-8 is written with replacement characters rather than refused.
  // Items are separated by ", " (so an item that ends a line keeps its space) and keys by ": ".
  // Strings hold no raw line feeds, so every ",\n" of the text is a separator.
  const std::string text = j.dump(2, ' ', false, TJson::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == ',' && i + 1 < text.size() && text[i + 1] == '\n') out += ' ';
  }
  return out;
}

bool ReadShaderProfileJson(TShaderProfile& profile, std::string_view text, const std::string& path) {
  TShaderLibraryData& lib = profile.Library;
  ResetShaderLibraryData(lib);
  lib.SourceFile = path;
  TProfileReader scan(path, -1, 0);
  TJson::sax_parse(text, &scan);
  if (!scan.RootIsObject || !scan.SwatchesIsArray) return false;
  // The weights mean something from 0 (off; the fit ignores a negative weight alike) to far past the built-ins'
  // 0.2-0.55; beyond that they would only overflow the fit's integer scores.
  static constexpr double kMaxShaderWeight = 100.0;
  const auto weight = [](double v) { return std::clamp(v, 0.0, kMaxShaderWeight); };
  if (scan.Block) profile.Params.BlockStrength = weight(*scan.Block);
  if (scan.Edge) profile.Params.EdgeKeep = weight(*scan.Edge);
  if (scan.Smear) profile.Params.VerticalSmear = weight(*scan.Smear);
  if (scan.MaxSwatches == TField::Ok) {
    lib.MaxSwatches = static_cast<int32_t>(std::clamp<int64_t>(
        scan.MaxSwatchesValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  }
  // Never more than the file really holds, whatever capacity it claims.
  const int64_t capacity = std::min<int64_t>(lib.MaxSwatches, scan.ItemCount);
  if (capacity > 0) {
    TProfileReader items(path, scan.SwatchesKeys - 1, capacity);
    TJson::sax_parse(text, &items);
    std::sort(items.Kept.begin(), items.Kept.end(), Before);
    lib.Swatches.reserve(items.Kept.size());
    bool first = true;
    for (const TKept& k : items.Kept) {
      if (!k.Valid) continue;
      lib.Swatches.push_back(k.Swatch);
      lib.StampCounter = first ? k.Swatch.Stamp : std::max(lib.StampCounter, k.Swatch.Stamp);
      first = false;
    }
  }
  RebuildShaderPairs(lib);
  return true;
}

}  // namespace pixmill
