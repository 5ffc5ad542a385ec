/* The program of the demo's ROM: a small disc loader that boots a disc as a
   console does. Through the CD-ROM drive's registers (psx_cd.h: interrupt
   driven, DMA per sector) it reads SYSTEM.CNF from the root directory, takes
   the file of its BOOT line (cdrom:\NAME;1) and its STACK line, reads that
   PS-X EXE's header, moves the text to its load address, and starts it with
   interrupts off and the vector cleared: as the console's BIOS starts a
   program from its kernel, a small stub copied into the kernel's area of RAM
   sets gp and sp and jumps to the entry point.

   A failure returns (BREAK 2) with the stage it reached in the report at
   0x80070000 (see struct report). */
#include <stdint.h>

#include "psx_cd.h"
#include "psx_hw.h"
#include "psx_irq.h"

struct report {
  uint32_t magic;    /* "LDR1" once the loader has started */
  uint32_t stage;    /* how far it got (7: jumping to the program) */
  uint32_t exe_lba;  /* the boot file's sector and size */
  uint32_t exe_size;
  uint32_t pc;       /* the header's entry, gp, text address and size */
  uint32_t gp;
  uint32_t text;
  uint32_t text_size;
  uint32_t sp;       /* the stack the program starts with */
  char boot[32];     /* the boot file's ISO 9660 name */
};
#define REPORT ((volatile struct report *)0x80070000u)

/* Where this loader lies: a program must load below it. */
extern char _start[];
#define RAM_START 0x80010000u

#define DEFAULT_STACK 0x801FFF00u

static uint8_t cnf[2048] __attribute__((aligned(4)));
static uint8_t header[2048] __attribute__((aligned(4)));

static int is_space(int c) { return c == ' ' || c == '\t'; }

/* The value of a "KEY = value" line of SYSTEM.CNF, or null. */
static const char *cnf_value(const char *text, int len, const char *key) {
  for (int i = 0; i < len;) {
    int k = 0;
    while (key[k] && i + k < len && text[i + k] == key[k]) ++k;
    if (!key[k]) {
      int j = i + k;
      while (j < len && is_space(text[j])) ++j;
      if (j < len && text[j] == '=') {
        ++j;
        while (j < len && is_space(text[j])) ++j;
        return text + j;
      }
    }
    while (i < len && text[i] != '\n') ++i;
    ++i;
  }
  return 0;
}

/* BOOT = cdrom:\NAME;1 (the backslash and the version optional) gives the
   directory name NAME;1; 0 when the line is not of that form. */
static int boot_name(const char *v, const char *end, char *out, int max) {
  const char *prefix = "cdrom:";
  for (int i = 0; prefix[i]; ++i, ++v)
    if (v >= end || (*v | 0x20) != prefix[i]) return 0;
  if (v < end && *v == '\\') ++v;
  int n = 0;
  while (v < end && *v != ';' && *v != '\r' && *v != '\n' && !is_space(*v)) {
    if (n >= max - 3) return 0;
    out[n++] = *v++;
  }
  if (n == 0) return 0;
  out[n++] = ';';
  out[n++] = (v < end && *v == ';' && v + 1 < end && v[1] >= '0' && v[1] <= '9') ? v[1] : '1';
  out[n] = 0;
  return 1;
}

static uint32_t hex_value(const char *v, const char *end) {
  uint32_t x = 0;
  for (int n = 0; v < end && n < 8; ++v, ++n) {
    const char c = *v;
    if (c >= '0' && c <= '9')
      x = x << 4 | (uint32_t)(c - '0');
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      x = x << 4 | (uint32_t)((c | 0x20) - 'a' + 10);
    else
      break;
  }
  return x;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* The kernel's program start: entered with the entry in a0, gp in a1 and sp
   in a2; sets them, clears the argument registers and ra, and jumps. */
extern const uint32_t exec_stub[8];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl exec_stub\n"
    "exec_stub:\n"
    "  move $gp, $a1\n"
    "  move $sp, $a2\n"
    "  move $fp, $a2\n"
    "  move $ra, $zero\n"
    "  move $a1, $zero\n"
    "  move $a2, $zero\n"
    "  jr $a0\n"
    "  move $a0, $zero\n"
    ".set pop\n");
