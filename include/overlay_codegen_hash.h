/*
 * The identity of the overlay code generator this run-time reads libraries
 * from. The overlay toolchain ships the same header; the run-time refuses a
 * toolchain whose header names another hash, and the cache folder name
 * carries the version and the hash, so libraries of another generator are
 * never opened.
 *
 * Plain C: the overlay sources include it too.
 */
#ifndef KESTRALON_OVERLAY_CODEGEN_HASH_H
#define KESTRALON_OVERLAY_CODEGEN_HASH_H

/* Overlay interface tag: the layout of PsxOverlayCallbacks and the export set
 * of an overlay library. overlay_abi() of every library must return it. */
#define PSX_OVERLAY_ABI_TAG 38
/* Code generator version and hash: both are part of the cache folder name
 * (cg<version>_<hash>_gc<config hash>_f<flavor>). */
#define PSX_OVERLAY_CODEGEN_VER 19
#define PSX_OVERLAY_CODEGEN_HASH 0x68AD6057
/* Architecture tag: a folder level of the overlay and BIOS module caches. */
#define PSX_OVERLAY_ARCH_ABI "linux-x64"
/* Flavor of the cache folder name; always 0. */
#define PSX_OVERLAY_FLAVOR 0

#endif /* KESTRALON_OVERLAY_CODEGEN_HASH_H */
