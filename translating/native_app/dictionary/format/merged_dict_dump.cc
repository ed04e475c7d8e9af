/*
 * Prints a loaded merged dictionary as readable text: a summary with a size bar, headers, record
 * listings and raw hex, selected by flags. DumpDictionary walks the segments and
 * PrintOneSegmentDetail picks a listing by segment type. A listing turns its segment into an
 * anchor, steps through its numbers and resolves word numbers to text through SideWord, which is
 * why the whole image is passed along with the one segment. Headers may be damaged, so listings
 * that follow a header's numbering also stop where the data ends. Small printers for numeric
 * translations and byte comparisons stand beside these.
 */
#include "translating/native_app/dictionary/format/merged_dict_dump.h"

#include <algorithm>
#include <cstring>

#include "translating/native_app/dictionary/format/internal/merged_dict_print.h"
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"

namespace translating::native_app::mergeddict {
namespace {

// The row size shared by ZeroLine, RepeatLine and DumpHex, which prints it as eight groups of four
// bytes.
constexpr uint32_t kLineBytes = 32;

// One past the last number a listing visits: a damaged header may claim billions of numbers,
// but a segment cannot hold more records than it has units (bytes or bits) of data.
uint64_t ListingEnd(const GenericSegmentAnchor& a, uint64_t units) {
  // The sum is formed in 64 bits so that it cannot wrap. With firstnum 100, nextnum 4000000000 and
  // 50 units the listing ends at 150.
  return std::min<uint64_t>(a.nextnum, uint64_t{a.firstnum} + units);
}

// The language of a side, from the first file's header (16 bytes, NUL-padded).
std::string SideLang(const MergedDictImage& state, int side) {
  if (state.memory_areas.empty() || state.memory_areas[0].data == nullptr ||
      state.memory_areas[0].size < kFileHeaderSize) {
    return "";
  }
  // Side 0 reads the field at offset 16 and side 1 the one at offset 32. strnlen stops at 16
  // because a full field has no NUL.
  const char* field = reinterpret_cast<const char*>(state.memory_areas[0].data + 16 + 16 * side);
  return std::string(field, strnlen(field, 16));
}

// The image stores its encodings by role, source or target, while the listings think in sides A
// and B. src_side links the two.
const EncodingSegmentAnchor& SideEncoding(const MergedDictImage& state, int side) {
  return side == state.src_side ? state.src_encoding : state.trg_encoding;
}

// The text of word n of a side, through the segments that define that side's words.
std::string SideWord(const MergedDictImage& state, int side, bool source, uint32_t n) {
  const std::vector<SegmentArea> defs =
      source ? GetSrcDefVecAB(state, side) : GetTargDefVecAB(state, side);
  return ABNumToUTF8(SideEncoding(state, side), defs, n);
}

void PrintWordSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& s) {
  const GenericSegmentAnchor a = GenericSegToAnchor(s);
  // The low bit of a segment type is its language side, 0 for A and 1 for B. The other listings
  // rely on the same rule.
  const int side = a.type & 1;
  const std::string lang = SideLang(state, side);
  std::fprintf(file, "PrintWordSegmentDetail %s (%s)\n", SegmentTypeName(a.type), lang.c_str());
  const bool shared = a.type == kSegSharedWordsLangA || a.type == kSegSharedWordsLangB;
  const bool source_only = a.type == kSegSourceOnlyWordsLangA || a.type == kSegSourceOnlyWordsLangB;
  const char kind = shared ? 'x' : source_only ? 's' : 't';
  int last_run = -1;
  // Here the units are bytes: the listing visits no more numbers than the segment has bytes of
  // data.
  const uint64_t end = ListingEnd(a, a.data_size);
  for (uint32_t n = a.firstnum; n < end; ++n) {
    const int run = BinarySearchSideTable(a.side_table, n);
    // The side-table entry is printed once, ahead of the first word of its run. Starting last_run
    // at -1 makes the first run found print as well.
    if (run >= 0 && run != last_run) {
      const SideTableEntry e = a.side_table.entry(static_cast<uint32_t>(run));
      std::fprintf(file, "STE num,off,wid,ex %d %d %d %d\n", static_cast<int>(e.num),
                   static_cast<int>(e.off / 8), static_cast<int>(e.wid / 8), static_cast<int>(e.ex));
      last_run = run;
    }
    std::fprintf(file, "  [%s_%c%d] %s\n", lang.c_str(), kind, static_cast<int>(n),
                 SideWord(state, side, !(a.type == kSegTargetOnlyWordsLangA ||
                                         a.type == kSegTargetOnlyWordsLangB),
                          n)
                     .c_str());
  }
}

// Lists each phrase with its alternatives, their costs and their words. The side table gives the
// run a phrase belongs to, and the run's ex field decides between two record layouts: a fixed
// shape described by ex itself, or a chain of alternatives that carry their own word counts.
void PrintPhraseSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& s) {
  const GenericSegmentAnchor a = GenericSegToAnchor(s);
  const int side = a.type & 1;
  const std::string lang = SideLang(state, side);
  std::fprintf(file, "PrintPhraseSegmentDetail %s (%s)\n", SegmentTypeName(a.type), lang.c_str());
  const BitWidths w = UnpackBitWidths(a.bit_widths);
  const BitArrayRef bits = a.bit_array();
  auto word = [&](uint32_t n) { return SideWord(state, side, false, n); };
  const uint64_t last = ListingEnd(a, bits.bit_count());
  for (uint32_t n = a.firstnum; n < last; ++n) {
    const std::optional<SideTableEntry> run = SeekToNum(a, n);
    if (!run.has_value()) continue;
    std::fprintf(file, "  [%s_t%d] ", lang.c_str(), static_cast<int>(n));
    // Records in a run have equal width, so the position follows by multiplication: a run with num
    // 100, off 640 and wid 30 puts phrase 103 at bit 730.
    uint64_t pos = run->off + static_cast<uint64_t>(n - run->num) * run->wid;
    const uint64_t end = pos + run->wid;
    // A record past the data holds nothing to print, and reading it would read the same
    // zero bits for every number of the listing: the dump's work stays bounded by the
    // bits there are.
    if (end > bits.bit_count()) continue;
    if (run->ex != 0) {
      // The bits of ex from 8 up give the number of options, capped at the four that costs can
      // hold. Each pair of low bits gives one option's word count less one. For ex 0x0206 there
      // are 2 options, the first with 3 words and the second with 2.
      const uint32_t options = std::min<uint32_t>(run->ex >> 8, 4);
      std::fprintf(file, "OPT #p%d ", static_cast<int>(options));
      uint32_t costs[4] = {0, 0, 0, 0};
      // The cost deltas of all options are stored ahead of the words, so they have to be read
      // first for pos to reach the words. The first option has no delta and costs 0; deltas of 3
      // and 5 give costs 0, 3 and 8. A delta equal to kWholeInputCost replaces the sum instead of
      // adding to it.
      for (uint32_t k = 1; k < options; ++k) {
        const uint32_t delta = UnpackDeltaCost(static_cast<uint8_t>(GetFieldIncr(bits, &pos, w.w[3])));
        costs[k] = delta == kWholeInputCost ? kWholeInputCost : costs[k - 1] + delta;
      }
      for (uint32_t k = 0; k < options; ++k) {
        const uint32_t slots = ((run->ex >> (2 * k)) & 3) + 1;
        std::fprintf(file, " c%d ", static_cast<int>(costs[k]));
        std::fprintf(file, "#w%d ", static_cast<int>(slots));
        for (uint32_t j = 0; j < slots; ++j) {
          std::fprintf(file, "%s ", word(GetFieldIncr(bits, &pos, w.w[1])).c_str());
        }
      }
    } else {
      std::fprintf(file, "Non-opt ");
      uint32_t cost = 0;
      // Each alternative is a cost delta, left out for the first one, then a word count and that
      // many word numbers. The chain goes on until the record's bits are used up or an alternative
      // does not fit.
      for (bool first = true; pos < end; first = false) {
        const uint64_t before = pos;
        if (!first) {
          const uint32_t delta = UnpackDeltaCost(static_cast<uint8_t>(GetFieldIncr(bits, &pos, w.w[3])));
          cost = delta == kWholeInputCost ? kWholeInputCost : cost + delta;
        }
        const uint32_t count = GetFieldIncr(bits, &pos, w.w[4]);
        // Words of width 0 take no bits, so no data bounds their count: they are all word 0,
        // and a list holds it once.
        if (pos + static_cast<uint64_t>(count) * w.w[1] > end || (w.w[1] == 0 && count > 1)) {
          break;
        }
        std::fprintf(file, " c%d ", static_cast<int>(cost));
        std::fprintf(file, "#w%d ", static_cast<int>(count));
        for (uint32_t j = 0; j < count; ++j) {
          std::fprintf(file, "%s ", word(GetFieldIncr(bits, &pos, w.w[1])).c_str());
        }
        // If the fields read have zero width, pos stands still and the loop would never end; this
        // leaves it after one pass.
        if (pos == before) break;
      }
    }
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "\n");
}

