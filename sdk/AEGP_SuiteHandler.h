/*
 * Wraps the host's basic suite so that effect code can reach typed callback suites. Each public
 * accessor passes a name, a version and its own member slot to one shared template, which fills
 * the slot once and then returns the cached pointer. The destructor walks the same slots, so a
 * returned pointer should not be kept beyond the handler's lifetime.
 */
#pragma once
// Acquires suites on first use and releases them when the handler goes away. A suite the
// host does not offer throws PF_Err_BAD_CALLBACK_PARAM (an A_Err), which the entry point
// turns into the command's result.
#include "AE_Effect.h"
#include "AE_EffectCBSuites.h"
#include "SPBasic.h"

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* pica_basicP) : i_pica_basicP(pica_basicP) {
    // Throwing here means no handler exists with a null pointer, so acquire and release use it
    // unchecked.
    if (!i_pica_basicP) throw A_Err(PF_Err_BAD_CALLBACK_PARAM);
  }
  ~AEGP_SuiteHandler() {
    // ReleaseSuite identifies a suite by name and version, so each pair must match the one its
    // accessor acquires with.
    release(kPFANSISuite, kPFANSISuiteVersion1, i_ansi);
    release(kPFHandleSuite, kPFHandleSuiteVersion2, i_handle);
    release(kPFIterate8Suite, kPFIterate8SuiteVersion1, i_iterate8);
    release(kPFIterate16Suite, kPFIterate16SuiteVersion1, i_iterate16);
    release(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, i_param_utils);
  }
  // A copy would share the filled slots and release each acquisition twice.
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  const PF_ANSICallbacksSuite1* ANSICallbacksSuite1() { return acquire(kPFANSISuite, kPFANSISuiteVersion1, i_ansi); }
  const PF_HandleSuite2* HandleSuite2() { return acquire(kPFHandleSuite, kPFHandleSuiteVersion2, i_handle); }
  const PF_Iterate8Suite1* Iterate8Suite1() {
    return acquire(kPFIterate8Suite, kPFIterate8SuiteVersion1, i_iterate8);
  }
  const PF_iterate16Suite1* Iterate16Suite1() {
    return acquire(kPFIterate16Suite, kPFIterate16SuiteVersion1, i_iterate16);
  }
  const PF_ParamUtilsSuite3* ParamUtilsSuite3() {
    return acquire(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, i_param_utils);
  }

 private:
  template <class Suite>
  const Suite* acquire(const char* name, int32_t version, const Suite*& slot) {
    // Two calls to HandleSuite2() make one AcquireSuite call, balanced by one release.
    if (!slot) {
      const void* suite = nullptr;
      if (i_pica_basicP->AcquireSuite(name, version, &suite) != kSPNoError || !suite)
        throw A_Err(PF_Err_BAD_CALLBACK_PARAM);
      // Set only after success, so a failed acquire leaves the slot null: the destructor skips it
      // and a later call tries again.
      slot = static_cast<const Suite*>(suite);
    }
    return slot;
  }
  template <class Suite>
  void release(const char* name, int32_t version, const Suite* slot) {
    if (slot) i_pica_basicP->ReleaseSuite(name, version);
  }

  // Not owned; it must outlive the handler, whose destructor calls through it.
  const SPBasicSuite* i_pica_basicP;
  const PF_ANSICallbacksSuite1* i_ansi = nullptr;
  const PF_HandleSuite2* i_handle = nullptr;
  const PF_Iterate8Suite1* i_iterate8 = nullptr;
  const PF_iterate16Suite1* i_iterate16 = nullptr;
  const PF_ParamUtilsSuite3* i_param_utils = nullptr;
};
