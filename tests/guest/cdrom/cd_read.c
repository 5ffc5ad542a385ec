/* A guest that reads a file from its disc through the CD-ROM drive's
   registers, as a game that bypasses the BIOS CD services does.

   It installs its own exception handler at 0x80000080 (the test BIOS has
   none) and takes the drive's interrupt 2: every response is read and
   acknowledged there, and every data-ready interrupt (INT1) of a read moves
   that sector into RAM with DMA channel 3. The main program finds
   READ300K.BIN through the ISO 9660 volume (primary volume descriptor at
   sector 16, then the root directory), reads its 150 sectors with Setloc and
   ReadN at double speed, pauses, and compares the CRC-32 of the data with
   the one computed when the disc was built. Passes (returns 0, BREAK 1) when
   they match.

   RAM report at 0x80080000 (see struct report). */
#include <stdint.h>

#include "cd_data.h"

#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define DPCR (*(volatile uint32_t *)0x1F8010F0)
#define D3_MADR (*(volatile uint32_t *)0x1F8010B0)
#define D3_BCR (*(volatile uint32_t *)0x1F8010B4)
#define D3_CHCR (*(volatile uint32_t *)0x1F8010B8)
#define CD_INDEX (*(volatile uint8_t *)0x1F801800)
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)

#define WAIT_LIMIT 20000000
#define FILE_BUFFER ((uint8_t *)0x80020000)

struct report {
  uint32_t magic;      /* "CDR1" once the program has started */
  uint32_t stage;      /* how far it got (6: all passed) */
  uint32_t irqs;       /* drive interrupts taken */
  uint32_t sectors;    /* sectors moved by DMA */
  uint32_t file_lba;   /* where the directory says the file is */
  uint32_t file_size;
  uint32_t crc;        /* CRC-32 of what was read */
  uint32_t last_type;  /* the last interrupt's type and first response byte */
  uint32_t last_stat;
};

#define REPORT ((volatile struct report *)0x80080000)

/* ---- Shared with the interrupt handler ---- */
static volatile uint32_t irq_count;
static volatile uint32_t irq_types[8]; /* count per interrupt type */
static volatile uint8_t last_response[16];
static volatile uint32_t read_target;   /* sectors wanted by the running read */
static volatile uint32_t read_done;
static volatile uint8_t *volatile read_dest;

static uint8_t sector_buffer[4 * 2048];

/* The interrupt handler proper: runs on its own stack with every register
   the compiler may use saved by the entry below. */
void cd_interrupt(void) {
  if (!(I_STAT & 4)) return;
  CD_INDEX = 1;
  const uint32_t type = CD_REG3 & 7;
  CD_INDEX = 0;
  int n = 0;
  while ((CD_INDEX & 0x20) && n < 16) last_response[n++] = CD_REG1;
  CD_INDEX = 1;
  CD_REG3 = 0x1F; /* acknowledge */
  CD_INDEX = 0;
  ++irq_types[type];
  ++irq_count;
  REPORT->irqs = irq_count;
  REPORT->last_type = type;
  REPORT->last_stat = n ? last_response[0] : 0xFFu;
  if (type == 1 && read_done < read_target) {
    CD_REG3 = 0x80; /* request the sector into the data FIFO */
    D3_MADR = (uint32_t)read_dest;
    D3_BCR = 0x00010200u; /* one block of 512 words */
    D3_CHCR = 0x11000000u; /* to RAM, start */
    int wait = 0;
    while ((D3_CHCR & 0x01000000u) && ++wait < WAIT_LIMIT) {
    }
    CD_REG3 = 0x00;
    read_dest += 2048;
    ++read_done;
    REPORT->sectors = REPORT->sectors + 1;
  }
  I_STAT = ~4u;
}

/* Exception entry: saves the registers, calls the handler on its own stack,
   restores them and returns to EPC. Only interrupts are expected. */