// Lists tables that choose a target by a word of the other language. A table starts with a head
// record, holding its size and a default value, and size pairs of source word and value follow.
// The segment belongs to the target side, so the title reads other=>own, the reverse of the
// translate listing.
void PrintNgramSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& s) {
  const GenericSegmentAnchor a = GenericSegToAnchor(s);
  const int side = a.type & 1;
  const std::string own = SideLang(state, side);
  const std::string other = SideLang(state, 1 - side);
  std::fprintf(file, "PrintNgramSegmentDetail %s (%s=>%s)\n", SegmentTypeName(a.type),
               other.c_str(), own.c_str());
  const BitWidths w = UnpackBitWidths(a.bit_widths);
  // A value is read as one field of both widths together. Its target number is then taken out with
  // kTargetNumberMask and its cost with kTargetCostShift, and the cost is printed multiplied by 8.
  const uint32_t value_width = w.w[1] + w.w[2];
  const BitArrayRef bits = a.bit_array();
  const uint64_t last = ListingEnd(a, bits.bit_count());
  // n is 64 bits wide because a damaged size can be close to 2^32; in 32 bits the step at the end
  // could wrap and visit the same tables again.
  for (uint64_t n = a.firstnum; n < last;) {
    const std::optional<SideTableEntry> run = SeekToNum(a, static_cast<uint32_t>(n));
    // Without a run there is no size to step by, so the listing ends here instead of trying the
    // next number as the phrase listing does.
    if (!run.has_value()) break;
    uint64_t pos = run->off + static_cast<uint64_t>(n - run->num) * run->wid;
    const uint32_t size = GetFieldIncr(bits, &pos, w.w[0]);
    const uint32_t fallback = GetFieldIncr(bits, &pos, value_width);
    std::fprintf(file, "  [%s_t%d] size %d\n", own.c_str(), static_cast<int>(n),
                 static_cast<int>(size));
    std::fprintf(file, "    (default) => %s_t%d.%d\n", own.c_str(),
                 static_cast<int>(fallback & kTargetNumberMask),
                 static_cast<int>((fallback >> kTargetCostShift) * 8));
    // The size comes from the data and may be wrong, so the loop also ends once pos reaches the
    // end of the bits.
    for (uint32_t c = 0; c < size && pos < bits.bit_count(); ++c) {
      const uint32_t source = GetFieldIncr(bits, &pos, w.w[0]);
      const uint32_t value = GetFieldIncr(bits, &pos, value_width);
      std::fprintf(file, "    [%s_s%d] %s => %s_t%d.%d\n", other.c_str(), static_cast<int>(source),
                   SideWord(state, 1 - side, true, source).c_str(), own.c_str(),
                   static_cast<int>(value & kTargetNumberMask),
                   static_cast<int>((value >> kTargetCostShift) * 8));
    }
    // The head takes one number and each pair another: a table at 200 with size 3 covers 200 to
    // 203, and the next starts at 204.
    n += uint64_t{size} + 1;
  }
}

