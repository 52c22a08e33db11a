#pragma once

#include <string>

// The engine's settings, in one place, each with a default and readable from the environment.
struct EngineSettings {
    // Cache folder used when the folder the plug-in names is too short to be a folder.
    // SKYVUE_CACHE_DIR, else $XDG_CACHE_HOME/skyvue (when absolute), else $HOME/.cache/skyvue,
    // else /tmp/skyvue-cache.
    std::string defaultCacheFolder;

    // The model-configuration server, asked after every model load for the names of the
    // elements to highlight: http://HOST:PORT/Quarvel/config/model.json.
    //   SKYVUE_MODEL_CONFIG_HOST  host name (default "localhost"; empty: no fetch)
    //   SKYVUE_MODEL_CONFIG_PORT  port (default 8012)
    //   SKYVUE_MODEL_CONFIG_CONNECT_TIMEOUT, SKYVUE_MODEL_CONFIG_TIMEOUT  seconds for the
    //     connection and the whole transfer (defaults 2 and 5): a dead server costs a load
    //     a few seconds, never more.
    std::string modelConfigHost = "localhost";
    long modelConfigPort = 8012;
    std::string modelConfigPath = "/Quarvel/config/model.json";
    long modelConfigConnectTimeout = 2;
    long modelConfigTimeout = 5;

    // Database pager threads that read remote files (globe tiles of remote layers, models by
    // URL), each one read at a time: SKYVUE_PAGER_HTTP_THREADS (default 8, at most 64). The pager
    // keeps OpenSceneGraph's own count of threads for local files.
    long pagerHttpThreads = 8;

    // The configuration document's address; empty when no host is set.
    std::string modelConfigUrl() const;

    // Reads the settings from the current environment.
    static EngineSettings fromEnvironment();
};
