// The Vulkan context: the library through SDL, one instance, the window
// surface, one device with one graphics, compute and present queue, the
// swapchain, two frames in flight, the one-shot work pool and the VRAM image
// at the internal scale; and its teardown.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <initializer_list>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "sdl/psx_sdl.h"

namespace vkr {

// Builds and tears down everything the Vulkan side needs before it can draw or present.
// init_context works in dependency order, from library to instance, surface, device, pools,
// swapchain and VRAM image, and returns 0 at the first step that fails. The handles live in
// namespace-wide variables where null means "not made", and release_all relies on that to undo a
// partial start as well as a full one. Entry points are loaded in stages, because instance
// functions need an instance and device functions a device. s_ctx_ok is set only at the end.
#define VKR_DEFINE_PFN(name) PFN_##name p_##name = nullptr;
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
PFN_vkCreateInstance p_vkCreateInstance = nullptr;
VKR_INSTANCE_FUNCS(VKR_DEFINE_PFN)
VKR_DEVICE_FUNCS(VKR_DEFINE_PFN)
#undef VKR_DEFINE_PFN

PsxSdlWindow* s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
uint32_t s_qfam = 0;
VkPhysicalDeviceMemoryProperties s_memprops{};
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
VkCommandPool s_cmd_pool = VK_NULL_HANDLE;
VkCommandPool s_work_pool = VK_NULL_HANDLE;
// Index 0 or 1 is the frame slot; the acquire semaphores and fences below are paired with it.
VkCommandBuffer s_cmd[2] = {};
VkSemaphore s_sem_acquire[2] = {};
// Indexed by swapchain image, not by frame slot, and made and destroyed together with the
// swapchain.
VkSemaphore s_sem_render[kMaxSwapImages] = {};
VkFence s_fence[2] = {};
uint32_t s_frame_idx = 0;
// Set to 1 as the last step of init_context. While it is set, vkb_set_scale refuses a new scale
// and vk_renderer_init_context returns at once.
int s_ctx_ok = 0;
int s_ready = 0;

VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
VkExtent2D s_sc_extent{};
uint32_t s_sc_count = 0;
VkImage s_sc_images[kMaxSwapImages] = {};
// Nonzero asks for mailbox, 0 for immediate; create_swapchain reads it, so a change shows up only
// in the next swapchain made.
int s_present_mode_req = 1;
int s_aspect_num = 4, s_aspect_den = 3;

VkImage s_vram_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE;
// The layout the image will have once the recorded commands have run. Transitions go through
// img_to, which is handed this variable, so it has to be reset whenever the image is made anew.
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;

namespace {

// Whether this context holds a load of the Vulkan library through SDL, and
// whether every device entry point could be had.
bool s_library_loaded = false;
// Set only after every device lookup succeeded; release_all uses it to tell whether it may call
// device functions freely.
bool s_device_funcs = false;

// The list macro expands to one lookup per name and returns at the first one missing, leaving the
// later pointers null. It needs s_instance and p_vkGetInstanceProcAddr to be set.
bool load_instance_funcs() {
#define VKR_LOAD(name)                                                                       \
  p_##name = reinterpret_cast<PFN_##name>(p_vkGetInstanceProcAddr(s_instance, #name)); \
  if (!p_##name) {                                                                           \
    log_fail("missing " #name);                                                              \
    return false;                                                                            \
  }
  VKR_INSTANCE_FUNCS(VKR_LOAD)
#undef VKR_LOAD
  return true;
}

// Works like load_instance_funcs but asks the device, so it can run only after vkCreateDevice. An
// early return leaves s_device_funcs false even though s_dev is set.
bool load_device_funcs() {
#define VKR_LOAD(name)                                                           \
  p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(s_dev, #name)); \
  if (!p_##name) {                                                               \
    log_fail("missing " #name);                                                  \
    return false;                                                                \
  }
  VKR_DEVICE_FUNCS(VKR_LOAD)
#undef VKR_LOAD
  s_device_funcs = true;
  return true;
}

// These pointers lead into the Vulkan library, so they must not outlive its unloading. The nulls
// also let release_all see which functions a later, partial start did obtain.
void clear_entry_points() {
#define VKR_CLEAR(name) p_##name = nullptr;
  VKR_INSTANCE_FUNCS(VKR_CLEAR)
  VKR_DEVICE_FUNCS(VKR_CLEAR)
#undef VKR_CLEAR
  p_vkCreateInstance = nullptr;
  p_vkGetInstanceProcAddr = nullptr;
}

// Destroys what exists of the context, in the reverse order of its making,
// and leaves every handle null (a later context starts from scratch).
void release_all();

// The family of `dev` that draws, computes and presents to the surface
// (the first such, in index order), or -1.
int usable_family(VkPhysicalDevice dev) {
  uint32_t n = 0;
  p_vkGetPhysicalDeviceQueueFamilyProperties(dev, &n, nullptr);
  VkQueueFamilyProperties props[16];
  // The array has room for 16 families; the clamped count tells the second call how many it may
  // write.
  n = std::min<uint32_t>(n, 16);
  p_vkGetPhysicalDeviceQueueFamilyProperties(dev, &n, props);
  for (uint32_t i = 0; i < n; ++i) {
    VkBool32 present = VK_FALSE;
    p_vkGetPhysicalDeviceSurfaceSupportKHR(dev, i, s_surface, &present);
    const VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    // One family must do all three jobs, since the device is created with a single queue. If
    // family 0 draws and computes but cannot present, and family 1 does all three, the result is
    // 1.
    if ((props[i].queueFlags & need) == need && present) return static_cast<int>(i);
  }
  return -1;
}

// Passes the result on and leaves the handle to the caller; the callers null it on failure so that
// teardown skips it.
VkResult make_semaphore(VkSemaphore* out) {
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  return p_vkCreateSemaphore(s_dev, &si, nullptr, out);
}

}  // namespace

// Also carries the "ready" message at the end of init_context, so a line from here is not always a
// failure. Flushing makes the text appear even if the process stops soon after.
void log_fail(const char* text) {
  std::printf("kestralon: vulkan: %s\n", text);
  std::fflush(stdout);
}

uint64_t perf_counter() { return psx_sdl_performance_counter(); }

// Multiplies before dividing to keep the fraction of a second: 50000 ticks at 10000000 per second
// give 5000. A frequency of 0 gives 0 instead of a division by zero.
uint32_t elapsed_us(uint64_t start, uint64_t end) {
  const uint64_t freq = psx_sdl_performance_frequency();
  if (freq == 0) return 0;
  return static_cast<uint32_t>((end - start) * 1000000ull / freq);
}

// Needs s_surface, because a device counts only if one of its families can present there. On
// success it sets s_phys, s_qfam and s_memprops together; on failure it leaves them as they were.
int pick_device() {
  uint32_t n = 0;
  p_vkEnumeratePhysicalDevices(s_instance, &n, nullptr);
  if (n == 0) {
    log_fail("no Vulkan physical devices");
    return 0;
  }
  VkPhysicalDevice devs[8];
  n = std::min<uint32_t>(n, 8);
  p_vkEnumeratePhysicalDevices(s_instance, &n, devs);
  int best_score = 0;
  VkPhysicalDevice best = VK_NULL_HANDLE;
  uint32_t best_family = 0;
  VkPhysicalDeviceProperties best_props{};
  for (uint32_t i = 0; i < n; ++i) {
    VkPhysicalDeviceProperties props{};
    p_vkGetPhysicalDeviceProperties(devs[i], &props);
    const int family = usable_family(devs[i]);
    if (family < 0) continue;
    const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
    // A discrete GPU scores 2 and any other kind 1. The comparison is strict, so the first device
    // wins a tie: an integrated GPU at index 0 loses to a discrete one at index 1, but of two
    // discrete ones index 0 stays.
    if (score > best_score) {
      best_score = score;
      best = devs[i];
      best_family = static_cast<uint32_t>(family);
      best_props = props;
    }
  }
  // Reached with null when devices exist but none has a usable family.
  if (!best) {
    log_fail("no graphics+present queue family");
    return 0;
  }
  s_phys = best;
  s_qfam = best_family;
  p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
  std::printf("kestralon: vulkan: device = %s\n", best_props.deviceName);
  std::fflush(stdout);
  return 1;
}

namespace {
// A swapchain that cannot be made is tried again at every present (a
// minimised window): its message is printed once until one is made.
bool s_sc_failing = false;

// Returns 0 so that create_swapchain can report and fail in one statement.
int swapchain_failed(const char* text) {
  if (!s_sc_failing) log_fail(text);
  s_sc_failing = true;
  return 0;
}
}  // namespace

// Overwrites s_swapchain and the render semaphores without releasing the old ones, so
// destroy_swapchain has to run first when a swapchain exists. The window size, formats and present
// modes are queried anew on each call.
int create_swapchain() {
  VkSurfaceCapabilitiesKHR caps{};
  p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
  uint32_t nf = 0;
  p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, nullptr);
  VkSurfaceFormatKHR formats[16];
  nf = std::min<uint32_t>(nf, 16);
  if (nf) p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, formats);
  if (nf == 0) {
    // No format to make images of: no swapchain (presents skip their frames).
    return swapchain_failed("vkCreateSwapchainKHR failed (the surface lists no formats)");
  }
  // The first listed format is the fallback; 8-bit BGRA in the sRGB colour space replaces it when
  // the surface offers that pair.
  VkSurfaceFormatKHR chosen = formats[0];
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      chosen = formats[i];
      break;
    }
  s_sc_format = chosen.format;