// Translations form a plain array of equal-width fields, so no side table is needed: with firstnum
// 1 and width 20, the value of word 4 starts at bit 60.
void PrintTranslateSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& s) {
  const GenericSegmentAnchor a = GenericSegToAnchor(s);
  const int side = a.type & 1;
  const std::string own = SideLang(state, side);
  const std::string other = SideLang(state, 1 - side);
  std::fprintf(file, "PrintTranslateSegmentDetail %s (%s=>%s)\n", SegmentTypeName(a.type),
               own.c_str(), other.c_str());
  const BitWidths w = UnpackBitWidths(a.bit_widths);
  const uint32_t width = w.w[1] + w.w[2];
  // A zero width gives zero units and an empty listing, which also avoids dividing by zero.
  // Otherwise the units are the whole fields that fit in the data.
  const uint64_t last = ListingEnd(a, width == 0 ? 0 : a.bit_array().bit_count() / width);
  for (uint32_t n = a.firstnum; n < last; ++n) {
    const uint32_t value = GetField(a.bit_array(), uint64_t{n - a.firstnum} * width, width);
    std::fprintf(file, "trans[%s_s%d] %s => %s_t%d.%d\n", own.c_str(), static_cast<int>(n),
                 SideWord(state, side, true, n).c_str(), other.c_str(),
                 static_cast<int>(value & kTargetNumberMask),
                 static_cast<int>((value >> kTargetCostShift) * 8));
  }
}