#define EXEC_STUB_ADDR 0x80000500u

/* Copies the stub into the kernel's area and jumps to it; never returns. A
   jump, not a call: the loader is done, nothing is left to return to. */
static void __attribute__((noreturn)) enter(uint32_t pc, uint32_t gp, uint32_t sp) {
  volatile uint32_t *const stub = (volatile uint32_t *)EXEC_STUB_ADDR;
  for (int i = 0; i < 8; ++i) stub[i] = exec_stub[i];
  __asm__ volatile(
      ".set push\n"
      ".set noreorder\n"
      "  move $a0, %0\n"
      "  move $a1, %1\n"
      "  move $a2, %2\n"
      "  jr %3\n"
      "  nop\n"
      ".set pop\n"
      :
      : "r"(pc), "r"(gp), "r"(sp), "r"(EXEC_STUB_ADDR)
      : "a0", "a1", "a2", "memory");
  __builtin_unreachable();
}

int main(void) {
  volatile struct report *r = REPORT;
  r->magic = 0x3152444Cu; /* "LDR1" */
  r->stage = 0;
  irq_install(IRQ_CDROM);
  cd_setup();
  cd_command(0x01, 0, 0); /* GetStat: clears the lid-was-open bit */
  if (!cd_command2(0x0A, 0, 0)) return 1; /* Init */
  if (!cd_set_mode(CD_MODE_SPEED2)) return 1;
  r->stage = 1;

  const int32_t cnf_len = cd_load_file("SYSTEM.CNF;1", cnf, sizeof cnf);
  if (cnf_len <= 0) return 1;
  r->stage = 2;
  const char *text = (const char *)cnf, *end = text + cnf_len;
  const char *boot = cnf_value(text, cnf_len, "BOOT");
  char name[32];
  if (!boot || !boot_name(boot, end, name, sizeof name)) return 1;
  for (int i = 0; i < (int)sizeof name; ++i) r->boot[i] = name[i];
  const char *stack = cnf_value(text, cnf_len, "STACK");
  r->stage = 3;

  uint32_t lba, size;
  if (!cd_find_file(name, &lba, &size)) return 1;
  r->exe_lba = lba;
  r->exe_size = size;
  if (size <= 2048 || !cd_read(lba, 1, header)) return 1;
  for (int i = 0; i < 8; ++i)
    if (header[i] != (uint8_t) "PS-X EXE"[i]) return 1;
  r->stage = 4;

  const uint32_t pc = le32(header + 0x10), gp = le32(header + 0x14);
  const uint32_t addr = le32(header + 0x18), text_size = le32(header + 0x1C);
  const uint32_t stack_base = le32(header + 0x30), stack_offset = le32(header + 0x34);
  r->pc = pc;
  r->gp = gp;
  r->text = addr;
  r->text_size = text_size;
  /* The text must be whole sectors that the file holds, between the kernel's
     area and this loader, and the entry inside it. */
  const uint32_t loader = (uint32_t)_start;
  if (text_size == 0 || (text_size & 2047) || text_size > size - 2048 || (addr & 3) || addr < RAM_START ||
      addr > loader || text_size > loader - addr || pc < addr || pc >= addr + text_size)
    return 1;
  r->stage = 5;

  if (!cd_read(lba + 1, text_size / 2048, (void *)addr)) return 1;
  r->stage = 6;

  uint32_t sp = DEFAULT_STACK;
  if (stack_base)
    sp = stack_base + stack_offset;
  else if (stack)
    sp = hex_value(stack, end);
  r->sp = sp;
  irq_remove();
  r->stage = 7;
  enter(pc, gp, sp);
}
