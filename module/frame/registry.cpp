// Host registry readers: one value per call, converted, checked and reported
// in the log in the procedure's own words.
#include "module/frame/registry.h"

#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/text.h"

namespace {

// Bounds the query below and also sizes the text copy in get_registry_bool, so the two must stay
// in step.
constexpr int64_t kValueBufferSize = 256;
constexpr int32_t kQueryFlags = 16416;
constexpr int64_t kIntLimit = 2147483647;

// One value as the host returned it; type decides how the bytes are read. The bytes start as zeros
// and are aligned for the 8-byte number they may hold.
struct RawValue {
  int32_t type = 0;
  int64_t length = 0;
  alignas(8) unsigned char bytes[kValueBufferSize] = {};
};

// Only the bits under the mask take part in the comparison; the cast makes it unsigned like the
// code.
bool status_is(int32_t status, uint32_t code) {
  return (static_cast<uint32_t>(status) & kHostStatusRegistryMask) == code;
}

// The part common to every reader: open the key, query the value, hand it to
// the conversion, close the key.
template <typename Convert>
int32_t read_registry_value(const char* key, int32_t key_length, const char* name, int32_t name_length,
                            int32_t severity, Convert convert) {
  void* handle = nullptr;
  int32_t status = host_registry_open_key(key, key_length, &handle);
  // Tested before the general failure so that a missing key gets its own code without a message.
  // No handle is open yet, so returning here skips the close.
  if (status_is(status, kHostStatusRegistryNoKey)) return kRegistryNoKey;
  if (status < 0) {
    host_log_printf("%1zThe QOR registry key \"%*s\" could not be opened.", key_length, key);
    host_report_status(0, status);
    return kRegistryHostFailed;
  }
  RawValue value;
  int32_t result;
  status = host_registry_query_value(handle, name, name_length, value.bytes, kValueBufferSize, kQueryFlags,
                                     &value.type, &value.length);
  // From here on each branch sets result instead of returning, so the key is closed on every path.
  // The caller's severity becomes the level of the message.
  if (status_is(status, kHostStatusRegistryNoValue)) {
    if (severity > 0)
      host_log_printf("%*zThe value name \"%*s\" was not found in the QOR registry key \"%*s\".", severity,
                      name_length, name, key_length, key);
    result = kRegistryNoValue;
  } else if (status < 0) {
    host_log_printf("%1zThe value name \"%*s\" in the QOR registry key \"%*s\" could not be read.", name_length, name,
                    key_length, key);
    host_report_status(0, status);
    result = kRegistryHostFailed;
  } else {
    // The length is held within 0 to 256, so a reported 300 becomes 256. The conversions use it as
    // a loop bound and a copy size and must not run past the buffer.
    if (value.length < 0) value.length = 0;
    if (value.length > kValueBufferSize) value.length = kValueBufferSize;
    // The conversion runs while the key is still open, and its code becomes the reader's result.
    result = convert(value);
  }
  status = host_registry_close_key(handle);
  // A failed close is logged as a warning but does not change the result: a value already read
  // still counts.
  if (status < 0) {
    host_log_printf("%2zThe QOR registry key \"%*s\" could not be closed.", key_length, key);
    host_report_status(0, status);
  }
  return result;
}

// Copies the bytes instead of casting the pointer, which keeps the access within the language's
// aliasing rules. It reads sizeof(T) bytes whatever the length says.
template <typename T>
T value_as(const RawValue& v) {
  T x;
  std::memcpy(&x, v.bytes, sizeof x);
  return x;
}

}  // namespace

int32_t get_registry_int(const char* key, int32_t key_length, const char* name, int32_t name_length,
                         int32_t default_value, int32_t severity, int32_t* out) {
  *out = default_value;
  // Takes a double so that one message serves both unsigned and floating data; 4294967295 is still
  // exact in it. The default stays in place.
  auto out_of_range = [&](double datum) {
    host_log_printf(
        "%1zThe value name \"%*s\" in the QOR registry key \"%*s\" requires an integer datum in the range %li to "
        "%li, but the datum is %g",
        name_length, name, key_length, key, static_cast<long>(-kIntLimit), static_cast<long>(kIntLimit), datum);
    return kRegistryBadInteger;
  };
  return read_registry_value(key, key_length, name, name_length, severity, [&](const RawValue& v) {
    switch (v.type) {
      case kRegistrySigned:
        *out = value_as<int32_t>(v);
        return kRegistryRead;
      case kRegistryUnsigned: {
        const uint32_t u = value_as<uint32_t>(v);
        // Compared while still unsigned: 2147483648 would not fit the signed result and is
        // refused.
        if (u > static_cast<uint32_t>(kIntLimit)) return out_of_range(static_cast<double>(u));
        *out = static_cast<int32_t>(u);
        return kRegistryRead;
      }
      case kRegistryDouble: {
        const double d = value_as<double>(v);
        // A value that is not finite is skipped: the default stays.
        if (!std::isfinite(d)) return kRegistryRead;
        // The range is tested before the cast, since converting a double outside the target type's
        // range is undefined. 3.0 is accepted as 3, while 2.5 fails the floor test and
        // -2147483648.0 falls just below the range.
        if (d < -static_cast<double>(kIntLimit) || d > static_cast<double>(kIntLimit) || d != std::floor(d))
          return out_of_range(d);
        *out = static_cast<int32_t>(d);
        return kRegistryRead;
      }
      default:
        // Text lands here as well: a string holding digits is not parsed as a number.
        host_log_printf(
            "%1zThe value name \"%*s\" in the QOR registry key \"%*s\" requires a long, unsigned long, or double "
            "datum.",
            name_length, name, key_length, key);
        return kRegistryWrongType;
    }
  });
}

