// Exports and the read-only records through which the host finds the module:
// mcn_main keeps the service vector and hands back the image-information
// block; vqvercn1 copies the version block out.
#include "module/frame/exports.h"

#include <cstring>

#include "module/frame/host_access.h"

#ifndef QOR_BUILD_TIME
// Left unset, the build values agree with each other: 0 seconds is the moment the date and time
// texts below spell out.
#define QOR_BUILD_TIME 0
#endif
#ifndef QOR_BUILD_DATE
#define QOR_BUILD_DATE "Jan 01 1970"
#endif
#ifndef QOR_BUILD_STAMP
#define QOR_BUILD_STAMP "Thu Jan 01 00:00:00 UTC 1970"
#endif
#ifndef QOR_BUILD_TREE
#define QOR_BUILD_TREE "build"
#endif

namespace {

const char kNotice[] = "qorpelka categorical-response regression procedure module.";
const char kReleaseId[] = "QOR 1.0";
const char kBuildTree[] = QOR_BUILD_TREE;
const char kEmpty[] = "";
const char kComponent[] = "qorpelka";
const char kRevision6[] = "r00001";
const char kRevision20[] = "r0000000000000000001";
const char kVersionWord[] = "version";
const char kColons[] = "::";
// Fixed-width stamp fields, blank-filled so a value can be written in place.
constexpr char kHotfixStamp[] = "QOR_VERSION_HOTFIX_NUMBER=                                       ";
constexpr char kImageStamp[] = "QOR_IMAGE_DESCRIPTION_ID=                                        ";
const char kRevision14[] = "r0000000000001";
const char kTreeComponent[] = "stats";
const char kBuildStamp[] = QOR_BUILD_STAMP;

// Key and blanks fill 65 characters, 26 + 39 for the hotfix field and 25 + 40 for the image field;
// the terminator is the 66th.
static_assert(sizeof(kHotfixStamp) == 66 && sizeof(kImageStamp) == 66);
static_assert(sizeof(kRevision6) == 7 && sizeof(kRevision20) == 21 && sizeof(kRevision14) == 15);
static_assert(sizeof(kTreeComponent) == 6);

}  // namespace

extern "C" {

constinit const ModuleRecord g_module_record = {
    0, 0xFFFF, 1024, 1024, {'q', 'o', 'r', 'p', 'e', 'l', 'k', 'a'}, 0, &run_procedure, 3, 9683, 37994268, 15,
};

// module_list points back into this block at its last two fields, which form a list of one: the
// module record's address, then null.
constinit const ImageInformationBlock g_image_information = {
    "QOR_Image_Information=",
    kImageMarkerWord,
    8,
    "V1.0",
    "QOR 1.0",
    QOR_BUILD_DATE,
    &g_image_information.module_list_entry,
    kNotice,
    "001",
    &g_module_record,
    nullptr,
};

// The cast through uint32_t keeps the build time in the low half of word 3 without sign extension.
constinit const VersionBlock g_version_block = {
    kReleaseId,    kBuildTree,   kEmpty,       static_cast<uint64_t>(static_cast<uint32_t>(QOR_BUILD_TIME)),
    kComponent,    kRevision6,   kComponent,   kRevision20,
    kEmpty,        kVersionWord, kColons,      kEmpty,
    kHotfixStamp,  kRevision14,  kImageStamp,  kTreeComponent,
    kBuildStamp,   {},
};

const ImageInformationBlock* mcn_main(HostServiceVector* vector, void* module_word) {
  g_service_vector = vector;
  g_module_word = module_word;
  // Reads the features through g_service_vector, so the vector must be stored first. Only the
  // pointer is kept, so the vector has to outlive its use here.
  record_processor_features();
  g_core_services = vector->core;
  return &g_image_information;
}

// Needs room for 208 bytes at buffer. The words copied are pointers to this module's own strings,
// valid only while it stays loaded.
int32_t vqvercn1(void* buffer) {
  std::memcpy(buffer, &g_version_block, sizeof g_version_block);
  return 0;
}

}  // extern "C"

void record_processor_features() {
  g_processor_features = *g_service_vector->processor->features;
}
