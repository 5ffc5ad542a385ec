/* The CD-ROM drive driven through its registers, as games that bypass the
   BIOS CD services do: commands with their parameters, responses read and
   acknowledged in the interrupt handler (psx_irq.h), and every data sector
   of a read moved to RAM by DMA channel 3 when its data-ready interrupt
   comes. Files are found through the ISO 9660 volume's root directory. */
#ifndef PSX_CD_H
#define PSX_CD_H

#include <stdint.h>

/* Mode bits of Setmode. */
#define CD_MODE_CDDA 0x01u
#define CD_MODE_AUTOPAUSE 0x02u
#define CD_MODE_XA_FILTER 0x08u
#define CD_MODE_XA_ADPCM 0x40u
#define CD_MODE_SPEED2 0x80u

/* What the interrupt handler saw. */
struct cd_status {
  uint32_t irqs;          /* interrupts taken */
  uint32_t by_type[8];    /* per interrupt type (1 data ready, 2 complete,
                             3 acknowledge, 4 data end, 5 error) */
  uint8_t last_stat;      /* the first response byte of the last interrupt */
  uint8_t last_type;
  uint8_t pad[2];
  uint32_t sectors;       /* data sectors moved to RAM */
};
extern volatile struct cd_status cd_status;

/* Called by the interrupt dispatcher when I_STAT bit 2 is up. */
void cd_interrupt(void);

/* Clears what is left over, enables every interrupt type and DMA channel
   3. Call with interrupts installed (IRQ_CDROM unmasked). */
void cd_setup(void);
/* Sends a command and waits for its first response: 1 on INT3, 0 on an
   error (INT5) or when none came. */
int cd_command(uint8_t cmd, const uint8_t *params, int count);
/* The same, then waits for the second response (INT2) too. */
int cd_command2(uint8_t cmd, const uint8_t *params, int count);
int cd_set_mode(uint8_t mode);
/* Setloc to a logical sector (the 150-sector lead-in is added). */
int cd_seek_to(uint32_t lba);
/* Reads `count` 2,048-byte sectors from `lba` into `dest` (ReadN at the
   current mode's speed, DMA per sector), then pauses. 1 when all came. */
int cd_read(uint32_t lba, uint32_t count, void *dest);
/* Pauses the drive (INT3, then INT2). */
int cd_pause(void);

/* Streams from `lba` (ReadN at the current mode's speed) until
   cd_stream_stop: every data sector goes by DMA to the next of the `slots`
   2,048-byte slots of `ring` (slot = count mod slots), and cd_stream_count
   counts them. 1 when the read started. */
int cd_stream_start(uint32_t lba, void *ring, uint32_t slots);
/* Pauses the drive and ends the stream. */
int cd_stream_stop(void);
extern volatile uint32_t cd_stream_count;

/* Finds a file of the root directory by its ISO 9660 name (with ";1");
   1 with its sector and size. */
int cd_find_file(const char *name, uint32_t *lba, uint32_t *size);
/* Reads a whole root-directory file into `dest` when it fits `max` bytes
   (whole sectors are written); its size, or -1. */
int32_t cd_load_file(const char *name, void *dest, uint32_t max);

#endif
