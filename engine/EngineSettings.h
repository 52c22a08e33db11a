#pragma once

#include <string>

// The engine's settings, in one place, each with a default and readable from the environment.
struct EngineSettings {
    // Cache folder used when the folder the plug-in names is too short to be a folder.
    // SKYVUE_CACHE_DIR, else $XDG_CACHE_HOME/skyvue (when absolute), else $HOME/.cache/skyvue,
    // else /tmp/skyvue-cache.
    std::string defaultCacheFolder;

    // Reads the settings from the current environment.
    static EngineSettings fromEnvironment();
};