void cd_exception_entry(void);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".section .bss\n"
    ".align 3\n"
    "cd_save: .space 128\n"
    "cd_stack: .space 2048\n"
    "cd_stack_top:\n"
    ".text\n"
    ".globl cd_exception_entry\n"
    "cd_exception_entry:\n"
    "  la $k0, cd_save\n"
    "  sw $at, 0($k0)\n"
    "  sw $v0, 4($k0)\n"
    "  sw $v1, 8($k0)\n"
    "  sw $a0, 12($k0)\n"
    "  sw $a1, 16($k0)\n"
    "  sw $a2, 20($k0)\n"
    "  sw $a3, 24($k0)\n"
    "  sw $t0, 28($k0)\n"
    "  sw $t1, 32($k0)\n"
    "  sw $t2, 36($k0)\n"
    "  sw $t3, 40($k0)\n"
    "  sw $t4, 44($k0)\n"
    "  sw $t5, 48($k0)\n"
    "  sw $t6, 52($k0)\n"
    "  sw $t7, 56($k0)\n"
    "  sw $t8, 60($k0)\n"
    "  sw $t9, 64($k0)\n"
    "  sw $ra, 68($k0)\n"
    "  sw $sp, 72($k0)\n"
    "  sw $gp, 76($k0)\n"
    "  mfhi $k1\n"
    "  sw $k1, 80($k0)\n"
    "  mflo $k1\n"
    "  sw $k1, 84($k0)\n"
    "  la $sp, cd_stack_top - 16\n"
    "  jal cd_interrupt\n"
    "  nop\n"
    "  la $k0, cd_save\n"
    "  lw $k1, 80($k0)\n"
    "  nop\n"
    "  mthi $k1\n"
    "  lw $k1, 84($k0)\n"
    "  nop\n"
    "  mtlo $k1\n"
    "  lw $at, 0($k0)\n"
    "  lw $v0, 4($k0)\n"
    "  lw $v1, 8($k0)\n"
    "  lw $a0, 12($k0)\n"
    "  lw $a1, 16($k0)\n"
    "  lw $a2, 20($k0)\n"
    "  lw $a3, 24($k0)\n"
    "  lw $t0, 28($k0)\n"
    "  lw $t1, 32($k0)\n"
    "  lw $t2, 36($k0)\n"
    "  lw $t3, 40($k0)\n"
    "  lw $t4, 44($k0)\n"
    "  lw $t5, 48($k0)\n"
    "  lw $t6, 52($k0)\n"
    "  lw $t7, 56($k0)\n"
    "  lw $t8, 60($k0)\n"
    "  lw $t9, 64($k0)\n"
    "  lw $ra, 68($k0)\n"
    "  lw $sp, 72($k0)\n"
    "  lw $gp, 76($k0)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set pop\n");

/* The exception vector's code, copied to 0x80000080. */
extern const uint32_t vector_stub[4];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl vector_stub\n"
    "vector_stub:\n"
    "  lui $k0, %hi(cd_exception_entry)\n"
    "  addiu $k0, $k0, %lo(cd_exception_entry)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

static void install_handler(void) {
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = vector_stub[i];
  I_STAT = ~4u;
  I_MASK = 4;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}

/* Interrupts off and the vector cleared again, so the BREAK that ends the
   program reaches the run-time instead of this handler. */
static void remove_handler(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr & ~0x401u));
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = 0;
  I_MASK = 0;
}

static uint8_t bcd(uint32_t n) { return (uint8_t)(((n / 10) << 4) | (n % 10)); }

/* Sends a command and waits for its first response (INT3, or INT5 for an
   error); 1 on INT3. */
static int command(uint8_t cmd, const uint8_t *params, int count) {
  const uint32_t int3 = irq_types[3], int5 = irq_types[5];
  CD_INDEX = 0;
  for (int i = 0; i < count; ++i) CD_REG2 = params[i];
  CD_REG1 = cmd;
  for (int n = 0; n < WAIT_LIMIT; ++n) {
    if (irq_types[3] != int3) return 1;
    if (irq_types[5] != int5) return 0;
  }
  return 0;
}

