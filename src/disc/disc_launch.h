#pragma once
// Before a session mounts a disc: which file a launch mounts, and whether the
// chosen image is a disc this build was made for, with the player told in
// plain words what is wrong when it is not.

#include <filesystem>
#include <string>

struct DiscValidation {
  bool opened = false;     // the image opened
  bool iso9660 = false;    // it holds an ISO 9660 volume
  // Its serial is acceptable for this build (an image without a volume has
  // no serial to judge: its wrong_disc sentence refuses it all the same).
  bool serial_ok = false;
  std::string error;       // technical text (the identity's, or the missing game ID)
  // For the player: this disc and the disc the build needs, or why the file
  // is no PlayStation disc at all.
  std::string wrong_disc;
};

// The last wrong-disc sentence of the launch check (cleared at each check).
// When a launch has no disc left after the check and this is not empty,
// program entry refuses the start as a wrong disc with this text.
extern std::string s_wrong_disc_sentence;

// Why an image that opens but holds no ISO 9660 volume cannot be played: one
// sentence naming the file, for the start's refusal and the launcher's note.
std::string disc_not_playstation_sentence(const std::filesystem::path& path);
// The serials a disc is told it should have been, as both the launcher and
// the start name them: `expected` (the disc's expected serial) in upper case,
// or, without one, the build's serial list.
std::string disc_expected_serials_text(const std::string& expected);
// Judges the image a launch will mount against the build's serial (`serial`,
// from the game configuration) and the roster's serials. Only reads the image.
DiscValidation validate_disc_image(const std::filesystem::path& path, const std::string& serial);
// True when the launch may go on with this disc; otherwise the player has
// been told why ("Disc Image Not Found", "Disc verification failed"). An image
// that opens but holds no ISO 9660 volume is no PlayStation disc: the console
// could only stop at its start-up on it, so it is refused as a wrong disc.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& serial);
// The image a session mounts: the mod plan's private patched copy when there
// is one, else `stock`.
std::string session_disc_path(const std::string& stock);
// The mount path the player's choice resolves to.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
// A remembered path (relative to `base`, the user data folder) ready for
// launch; empty for an empty one.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& stored,
                                                  const std::filesystem::path& base);
