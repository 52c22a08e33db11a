#pragma once

#include <osg/ref_ptr>
#include <osgText/Font>

#include <string>

// Settings of the kit library, in one place, with their defaults.
namespace KitsSettings {

// Font files the HUD panels and the legend ask for (Windows font names).
extern const char* const hudFontName;     // "msyh.ttc"
extern const char* const legendFontName;  // "fonts/simhei.ttf"

// The CJK font file that the Windows font names resolve to when they are not installed:
// $SKYVUE_CJK_FONT when set, else the font fontconfig picks for Chinese (checked to carry CJK
// glyphs), else the first existing file of a list of known paths; empty when none is found.
// Looked up once per process.
std::string cjkFontFile();
// Overrides the looked-up file (a host with its own font, tests); empty restores the look-up.
void setCjkFontFile(const std::string& file);

// The file a font name stands for here: for the Windows CJK font names above, the file found
// on the data-file path, else the CJK font; other names unchanged (osgText resolves them).
std::string resolveFontFile(const std::string& name);
// The font for a name through resolveFontFile; fonts in use are shared, not read again.
osg::ref_ptr<osgText::Font> readFont(const std::string& name);

// Window size assumed by overlays built before their view has a viewport.
constexpr int defaultWindowWidth = 1080;
constexpr int defaultWindowHeight = 770;

// The fly-through's per-frame steps are meant for this frame rate; movement is scaled to
// the time that really passed, so the speed does not depend on how fast frames come.
constexpr double flyReferenceRate = 60.0;
// Longest frame time the fly-through integrates at once (a stall does not jump the eye).
constexpr double flyMaxFrameTime = 0.25;
// Default time (seconds) after which a held key whose key-down has not been repeated counts
// as released: a release lost with the window's focus must not leave the eye drifting.
// Keyboards repeat key-downs well inside this while a key is held.
constexpr double flyHeldKeyTimeout = 1.5;

}  // namespace KitsSettings
