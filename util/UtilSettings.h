#pragma once

#include <string>

namespace GeovelaUtil {

// The utility library's settings, in one place. Defaults are finite so that no transfer can
// hold its caller for ever; the environment can change them when the process starts.
//
//   SKYVUE_HTTP_CONNECT_TIMEOUT   seconds to wait for a connection        (default 10, > 0)
//   SKYVUE_HTTP_TIMEOUT           seconds for a whole transfer             (default 60, > 0)
//   SKYVUE_HTTP_MAX_REDIRECTS     redirects followed by one transfer       (default 5, >= 0)
struct UtilSettings {
    long httpConnectTimeout = 10;
    long httpTimeout = 60;
    long httpMaxRedirects = 5;

    // Defaults overridden by the environment variables above; a value that is not a whole
    // number within its range keeps the default.
    static UtilSettings fromEnvironment();
};

// The settings in force: read from the environment at first use, replaceable at run time
// (transfers started later use the new values).
UtilSettings getUtilSettings();
void setUtilSettings(const UtilSettings& settings);

// A setting's text as a whole number of at least minimum; fallback for anything else
// (null, empty, trailing characters, out of range).
long parseSettingNumber(const char* text, long minimum, long fallback);

}  // namespace GeovelaUtil
