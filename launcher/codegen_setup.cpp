/*
 * Binds one constant configuration to the shared setup host; the three entry points add no logic
 * of their own and pass it on with their arguments.
 */
#include "launcher/codegen_setup.h"

// Entries are matched to the struct's fields by position, so reordering two strings compiles but
// swaps their meaning. In the long texts, two adjacent literals without a comma form one entry; a
// comma between them would shift the fields after it.
const KestralonCodegenConfig kCodegenConfig = {
    "Marrowhelm",
    "MARROWHELM_PROJECT_ROOT",
    "MARROWHELM_BUILD_DIR",
    "MARROWHELM_FORCE_SETUP",
    "kestralon/kestralon_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_099.99_dispatch.c",
    "build-release",
    "psx-runtime",
    "marrowhelm",
    "Uses your legal disc with the local kestralon SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local kestralon SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local kestralon SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

void psx_game_codegen_forward_if_built(int argc, char** argv) {
  kestralon_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

int psx_game_codegen_setup_apply(ZelvarLauncherCGameInfo* info) { return kestralon_codegen_host_apply(info, &kCodegenConfig); }

void psx_game_codegen_relaunch_or_exit(const char* disc) {
  kestralon_codegen_host_relaunch_or_exit(&kCodegenConfig, disc);
}