  VkExtent2D extent = caps.currentExtent;
  // In Vulkan this width means that the surface has no size of its own and takes the swapchain's,
  // so the window is asked for its size in pixels.
  if (extent.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    psx_sdl_window_size_in_pixels(s_win, &w, &h);
    extent.width = static_cast<uint32_t>(std::max(w, 0));
    extent.height = static_cast<uint32_t>(std::max(h, 0));
  }
  if (extent.width == 0 || extent.height == 0) {
    // A minimised window has no pixels to present into; the next present
    // tries again.
    return swapchain_failed("vkCreateSwapchainKHR failed (the window has no pixels)");
  }
  s_sc_extent = extent;

  // One image above the minimum, so that acquiring waits less on the presentation engine. A
  // maximum of 0 means no limit: minimum 2 with maximum 0 gives 3, minimum 2 with maximum 2 gives
  // 2.
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount != 0 && count > caps.maxImageCount) count = caps.maxImageCount;

  VkPresentModeKHR modes[8];
  uint32_t nm = 0;
  p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, nullptr);
  nm = std::min<uint32_t>(nm, 8);
  if (nm) p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
  const VkPresentModeKHR wanted = s_present_mode_req != 0 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  // FIFO is the one mode Vulkan requires every surface to support, so it stands when the wanted
  // mode is not listed.
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  for (uint32_t i = 0; i < nm; ++i)
    if (modes[i] == wanted) mode = wanted;

  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = s_surface;
  ci.minImageCount = count;
  ci.imageFormat = chosen.format;
  ci.imageColorSpace = chosen.colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  // The images can be both copy or clear targets and colour attachments.
  ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  // No old swapchain is handed over; a replacement starts from nothing.
  ci.oldSwapchain = VK_NULL_HANDLE;
  if (p_vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
    s_swapchain = VK_NULL_HANDLE;
    return swapchain_failed("vkCreateSwapchainKHR failed");
  }
  s_sc_failing = false;
  uint32_t ni = 0;
  p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, nullptr);
  VkImage images[64];
  ni = std::min<uint32_t>(ni, 64);
  p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, images);
  // The handle arrays hold kMaxSwapImages entries. Slots beyond the count are set to null so that
  // no image of an earlier swapchain stays in them.
  s_sc_count = std::min<uint32_t>(ni, kMaxSwapImages);
  for (uint32_t i = 0; i < kMaxSwapImages; ++i) s_sc_images[i] = i < s_sc_count ? images[i] : VK_NULL_HANDLE;
  // A frame fence does not show when a present has finished waiting on its semaphore. Tying the
  // semaphore to the image means it is used again only after that image has been acquired again.
  for (uint32_t i = 0; i < s_sc_count; ++i)
    if (make_semaphore(&s_sem_render[i]) != VK_SUCCESS) {
      s_sem_render[i] = VK_NULL_HANDLE;
      log_fail("sync object creation failed");
      return 0;
    }
  return 1;
}