int32_t get_registry_bool(const char* key, int32_t key_length, const char* name, int32_t name_length,
                          int32_t default_value, int32_t severity, int32_t* out) {
  *out = default_value;
  auto not_zero_or_one = [&](double datum) {
    host_log_printf("%1zThe value name \"%*s\" in the QOR registry key \"%*s\" requires a value of 0 or 1, but the "
                    "value is %g.",
                    name_length, name, key_length, key, datum);
    return kRegistryBadBoolean;
  };
  // The three numeric types share this rule, and both 32-bit integer types convert to double
  // exactly. 1 and 1.0 set 1, while 2 or 0.5 is refused.
  auto take_number = [&](double d) {
    if (!std::isfinite(d)) return kRegistryRead;  // skipped: the default stays
    if (d != 0.0 && d != 1.0) return not_zero_or_one(d);
    *out = d == 1.0 ? 1 : 0;
    return kRegistryRead;
  };
  return read_registry_value(key, key_length, name, name_length, severity, [&](const RawValue& v) {
    switch (v.type) {
      case kRegistrySigned: return take_number(static_cast<double>(value_as<int32_t>(v)));
      case kRegistryUnsigned: return take_number(static_cast<double>(value_as<uint32_t>(v)));
      case kRegistryDouble: return take_number(value_as<double>(v));
      case kRegistryString: {
        char text[kValueBufferSize];
        const int32_t stored = static_cast<int32_t>(v.length);
        // Works on a copy because the text is shifted and upper-cased in place, while the error
        // message below prints the value as stored.
        std::memcpy(text, v.bytes, static_cast<size_t>(stored));
        const int32_t n = justify_and_get_length(text, stored, 'L');
        // An empty text (blanks only, once left-justified) sets nothing: the
        // default stays.
        if (n == 0) return kRegistryRead;
        {
          // The table maps one byte at a time, which does not suit characters of several bytes, so
          // such sessions use the host's routine.
          if (multibyte_text_session()) {
            host_upcase_text(text, n);
          } else {
            const uint8_t* upcase = g_service_vector->upcase_table;
            for (int32_t i = 0; i < n; ++i) text[i] = static_cast<char>(upcase[static_cast<unsigned char>(text[i])]);
          }
          auto starts = [&](const char* word, int32_t word_length) {
            // Compares only as many characters as the shorter side has. "Y" and "YE" therefore
            // match YES, and so does a longer text that begins with YES. A length of 0 would match
            // every word, which is why the empty text has already returned.
            const int32_t k = n < word_length ? n : word_length;
            return std::memcmp(text, word, static_cast<size_t>(k)) == 0;
          };
          // The digit must stand alone: "1" is accepted but "10" is not. The word tests ignore
          // case because the text is upper-cased by now.
          if (starts("YES", 3) || starts("TRUE", 4) || (n == 1 && text[0] == '1')) {
            *out = 1;
            return kRegistryRead;
          }
          if (starts("NO", 2) || starts("FALSE", 5) || (n == 1 && text[0] == '0')) {
            *out = 0;
            return kRegistryRead;
          }
        }
        host_log_printf("%1zThe value name \"%*s\" in the QOR registry key \"%*s\" requires a value of \"YES\", "
                        "\"NO\", \"TRUE\", \"FALSE\", 1, or 0, but the value is \"%*s\".",
                        name_length, name, key_length, key, stored, reinterpret_cast<const char*>(v.bytes));
        return kRegistryBadBoolean;
      }
      // Binary data ends here, although get_registry_string accepts it.
      default:
        host_log_printf("%1zThe value name \"%*s\" in the QOR registry key \"%*s\" is an invalid type.", name_length,
                        name, key_length, key);
        return kRegistryWrongType;
    }
  });
}

int32_t get_registry_string(const char* key, int32_t key_length, const char* name, int32_t name_length,
                            int32_t severity, RegistryStringResult* out) {
  // Cleared before the read, so after any failure the caller finds a length of 0.
  out->length = 0;
  const int32_t code = read_registry_value(key, key_length, name, name_length, severity, [&](const RawValue& v) {
    if (v.type != kRegistryBinary && v.type != kRegistryString) {
      host_log_printf("%1zThe value name \"%*s\" in the QOR registry key \"%*s\" requires a string or binary datum.",
                      name_length, name, key_length, key);
      return kRegistryWrongType;
    }
    const uint8_t* classes = g_service_vector->char_class_table;
    const uint8_t* upcase = g_service_vector->upcase_table;
    // Stops at the end of the value or when the buffer is full, whichever comes first; the surplus
    // is dropped without a message. Only kept characters use up capacity.
    for (int64_t i = 0; i < v.length && out->length < out->capacity; ++i) {
      const unsigned char c = v.bytes[i];
      // Characters outside the accepted classes are left out and the rest close up. No terminating
      // zero is added, so callers must go by length.
      if (classes[c] & 0x7) out->text[out->length++] = static_cast<char>(upcase[c]);
    }
    return kRegistryRead;
  });
  if (code != kRegistryRead) return code;
  // A value with nothing kept returns the same number as kRegistryNoValue, so callers cannot tell
  // it from a missing value name by the code.
  return out->length == 0 ? 1 : 0;
}
