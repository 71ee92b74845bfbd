// The module's exports and the three read-only records the host reads:
// the image-information block, the module record and the version block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/host_vector.h"

extern "C" {

struct ModuleRecord {
  uint16_t word0;          // 0
  uint16_t word_ffff;      // 0xFFFF
  uint32_t word_1024a;     // 1024
  uint32_t word_1024b;     // 1024
  char name[8];            // "qorpelka", no terminator
  uint32_t zero;
  void (*entry)(void* a, void* b, void* c, void* d);  // run_procedure
  uint32_t word3;          // 3
  uint32_t word9683;       // 9683
  uint32_t word37994268;   // 37994268
  uint32_t word15;         // 15
};
static_assert(sizeof(ModuleRecord) == 48);
static_assert(offsetof(ModuleRecord, name) == 12);
static_assert(offsetof(ModuleRecord, entry) == 24);
static_assert(offsetof(ModuleRecord, word3) == 32);

struct ImageInformationBlock {
  char marker[24];         // "QOR_Image_Information="
  uint32_t marker_word;    // 0xB0BDEBED
  uint32_t word8;          // 8
  char host_release[6];
  char release_id[20];
  char build_date[30];
  const void* module_list; // address of module_list_entry below
  const char* notice;
  char text001[8];         // "001"
  const ModuleRecord* module_list_entry;
  const void* module_list_end;  // zero
};
static_assert(sizeof(ImageInformationBlock) == 128);
static_assert(offsetof(ImageInformationBlock, marker_word) == 24);
static_assert(offsetof(ImageInformationBlock, host_release) == 32);
static_assert(offsetof(ImageInformationBlock, release_id) == 38);
static_assert(offsetof(ImageInformationBlock, build_date) == 58);
static_assert(offsetof(ImageInformationBlock, module_list) == 88);
static_assert(offsetof(ImageInformationBlock, notice) == 96);
static_assert(offsetof(ImageInformationBlock, text001) == 104);
static_assert(offsetof(ImageInformationBlock, module_list_entry) == 112);
static_assert(offsetof(ImageInformationBlock, module_list_end) == 120);

// 26 eight-byte words: 0-16 set, 17-25 zero. Typed fields (rather than raw
// words) let the block be fixed at link time, so loading the library runs no
// initialisation code of the module's own.
struct VersionBlock {
  const char* release_id;       // word 0: release identifier of the source tree
  const char* build_tree;       // word 1: build-tree path
  const char* empty2;           // word 2: ""
  uint64_t build_time;          // word 3: seconds since 1970-01-01 UTC in the low half
  const char* component;        // word 4: product-component name, lower case
  const char* revision6;        // word 5: six-character revision identifier
  const char* component_again;  // word 6: product-component name again
  const char* revision20;       // word 7: twenty-character revision identifier
  const char* empty8;           // word 8: ""
  const char* version_word;     // word 9: "version"
  const char* colons;           // word 10: "::"
  const char* empty11;          // word 11: ""
  const char* hotfix_stamp;     // word 12: 65-character blank-filled stamp field
  const char* revision14;       // word 13: fourteen-character revision identifier
  const char* image_stamp;      // word 14: 65-character blank-filled stamp field
  const char* tree_component;   // word 15: five-character build-tree component
  const char* build_stamp;      // word 16: build date and time
  uint64_t zero[9];             // words 17-25
};
static_assert(sizeof(VersionBlock) == 208);
static_assert(offsetof(VersionBlock, build_time) == 24);
static_assert(offsetof(VersionBlock, build_stamp) == 128);
static_assert(offsetof(VersionBlock, zero) == 136);

constexpr uint32_t kImageMarkerWord = 0xB0BDEBEDu;

__attribute__((visibility("default"))) const ImageInformationBlock* mcn_main(HostServiceVector* vector, void* module_word);
__attribute__((visibility("default"))) int32_t vqvercn1(void* buffer);

// Signature of the two exports, for hosts that look them up by name.
using McnMainFn = const ImageInformationBlock* (*)(HostServiceVector*, void*);
using VqvercnFn = int32_t (*)(void*);

}  // extern "C"

// The procedure entry named by the module record.
void run_procedure(void* a, void* b, void* c, void* d);
void record_processor_features();
