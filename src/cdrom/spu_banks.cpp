// Seam: mod sample banks and private voices are not built yet. Until they
// are, only sound RAM exists (bank 0): every bank registration and private
// voice request is refused, a hardware voice can only be bound to bank 0,
// and no private voice ever plays. spu_init still advances the epoch, so a
// mod can see that a boot happened.
#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"

namespace {
int32_t sample_bank_epoch = -1;
}  // namespace

namespace spu {

const uint8_t* sample_bank_data(uint32_t, uint32_t* size) {
  if (size) *size = 0;
  return nullptr;
}

void sample_banks_reset() { sample_bank_epoch = sample_bank_epoch == -1 ? 1 : sample_bank_epoch + 1; }

}  // namespace spu

int spu_register_sample_bank(uint32_t, const uint8_t*, uint32_t) { return 0; }
int32_t spu_sample_bank_epoch() { return sample_bank_epoch; }
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
  if (voice > 23 || bank != 0) return 0;
  spu::voices[voice].next_bank = 0;
  return 1;
}
int spu_private_voice_play(uint32_t, uint32_t, const SpuPrivateVoiceRegs*, uint32_t) { return 0; }
void spu_private_voice_stop(uint32_t) {}
int spu_private_voice_volume(uint32_t, uint16_t, uint16_t) { return 0; }
uint32_t spu_private_voice_active() { return 0; }