// The GPU must be done with the images and semaphores first; release_all waits for idle before it
// comes here. Null handles are skipped, so a swapchain with only some of its semaphores is
// released too. The images belong to the swapchain and are only forgotten.
void destroy_swapchain() {
  for (VkSemaphore& sem : s_sem_render) {
    if (sem) p_vkDestroySemaphore(s_dev, sem, nullptr);
    sem = VK_NULL_HANDLE;
  }
  if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
  s_swapchain = VK_NULL_HANDLE;
  s_sc_count = 0;
  for (VkImage& img : s_sc_images) img = VK_NULL_HANDLE;
}

namespace {

// Cleans nothing up on failure: the caller runs release_all. For that reason each create call that
// fails sets its handle back to null before returning.
int init_context(PsxSdlWindow* window) {
  // 1. The library and the loader's entry.
  s_win = window;
  if (!psx_sdl_vulkan_load_library()) {
    log_fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    return 0;
  }
  // Recorded at once, so that every later failure gives back this load of the library and an
  // earlier one does not.
  s_library_loaded = true;
  p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(psx_sdl_vulkan_get_instance_proc_addr());
  if (!p_vkGetInstanceProcAddr) {
    log_fail("no vkGetInstanceProcAddr from SDL");
    return 0;
  }
  // 2. Global entry points.
  p_vkCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(p_vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
  if (!p_vkCreateInstance) {
    log_fail("missing vkCreateInstance");
    return 0;
  }
  // Only tests that the loader offers these two global functions; their addresses are not kept.
  for (const char* name : {"vkEnumerateInstanceExtensionProperties", "vkEnumerateInstanceLayerProperties"})
    if (!p_vkGetInstanceProcAddr(nullptr, name)) {
      log_fail(("missing " + std::string(name)).c_str());
      return 0;
    }
  // 3. The window system's instance extensions (at most 16).
  std::vector<std::string> ext_names;
  if (!psx_sdl_vulkan_instance_extensions(window, &ext_names)) {
    log_fail("SDL_Vulkan_GetInstanceExtensions failed");
    return 0;
  }
  if (ext_names.size() > 16) ext_names.resize(16);
  std::vector<const char*> exts;
  // The pointers refer to the strings in ext_names, so they are taken after the resize, and
  // ext_names must stay unchanged until vkCreateInstance returns.
  for (const std::string& e : ext_names) exts.push_back(e.c_str());
  // 4. The instance: Vulkan 1.1, no layers of ours.
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "kestralon";
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = static_cast<uint32_t>(exts.size());
  ici.ppEnabledExtensionNames = exts.empty() ? nullptr : exts.data();
  if (p_vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
    s_instance = VK_NULL_HANDLE;
    log_fail("vkCreateInstance failed");
    return 0;
  }
  // 5. Instance entry points and the surface.
  if (!load_instance_funcs()) return 0;
  // SDL's wrapper hands the surface back as a 64-bit integer, which is cast to the Vulkan handle
  // type afterwards.
  uint64_t surface = 0;
  if (!psx_sdl_vulkan_create_surface(window, s_instance, &surface)) {
    log_fail("SDL_Vulkan_CreateSurface failed");
    return 0;
  }
  s_surface = reinterpret_cast<VkSurfaceKHR>(surface);
  // 6. The device.
  if (!pick_device()) return 0;
  // The pack shader stores into the R16ui raw mirror, a storage image format
  // only the extended-formats feature allows.
  VkPhysicalDeviceFeatures have{};
  p_vkGetPhysicalDeviceFeatures(s_phys, &have);
  if (!have.shaderStorageImageExtendedFormats) {
    log_fail("the device lacks shaderStorageImageExtendedFormats (R16ui storage images)");
    return 0;
  }
  // 7. One queue, the swapchain extension, the one feature.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = s_qfam;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  const char* dev_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkPhysicalDeviceFeatures want{};
  // Support alone is not enough: a feature must also be enabled at device creation before a shader
  // may use it.
  want.shaderStorageImageExtendedFormats = VK_TRUE;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qi;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = &dev_ext;
  dci.pEnabledFeatures = &want;
  if (p_vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
    s_dev = VK_NULL_HANDLE;
    log_fail("vkCreateDevice failed");
    return 0;
  }
  if (!load_device_funcs()) return 0;
  p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
  // 8. Command pools.
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets each of the two frame command buffers be reset on its own, without resetting the whole
  // pool.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = s_qfam;
  if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
    s_cmd_pool = VK_NULL_HANDLE;
    log_fail("vkCreateCommandPool failed");
    return 0;
  }
  // The second pool is for short-lived work buffers. Only the flag changes; the queue family stays
  // as set above.
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool) != VK_SUCCESS) {
    s_work_pool = VK_NULL_HANDLE;
    log_fail("vkCreateCommandPool(work) failed");
    return 0;
  }
  // 9. Swapchain.
  if (!create_swapchain()) return 0;
  // 10. Frame command buffers.
  VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cai.commandPool = s_cmd_pool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 2;
  if (p_vkAllocateCommandBuffers(s_dev, &cai, s_cmd) != VK_SUCCESS) {
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    log_fail("vkAllocateCommandBuffers failed");
    return 0;
  }
  // 11. Per slot: the acquire semaphore and the fence (signalled).
  for (int i = 0; i < 2; ++i) {
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // A fence that starts signalled lets the first wait on its slot return at once. Unsignalled,
    // that wait would never end, since nothing has been submitted with it yet.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    // Both objects are attempted before either is tested, so one may exist when the slot fails;
    // release_all then destroys just that one.
    if (make_semaphore(&s_sem_acquire[i]) != VK_SUCCESS) s_sem_acquire[i] = VK_NULL_HANDLE;
    if (p_vkCreateFence(s_dev, &fi, nullptr, &s_fence[i]) != VK_SUCCESS) s_fence[i] = VK_NULL_HANDLE;
    if (!s_sem_acquire[i] || !s_fence[i]) {
      log_fail("sync object creation failed");
      return 0;
    }
  }
  // 12. The VRAM image at the internal scale, in device-local memory.
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  // The size is fixed here for the life of the context. A scale of 2 doubles both sides and so
  // takes four times the pixels.
  ii.extent = {static_cast<uint32_t>(kVramW * s_scale), static_cast<uint32_t>(kVramH * s_scale), 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(s_dev, &ii, nullptr, &s_vram_img) != VK_SUCCESS) {
    s_vram_img = VK_NULL_HANDLE;
    log_fail("vram image create failed");
    return 0;
  }
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
  const int allocated = allocate_memory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &s_vram_mem);
  // 1 is success, 0 means that no suitable memory type exists, and any other value that the
  // allocation itself failed.
  if (allocated != 1) {
    log_fail(allocated == 0 ? "no device-local memory" : "vram memory alloc failed");
    return 0;
  }
  // An image has no storage until memory is bound, so this comes before the clear is recorded.
  p_vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);
  s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // 13. Cleared to (0, 0, 0, 0), submitted with the first synchronisation.
  if (VkCommandBuffer cb = get_work_cb()) {
    // Leaving the undefined layout discards the old contents, which is fine because the clear
    // overwrites every pixel.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &kColourRange);
    // The image is left ready to be copied from, and s_vram_layout says so to whoever makes the
    // next transition.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Marks the clear as recorded but not yet submitted.
    s_work_pending = 1;
  }
  // 14. Render targets, descriptors, pipelines, vertex buffers.
  if (!create_render_targets()) return 0;
  // 15.
  s_ctx_ok = 1;
  log_fail("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return 1;
}