// Prints the numbers whose 32-bit word is not zero, after the range the header claims.
void PrintUpdateSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& s) {
  const GenericSegmentAnchor a = GenericSegToAnchor(s);
  const std::string lang = SideLang(state, a.type & 1);
  std::fprintf(file, "PrintUpdateSegmentDetail %s (%s)\n", SegmentTypeName(a.type), lang.c_str());
  std::fprintf(file, "  %d..%d\n", static_cast<int>(a.firstnum), static_cast<int>(a.nextnum));
  for (uint32_t n = a.firstnum; n < a.nextnum; ++n) {
    // The word at offset 0 is stepped over, so firstnum is at offset 4. With 12 bytes of data only
    // two numbers can be read, at 4 and 8, and the third ends the loop.
    const uint64_t at = (uint64_t{n - a.firstnum} + 1) * 4;
    if (at + 4 > a.data_size) break;
    if (LoadU32(a.data + at) != 0) {
      std::fprintf(file, "  [%s_s%d] updated\n", lang.c_str(), static_cast<int>(n));
    }
  }
  std::fprintf(file, "\n");
}

void PrintEncodingSegmentDetail(FILE* file, const SegmentArea& s) {
  std::fprintf(file, "PrintEncodingSegmentDetail %s\n", SegmentTypeName(kSegEncoding));
  const EncodingSegmentAnchor e = EncodingSegmentToAnchor(s);
  // An anchor with a null segment has no tables to print, so the function leaves before the read
  // at offset 20 and the table lookups below.
  if (e.segment == nullptr) return;
  std::fprintf(file, "charactersize %d, fromunicount %d, dictFlags %08x, builddate %d\n",
               static_cast<int>(e.charactersize), static_cast<int>(LoadU32(s.segment + 20)),
               e.dict_flags, static_cast<int>(e.builddate));
  // The title, the rule and the row format below are all 30 characters wide and must change
  // together, or the columns no longer line up.
  constexpr char kTitle[] = " i up lo un ha >uni <uni cp   ";
  constexpr char kRule[] = "== == == == == ==== ==== ==   ";
  for (int i = 0; i < 4; ++i) std::fputs(kTitle, file);
  std::fputs("\n", file);
  for (int i = 0; i < 4; ++i) std::fputs(kRule, file);
  std::fputs("\n", file);
  // Four characters share a line, so the 256 codes make 64 lines under the four repeated titles.
  for (int c = 0; c < 256; ++c) {
    std::fprintf(file, "%02x %02x %02x %02x %2d %04x %04x %02x   ", c, e.up[c], e.lo[c], e.un[c],
                 e.ha[c], e.ToUni(c), e.FromUni(c), e.cp[c]);
    if (c % 4 == 3) std::fputs("\n", file);
  }
  std::fputs("\n", file);
}

}  // namespace

// Writes one line per target. The source appears only on the first, and later lines start with 22
// blanks. With no targets nothing is printed, not even the source.
void NumericTrans::PrintNumeric(FILE* file) const {
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i == 0) {
      std::fprintf(file, "SRCLANG { %s } TRGLANG { %s } RAWSRC { ", source_text.c_str(),
                   target_text.c_str());
      PrintNumericVec(file, source_numbers);
      std::fprintf(file, " } ");
    } else {
      std::fprintf(file, "%22s", "");
    }
    std::fprintf(file, "RAWTRG { ");
    PrintNumericVec(file, targets[i].first);
    std::fprintf(file, " } COSTS { OFFLINE %5.3f }\n", targets[i].second);
  }
}

