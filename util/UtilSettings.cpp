/*
 * Holds one process-wide UtilSettings behind a mutex. It is filled from the environment on first
 * access. getUtilSettings returns a copy, and setUtilSettings replaces it.
 */
#include "util/UtilSettings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace GeovelaUtil {

namespace {

std::mutex& settingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

UtilSettings& currentSettings()
{
    // A function-local static is initialised once, on the first call, even when threads race. The
    // environment is never read again.
    static UtilSettings settings = UtilSettings::fromEnvironment();
    return settings;
}

}  // namespace

long parseSettingNumber(const char* text, long minimum, long fallback)
{
    if (!text || !*text)
        return fallback;
    // Clearing errno lets an ERANGE from strtol on overflow be seen. For example, " 15" gives 15
    // because leading spaces are skipped, while "15s" and "0" with minimum 1 give fallback.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < minimum)
        return fallback;
    return value;
}

UtilSettings UtilSettings::fromEnvironment()
{
    UtilSettings settings;
    settings.httpConnectTimeout =
        parseSettingNumber(std::getenv("SKYVUE_HTTP_CONNECT_TIMEOUT"), 1, settings.httpConnectTimeout);
    settings.httpTimeout = parseSettingNumber(std::getenv("SKYVUE_HTTP_TIMEOUT"), 1, settings.httpTimeout);
    settings.httpMaxRedirects =
        parseSettingNumber(std::getenv("SKYVUE_HTTP_MAX_REDIRECTS"), 0, settings.httpMaxRedirects);
    return settings;
}

UtilSettings getUtilSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    return currentSettings();
}

void setUtilSettings(const UtilSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    currentSettings() = settings;
}

}  // namespace GeovelaUtil
