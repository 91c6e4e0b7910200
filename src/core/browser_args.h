#pragma once
// The browser-argument string of a launch and the Chromium switches derived from it.

#include <string>
#include <string_view>

namespace zc {

inline constexpr std::string_view browser_args_base =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required --auto-accept-camera-and-microphone-capture";
inline constexpr std::string_view browser_args_low_end =
    " --enable-low-end-device-mode --renderer-process-limit=3";
inline constexpr const char* browser_args_variable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

std::string browser_arguments(bool low_end);

// The switches of the argument string that mean something to Qt WebEngine's Chromium,
// appended to the flags already inherited from the environment. Edge-only features are
// dropped, and so is the blanket camera and microphone grant: media access is granted per
// window to our own origin instead. As root the engine only starts without its sandbox.
std::string chromium_flags(std::string_view browser_args, bool running_as_root,
                           std::string_view inherited);

// True when a GPU render node ("renderD*" in `dri_folder`) can be opened for reading and
// writing. Without one, OpenGL is a software rasterizer (llvmpipe) that costs the host tens of
// MiB and more time than the engine's own software compositing.
bool gpu_render_node_usable(const std::string& dri_folder = "/dev/dri");

// True for a debugging endpoint on loopback only: "PORT", "127.0.0.1:PORT" or
// "localhost:PORT" (the engine binds a bare port to loopback).
bool remote_debugging_allowed(std::string_view endpoint);

}  // namespace zc