// Fits every handle whose Vulkan destroy or free function takes device, handle and allocator.
// Setting the handle to null makes a second call do nothing.
template <typename T, typename F>
void destroy(T& handle, F fn) {
  if (handle) fn(s_dev, handle, nullptr);
  handle = VK_NULL_HANDLE;
}

void release_all() {
  // Most device function pointers may be null in this state, so the full teardown below cannot
  // run. Even vkDestroyDevice is tested, because its own lookup may be the one that failed.
  if (s_dev && !s_device_funcs) {
    // The device came about but not all of its entry points: nothing was
    // made on it.
    if (p_vkDestroyDevice) p_vkDestroyDevice(s_dev, nullptr);
    s_dev = VK_NULL_HANDLE;
  }
  if (s_dev) {
    // Vulkan forbids destroying objects the GPU still uses, so everything submitted must finish
    // before the first release.
    p_vkDeviceWaitIdle(s_dev);
    pp_release_swapchain();
    pp_release_device();
    s_pp_failed = 0;
    // Work still recorded is submitted and waited for; its buffers go back.
    vk_gpu_sync_internal();
    cpres_cache_free();
    osd_buffers_free();
    staging_cache_free();
    wide_free_all();
    for (VkPipeline& p : s_pipe_cache) destroy(p, p_vkDestroyPipeline);
    destroy(s_pipe_pack, p_vkDestroyPipeline);
    for (VkShaderModule* m : {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_blit_v, &s_mod_blit_f})
      destroy(*m, p_vkDestroyShaderModule);
    for (VkPipelineLayout* l : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack}) destroy(*l, p_vkDestroyPipelineLayout);
    destroy(s_dpool, p_vkDestroyDescriptorPool);
    // Destroying the pool has already freed its descriptor sets, so their handles are only
    // cleared.
    s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
    for (VkDescriptorSet& ds : s_ds_blit_ring) ds = VK_NULL_HANDLE;
    s_ds_blit_idx = 0;
    for (VkDescriptorSetLayout* l : {&s_dsl_tex, &s_dsl_pack, &s_dsl_blit}) destroy(*l, p_vkDestroyDescriptorSetLayout);
    destroy(s_samp, p_vkDestroySampler);
    // Users go before what they use: the framebuffer before its views, and the views before their
    // images.
    destroy(s_fbo, p_vkDestroyFramebuffer);
    destroy(s_rpass, p_vkDestroyRenderPass);
    for (VkImageView* v : {&s_vram_view, &s_raw_view, &s_ds_view, &s_scratch_view, &s_up_view})
      destroy(*v, p_vkDestroyImageView);
    // The mapped pointers end here, before the memory behind them is freed.
    if (s_vmap) p_vkUnmapMemory(s_dev, s_vbuf_mem);
    if (s_tmap) p_vkUnmapMemory(s_dev, s_tbuf_mem);
    s_vmap = s_tmap = nullptr;
    destroy(s_vbuf, p_vkDestroyBuffer);
    destroy(s_vbuf_mem, p_vkFreeMemory);
    destroy(s_tbuf, p_vkDestroyBuffer);
    destroy(s_tbuf_mem, p_vkFreeMemory);
    // For each pair the image goes first and its memory second, so no live image is left on freed
    // memory.
    destroy(s_vram_img, p_vkDestroyImage);
    destroy(s_vram_mem, p_vkFreeMemory);
    destroy(s_raw_img, p_vkDestroyImage);
    destroy(s_raw_mem, p_vkFreeMemory);
    destroy(s_ds_img, p_vkDestroyImage);
    destroy(s_ds_mem, p_vkFreeMemory);
    destroy(s_scratch_img, p_vkDestroyImage);
    destroy(s_scratch_mem, p_vkFreeMemory);
    destroy(s_up_img, p_vkDestroyImage);
    destroy(s_up_mem, p_vkFreeMemory);
    for (int i = 0; i < 2; ++i) {
      destroy(s_sem_acquire[i], p_vkDestroySemaphore);
      destroy(s_fence[i], p_vkDestroyFence);
    }
    // Calls device functions, so it must come before the device is destroyed, and also before the
    // surface, which has to outlive its swapchain.
    destroy_swapchain();
    destroy(s_work_pool, p_vkDestroyCommandPool);
    // Destroying a pool frees its command buffers, so the remembered work buffers, and below the
    // frame buffers, are dropped without being freed one by one.
    work_cbs_forget();
    destroy(s_cmd_pool, p_vkDestroyCommandPool);
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    s_work_cb = VK_NULL_HANDLE;
    p_vkDestroyDevice(s_dev, nullptr);
    s_dev = VK_NULL_HANDLE;
  }
  s_device_funcs = false;
  if (s_instance) {
    // The surface belongs to the instance and goes just before it. Both pointers are tested
    // because loading the instance functions may have stopped partway.
    if (s_surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    if (p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
  }
  s_surface = VK_NULL_HANDLE;
  s_instance = VK_NULL_HANDLE;
  s_phys = VK_NULL_HANDLE;
  s_queue = VK_NULL_HANDLE;
  // Comes after the last Vulkan call, since the destroy functions above live in this library.
  if (s_library_loaded) psx_sdl_vulkan_unload_library();
  s_library_loaded = false;
  clear_entry_points();
  // The draw side starts over with the next context.
  s_ctx_ok = 0;
  s_ready = 0;
  s_frame_idx = 0;
  // New images start in the undefined layout. A layout left over from the old ones would put a
  // wrong source layout into the next context's first transition.
  s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  s_work_pending = 0;
  s_pending_n = 0;
  s_up_nrects = 0;
  s_pack_dirty.valid = 0;
  s_geo_bbox.valid = 0;
  s_gpu_dirty = 0;
  // The vertex buffers are gone, so both batches start again at offset 0 with no vertices.
  s_vbase = s_vcount = s_tbase = s_tcount = 0;
  s_wide_cur = -1;
  s_sc_failing = false;
}

}  // namespace
}  // namespace vkr

using namespace vkr;

// Only stores the request; a swapchain that already exists keeps its mode.
void vk_renderer_set_present_mode(int swap_interval) { s_present_mode_req = swap_interval; }

void vk_renderer_set_display_aspect(int num, int den) {
  // One bad value replaces both: 16 by 0 becomes 4 by 3, so neither stored number is ever zero or
  // negative.
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  s_aspect_num = num;
  s_aspect_den = den;
}

int vk_renderer_init_context(PsxSdlWindow* window) {
  // With a context already up, the window passed in is ignored and the existing context stays.
  if (s_ctx_ok) return 1;
  if (init_context(window)) return 1;
  // Nothing of a context that did not come about stays behind.
  release_all();
  return 0;
}

void vk_renderer_shutdown() {
  // With neither a device nor an instance there is nothing to release: a failed start has already
  // cleaned up after itself, and a second shutdown ends here.
  if (!s_dev && !s_instance) return;
  release_all();
}
