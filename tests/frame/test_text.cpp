// Blank-padded text and value helpers: comparisons, field copies and edits,
// justification, integer formatting, value ordering with missing values and
// the host's chained name lists; a long word as a message shows it.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "module/frame/message_word.h"
#include "module/frame/missing.h"
#include "module/frame/text.h"
#include "tests/support/host_fixture.h"

namespace {

// Checks the text, number and missing-value helpers, mostly by looping over tables of inputs and
// expected results. The fixture installs the host before each of its tests; the message-word test
// at the end runs without it. Buffers are often filled with '#' or preset to odd values first, so
// that a write past a field or a result left unset shows up. One test replaces a host table slot
// and the multi-byte handler, and has to put both back before it returns.
class Text : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

// The two result columns differ only where letter case does: "ab" against "AB" gives 1 for the
// byte comparison and 0 for the case-blind one.
struct CompareCase {
  std::string a, b;
  int64_t bytes;    // compare_blank_padded_bytes
  int32_t nocase;   // compare_padded_strings
};

// The size of a result is the 1-based position of the first difference and its sign tells which
// text is greater. For "AB" against "AB C" the shorter text is read as "AB" plus blanks, so
// position 3 matches and position 4 compares a blank with C, giving -4.
TEST_F(Text, ComparisonsTreatTheShorterTextAsBlankPadded) {
  const CompareCase cases[] = {
      {"AB", "AB   ", 0, 0},
      {"AB", "AB C", -4, -4},
      {"ab", "AB", 1, 0},
      {"A\t", "A", -2, -2},       // a control character in the tail sorts below blank
      {"A", "A\t", 2, 2},
      {"AB C", "AB", 4, 4},
      {"ABD", "ABC", 3, 3},
      {"ABC", "ABD", -3, -3},
      {"", "", 0, 0},
      {"", "   ", 0, 0},
      {"ABCDEFGHIJ", "ABCDEFGHIK", -10, -10},  // difference after the first whole word
      {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ        ", 0, 0},
      {"\xE9", "A", 1, 1},        // bytes compare unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.a + "\" vs \"" + c.b + "\"");
    EXPECT_EQ(compare_blank_padded_bytes(c.a.data(), static_cast<int64_t>(c.a.size()), c.b.data(),
                                         static_cast<int64_t>(c.b.size())),
              c.bytes);
    EXPECT_EQ(compare_padded_strings(c.a.data(), static_cast<int32_t>(c.a.size()), c.b.data(),
                                     static_cast<int32_t>(c.b.size()), nullptr),
              c.nocase);
  }
  EXPECT_EQ(compare_blank_padded_bytes(nullptr, 5, "  ", 2), 0);  // a null text is empty
  // The missing first character counts as a blank, which sorts below A at position 1.
  EXPECT_EQ(compare_blank_padded_bytes(nullptr, 0, "A", 1), -1);
}

// Records the arguments of the multi-byte comparison when the session is
// made multi-byte.
int g_mb_calls = 0;
// Packs its arguments into one number and ignores the texts, so a single comparison shows that
// both lengths and the extra pointer arrived.
int32_t fake_mb_compare(const char*, int32_t length_a, const char*, int32_t length_b, void* extra) {
  ++g_mb_calls;
  return length_a * 100 + length_b + (extra ? 1000 : 0);
}

// The host's comparison runs only if a handler is set and byte +0x48 of its record is not zero.
// multibyte_text_session looks at the handler alone and is already true while that byte is clear.
TEST_F(Text, CaseBlindComparisonDefersToTheHostInMultiByteSessions) {
  HostServiceVector* v = host::service_vector();
  alignas(8) unsigned char record[0x50] = {};
  void* handler_words[4] = {nullptr, nullptr, nullptr, record};  // +0x18 leads to the record
  // Kept for the restore at the end of the test.
  void* saved_slot = v->tables[kTableText][1];
  v->tables[kTableText][1] = reinterpret_cast<void*>(&fake_mb_compare);
  v->multibyte_handler = handler_words;
  g_mb_calls = 0;
  // Cleared so that the 1 expected later can only come from the call through the table.
  v->table_used[kTableText] = 0;

  // Record byte +0x48 clear: the single-byte comparison still runs.
  EXPECT_TRUE(multibyte_text_session());
  EXPECT_EQ(compare_padded_strings("ab", 2, "AB", 2, nullptr), 0);
  EXPECT_EQ(g_mb_calls, 0);
  record[0x48] = 1;
  int marker = 0;
  // 2 * 100 + 3 + 1000 for the non-null marker makes 1203.
  EXPECT_EQ(compare_padded_strings("ab", 2, "ABC", 3, &marker), 1203);
  EXPECT_EQ(g_mb_calls, 1);
  EXPECT_EQ(v->table_used[kTableText], 1);

  // The handler points at local arrays, so it must be cleared before they go out of scope. The
  // test uses EXPECT and not ASSERT, so a failed check cannot skip this restore.
  v->multibyte_handler = nullptr;
  v->tables[kTableText][1] = saved_slot;
  EXPECT_FALSE(multibyte_text_session());
}

// Searches return 0-based positions and -1 for no match. Null texts are treated as empty, and an
// empty run counts as all equal.
TEST_F(Text, LengthsAndSearches) {
  EXPECT_EQ(get_text_length(nullptr), 0);
  EXPECT_EQ(get_text_length("abc"), 3);
  // Only trailing blanks are cut, so " A" keeps length 2. The lengths 8, 16 and 18 place the end
  // both on and off a multiple of eight bytes.
  struct { const char* text; int64_t length; int64_t trimmed; } trims[] = {
      {"AB   ", 5, 2}, {"        ", 8, 0}, {"A                 ", 18, 1},
      {"ABCDEFGH        ", 16, 8}, {" A", 2, 2}, {"A", 0, 0}, {nullptr, 4, 0},
  };
  for (const auto& t : trims) EXPECT_EQ(get_trimmed_length(t.text, t.length), t.trimmed) << (t.text ? t.text : "null");

  EXPECT_EQ(all_chars_equal(' ', "   ", 3), 1);
  EXPECT_EQ(all_chars_equal(' ', "  x", 3), 0);
  EXPECT_EQ(all_chars_equal('x', "", 0), 1);
  EXPECT_EQ(all_bytes_equal(0xE9, "\xE9\xE9", 2), 1);
  EXPECT_EQ(all_bytes_equal(-23, "\xE9\xE9", 2), 0);  // the value is not taken as a signed character
  EXPECT_EQ(all_bytes_equal(300, "", 0), 1);

  EXPECT_EQ(find_char("ABCB", 4, 'B'), 1);
  EXPECT_EQ(find_char("ABCB", 4, 'Z'), -1);
  EXPECT_EQ(find_char(nullptr, 4, 'A'), -1);

  // A pattern length of -1 means a terminated pattern, and a null or empty pattern matches at
  // position 0.
  struct { const char* text; int32_t tlen; const char* pat; int32_t plen; int32_t pos; } subs[] = {
      {"", 0, "X", 0, 0},         // a pattern length of 0 wins over an empty text
      {"ABC", 3, nullptr, -1, 0},
      {"ABCABC", 6, "CA", 2, 2},
      {"ABCABC", 6, "CA", -1, 2},  // terminated pattern
      {"ABC", 3, "ABCD", 4, -1},
      {"", 0, "A", 1, -1},
      {"ABC", 3, "BC", 2, 1},
      {"ABC", 2, "BC", 2, -1},    // only the first 2 characters are searched
  };
  // The null check matters because streaming a null char pointer is undefined.
  for (const auto& s : subs) EXPECT_EQ(find_substring(s.text, s.tlen, s.pat, s.plen), s.pos) << s.text << "/" << (s.pat ? s.pat : "null");

  // The result is the matching character itself, not its position; the last argument is returned
  // if nothing matches.
  EXPECT_EQ(find_first_in_set("xyzB", 4, "AB", 2, '?'), 'B');
  EXPECT_EQ(find_first_in_set("xyz", 3, "AB", 2, 0x13F), 0x3F);  // the low 8 bits of the default
  EXPECT_EQ(find_first_in_set("x\xE9", 2, "\xE9", 1, 0), 0xE9);   // an unsigned byte value
  EXPECT_EQ(find_first_in_set(nullptr, 3, "AB", 2, 'd'), 'd');

  // The set holds 14 characters. A result of -1 means that the whole text consists of them, which
  // also holds for an empty text; with an empty set the first character already fails.
  const char* numeric = "1234567890.-+E";
  EXPECT_EQ(find_first_not_in_set("12.5", 4, numeric, 14), -1);
  EXPECT_EQ(find_first_not_in_set("12x5", 4, numeric, 14), 2);
  EXPECT_EQ(find_first_not_in_set("", 0, numeric, 14), -1);
  EXPECT_EQ(find_first_not_in_set("12", 2, numeric, 0), 0);
}

// The sign of the field width selects the form: a positive width pads with blanks and writes no
// terminator, a negative one writes a terminated string within its absolute value. The return
// value counts the characters copied, not the padding.
TEST_F(Text, FieldCopiesAndEdits) {
  char field[8];
  std::memset(field, '#', sizeof field);
  EXPECT_EQ(copy_into_padded_field("ABCDE", 5, field, 3), 3);
  EXPECT_EQ(std::string(field, 4), "ABC#");
  EXPECT_EQ(copy_into_padded_field("AB", 2, field, 5), 2);
  EXPECT_EQ(std::string(field, 6), "AB   #");
  std::memset(field, '#', sizeof field);
  EXPECT_EQ(copy_into_padded_field("ABCDE", 5, field, -4), 3);  // terminated: at most 3 and a terminator
  EXPECT_STREQ(field, "ABC");
  EXPECT_EQ(copy_into_padded_field("AB", -1, field, 4), 2);     // terminated source
  EXPECT_EQ(std::string(field, 4), "AB  ");
  EXPECT_EQ(copy_into_padded_field(nullptr, 3, field, 4), 0);
  EXPECT_EQ(std::string(field, 4), "    ");
  EXPECT_EQ(copy_into_padded_field(nullptr, 3, field, -5), 0);
  EXPECT_STREQ(field, "");
  // Source and target overlap by two bytes. The text must arrive intact before the rest of the
  // six-byte field is blanked.
  char overlap[] = "XXABCD";
  EXPECT_EQ(copy_into_padded_field(overlap + 2, 4, overlap, 6), 4);
  EXPECT_EQ(std::string(overlap, 6), "ABCD  ");

  // With an explicit length the freed tail is filled with blanks, and with -1 the terminator moves
  // up instead. Both forms return the new length 3.
  char t1[] = "A-B-C";
  EXPECT_EQ(delete_chars_in_set(t1, 5, "-", 1), 3);
  EXPECT_EQ(std::string(t1, 5), "ABC  ");
  char t2[] = "A-B-C";
  EXPECT_EQ(delete_chars_in_set(t2, -1, "-", -1), 3);
  EXPECT_STREQ(t2, "ABC");
  char t3[] = "A-B";
  EXPECT_EQ(delete_chars_in_set(t3, 3, "", 0), 3);
  EXPECT_EQ(delete_chars_in_set(t3, 0, "-", 1), 0);
  EXPECT_STREQ(t3, "A-B");

  // Unlike the deletion above, the counted form returns the full field length 4, although only "A
  // B" is left and the tail is blank. The terminated form returns the shortened length 3.
  char c1[] = "A  B";
  EXPECT_EQ(collapse_repeated_char(c1, 4, ' '), 4);
  EXPECT_EQ(std::string(c1, 4), "A B ");
  char c2[] = "A  B";
  EXPECT_EQ(collapse_repeated_char(c2, -1, ' '), 3);
  EXPECT_STREQ(c2, "A B");
  char c3[] = "";
  EXPECT_EQ(collapse_repeated_char(c3, -1, ' '), 0);
  // Each run shrinks to one character, and a single one stays: seven characters become five.
  char c4[] = "--A--B-";
  EXPECT_EQ(collapse_repeated_char(c4, -1, '-'), 5);
  EXPECT_STREQ(c4, "-A-B-");
}

// An unknown code such as 'X' leaves the text where it is but still reports its length and start.
TEST_F(Text, JustifyMovesTheTextWithinItsField) {
  struct { int32_t code; const char* result; int32_t start; } cases[] = {
      {'C', "  AB  ", 2}, {'c', "  AB  ", 2}, {'L', "AB    ", 0}, {'l', "AB    ", 0},
      {'R', "    AB", 4}, {'r', "    AB", 4}, {'X', "  AB  ", 2},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case because the helper edits the field in place.
    char field[] = "  AB  ";
    int32_t length = -1, start = -1;
    justify_text_in_field(field, 6, c.code, &length, &start);
    EXPECT_EQ(std::string(field, 6), c.result) << static_cast<char>(c.code);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(start, c.start);
  }
  char odd[] = "A    ";  // odd surplus: the extra blank goes to the right
  EXPECT_EQ(justify_and_get_length(odd, 5, 'C'), 1);
  EXPECT_EQ(std::string(odd, 5), "  A  ");
  // Only the outer blanks move. The blank inside "A B" belongs to the text, so three blanks end up
  // in front. Null output pointers are accepted.
  char inner[] = " A B  ";
  justify_text_in_field(inner, 6, 'R', nullptr, nullptr);
  EXPECT_EQ(std::string(inner, 6), "   A B");
  // An all-blank field reports length 0 and start 0, replacing the -1 presets.
  char blank[] = "    ";
  int32_t length = -1, start = -1;
  justify_text_in_field(blank, 4, 'L', &length, &start);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(start, 0);
  justify_text_in_field(blank, 0, 'L', &length, &start);
  EXPECT_EQ(length, 0);
}

// INT_MIN is covered in both formatters because its magnitude does not fit an int32_t, so simply
// negating the value would overflow.
TEST_F(Text, IntegerFormatting) {
  struct { int32_t value; const char* text; } plain[] = {
      {0, "0"}, {7, "7"}, {-12, "-12"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
  };
  for (const auto& p : plain) {
    // Twelve bytes are just enough for "-2147483648" and its terminator.
    char buffer[12] = {};
    EXPECT_EQ(format_int_text(p.value, buffer), static_cast<int32_t>(std::strlen(p.text)));
    EXPECT_STREQ(buffer, p.text);
  }

  // The width includes the sign: -12 fits three columns, but -123 needs four and fills the field
  // with asterisks. INT_MIN needs exactly 11.
  struct { int32_t value; int32_t width; const char* field; int32_t status; } fields[] = {
      {-12, 3, "-12", 0},
      {-123, 3, "***", kStatusIntTooWide},
      {7, 1, "7", 0},
      {7, 4, "   7", 0},
      {-7, 4, "  -7", 0},
      {0, 2, " 0", 0},
      {12345, 4, "****", kStatusIntTooWide},
      {-1, 1, "*", kStatusIntTooWide},
      {INT_MIN, 11, "-2147483648", 0},
      {INT_MIN, 10, "**********", kStatusIntTooWide},
  };
  for (const auto& f : fields) {
    char field[16];
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(format_int_right_justified(f.value, field, f.width), f.status) << f.value << " in " << f.width;
    // Compares one byte more than the width. The '#' there proves that the helper wrote neither a
    // terminator nor anything else behind the field.
    EXPECT_EQ(std::string(field, static_cast<size_t>(f.width) + 1), std::string(f.field) + "#");
  }
  // A width of 0 cannot hold even one digit, so the status is returned and no byte is touched.
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(format_int_right_justified(5, untouched, 0), kStatusIntTooWide);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(static_cast<uint32_t>(kStatusIntTooWide), 0x8000200Du);
}

// Builds a double from its exact bits, since a decimal literal cannot spell the payload of a
// missing value.
double bits(uint64_t b) { return std::bit_cast<double>(b); }

// The order from low to high is '_', '.', A to Z, then the numbers, so even -1e300 lies above
// every missing value listed here. Plain < and > are false for NaNs, so the helper has to rank
// missing values separately.
TEST_F(Text, FieldValueOrderPutsMissingValuesBelowNumbers) {
  const double dot = bits(0xFFFFD10000000000ull), under = bits(0xFFFFD20000000000ull);
  const double a = get_missing_value('A'), z = get_missing_value('Z');
  struct { double x, y; int32_t order; } cases[] = {
      {1.0, a, 1},   {a, 1.0, -1},   {under, dot, -1}, {dot, under, 1}, {z, z, 0},
      {dot, a, -1},  {a, z, -1},     {-1e300, dot, 1}, {2.0, 3.0, -1}, {3.0, 2.0, 1}, {0.0, -0.0, 0},
      {1.0, std::bit_cast<double>(0x7FF0000000000000ull), 1},  // IEEE infinity is a missing value too
  };
  // The third argument selects the type: -1 compares doubles, 0 compares 32-bit integers and a
  // positive number compares that many bytes. The fourth is the byte offset of the field in both
  // records.
  for (const auto& c : cases) EXPECT_EQ(compare_field_values(&c.x, &c.y, -1, 0), c.order) << c.x << " vs " << c.y;

  // The three pad bytes put the integer at a non-zero offset, and alignment adds one more, so
  // offsetof is used instead of a sum of sizes.
  struct Rec { char pad[3]; int32_t i; char text[4]; };
  Rec r1{{}, -5, {'a', 'b', '\xE9', 'x'}}, r2{{}, 4, {'a', 'b', 'c', 'x'}};
  EXPECT_EQ(compare_field_values(&r1, &r2, 0, offsetof(Rec, i)), -1);
  EXPECT_EQ(compare_field_values(&r2, &r1, 0, offsetof(Rec, i)), 1);
  EXPECT_EQ(compare_field_values(&r1, &r2, 2, offsetof(Rec, text)), 0);
  EXPECT_EQ(compare_field_values(&r1, &r2, 3, offsetof(Rec, text)), 1);  // unsigned bytes
}

// A value counts as missing if all eleven exponent bits are set, whatever its sign or mantissa.
// The largest finite double has exponent 0x7FE and is therefore just below the limit.
TEST_F(Text, MissingValueDetectionUsesTheExponentBits) {
  const std::vector<std::pair<uint64_t, int32_t>> cases = {
      {0xFFFFD10000000000ull, 1},  // "." as the module writes it
      {0x7FFFD10000000000ull, 1},  // sign bit clear: still missing
      {0xFFF0D10000000000ull, 1},  // leading mantissa bits clear: still missing
      {0x7FF8000000000000ull, 1},  // the NaN arithmetic produces
      {0x7FEFFFFFFFFFFFFFull, 0},  // largest finite double
      {0xFFEFFFFFFFFFFFFFull, 0},
      {0x0000000000000001ull, 0},
  };
  for (const auto& [b, expected] : cases) {
    // The tested value sits in the middle: a count of 3 must find it, and a count of 1 must stop
    // before it.
    const double values[3] = {1.0, bits(b), 2.0};
    EXPECT_EQ(has_missing_value(values, 3), expected) << std::hex << b;
    EXPECT_EQ(has_missing_value(values, 1), 0);
  }
  EXPECT_EQ(has_missing_value(nullptr, 0), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(get_missing_value('_')), 0xFFFFD20000000000ull);
}

// One block of the host's name chain as the host lays it out.
std::vector<unsigned char> make_block(int32_t last_index, const std::vector<std::string>& names) {
  // The header takes 24 bytes, with the link to the next block at +8 and the last index at +20. A
  // link left at zero ends the chain.
  std::vector<unsigned char> b(24, 0);
  std::memcpy(b.data() + 20, &last_index, 4);
  for (const auto& n : names) {
    // Each name is preceded by a one-byte length, so a name passed here must not exceed 255 bytes.
    b.push_back(static_cast<unsigned char>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}

// Indexes run on through the chain and last_index is cumulative: the first block ends at 1 and the
// second at 4, so index 2 is the first name of the second block. An empty name still takes up an
// index.
TEST_F(Text, ListedNamesAreIndexedAcrossTheChain) {
  auto b1 = make_block(1, {"AGE", "WEIGHT"});
  auto b2 = make_block(4, {"X", "", "LONGER_NAME"});
  // The link is a raw pointer into b2, so b2 must neither grow nor be destroyed while the list is
  // in use.
  void* next = b2.data();
  std::memcpy(b1.data() + 8, &next, sizeof next);
  const auto* list = reinterpret_cast<const NameBlockList*>(b1.data());
  const std::pair<int32_t, std::string> expected[] = {{0, "AGE"}, {1, "WEIGHT"}, {2, "X"}, {3, ""}, {4, "LONGER_NAME"}};
  for (const auto& [index, name] : expected) {
    const char* text = nullptr;
    int32_t length = -1;
    ASSERT_EQ(get_listed_name(list, index, &text, &length), 0) << index;
    // The next length byte follows a name directly, without a terminator, so the string is built
    // from pointer and length.
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), name);
  }
  const char* text = nullptr;
  int32_t length = 0;
  // An index past the last block or below zero is reported with 1.
  EXPECT_EQ(get_listed_name(list, 5, &text, &length), 1);
  EXPECT_EQ(get_listed_name(list, -1, &text, &length), 1);
}

// Wide lengths count 16-bit units without the terminator, and a null source is copied as an empty
// string.
TEST_F(Text, FurtherPrimitives) {
  const uint16_t wide[] = {0x41, 0x42, 0};
  EXPECT_EQ(wide_text_length(wide), 2);
  EXPECT_EQ(wide_text_length(nullptr), 0);
  char dst[4] = "zz";
  copy_text_or_empty(nullptr, dst);
  EXPECT_STREQ(dst, "");
  copy_text_or_empty("ab", dst);
  EXPECT_STREQ(dst, "ab");
  uint16_t wdst[3] = {9, 9, 9};
  copy_wide_text_or_empty(wide, wdst);
  EXPECT_EQ(wdst[1], 0x42);
  EXPECT_EQ(wdst[2], 0);

  // Only ASCII letters change case; the byte 0xE9 and the underscore pass through both directions.
  char mixed[] = "aZ\xE9_q";
  ascii_upcase_bytes(mixed, 5);
  EXPECT_STREQ(mixed, "AZ\xE9_Q");
  ascii_downcase_bytes(mixed, 5);
  EXPECT_STREQ(mixed, "az\xE9_q");

  // These comparisons return just the sign, not a position. Bytes and wide characters compare
  // unsigned, so 0xE9 ranks above '1' and 0xFFFF above 2.
  EXPECT_EQ(compare_bytes("ab\xE9", "ab1", 3), 1);
  EXPECT_EQ(compare_bytes("ab0", "ab1", 3), -1);
  EXPECT_EQ(compare_bytes("ab0", "ab1", 2), 0);
  const uint16_t w1[] = {1, 0xFFFF}, w2[] = {1, 2};
  EXPECT_EQ(compare_wide_chars(w1, w2, 2), 1);

  EXPECT_EQ(find_byte("abc", 3, 'c'), 2);
  EXPECT_EQ(find_byte("abc", 0, 'a'), -1);
  EXPECT_EQ(find_byte_not_equal("   x", 4, ' '), 3);
  EXPECT_EQ(find_byte_not_equal("    ", 4, ' '), -1);
  const uint16_t w3[] = {5, 5, 6};
  EXPECT_EQ(find_wide_char_not_equal(w3, 3, 5), 2);
  EXPECT_EQ(all_wide_chars_equal(5, w3, 2), 1);
  EXPECT_EQ(all_chars_equal_count64('-', "---", 3), 1);

  char buf[6] = "abcde";
  // The source comes first and the target overlaps it one byte further on. A simple front-to-back
  // copy would smear the first letter and give "aaaae".
  move_bytes(buf, buf + 1, 3);
  EXPECT_STREQ(buf, "aabce");
  fill_bytes(buf, 'x', 2);
  EXPECT_STREQ(buf, "xxbce");
  const double one = 1.5;
  double many[3] = {};
  replicate_element(&one, sizeof one, many, 3);
  EXPECT_EQ(many[2], 1.5);
  replicate_element(&one, sizeof one, many, 0);
  EXPECT_EQ(max_int(-3, 2), 2);
  EXPECT_EQ(min_int(-3, 2), -3);
}

// A word a message echoes: whole up to 64 bytes, else its first 60 bytes
// at most, never ending inside a UTF-8 character, and its length.
TEST(MessageWord, LongWordsAreCutBetweenCharacters) {
  // Thirty characters of three bytes make 90. The leading "a" in the case below moves their starts
  // to 1, 4 and so on up to 58, so a cut at 60 would split one and the text ends after 58 bytes.
  std::string euros;
  for (int i = 0; i < 30; ++i) euros += "\xE2\x82\xAC";
  const struct {
    std::string word, shown;
  } cases[] = {
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(60, 'a') + "... (65 bytes)"},
      // Bytes 59 and 60 continue the euro sign that byte 58 begins.
      {"a" + euros, "a" + euros.substr(0, 57) + "... (91 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_for_message(c.word), c.shown) << c.word.size();
  // A null word or a length of 0 yields an empty text, and the given length counts, not the
  // terminator.
  EXPECT_EQ(cut_for_message(nullptr, 5), "");
  EXPECT_EQ(cut_for_message("abc", 0), "");
  EXPECT_EQ(cut_for_message("abcdef", 3), "abc");
  // In a text put together from several words, a long word holding a
  // shorter long one is cut whole.
  const std::string inner(70, 'x'), outer = inner + "yyy";
  // The shorter word stands first in the list and is also the start of the longer one. Replacing
  // in list order would cut it inside the longer word and report 70 bytes there instead of 73.
  EXPECT_EQ(cut_words_in("c " + outer + " vs b at k=" + inner, {inner, outer, "b"}),
            "c " + cut_for_message(outer) + " vs b at k=" + cut_for_message(inner));
}

}  // namespace