// Joins the targets with " || " on a single line. Unlike PrintNumeric, it prints the source and
// ends the line even when there are no targets.
void NumericTrans::PrintNumericOneLine(FILE* file) const {
  std::fprintf(file, "SRCLANG { %s } TRGLANG { %s } RAWSRC { ", source_text.c_str(),
               target_text.c_str());
  PrintNumericVec(file, source_numbers);
  std::fprintf(file, " } ");
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) std::fprintf(file, " || ");
    std::fprintf(file, "RAWTRG { ");
    PrintNumericVec(file, targets[i].first);
    std::fprintf(file, " } COSTS { OFFLINE %5.3f }", targets[i].second);
  }
  std::fprintf(file, "\n");
}

// The name is accepted but not printed; each tuple is written in its multi-line form.
void NumericTrans::DumpNumericTransVec(FILE* file, const std::string& /*name*/,
                                       const std::vector<NumericTrans>& tuples) {
  std::fprintf(file, "DumpNumericTransVec\n");
  for (const NumericTrans& t : tuples) t.PrintNumeric(file);
}

void PrintNumericVec(FILE* file, const std::vector<uint32_t>& numbers) {
  for (uint32_t n : numbers) std::fprintf(file, "%d ", static_cast<int>(n));
}

// Groups digits by thousands, padding every group but the first with zeros: 1234567 gives
// "1,234,567" and 1005 gives "1,005". Negative numbers take the last branch and get no separators.
std::string DT(int64_t n) {
  char buffer[64];
  if (n >= 1000000000) {
    std::snprintf(buffer, sizeof buffer, "%d,%03d,%03d,%03d", static_cast<int>(n / 1000000000),
                  static_cast<int>(n / 1000000 % 1000), static_cast<int>(n / 1000 % 1000),
                  static_cast<int>(n % 1000));
  } else if (n >= 1000000) {
    std::snprintf(buffer, sizeof buffer, "%d,%03d,%03d", static_cast<int>(n / 1000000),
                  static_cast<int>(n / 1000 % 1000), static_cast<int>(n % 1000));
  } else if (n >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%d,%03d", static_cast<int>(n / 1000),
                  static_cast<int>(n % 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(n));
  }
  return buffer;
}

// Adds one letter to the bar for each unit boundary that the running total crosses. Working from
// the total, not from add alone, carries remainders over: with unit 200000, two additions of
// 150000 append nothing and then one letter. A unit of 0 appends nothing, though the total still
// grows.
void SummaryAppend(char letter, int64_t add, int64_t unit, std::string* bar, int64_t* total) {
  int64_t copies = 0;
  // This is the division by -1 written as negation; it comes to -add, so a positive add appends
  // nothing.
  if (unit == -1) {
    copies = -(*total + add) - -*total;
  } else if (unit != 0) {
    copies = (*total + add) / unit - *total / unit;
  }
  // A negative count must not reach append, where the cast to size_t would make it enormous.
  if (copies > 0) bar->append(static_cast<size_t>(copies), letter);
  *total += add;
}

void DumpCmp(FILE* file, int index, const uint8_t* a, const uint8_t* b, int n, int value) {
  std::fprintf(file, "  [%d] ", index);
  for (int i = 0; i < n; ++i) std::fprintf(file, "%02x ", a[i]);
  std::fprintf(file, " : ");
  for (int i = 0; i < n; ++i) std::fprintf(file, "%02x ", b[i]);
  std::fprintf(file, " = %d\n", value);
}

// Reads a full row from pos, so the caller must make sure that 32 bytes are there.
bool ZeroLine(const uint8_t* bytes, uint32_t pos) {
  for (uint32_t i = 0; i < kLineBytes; ++i) {
    if (bytes[pos + i] != 0) return false;
  }
  return true;
}

// The first row has nothing before it and is never a repeat. The caller must have a full row at
// pos, since 32 bytes are compared.
bool RepeatLine(const uint8_t* bytes, uint32_t pos) {
  return pos >= kLineBytes && std::memcmp(bytes + pos, bytes + pos - kLineBytes, kLineBytes) == 0;
}

