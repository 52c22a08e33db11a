#pragma once

// Who the plug-in says it is to the browser.
namespace skyvue::plugin {

inline constexpr const char* kMimeType = "application/x-skyvue";
inline constexpr const char* kPluginName = "Skyvue";
inline constexpr const char* kPluginDescription = "Vexa webplugin";
inline constexpr const char* kMimeDescription = "application/x-skyvue::Vexa webplugin;";
inline constexpr const char* kUnknownDescription = "Unknown Description";
inline constexpr const char* kVersion = "1.0.0.0";

}  // namespace skyvue::plugin
