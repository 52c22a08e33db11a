/*
 * Resolves the font files that the kits' Windows font names stand for on this system and reads
 * fonts through a shared cache. A Windows CJK name is looked for on the data-file path first, then
 * replaced by one CJK font file: a caller's override, else one looked up once per process from the
 * environment, fontconfig or a list of known paths. readFont resolves the name, then hands out a
 * font that is still in use or reads it again, so texts asking for the same file share one font.
 */
#include "kits/KitsSettings.h"

#include <osg/Notify>
#include <osg/observer_ptr>
#include <osgDB/FileUtils>

#include <fontconfig/fontconfig.h>

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace KitsSettings {

const char* const hudFontName = "msyh.ttc";
const char* const legendFontName = "fonts/simhei.ttf";

namespace {

// Windows CJK fonts that the kits name; each stands for the installed CJK font here.
const char* const windowsCjkFonts[] = {"msyh.ttc", "fonts/msyh.ttc", "simhei.ttf", "fonts/simhei.ttf"};

// Tried in this order after fontconfig; the first file that exists wins.
const char* const knownCjkFontFiles[] = {
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
};

// Asks fontconfig, loaded at run time (osgText already brings it into the process), for
// the font it would use for Chinese text; only a font that really has CJK glyphs counts.
std::string fontconfigCjkFont()
{
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; a missing library simply
    // leaves fontconfig out of the look-up.
    void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return {};
    auto sym = [lib](const char* name) { return dlsym(lib, name); };
    auto nameParse = reinterpret_cast<decltype(&FcNameParse)>(sym("FcNameParse"));
    auto substitute = reinterpret_cast<decltype(&FcConfigSubstitute)>(sym("FcConfigSubstitute"));
    auto defaults = reinterpret_cast<decltype(&FcDefaultSubstitute)>(sym("FcDefaultSubstitute"));
    auto match = reinterpret_cast<decltype(&FcFontMatch)>(sym("FcFontMatch"));
    auto getString = reinterpret_cast<decltype(&FcPatternGetString)>(sym("FcPatternGetString"));
    auto getCharSet = reinterpret_cast<decltype(&FcPatternGetCharSet)>(sym("FcPatternGetCharSet"));
    auto hasChar = reinterpret_cast<decltype(&FcCharSetHasChar)>(sym("FcCharSetHasChar"));
    auto destroy = reinterpret_cast<decltype(&FcPatternDestroy)>(sym("FcPatternDestroy"));
    std::string file;
    // All eight functions must resolve, or the look-up gives up with an empty name.
    if (nameParse && substitute && defaults && match && getString && getCharSet && hasChar && destroy) {
        if (FcPattern* pattern = nameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"))) {
            substitute(nullptr, pattern, FcMatchPattern);
            defaults(pattern);
            FcResult result = FcResultNoMatch;
            // A null config means fontconfig's current configuration, both here and in the
            // substitution above.
            if (FcPattern* found = match(nullptr, pattern, &result)) {
                FcChar8* path = nullptr;
                FcCharSet* chars = nullptr;
                const FcChar32 zhong = 0x4E2D;
                // A font counts only if it has both a file name and a character set holding the
                // code point zhong; a Latin fallback that lacks it is refused.
                if (getString(found, FC_FILE, 0, &path) == FcResultMatch &&
                    getCharSet(found, FC_CHARSET, 0, &chars) == FcResultMatch && hasChar(chars, zhong))
                    file = reinterpret_cast<const char*>(path);
                // path points into found, so it is copied into file before found is destroyed.
                destroy(found);
            }
            destroy(pattern);
        }
    }
    // Nothing from the library is used after this, because file holds its own copy of the path.
    dlclose(lib);
    return file;
}

// A non-empty SKYVUE_CJK_FONT is returned without checking that the file exists.
std::string lookUpCjkFont()
{
    if (const char* env = std::getenv("SKYVUE_CJK_FONT"); env && *env)
        return env;
    std::string file = fontconfigCjkFont();
    if (!file.empty())
        return file;
    for (const char* known : knownCjkFontFiles)
        if (osgDB::fileExists(known))
            return known;
    OSG_WARN << "no CJK font found; Chinese texts will lack glyphs (set SKYVUE_CJK_FONT)" << std::endl;
    return {};
}

// Function-local statics, so the mutex and the override exist before any caller uses them,
// whatever the order of static initialisation.
std::mutex& settingsMutex()
{
    static std::mutex m;
    return m;
}

std::string& overrideFile()
{
    static std::string file;
    return file;
}

}  // namespace

std::string cjkFontFile()
{
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        if (!overrideFile().empty())
            return overrideFile();
    }
    // The lock is released first, so the slow first look-up never runs under it; the static is
    // initialised once even when threads race.
    static const std::string lookedUp = lookUpCjkFont();
    return lookedUp;
}

void setCjkFontFile(const std::string& file)
{
    std::lock_guard<std::mutex> lock(settingsMutex());
    overrideFile() = file;
}

std::string resolveFontFile(const std::string& name)
{
    // Only the data-file path counts as having the Windows font: osgText's own look-up asks
    // fontconfig, which answers every name with some Latin font.
    for (const char* windowsName : windowsCjkFonts) {
        if (name != windowsName)
            continue;
        // "fonts/simhei.ttf" and "simhei.ttf" are each searched as given before falling back to
        // the CJK file.
        std::string found = osgDB::findDataFile(name);
        if (found.empty())
            found = cjkFontFile();
        return found.empty() ? name : found;
    }
    return name;
}

// The cache is keyed by the resolved file, so two names that resolve to one file share a font.
osg::ref_ptr<osgText::Font> readFont(const std::string& name)
{
    const std::string file = resolveFontFile(name);
    // Observers only: a font lives while some text uses it, and is read again after that.
    static std::mutex fontsMutex;
    static std::map<std::string, osg::observer_ptr<osgText::Font>> fonts;
    std::lock_guard<std::mutex> lock(fontsMutex);
    osg::ref_ptr<osgText::Font> font;
    // fonts[file] adds an empty observer on first use; lock fails for it and for a font that has
    // since been freed, and the font is then read again.
    if (fonts[file].lock(font))
        return font;
    font = osgText::readRefFontFile(file);
    // A failed read leaves the observer empty, so the next call tries the file again.
    if (font.valid())
        fonts[file] = font;
    else
        OSG_WARN << "font " << name << " (" << file << ") cannot be read" << std::endl;
    return font;
}

}  // namespace KitsSettings
