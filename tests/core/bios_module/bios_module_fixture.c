/* Libraries that each break one rule of the BIOS module interface (the
 * variant is chosen by a FIXTURE_* definition), for the loader's refusals. */
#include <stddef.h>
#include <stdint.h>

#include "core/psx_abi.h"

#define EXPORT __attribute__((visibility("default")))

static void no_dispatch(CPUState* cpu, uint32_t pc) {
  (void)cpu;
  (void)pc;
}
static uint32_t no_call(CPUState* cpu, uint32_t pc, uint32_t ra) {
  (void)cpu;
  (void)pc;
  return ra;
}

static const PsxBiosImage kImage = {0, 0, 0, 0, 0, 0x80000u, 0x8D8CB7E4u, 0, "", "SCPH-5501", 0};
static const PsxBiosBackend kBackend = {&kImage, no_dispatch, no_call, 0, 0, 0, 0, 0, 0, 0};
static const PsxBiosBackend kNoDispatch = {&kImage, 0, no_call, 0, 0, 0, 0, 0, 0, 0};

#ifndef FIXTURE_NO_EXPORTS
EXPORT uint32_t psx_bios_module_abi(void) {
#ifdef FIXTURE_ABI_4
  return 4;
#else
  return PSX_BIOS_MODULE_ABI_TAG;
#endif
}
EXPORT uint32_t psx_bios_module_codegen_hash(void) {
#ifdef FIXTURE_OTHER_HASH
  return 0x12345678u;
#else
  return PSX_BIOS_MODULE_CODEGEN_HASH;
#endif
}
EXPORT int psx_bios_module_init(PsxOverlayCallbacks* callbacks, const PsxBiosModuleHost* host) {
#ifdef FIXTURE_INIT_REFUSES
  (void)callbacks;
  (void)host;
  return 0;
#else
  return callbacks != NULL && host != NULL && host->size == 200;
#endif
}
#endif
EXPORT const PsxBiosBackend* psx_bios_module_backend(void) {
#if defined(FIXTURE_NO_DESCRIPTOR)
  return NULL;
#elif defined(FIXTURE_NO_DISPATCH)
  return &kNoDispatch;
#else
  (void)kNoDispatch;
  return &kBackend;
#endif
}