static int wait_type(uint32_t type, uint32_t seen) {
  for (int n = 0; n < WAIT_LIMIT; ++n)
    if (irq_types[type] != seen) return 1;
  return 0;
}

/* Reads `count` sectors from `lba` into `dest` (DMA in the handler), then
   pauses the drive. */
static int read_sectors(uint32_t lba, uint32_t count, uint8_t *dest) {
  const uint32_t p = lba + 150;
  const uint8_t loc[3] = {bcd(p / 4500), bcd(p / 75 % 60), bcd(p % 75)};
  read_dest = dest;
  read_done = 0;
  read_target = count;
  if (!command(0x02, loc, 3)) return 0;
  if (!command(0x06, 0, 0)) return 0;
  for (int n = 0; n < WAIT_LIMIT && read_done < count; ++n) {
  }
  if (read_done < count) return 0;
  const uint32_t int2 = irq_types[2];
  if (!command(0x09, 0, 0)) return 0;
  return wait_type(2, int2);
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static int names_equal(const uint8_t *a, int len, const char *b) {
  for (int i = 0; i < len; ++i)
    if (!b[i] || a[i] != (uint8_t)b[i]) return 0;
  return b[len] == 0;
}

static uint32_t crc_table[256];

static uint32_t crc32(const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

static int run(void) {
  REPORT->magic = 0x31524443u; /* "CDR1" */
  REPORT->stage = 0;
  REPORT->sectors = 0;
  install_handler();
  CD_INDEX = 1;
  CD_REG3 = 0x1F; /* nothing left over */
  CD_REG2 = 0x1F; /* every interrupt type enabled */
  CD_INDEX = 0;
  DPCR |= 0x8000u; /* DMA channel 3 on */

  const uint8_t mode = 0x80; /* double speed, 2,048-byte sectors */
  if (!command(0x0E, &mode, 1)) return 1;
  REPORT->stage = 1;

  if (!read_sectors(16, 1, sector_buffer)) return 1;
  if (sector_buffer[0] != 1 || !names_equal(sector_buffer + 1, 5, "CD001")) return 1;
  REPORT->stage = 2;

  const uint8_t *root = sector_buffer + 156;
  const uint32_t dir_lba = le32(root + 2);
  uint32_t dir_size = le32(root + 10);
  if (dir_size > sizeof sector_buffer) dir_size = sizeof sector_buffer;
  if (!read_sectors(dir_lba, (dir_size + 2047) / 2048, sector_buffer)) return 1;
  REPORT->stage = 3;

  uint32_t file_lba = 0, file_size = 0;
  for (uint32_t off = 0; off < dir_size;) {
    const uint8_t *rec = sector_buffer + off;
    if (rec[0] == 0) {
      off = (off / 2048 + 1) * 2048; /* records do not cross sectors */
      continue;
    }
    if (names_equal(rec + 33, rec[32], CD_DATA_NAME)) {
      file_lba = le32(rec + 2);
      file_size = le32(rec + 10);
      break;
    }
    off += rec[0];
  }
  REPORT->file_lba = file_lba;
  REPORT->file_size = file_size;
  if (!file_lba || file_size != CD_DATA_SIZE) return 1;
  REPORT->stage = 4;

  if (!read_sectors(file_lba, (file_size + 2047) / 2048, FILE_BUFFER)) return 1;
  REPORT->stage = 5;

  const uint32_t crc = crc32(FILE_BUFFER, file_size);
  REPORT->crc = crc;
  if (crc != CD_DATA_CRC) return 1;
  REPORT->stage = 6;
  return 0;
}

int main(void) {
  const int result = run();
  remove_handler();
  return result;
}
