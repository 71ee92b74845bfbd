// Helpers shared by the survey covariance passes: the parameter counts and
// the kernel-to-model order of the parameters, and the BY group's usable
// observation records read once into one block of the group pool.
#pragma once
#include <cstdint>

struct ProcedureContext;

struct SurveyCounts {
  int32_t R;          // intercepts (response functions)
  int32_t s;          // explanatory columns
  int32_t P;          // parameter slots
  int32_t q;          // score components (kernel order)
  int32_t p;          // rank: slots less the '0' characters of the status string
  bool glogit;        // several logits, each with its own slopes
  bool noint;
};

SurveyCounts survey_counts(const ProcedureContext* c);
// Model slot of kernel index k.
int32_t model_slot(const SurveyCounts& n, int32_t k);

// The usable observation records of the BY group, each of record_doubles
// doubles, in the order the context's readers deliver them.
struct SurveyRecords {
  double* data;
  int64_t count;
  int32_t width;
  const double* at(int64_t i) const { return data + i * width; }
};
SurveyRecords read_survey_records(ProcedureContext* c);
