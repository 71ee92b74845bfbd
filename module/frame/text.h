// Helpers for blank-padded text fields and a few value tasks that every
// subsystem uses: trimming, searching, comparing and copying fixed-width
// fields (a negative length switches several of them to NUL-terminated
// texts), integer formatting into fields, ordering of values that may be
// special missing values, and reading the host's chained name lists.
// Nothing here allocates, keeps state or stops the step.
#pragma once
#include <cstdint>

struct NameBlockList;  // host chain of length-prefixed names (read only)

// Status of format_int_right_justified when the number does not fit.
constexpr int32_t kStatusIntTooWide = static_cast<int32_t>(0x8000200Du);

// True when the host's text encoding is multi-byte (its text services then
// replace the single-byte upper-case and character-class tables).
bool multibyte_text_session();

// ---- texts and characters --------------------------------------------------
// 64-bit lengths are taken as signed; a negative one counts as 0 except where
// a routine gives it a meaning.
int64_t get_text_length(const char* text);
int64_t get_trimmed_length(const char* text, int64_t length);
int32_t all_chars_equal(char c, const char* text, int32_t n);
int32_t all_bytes_equal(int32_t value, const void* data, int32_t n);
int32_t find_char(const char* text, int32_t n, char c);
int32_t find_substring(const char* text, int32_t text_length, const char* pattern, int32_t pattern_length);
int32_t find_first_in_set(const char* text, int32_t n, const char* set, int32_t set_length, int32_t default_char);
int64_t find_first_not_in_set(const char* text, int64_t text_length, const char* set, int64_t set_length);
// Orderings: 0 equal, else +-p with p the 1-based position of the first
// difference, negative when the first text sorts lower.
int64_t compare_blank_padded_bytes(const char* a, int64_t length_a, const char* b, int64_t length_b);
int32_t compare_padded_strings(const char* a, int32_t length_a, const char* b, int32_t length_b, void* extra);
int32_t copy_into_padded_field(const char* source, int32_t source_length, char* field, int32_t width);
// A counted text into a blank-padded field of the width, cut to the field; a
// null text or a length of 0 or less leaves the field blank.
void put_padded_text(char* field, int32_t width, const char* text, int64_t length);
int32_t delete_chars_in_set(char* text, int32_t n, const char* set, int32_t set_length);
int32_t collapse_repeated_char(char* text, int32_t n, char c);
// code 'L', 'R' or 'C' (either case); any other code leaves the field alone.
void justify_text_in_field(char* field, int32_t width, int32_t code, int32_t* out_length, int32_t* out_start);
int32_t justify_and_get_length(char* field, int32_t width, int32_t code);

// ---- values ----------------------------------------------------------------
int32_t format_int_text(int32_t value, char* buffer);  // buffer of at least 11 bytes
int32_t format_int_right_justified(int32_t value, char* field, int32_t width);
void replicate_element(const void* element, int32_t element_size, void* destination, int32_t count);
int32_t max_int(int32_t a, int32_t b);
int32_t min_int(int32_t a, int32_t b);
// kind > 0: that many bytes, unsigned; kind 0: int32; kind < 0: doubles with
// every special missing value below every number and "_" < "." < A < ... < Z.
int32_t compare_field_values(const void* record_a, const void* record_b, int32_t kind, int32_t offset);
int32_t has_missing_value(const double* values, int64_t count);
double get_missing_value(int32_t class_char);
// 0 and the index-th name (0-based over the whole chain), 1 past the end.
int32_t get_listed_name(const NameBlockList* list, int32_t index, const char** text, int32_t* length);

// ---- further primitives ----------------------------------------------------
int64_t wide_text_length(const uint16_t* text);
void copy_text_or_empty(const char* source, char* destination);
void copy_wide_text_or_empty(const uint16_t* source, uint16_t* destination);
void ascii_upcase_bytes(char* text, int64_t n);
void ascii_downcase_bytes(char* text, int64_t n);
int32_t all_chars_equal_count64(char c, const char* text, int64_t n);
int32_t all_wide_chars_equal(uint16_t c, const uint16_t* text, int64_t n);
void fill_bytes(void* text, int32_t value, int64_t n);
void fill_wide_chars(uint16_t* text, uint16_t value, int64_t n);
int32_t compare_bytes(const void* a, const void* b, int64_t n);
int32_t compare_wide_chars(const uint16_t* a, const uint16_t* b, int64_t n);
void copy_bytes(const void* source, void* destination, int64_t n);
void move_bytes(const void* source, void* destination, int64_t n);
int64_t find_byte(const void* text, int64_t n, int32_t value);
int64_t find_byte_not_equal(const void* text, int64_t n, int32_t value);
int64_t find_wide_char_not_equal(const uint16_t* text, int64_t n, uint16_t value);