void DumpHex(FILE* file, const SegmentArea& segment) {
  const uint8_t* bytes = segment.segment;
  const uint32_t length = segment.length;
  int repeats = 0;
  for (uint32_t pos = 0; pos < length; pos += kLineBytes) {
    // pos is below length here, so the subtraction cannot wrap. A shorter last row is always
    // printed, because comparing it would read past the segment.
    const bool full = length - pos >= kLineBytes;
    if (full && RepeatLine(bytes, pos)) {
      ++repeats;
      continue;
    }
    // The count of skipped rows is written just before the next row that differs, so the printed
    // offsets jump by 32 for every row skipped.
    if (repeats > 0) {
      std::fprintf(file, "  (repeats %d times)\n", repeats);
      repeats = 0;
    }
    std::fprintf(file, "%06x ", pos);
    const uint32_t end = std::min(length, pos + kLineBytes);
    for (uint32_t i = pos; i < end; ++i) {
      std::fprintf(file, "%02x", bytes[i]);
      if ((i - pos) % 4 == 3) std::fputs(" ", file);
    }
    // A short last row gets its line end from the final fputs below; after a full row that same
    // fputs makes a blank line.
    if (full) std::fputs("\n", file);
  }
  std::fputs("\n", file);
}

void PrintSegmentSummary(FILE* /*file*/) {}

// Always prints the short header. Details and hex are independent flags, so a segment can show
// either, both or neither after it.
void PrintOneSegmentDetail(FILE* file, const MergedDictImage& state, const SegmentArea& segment,
                           int index, int flags) {
  PrintSegmentHeader(file, segment, index, /*short_form=*/true);
  if (flags & kDumpDetails) {
    const uint16_t t = SegmentType(segment);
    if (t == kSegEnd) {
      std::fprintf(file, "PrintEndSegmentDetail %s\n", SegmentTypeName(t));
      std::fprintf(file, "\n");
    } else if (t == kSegEncoding) {
      PrintEncodingSegmentDetail(file, segment);
    } else if (IsWordSegment(t)) {
      PrintWordSegmentDetail(file, state, segment);
    } else if (t == kSegPhrasesLangA || t == kSegPhrasesLangB) {
      PrintPhraseSegmentDetail(file, state, segment);
    } else if (t == kSegNgramsLangA || t == kSegNgramsLangB) {
      PrintNgramSegmentDetail(file, state, segment);
    } else if (t == kSegTranslatesLangA || t == kSegTranslatesLangB) {
      PrintTranslateSegmentDetail(file, state, segment);
    } else if (t == kSegUpdateLangA || t == kSegUpdateLangB) {
      PrintUpdateSegmentDetail(file, state, segment);
    } else if (t == 10 || t == 11 || t == 26 || t == 30 || t == 31 || t == 34 || t == 35 ||
               (t >= 38 && t <= 47)) {
      std::fprintf(file, "PrintPrebuiltModelSegmentDetail %s (%s)\n", SegmentTypeName(t),
                   SideLang(state, t & 1).c_str());
      std::fprintf(file, "\n");
    } else {
      std::fprintf(file, "Not done yet...\n\n");
    }
  }
  if (flags & kDumpHex) {
    DumpHex(file, segment);
    std::fprintf(file, "\n\n");
  }
}

