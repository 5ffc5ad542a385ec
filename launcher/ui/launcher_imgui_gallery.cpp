// The game panel's cover area: the artwork kept for the disc's serial (front,
// back, disc, then the rest), else the downloaded cover, else a drawn
// placeholder, with arrows through several pictures and the "Cover gallery"
// modal; and the file: URL of a folder for the desktop's URL opener.
#include <imgui.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui.h"

namespace fs = std::filesystem;

namespace {

// Shows the pictures found for the current disc serial and turns folder paths into file: URLs.
// draw_cover_gallery compares the serial with the cached one and calls rebuild on a change, which
// scans the serial's folder, loads the files as textures and keeps them in g_artwork. The panel
// and the enlarged popup both draw shown_picture, so they share one index. artwork_gallery_free
// releases the textures and resets the cache. The URL functions at the end share no state with the
// gallery.
const char* T(const char* text) { return launcher_i18n_text(text); }

constexpr uintmax_t kArtworkFileLimit = 33554432;  // bytes of one file
// Compared with the running total, and an exact fit is allowed: sixteen pictures of 2048x1024 just
// fill it.
constexpr uint64_t kArtworkPixelLimit = 33554432;  // pixels of one serial's pictures

// The cache for one serial. It owns its textures, and built tells "scanned, nothing found" from
// "not scanned yet", so an empty folder is not read again on each frame. Files that fail to load
// stay in files but not in textures, so positions in the two lists need not match; index refers to
// textures.
struct ArtworkGallery {
  std::string key;
  bool built = false;
  std::vector<std::string> files;
  std::vector<LauncherTexture> textures;
  size_t index = 0;
  bool open = false;
};
ArtworkGallery g_artwork;

// The serial becomes a folder name below the artwork root, so separators and a leading dot are
// refused: "AB-12.3" passes, "a/b" and ".." do not.
bool serial_ok(const std::string& serial) {
  if (serial.empty() || serial.size() > 64 || serial[0] == '.') return false;
  for (char c : serial)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

std::string artwork_root(const LauncherModel* m) {
  if (m->regional_artwork && *m->regional_artwork) return m->regional_artwork;
  fs::path base = fs::path(asset("")).lexically_normal();
  // A path ending in a slash has no filename; parent_path then merely drops that slash.
  if (!base.empty() && !base.has_filename()) base = base.parent_path();
  return (base / "artwork").string();
}

void rebuild(const LauncherModel* m) {
  // The textures are released one by one first, because clearing the vector just forgets the
  // handles.
  for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
  g_artwork.textures.clear();
  g_artwork.files.clear();
  g_artwork.index = 0;
  g_artwork.open = false;
  g_artwork.key = m->disc_serial;
  g_artwork.built = true;
  g_artwork.files = launcher_artwork::scan(artwork_root(m), g_artwork.key);
  uint64_t pixels = 0;
  for (const std::string& f : g_artwork.files) {
    LauncherTexture t = launcher_texture_load(f.c_str());
    if (!t.id) continue;
    // Widened before multiplying, so large dimensions cannot overflow int.
    const uint64_t px = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(t.height);
    // A picture that would pass the limit is freed and skipped, but the loop goes on, so a smaller
    // one later in the order may still fit.
    if (pixels + px > kArtworkPixelLimit) {
      launcher_texture_free(&t);
      continue;
    }
    pixels += px;
    g_artwork.textures.push_back(t);
  }
}

LauncherTexture shown_picture() {
  // The index is clamped to the last picture. With no artwork the downloaded cover is returned,
  // whose id may be 0, which the caller tests.
  if (!g_artwork.textures.empty()) return g_artwork.textures[std::min(g_artwork.index, g_artwork.textures.size() - 1)];
  return g_boxart;
}

// Draws the picture fitted and centred; its drawn size goes to *size.
void draw_fitted(LauncherTexture t, float h, float w, float inset, ImVec2* size) {
  const float wi = std::max(1.0f, w - 2 * inset);
  float s = 0;
  // Fits the picture between the side insets. With w 300, inset 30 and h 400, a 600x600 picture
  // gets min(0.667, 0.4) = 0.4 and is drawn 240x240. Empty dimensions leave the scale at 0.
  if (t.width > 0 && t.height > 0 && h > 0 && wi > 0) s = std::min(h / t.height, wi / t.width);
  const float dw = t.width * s, dh = t.height * s;
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPosX(start.x + (w - dw) / 2);
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)), ImVec2(dw, dh));
  // Puts the cursor back so the caller can lay a button over the picture.
  ImGui::SetCursorPos(start);
  *size = ImVec2(dw, dh);
}

}  // namespace

namespace launcher_artwork {

// Looks at the file name alone, ignoring case. The first match wins, so "Front_disc.png" ranks 0
// and not 2.
int rank(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

// Lists one folder without going into subfolders. A refused serial or a folder that cannot be
// opened gives an empty list.
std::vector<std::string> scan(const std::string& root, const std::string& serial) {
  std::vector<std::string> out;
  if (!serial_ok(serial)) return out;
  try {
    const fs::path dir = fs::absolute(fs::path(root) / serial).lexically_normal();
    std::error_code ec;
    // With an error code the iterator reports failures instead of throwing; an error partway ends
    // the loop and keeps what was found so far.
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::directory_entry& e = *it;
      std::error_code sec;
      // Links are tested separately because is_regular_file follows them and would accept a link
      // to a file.
      if (e.is_symlink(sec) || !e.is_regular_file(sec)) continue;
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
      const uintmax_t size = e.file_size(sec);
      if (sec || size > kArtworkFileLimit) continue;
      out.push_back(e.path().string());
    }
  } catch (const std::exception&) {
    out.clear();
    return out;
  }
  // Directory order is unspecified, so files are sorted by rank and then path: "a.png", "back.png"
  // and "front.png" come out as front, back, a.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    const int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  });
  return out;
}

}  // namespace launcher_artwork

