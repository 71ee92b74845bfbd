// Readers of site values in the host registry (for example the key
// "\PRODUCTS\VREL\PELKANOR" with MULTIPASS, LOGSCALE, ZNLO, EXACTMETHOD,
// EXACTONDISK, SEED). Each reader opens the key, reads one value, checks it,
// logs any problem, closes the key and returns a code; callers keep their own
// default whenever the code is not 0.
#pragma once
#include <cstdint>

// The procedure's registry key.
inline constexpr char kRegistryKey[] = "\\PRODUCTS\\VREL\\PELKANOR";
inline constexpr int32_t kRegistryKeyLength = 23;

// Reader results.
enum : int32_t {
  kRegistryRead = 0,
  kRegistryNoValue = 1,      // the value name does not exist under the key
  kRegistryNoKey = 2,        // the key does not exist (nothing logged)
  kRegistryWrongType = 11,
  kRegistryBadInteger = 12,  // not an integer in range
  kRegistryBadBoolean = 13,  // not one of the accepted words or numbers
  kRegistryHostFailed = 666,
};

// Output of get_registry_string: the characters written and the buffer size.
struct RegistryStringResult {
  char* text;
  int64_t length;
  int64_t capacity;
};

// severity: level of the "not found" message (1 error, 2 warning, 3 note);
// 0 or less: no message. The default is stored in *out before anything else.
int32_t get_registry_int(const char* key, int32_t key_length, const char* name, int32_t name_length,
                         int32_t default_value, int32_t severity, int32_t* out);
int32_t get_registry_bool(const char* key, int32_t key_length, const char* name, int32_t name_length,
                          int32_t default_value, int32_t severity, int32_t* out);
// Keeps the name characters of a string or binary value, upper-cased; returns
// 1 when none was kept.
int32_t get_registry_string(const char* key, int32_t key_length, const char* name, int32_t name_length,
                            int32_t severity, RegistryStringResult* out);