// Tallies bytes and entries per segment type in one pass, then reports each direction the
// dictionary can translate by picking the tallies of the types that serve it. The size bar grows
// alongside, with one letter for each kind of content.
void PrintDictionarySummary(FILE* file, const MergedDictImage& state) {
  std::fprintf(file, "PrintDictionarySummary\n");
  if (state.memory_areas.empty() || state.memory_areas[0].data == nullptr) {
    std::fprintf(file, " No files loaded\n\n");
    return;
  }
  int64_t total_size = 0;
  for (const MemoryArea& m : state.memory_areas) total_size += m.size;

  std::string build_date;
  // The build date is stored as an ordinary translation: kDictDebugSentence is looked up as a
  // source word and the text of its target is the date. A zero from either lookup means there is
  // none, and the date line is left out.
  const uint32_t debug_word = LookupSrc(state, kDictDebugSentence);
  if (debug_word != 0) {
    const uint32_t value = GetTransTarget(state, debug_word);
    if (value != 0) build_date = TargNumToUTF8(state, value & kTargetNumberMask);
  }

  int64_t bytes[kNumSegmentTypes] = {};
  int64_t entries[kNumSegmentTypes] = {};
  bool present[kNumSegmentTypes] = {};
  for (const SegmentArea& s : state.segments) {
    const SegmentHeaderFull h = ReadSegmentHeader(s);
    const uint16_t t = h.segment;
    // The type comes from the segment's own header, so one beyond the tables is skipped before it
    // is used as an index.
    if (t >= kNumSegmentTypes) continue;
    present[t] = true;
    bytes[t] += s.length;
    // These two count towards the bytes only; the header's number range is not used for them.
    if (t == kSegEnd || t == kSegEncoding) continue;
    if (t == kSegUpdateLangA || t == kSegUpdateLangB) {
      // Counts only the 32-bit words that are set, not the whole range of numbers.
      for (uint64_t at = h.data_offset; at + 4 <= s.length; at += 4) {
        entries[t] += LoadU32(s.segment + at) != 0;
      }
    } else if (t == kSegC2CLangA || t == kSegC2CLangB) {
      // An estimate at six bytes per entry, so 6000 bytes count as 1000; the report marks it with
      // "~".
      entries[t] += s.length / 6;
    } else if (t == kSegTargetLangModelLangA || t == kSegTargetLangModelLangB) {
      // Only whole blocks of 1024 bytes count, at 512 entries each: 2500 bytes give 1024 entries.
      // This figure is also reported with "~".
      entries[t] += static_cast<int64_t>(s.length / 1024) * 512;
    } else {
      // Signed 64-bit arithmetic turns a header whose nextnum is below firstnum into a negative
      // count, not a huge one.
      entries[t] += static_cast<int64_t>(h.nextnum) - h.firstnum;
    }
  }
  const std::string lang_a = SideLang(state, 0);
  const std::string lang_b = SideLang(state, 1);
  const char* a = lang_a.c_str();
  const char* b = lang_b.c_str();
  // A direction counts as available once its translate segments have at least one entry; the
  // sections below are skipped without it.
  const bool a_to_b = entries[kSegTranslatesLangA] >= 1;
  const bool b_to_a = entries[kSegTranslatesLangB] >= 1;
  std::fprintf(file, "This dictionary translates between languages %s and %s,  ", a, b);
  if (a_to_b) std::fprintf(file, "%s => %s", a, b);
  if (a_to_b && b_to_a) std::fprintf(file, "  and  ");
  if (b_to_a) std::fprintf(file, "%s => %s", b, a);
  if (!(a_to_b && b_to_a)) std::fprintf(file, "  only");
  std::fprintf(file, "\n");

  const double total_mb = static_cast<double>(total_size) / 1e6;
  char head[128];
  std::snprintf(head, sizeof head, "%s_%s_%1.0fMB_", a, b, total_mb);
  std::string bar = head;
  std::fprintf(file, "  It consists of %d files totalling %3.1f MB\n",
               static_cast<int>(state.memory_areas.size()), total_mb);
  if (!build_date.empty()) std::fprintf(file, "  Build date-time: %s\n", build_date.c_str());

  // The unit grows with the size to keep the bar readable: 16 MB at 200000 bytes a letter and 40
  // MB at 500000 both come to 80 letters. Larger dictionaries use one letter per million bytes.
  const int64_t unit = total_size <= 16000000 ? 200000 : total_size <= 40000000 ? 500000 : 1000000;
  int64_t running = 0;
  auto mb = [](int64_t n) { return static_cast<double>(n) / 1e6; };
  struct Direction {
    const char* from;
    const char* to;
    int src_words[2], trg_words[2], word_bytes[4], phrases[2], lm, translit, update, options;
  };
  // The numbers are segment types. Types 4 and 5, the words shared by both uses, appear in both
  // rows, so when both directions are printed their bytes enter the figures and the bar twice.
  const Direction directions[2] = {
      {a, b, {4, 6}, {5, 9}, {4, 5, 6, 9}, {15, 13}, 11, 25, 28, 30},
      {b, a, {5, 7}, {4, 8}, {4, 5, 7, 8}, {14, 12}, 10, 24, 29, 31},
  };
  for (int d = 0; d < 2; ++d) {
    if (!(d == 0 ? a_to_b : b_to_a)) continue;
    const Direction& x = directions[d];
    const int64_t word_bytes =
        bytes[x.word_bytes[0]] + bytes[x.word_bytes[1]] + bytes[x.word_bytes[2]] + bytes[x.word_bytes[3]];
    std::fprintf(file,
                 "Translating %s => %s, there are %s source words and %s target words (%3.1f MB)\n",
                 x.from, x.to, DT(entries[x.src_words[0]] + entries[x.src_words[1]]).c_str(),
                 DT(entries[x.trg_words[0]] + entries[x.trg_words[1]]).c_str(), mb(word_bytes));
    SummaryAppend('W', word_bytes, unit, &bar, &running);
    const int64_t phrase_bytes = bytes[x.phrases[0]] + bytes[x.phrases[1]];
    std::fprintf(file,
                 "  In addition, there are %s source phrases and %s target phrases (%3.1f MB)\n",
                 DT(entries[x.phrases[0]]).c_str(), DT(entries[x.phrases[1]]).c_str(),
                 mb(phrase_bytes));
    SummaryAppend('p', phrase_bytes, unit, &bar, &running);
    // The section depends on the segment being present, not on its entry count, so an empty model
    // still gets a line. Without the segment its bytes are 0 and the append below adds no letter.
    if (present[x.lm]) {
      std::fprintf(file, "  There is a target language model of ~%s entries (%3.1f MB)\n",
                   DT(entries[x.lm]).c_str(), mb(bytes[x.lm]));
    }
    SummaryAppend('L', bytes[x.lm], unit, &bar, &running);
    if (present[x.translit]) {
      std::fprintf(file, "  There is a target transliteration table of %s entries (%3.1f MB)\n",
                   DT(entries[x.translit]).c_str(), mb(bytes[x.translit]));
      SummaryAppend('T', bytes[x.translit], unit, &bar, &running);
    }
    if (present[x.update]) {
      std::fprintf(file, "  There is an update segment of %s entries (%3.1f MB)\n",
                   DT(entries[x.update]).c_str(), mb(bytes[x.update]));
      SummaryAppend('+', bytes[x.update], unit, &bar, &running);
    }
    if (present[x.options]) {
      std::fprintf(file, "  There is a decoder options segment of %s entries (%3.1f MB)\n",
                   DT(entries[x.options]).c_str(), mb(bytes[x.options]));
      SummaryAppend('+', bytes[x.options], unit, &bar, &running);
    }
  }
  if (present[kSegC2CLangA]) {
    std::fprintf(file, "There is also a Chinese-to-Chinese table of ~%s entries (%3.1f MB)\n",
                 DT(entries[kSegC2CLangA]).c_str(), mb(bytes[kSegC2CLangA]));
    SummaryAppend('C', bytes[kSegC2CLangA], unit, &bar, &running);
  }
  std::fprintf(file, "%s\n", bar.c_str());
  std::fprintf(file, "\n");
}