void artwork_gallery_free() {
  for (LauncherTexture& t : g_artwork.textures) launcher_texture_free(&t);
  g_artwork = ArtworkGallery{};
}

void draw_cover_gallery(LauncherModel* m, const LauncherTheme* th, float h, float w) {
  // Scans and loads on the first draw and after a change of serial; other frames reuse the
  // textures.
  if (!g_artwork.built || g_artwork.key != m->disc_serial) rebuild(m);
  const LauncherTexture pic = shown_picture();
  const size_t n = g_artwork.textures.size();
  if (!pic.id) {
    hero_boxart_centered(LauncherTexture{}, h, w, th);
    ImGui::TextDisabled("%s", T("No readable cover images in this folder."));
    return;
  }
  // With two or more pictures, a column on each side is kept free for the arrow buttons.
  const float inset = n < 2 ? 0.0f : ImGui::GetFrameHeight() + 4;
  const ImVec2 top = ImGui::GetCursorPos();
  ImVec2 drawn;
  draw_fitted(pic, h, w, inset, &drawn);
  ImGui::SetCursorPos(ImVec2(top.x + (w - drawn.x) / 2, top.y));
  // The click area matches the drawn picture. ImGui rejects a zero-sized invisible button, hence
  // the minimum of 1.
  if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(1.0f, drawn.x), std::max(1.0f, drawn.y)))) {
    g_artwork.open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Click to enlarge"));
  // Taken from the full height h rather than the drawn one, so the content below does not jump
  // between pictures of different shapes.
  const ImVec2 after(top.x, top.y + h + ImGui::GetStyle().ItemSpacing.y);
  if (n >= 2) {
    const float fh = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(top.x, top.y + h / 2 - fh / 2));
    // n is added before subtracting because the index is unsigned: from 0 of 4, (0 + 4 - 1) % 4
    // gives 3, the last picture.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g_artwork.index = (g_artwork.index + n - 1) % n;
    ImGui::SetCursorPos(ImVec2(top.x + w - fh, top.y + h / 2 - fh / 2));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % n;
    ImGui::SetCursorPos(after);
    ImGui::TextDisabled("%u / %u", static_cast<unsigned>(g_artwork.index + 1), static_cast<unsigned>(n));
  } else {
    ImGui::SetCursorPos(after);
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Applied as the popup appears, so the user can move or resize it afterwards.
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // The name must equal the one given to OpenPopup. Passing open gives the title bar a close
  // button, which clears it.
  if (ImGui::BeginPopupModal("Cover gallery", &g_artwork.open, ImGuiWindowFlags_NoSavedSettings)) {
    const LauncherTexture big = shown_picture();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float room_h = std::max(1.0f, avail.y - 2 * (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y));
    if (big.id && big.width > 0 && big.height > 0) {
      const float s = std::min(avail.x / big.width, room_h / big.height);
      const float dw = big.width * s, dh = big.height * s;
      const ImVec2 at = ImGui::GetCursorPos();
      ImGui::SetCursorPosX(at.x + (avail.x - dw) / 2);
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(big.id)), ImVec2(dw, dh));
      ImGui::SetCursorPos(at);
      // The cursor was moved back to the picture's top, so this item of the same height pushes the
      // Close button below it.
      ImGui::InvisibleButton("##large_cover", ImVec2(std::max(1.0f, avail.x), std::max(1.0f, dh)));
    }
    if (ImGui::Button(T("Close"))) {
      g_artwork.open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

// ---- Folder links -------------------------------------------------------------------------------------------

std::string launcher_directory_path_url(const std::string& path) {
  const std::string text = fs::path(path).lexically_normal().string();
  std::string url = text.rfind("//", 0) == 0 ? "file:" : text.rfind('/', 0) == 0 ? "file://" : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Other bytes are escaped singly, so a space becomes %20 and a two-byte UTF-8 letter becomes
    // two escapes. The 0x80 test keeps the locale from passing high bytes as letters.
    const bool plain = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    // A colon is left alone as the second character before a slash, as in "C:/"; elsewhere it
    // becomes %3A.
    const bool drive = c == ':' && i == 1 && text.size() > 2 && text[2] == '/';
    if (plain || drive) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Returns true, with the URL set, for an existing folder. Both output pointers may be null and are
// cleared first, so no old text survives a failure.
bool launcher_directory_url(const char* folder, std::string* url, std::string* error) {
  if (url) url->clear();
  if (error) error->clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!folder || !*folder) return fail("No folder selected.");
  try {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (ec) return fail(ec.message());
    struct stat st {};
    // stat follows links, so a link to a folder is accepted.
    if (::stat(absolute.c_str(), &st) != 0) {
      // ENOTDIR means that a parent in the path is a file; it gets the same message as a missing
      // folder.
      if (errno == ENOENT || errno == ENOTDIR) return fail("The selected folder does not exist.");
      return fail(std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail("The selected folder does not exist.");
    if (url) *url = launcher_directory_path_url(absolute.string());
    return true;
  } catch (const std::exception& e) {
    if (url) url->clear();
    return fail(std::string("Invalid folder path: ") + e.what());
  }
}
