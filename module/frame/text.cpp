// Blank-padded text and value helpers shared by every subsystem.
#include "module/frame/text.h"

#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/missing.h"

namespace {

// The same byte eight times over, so the comparison with a loaded word holds on either byte order.
constexpr uint64_t kEightBlanks = 0x2020202020202020ull;

// Copying the bytes makes the load valid at an unaligned address. The caller must have eight
// readable bytes at p.
uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

int64_t terminated_length(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

bool in_set(unsigned char c, const char* set, int64_t set_length) {
  // The length test comes first because memchr may not be given a null set, even with a length of
  // 0.
  return set_length > 0 && std::memchr(set, c, static_cast<size_t>(set_length)) != nullptr;
}

// Result of the tail rule: the longer text's first non-blank character after
// the common part decides; a control character sorts below a blank.
template <typename Map>
int64_t tail_order(const char* longer, int64_t from, int64_t to, bool first_is_longer, Map map) {
  // The shorter text counts as padded with blanks, so a blank in the tail settles nothing and the
  // scan goes on. A tail of blanks alone makes the texts equal.
  for (int64_t j = from; j < to; ++j) {
    const unsigned char c = map(static_cast<unsigned char>(longer[j]));
    if (c == ' ') continue;
    const int64_t p = j + 1;
    // The padding blank is 0x20, so a lower character puts the longer text first. "AB" against "AB
    // C" gives -5, since C at position 5 is above a blank; "AB" followed by a tab against "AB"
    // gives -3.
    const bool below_blank = c < 0x20;
    if (first_is_longer) return below_blank ? -p : p;
    return below_blank ? p : -p;
  }
  return 0;
}

}  // namespace

bool multibyte_text_session() {
  const HostServiceVector* v = g_service_vector;
  if (!v || !v->multibyte_handler) return false;
  void* record;
  // A non-null pointer at this offset of the handler marks a multi-byte session.
  // compare_padded_strings reads the same pointer again to look inside the record.
  std::memcpy(&record, static_cast<const char*>(v->multibyte_handler) + 0x18, sizeof record);
  return record != nullptr;
}

// ---- texts and characters --------------------------------------------------

int64_t get_text_length(const char* text) { return terminated_length(text); }

// The result is the length without trailing blanks, 0 for a blank, null or empty text. With 20
// characters of which the last 11 are blank, the word loop goes from 20 to 12 and the byte loop
// from 12 to 9.
int64_t get_trimmed_length(const char* text, int64_t length) {
  if (!text || length <= 0) return 0;
  int64_t n = length;
  // Whole words of eight blanks are skipped from the end first.
  while (n >= 8 && load_word(text + n - 8) == kEightBlanks) n -= 8;
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// A count of 0 or less gives 1, as there is no character that differs.
int32_t all_chars_equal(char c, const char* text, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (static_cast<signed char>(text[i]) != static_cast<signed char>(c)) return 0;
  return 1;
}

int32_t all_bytes_equal(int32_t value, const void* data, int32_t n) {
  // The empty case is answered before the range test, so a value such as 300 still gives 1 when
  // there are no bytes, and 0 as soon as there is one.
  if (n <= 0) return 1;
  if (value < 0 || value > 255) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (int32_t i = 0; i < n; ++i)
    if (p[i] != value) return 0;
  return 1;
}

int32_t find_char(const char* text, int32_t n, char c) {
  if (!text) return -1;
  for (int32_t i = 0; i < n; ++i)
    if (text[i] == c) return i;
  return -1;
}

int32_t find_substring(const char* text, int32_t text_length, const char* pattern, int32_t pattern_length) {
  // An empty pattern is found at position 0, even in a null text, which is why this test stands
  // before the one for the text.
  if (pattern_length == 0 || (pattern_length < 0 && !pattern)) return 0;
  // Negative lengths mean zero-terminated texts here and for the text below, so either side can be
  // counted or terminated independently of the other.
  int64_t plen = pattern_length < 0 ? terminated_length(pattern) : pattern_length;
  if (!text) return -1;
  int64_t tlen = text_length < 0 ? terminated_length(text) : text_length;
  if (tlen == 0 || plen > tlen) return -1;
  // The last start tried is tlen - plen, where the pattern just fits: a pattern of 3 in a text of
  // 5 is tried at 0, 1 and 2.
  for (int64_t start = 0; start <= tlen - plen; ++start)
    if (std::memcmp(text + start, pattern, static_cast<size_t>(plen)) == 0) return static_cast<int32_t>(start);
  return -1;
}

int32_t find_first_in_set(const char* text, int32_t n, const char* set, int32_t set_length, int32_t default_char) {
  if (text && set) {
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (in_set(c, set, set_length)) return c;
    }
  }
  // The result is a character code from 0 to 255 in either case, so a default of -1 comes back as
  // 255. A caller that must tell "not found" apart needs a default that cannot be in the set.
  return default_char & 0xFF;
}

int64_t find_first_not_in_set(const char* text, int64_t text_length, const char* set, int64_t set_length) {
  if (!text || text_length <= 0) return -1;
  // With an empty set the first character already lies outside it, hence 0 and not -1.
  if (!set || set_length <= 0) return 0;
  for (int64_t i = 0; i < text_length; ++i)
    if (!in_set(static_cast<unsigned char>(text[i]), set, set_length)) return i;
  return -1;
}

int64_t compare_blank_padded_bytes(const char* a, int64_t length_a, const char* b, int64_t length_b) {
  if (!a || length_a < 0) length_a = 0;
  if (!b || length_b < 0) length_b = 0;
  const int64_t m = length_a < length_b ? length_a : length_b;
  int64_t j = 0;
  // Eight bytes at a time; single bytes only inside the first word that differs.
  while (j + 8 <= m && load_word(a + j) == load_word(b + j)) j += 8;
  // The word loop stops at the first differing word or where fewer than eight common bytes remain,
  // and this loop finds the byte. For "ABCDEFGHIJ" and "ABCDEFGHIX", j starts at 8 and the
  // difference at index 9 gives -10.
  for (; j < m; ++j) {
    const unsigned char ca = static_cast<unsigned char>(a[j]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca > cb ? j + 1 : -(j + 1);
  }
  if (length_a == length_b) return 0;
  // tail_order takes a character map so that it also serves compare_padded_strings; here the bytes
  // are compared as they stand.
  auto identity = [](unsigned char c) { return c; };
  return length_a > length_b ? tail_order(a, m, length_a, true, identity)
                             : tail_order(b, m, length_b, false, identity);
}

int32_t compare_padded_strings(const char* a, int32_t length_a, const char* b, int32_t length_b, void* extra) {
  if (multibyte_text_session()) {
    const char* record;
    std::memcpy(&record, static_cast<const char*>(g_service_vector->multibyte_handler) + 0x18, sizeof record);
    // With this byte of the record set, the host compares the texts itself. Otherwise a multi-byte
    // session also falls through to the byte-wise comparison below.
    if (record[0x48] != 0) return host_mb_compare_nocase(a, length_a, b, length_b, extra);
  }
  if (!a || length_a < 0) length_a = 0;
  if (!b || length_b < 0) length_b = 0;
  // Both texts pass through the host's upper-case table before comparing, so case does not count.
  // The positions returned follow the same rule as in compare_blank_padded_bytes.
  const uint8_t* upcase = g_service_vector->upcase_table;
  auto map = [upcase](unsigned char c) { return upcase[c]; };
  const int32_t m = length_a < length_b ? length_a : length_b;
  for (int32_t j = 0; j < m; ++j) {
    const unsigned char ca = map(static_cast<unsigned char>(a[j]));
    const unsigned char cb = map(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca > cb ? j + 1 : -(j + 1);
  }
  if (length_a == length_b) return 0;
  return static_cast<int32_t>(length_a > length_b ? tail_order(a, m, length_a, true, map)
                                                  : tail_order(b, m, length_b, false, map));
}

void put_padded_text(char* field, int32_t width, const char* text, int64_t length) {
  if (width <= 0) return;
  const int64_t n = text && length > 0 ? (length < width ? length : width) : 0;
  // The text must not overlap the field; copy_into_padded_field allows that.
  if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
  if (n < width) std::memset(field + n, ' ', static_cast<size_t>(width - n));
}

int32_t copy_into_padded_field(const char* source, int32_t source_length, char* field, int32_t width) {
  const bool terminated = width < 0;
  // A negative width means a field of -width bytes that ends in a zero byte: -8 leaves room for 7
  // characters and the terminator. The width is widened before the negation so that INT32_MIN does
  // not overflow.
  const int64_t room = terminated ? -static_cast<int64_t>(width) - 1 : width;
  int64_t n = 0;
  if (source) {
    const int64_t available = source_length < 0 ? terminated_length(source) : source_length;
    n = available < room ? available : room;
    // The source may lie inside the field itself, so the copy must tolerate overlap.
    if (n > 0) std::memmove(field, source, static_cast<size_t>(n));
  }
  if (terminated) {
    field[n] = '\0';
  } else if (room > n) {
    std::memset(field + n, ' ', static_cast<size_t>(room - n));
  }
  // The count of characters copied, without padding or terminator. A result below the source
  // length tells the caller that the text was cut.
  return static_cast<int32_t>(n);
}

int32_t delete_chars_in_set(char* text, int32_t n, const char* set, int32_t set_length) {
  if (n == 0) return 0;
  const bool terminated = n < 0;
  const int64_t length = terminated ? terminated_length(text) : n;
  const int64_t set_len = set_length < 0 ? terminated_length(set) : (set ? set_length : 0);
  // With nothing to delete the text stays untouched, and its full length is returned, trailing
  // blanks included.
  if (set_len == 0) return static_cast<int32_t>(length);
  int64_t kept = 0;
  for (int64_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The text is compacted in place: kept does not pass i, so no character is overwritten before
    // it has been read. "A-B-C" without "-" becomes "ABC" and two blanks, and 3 is returned.
    if (!in_set(c, set, set_len)) text[kept++] = static_cast<char>(c);
  }
  if (terminated) {
    text[kept] = '\0';
  } else {
    std::memset(text + kept, ' ', static_cast<size_t>(length - kept));
  }
  return static_cast<int32_t>(kept);
}

int32_t collapse_repeated_char(char* text, int32_t n, char c) {
  if (n == 0) return 0;
  const bool terminated = n < 0;
  const int64_t length = terminated ? terminated_length(text) : n;
  int64_t kept = 0;
  for (int64_t i = 0; i < length; ++i) {
    // The comparison is with the last character kept, not the last one read, so a run of any
    // length shrinks to one: "A,,,B" becomes "A,B".
    if (kept > 0 && text[i] == c && text[kept - 1] == c) continue;
    text[kept++] = text[i];
  }
  if (terminated) {
    text[kept] = '\0';
    return static_cast<int32_t>(kept);
  }
  std::memset(text + kept, ' ', static_cast<size_t>(length - kept));
  // A counted text keeps its length, with blanks filling the freed places, so n is returned; the
  // terminated form above returns the shortened length.
  return n;
}

void justify_text_in_field(char* field, int32_t width, int32_t code, int32_t* out_length, int32_t* out_start) {
  int32_t start = 0;
  while (start < width && field[start] == ' ') ++start;
  // An empty or wholly blank field reports length 0 and start 0. Returning here also guarantees
  // the backward scan below a non-blank character to stop at.
  if (width <= 0 || start >= width) {
    if (out_length) *out_length = 0;
    if (out_start) *out_start = 0;
    return;
  }
  int32_t last = width - 1;
  while (field[last] == ' ') --last;
  const int32_t length = last - start + 1;
  int32_t target;
  switch (code) {
    case 'L': case 'l': target = 0; break;
    case 'R': case 'r': target = width - length; break;
    // An odd remainder goes to the right: 5 characters in a field of 10 start at 2, leaving 2
    // blanks before and 3 after.
    case 'C': case 'c': target = (width - length) / 2; break;
    default: target = start; break;
  }
  if (target != start) {
    // The old and new places can overlap, so the text is moved first and the blanks are written
    // afterwards; the other order could erase part of it.
    std::memmove(field + target, field + start, static_cast<size_t>(length));
    // Everything outside the text's new place was blank or is vacated.
    std::memset(field, ' ', static_cast<size_t>(target));
    std::memset(field + target + length, ' ', static_cast<size_t>(width - target - length));
  }
  if (out_length) *out_length = length;
  if (out_start) *out_start = target;
}

int32_t justify_and_get_length(char* field, int32_t width, int32_t code) {
  int32_t length = 0;
  justify_text_in_field(field, width, code, &length, nullptr);
  return length;
}

// ---- values ----------------------------------------------------------------

int32_t format_int_text(int32_t value, char* buffer) {
  // The magnitude is taken in unsigned arithmetic so INT32_MIN formats too.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Ten digits hold the largest magnitude, 2147483648. With the sign that makes the 11 bytes the
  // caller's buffer needs; no terminator is written.
  char digits[10];
  int32_t count = 0;
  do {
    // Digits come out lowest first and are copied back in reverse: -120 is collected as 0, 2, 1
    // and written as "-120", with 4 returned. The loop body runs at least once, so 0 yields "0".
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int32_t n = 0;
  if (value < 0) buffer[n++] = '-';
  while (count > 0) buffer[n++] = digits[--count];
  return n;
}

int32_t format_int_right_justified(int32_t value, char* field, int32_t width) {
  if (width <= 0) return kStatusIntTooWide;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The number is built from the right edge, so running out of places shows as pos reaching 0 with
  // digits or the sign still to write. In width 3, -12 fits exactly, while -123 has no place for
  // its sign and fills the field with asterisks.
  int32_t pos = width;
  do {
    if (pos == 0) {
      std::memset(field, '*', static_cast<size_t>(width));
      return kStatusIntTooWide;
    }
    field[--pos] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    if (pos == 0) {
      std::memset(field, '*', static_cast<size_t>(width));
      return kStatusIntTooWide;
    }
    field[--pos] = '-';
  }
  std::memset(field, ' ', static_cast<size_t>(pos));
  return 0;
}

// The copies lie end to end. The element must not overlap the destination, and the byte offset is
// computed in 64 bits so that a large count does not overflow it.
void replicate_element(const void* element, int32_t element_size, void* destination, int32_t count) {
  if (count <= 0 || element_size <= 0) return;
  char* out = static_cast<char*>(destination);
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(out + static_cast<int64_t>(i) * element_size, element, static_cast<size_t>(element_size));
}

int32_t max_int(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t min_int(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t compare_field_values(const void* record_a, const void* record_b, int32_t kind, int32_t offset) {
  const char* pa = static_cast<const char*>(record_a) + offset;
  const char* pb = static_cast<const char*>(record_b) + offset;
  if (kind > 0) {
    const int r = std::memcmp(pa, pb, static_cast<size_t>(kind));
    return r > 0 ? 1 : r < 0 ? -1 : 0;
  }
  if (kind == 0) {
    // The values are copied out because a field's offset in a record need not be aligned for its
    // type.
    int32_t a, b;
    std::memcpy(&a, pa, 4);
    std::memcpy(&b, pb, 4);
    return a > b ? 1 : a < b ? -1 : 0;
  }
  double a, b;
  std::memcpy(&a, pa, 8);
  std::memcpy(&b, pb, 8);
  // Missing values are sorted out before any numeric comparison: a NaN compares false both ways,
  // and would otherwise count as equal to every number.
  const bool ma = is_missing_value(a);
  const bool mb = is_missing_value(b);
  if (!ma && !mb) return a > b ? 1 : a < b ? -1 : 0;
  if (!ma) return 1;   // every missing value sorts below every number
  if (!mb) return -1;
  // Two missing values are ordered by their class, so different special missing values stay
  // distinct and equal ones give 0.
  const int32_t ia = missing_class_index(a);
  const int32_t ib = missing_class_index(b);
  return ia > ib ? 1 : ia < ib ? -1 : 0;
}

int32_t has_missing_value(const double* values, int64_t count) {
  // The exponent bits decide: testing only the top 16 bits would miss missing
  // values whose sign bit or leading mantissa bits are clear, such as the NaN
  // that arithmetic produces or an IEEE infinity.
  for (int64_t i = 0; i < count; ++i)
    if (is_missing_value(values[i])) return 1;
  return 0;
}

// Lower-case letters are folded, so 'b' and 'B' give the same special missing value. A character
// that is neither a letter nor an underscore gives the ordinary missing value.
double get_missing_value(int32_t class_char) {
  if (class_char == '_') return make_missing_value(0x2D);
  if (class_char >= 'A' && class_char <= 'Z') return make_missing_value(static_cast<uint8_t>(class_char));
  if (class_char >= 'a' && class_char <= 'z') return make_missing_value(static_cast<uint8_t>(class_char - 'a' + 'A'));
  return missing_dot();
}

int32_t get_listed_name(const NameBlockList* list, int32_t index, const char** text, int32_t* length) {
  if (index < 0) return 1;
  const unsigned char* block = reinterpret_cast<const unsigned char*>(list);
  int32_t first = 0;  // index of the block's first name
  while (block) {
    // A block holds the chain-wide index of its last name at offset 20, the pointer to the next
    // block at 8, and its names from 24, each a length byte followed by the characters.
    int32_t last;
    std::memcpy(&last, block + 20, 4);
    if (index <= last) {
      // The names vary in length, so those before the wanted one are stepped over. If the first
      // block ends at index 2 and the second at 5, index 4 enters the second with first at 3,
      // skips one name and returns the next.
      const unsigned char* p = block + 24;
      for (int32_t i = first; i < index; ++i) p += 1 + *p;
      *text = reinterpret_cast<const char*>(p + 1);
      *length = *p;
      return 0;
    }
    first = last + 1;
    std::memcpy(&block, block + 8, sizeof block);
  }
  // Past the end, as for a negative index, text and length are left unset, so the caller must test
  // the result first.
  return 1;
}

// ---- further primitives ----------------------------------------------------

int64_t wide_text_length(const uint16_t* text) {
  if (!text) return 0;
  int64_t n = 0;
  while (text[n]) ++n;
  return n;
}

void copy_text_or_empty(const char* source, char* destination) {
  if (!destination) return;
  if (!source) {
    destination[0] = '\0';
    return;
  }
  // The length includes the terminator, and the move lets source and destination overlap. The
  // destination must have room for all of it, since no size is passed.
  std::memmove(destination, source, std::strlen(source) + 1);
}

void copy_wide_text_or_empty(const uint16_t* source, uint16_t* destination) {
  if (!destination) return;
  if (!source) {
    destination[0] = 0;
    return;
  }
  // The length counts 16-bit units, so it is doubled to bytes after the terminating unit is added.
  std::memmove(destination, source, static_cast<size_t>(wide_text_length(source) + 1) * 2);
}

// Bytes outside a to z stay as they are, accented letters among them; the host's table, which
// compare_padded_strings uses, plays no part here.
void ascii_upcase_bytes(char* text, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void ascii_downcase_bytes(char* text, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

int32_t all_chars_equal_count64(char c, const char* text, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (text[i] != c) return 0;
  return 1;
}

int32_t all_wide_chars_equal(uint16_t c, const uint16_t* text, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (text[i] != c) return 0;
  return 1;
}

void fill_bytes(void* text, int32_t value, int64_t n) {
  if (n > 0) std::memset(text, value & 0xFF, static_cast<size_t>(n));
}

// The units are set one by one because memset could repeat a single byte only, not a value with
// two different bytes.
void fill_wide_chars(uint16_t* text, uint16_t value, int64_t n) {
  for (int64_t i = 0; i < n; ++i) text[i] = value;
}

// The result is just the sign of the first difference, compared as unsigned bytes, not its
// position as in compare_blank_padded_bytes. A count of 0 or less gives 0.
int32_t compare_bytes(const void* a, const void* b, int64_t n) {
  const unsigned char* pa = static_cast<const unsigned char*>(a);
  const unsigned char* pb = static_cast<const unsigned char*>(b);
  for (int64_t i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

int32_t compare_wide_chars(const uint16_t* a, const uint16_t* b, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// The two areas must not overlap; move_bytes is the form for areas that do.
void copy_bytes(const void* source, void* destination, int64_t n) {
  if (n > 0) std::memcpy(destination, source, static_cast<size_t>(n));
}

void move_bytes(const void* source, void* destination, int64_t n) {
  if (n > 0) std::memmove(destination, source, static_cast<size_t>(n));
}

// The value is compared as a whole int32, so one outside 0 to 255 is not found and gives -1.
int64_t find_byte(const void* text, int64_t n, int32_t value) {
  if (!text) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(text);
  for (int64_t i = 0; i < n; ++i)
    if (p[i] == value) return i;
  return -1;
}

// Here a value outside 0 to 255 differs from every byte, so a non-empty text gives 0. The result
// -1 covers a null text, an empty one and one made up wholly of the value.
int64_t find_byte_not_equal(const void* text, int64_t n, int32_t value) {
  if (!text) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(text);
  for (int64_t i = 0; i < n; ++i)
    if (p[i] != value) return i;
  return -1;
}

// The position counts 16-bit units, not bytes, and -1 again stands for a null or empty text as
// well as for one without a differing unit.
int64_t find_wide_char_not_equal(const uint16_t* text, int64_t n, uint16_t value) {
  if (!text) return -1;
  for (int64_t i = 0; i < n; ++i)
    if (text[i] != value) return i;
  return -1;
}