// The summary comes first, then file headers and segments. Asking for headers or details leads to
// both lists, and the hex flag takes effect only together with one of them, since segments are not
// visited otherwise.
void DumpDictionary(FILE* file, const MergedDictImage& state, int flags) {
  if (state.memory_areas.empty()) {
    std::fprintf(file, "DumpDictionary no valid dictionary loaded\n");
    return;
  }
  if (flags & kDumpSummary) {
    std::fprintf(file, "\n");
    PrintDictionarySummary(file, state);
  }
  if (flags & (kDumpHeaders | kDumpDetails)) {
    for (size_t i = 0; i < state.memory_areas.size(); ++i) {
      std::fprintf(file, "File[%d] ", static_cast<int>(i));
      // The header is read only when the area holds all of it; otherwise just the file's index is
      // shown.
      if (state.memory_areas[i].data != nullptr && state.memory_areas[i].size >= kFileHeaderSize) {
        PrintFileHeader(file, ReadFileHeader(state.memory_areas[i].data));
      }
    }
    std::fprintf(file, "\n");
    for (size_t i = 0; i < state.segments.size(); ++i) {
      PrintOneSegmentDetail(file, state, state.segments[i], static_cast<int>(i), flags);
    }
  }
  std::fprintf(file, "\n");
}

}  // namespace translating::native_app::mergeddict
