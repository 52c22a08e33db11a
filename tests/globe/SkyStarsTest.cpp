/*
 * Exercises the simple sky driver's star catalogue and mesh helpers through their free functions.
 * Single lines either parse into a StarRecord or are refused and leave the record untouched. The
 * built-in catalogue text is checked for shape and value bounds, a magnitude limit is read from
 * environment text and applied while parsing, and magnitudes are mapped to brightness. Star files
 * on disk are read with comments and bad lines skipped, and the ellipsoid and disc geometries are
 * checked by vertex counts, index layout and a few traced positions.
 */
#include "globe_drivers/sky_simple/SkyMeshes.h"
#include "globe_drivers/sky_simple/SkyStars.h"

#include "support/EarthLog.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <osgEarth/Notify>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace osgEarth::Drivers::SimpleSky;

namespace {

// The temporary ofstream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is returned.
std::string writeFile(const std::string& name, const std::string& text)
{
    const std::string path = skyvue::test::makeTempDir("sky_stars") + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(SkyStars, LinesReadAsStarsOrAreRefused)
{
    // Each case gives a raw line, whether it must parse, and the fields expected when it does.
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        double ra, decl, magnitude;
    };
    // Names keep their spaces verbatim (ten blanks, or " 33    Psc"), and a trailing carriage
    // return after the magnitude is tolerated. A line is refused for an extra field, too few
    // fields, an empty or non-numeric field, trailing letters, a nan magnitude, or no text at all.
    const Case cases[] = {
        {"          ,0.0351079691843475,0.789397876266602,6.7", true, "          ", 0.0351079691843475,
         0.789397876266602, 6.7},
        {" 33    Psc,0.0488020910076876,-0.0749182581418566,4.61", true, " 33    Psc", 0.0488020910076876,
         -0.0749182581418566, 4.61},
        {",1,2,3\r", true, "", 1, 2, 3},
        {"a,1,2,3,4", false, "", 0, 0, 0},   // the magnitude runs to the end of the line
        {"a,1,2", false, "", 0, 0, 0},
        {"a,x,2,3", false, "", 0, 0, 0},
        {"a,1,,3", false, "", 0, 0, 0},
        {"a,1,2,3abc", false, "", 0, 0, 0},
        {"a,1,2,nan", false, "", 0, 0, 0},
        {"", false, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        StarRecord star;
        // A sentinel name shows that a refused line leaves the record as it was, not half-filled.
        star.name = "untouched";
        EXPECT_EQ(parseStarLine(c.line, star), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(star.name, c.name);
            EXPECT_DOUBLE_EQ(star.ra, c.ra);
            EXPECT_DOUBLE_EQ(star.decl, c.decl);
            EXPECT_DOUBLE_EQ(star.magnitude, c.magnitude);
        } else {
            EXPECT_EQ(star.name, "untouched") << c.line;
        }
    }
}

TEST(SkyStars, BuiltInCatalogueFormAndBounds)
{
    // The catalogue must end with a newline and hold 9092 of them, so each newline ends one
    // record; its first line is the unnamed star also used in the line-parsing cases.
    const std::string& text = builtInStarCatalogue();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9092);
    EXPECT_EQ(text.substr(0, text.find('\n')), "          ,0.0351079691843475,0.789397876266602,6.7");
    EXPECT_NE(text.find("\n 33    Psc,0.0488020910076876,-0.0749182581418566,4.61\n"), std::string::npos);

    // A limit of -1.0 keeps every line, so parsing yields exactly one record per line.
    const std::vector<StarRecord> stars = parseStarCatalogue(text, -1.0);
    ASSERT_EQ(stars.size(), 9092u);
    double minRa = 1e9, maxRa = -1e9, minDecl = 1e9, maxDecl = -1e9, minMag = 1e9, maxMag = -1e9;
    size_t named = 0;
    for (const StarRecord& s : stars) {
        // Every name is padded to ten characters, and fewer than a quarter of them contain
        // anything but blanks.
        EXPECT_EQ(s.name.size(), 10u);
        named += s.name.find_first_not_of(' ') != std::string::npos;
        minRa = std::min(minRa, s.ra), maxRa = std::max(maxRa, s.ra);
        minDecl = std::min(minDecl, s.decl), maxDecl = std::max(maxDecl, s.decl);
        minMag = std::min(minMag, s.magnitude), maxMag = std::max(maxMag, s.magnitude);
    }
    EXPECT_LT(named, stars.size() / 4);
    // The bounds are compared exactly, so any change to the embedded data or to the number parsing
    // shows here.
    EXPECT_DOUBLE_EQ(minRa, 0.0104);
    EXPECT_DOUBLE_EQ(maxRa, 6.3527);
    EXPECT_DOUBLE_EQ(minDecl, -1.5336);
    EXPECT_DOUBLE_EQ(maxDecl, 1.5580);
    EXPECT_DOUBLE_EQ(minMag, 0.03);
    EXPECT_DOUBLE_EQ(maxMag, 7.96);

    // The limit 5.0 keeps a proper, non-empty subset, and every kept star has a magnitude of at
    // least 5.0, so the limit drops the stars with smaller magnitudes.
    const size_t bright = parseStarCatalogue(text, 5.0).size();
    EXPECT_GT(bright, 0u);
    EXPECT_LT(bright, stars.size());
    for (const StarRecord& s : parseStarCatalogue(text, 5.0))
        ASSERT_GE(s.magnitude, 5.0);
}

TEST(SkyStars, MagnitudeLimitFromTheEnvironmentText)
{
    struct Case {
        const char* value;
        double expected;
    };
    // Null (unset), words, empty text, trailing letters and "inf" all fall back to -1.0, the
    // no-limit value; surrounding spaces are accepted and a negative number is kept as given.
    const Case cases[] = {{nullptr, -1.0}, {"5", 5.0},   {" 2.5 ", 2.5}, {"-3", -3.0},
                          {"bright", -1.0}, {"", -1.0}, {"4x", -1.0}, {"inf", -1.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(minStarMagnitudeFrom(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

TEST(SkyStars, BrightnessRunsFromTheFaintestToTheBrightest)
{
    struct Case {
        double magnitude, minMag, maxMag;
        float expected;
    };
    // The mapping is linear and inverted: the smallest magnitude gives 1, the largest gives 0, and
    // 4 within 0..8 gives 0.5. A collapsed range (3 to 3) gives 1.
    const Case cases[] = {{0.03, 0.03, 7.96, 1.0f}, {7.96, 0.03, 7.96, 0.0f}, {4.0, 0.0, 8.0, 0.5f},
                          {3.0, 3.0, 3.0, 1.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(starBrightness(c.magnitude, c.minMag, c.maxMag), c.expected) << c.magnitude;
}

TEST(SkyStars, StarFiles)
{
    // Captures the log so the test can show that reading files logs nothing except the one warning
    // for the missing file.
    skyvue::test::ScopedEarthLog log;

    struct Case {
        const char* what;
        std::string text;
        double minMagnitude;
        std::vector<std::string> names;
    };
    // "#x,1,2,3" would parse as a star, so its absence shows comment lines are skipped before
    // parsing. The limit case keeps b (6) and c (5) and drops a (3). The "broken" and "one" lines
    // are skipped while the rest of the file is still read, and "\r\n" endings are accepted.
    const Case cases[] = {
        {"comments and blank lines", "# a catalogue\n\n#x,1,2,3\n", -1.0, {}},
        {"last line without a line end", "a,1,2,3\nb,1,2,4", -1.0, {"a", "b"}},
        {"magnitude limit", "a,1,2,3\nb,1,2,6\nc,1,2,5\n", 5.0, {"b", "c"}},
        {"malformed lines skipped", "a,1,2,3\nbroken\nb,one,2,3\nc,1,2,3\r\n", -1.0, {"a", "c"}},
    };
    for (const Case& c : cases) {
        const std::string path = writeFile("stars.txt", c.text);
        // The vector starts with three default records, so matching the names exactly shows that
        // readStarFile replaces its contents instead of appending to them.
        std::vector<StarRecord> stars(3);
        ASSERT_TRUE(readStarFile(path, c.minMagnitude, stars)) << c.what;
        std::vector<std::string> names;
        for (const StarRecord& s : stars)
            names.push_back(s.name);
        EXPECT_EQ(names, c.names) << c.what;
    }

    // A catalogue the process may only read is read all the same.
    const std::string readOnly = writeFile("readonly.txt", "a,1,2,3\n");
    // Mode 0444 makes the file readable but not writable, so a read that asked for write access
    // would fail here.
    chmod(readOnly.c_str(), 0444);
    std::vector<StarRecord> stars;
    EXPECT_TRUE(readStarFile(readOnly, -1.0, stars));
    EXPECT_EQ(stars.size(), 1u);
    EXPECT_TRUE(log->lines().empty());

    const std::string missing = skyvue::test::makeTempDir("sky_stars_missing") + "none.txt";
    // Filled again so that the failed read is seen to clear the vector.
    stars.resize(2);
    EXPECT_FALSE(readStarFile(missing, -1.0, stars));
    EXPECT_TRUE(stars.empty());
    log.restore();
    // The missing file yields exactly one warning line, and it names the path.
    EXPECT_EQ(log->lines(), std::vector<std::string>{"[osgEarth]* Warning: Unable to open file star file \"" + missing + "\""});
}

TEST(SkyMeshes, EllipsoidShell)
{
    osg::ref_ptr<osg::EllipsoidModel> wgs84 = new osg::EllipsoidModel;
    for (const bool texCoords : {false, true}) {
        const double radius = wgs84->getRadiusEquator() + 1000.0;
        osg::ref_ptr<osg::Geometry> mesh = makeEllipsoidGeometry(wgs84.get(), radius, texCoords);
        const auto* vertices = dynamic_cast<const osg::Vec3Array*>(mesh->getVertexArray());
        ASSERT_TRUE(vertices);
        // 20200 vertices are 101 rows of 200 columns, giving the index row*200+column used below.
        // 120000 indices are 100 bands of 200 quads at six indices each, all in one triangle list
        // of unsigned short indices.
        ASSERT_EQ(vertices->size(), 20200u);
        ASSERT_EQ(mesh->getNumPrimitiveSets(), 1u);
        const auto* triangles = dynamic_cast<const osg::DrawElementsUShort*>(mesh->getPrimitiveSet(0));
        ASSERT_TRUE(triangles);
        EXPECT_EQ(triangles->getMode(), static_cast<GLenum>(GL_TRIANGLES));
        EXPECT_EQ(triangles->size(), 120000u);
        EXPECT_TRUE(mesh->getUseVertexBufferObjects());
        // The texCoords flag switches on the texture coordinates and the normals together.
        EXPECT_EQ(mesh->getTexCoordArray(0) != nullptr, texCoords);
        EXPECT_EQ(mesh->getNormalArray() != nullptr, texCoords);
        // Row 0 is the south pole, column 0 the date line; the equator lies 1000 m above the ellipsoid.
        EXPECT_NEAR((*vertices)[0].z(), -(wgs84->getRadiusPolar() + 1000.0), 1.0);
        // Row 50 of rows 0..100 is the middle latitude, and column 100 of 200 lies half way round
        // from the date line. That gives vertex 50*200+100 = 10100, on the positive x axis.
        const osg::Vec3 equator = (*vertices)[50 * 200 + 100];  // latitude 0, longitude 0
        EXPECT_NEAR(equator.x(), radius, 1.0);
        EXPECT_NEAR(equator.y(), 0.0, 1.0);
        EXPECT_NEAR(equator.z(), 0.0, 1.0);
        // The last column closes onto the first.
        EXPECT_EQ((*triangles)[6 * 199 + 2], 0u);
        EXPECT_EQ((*triangles)[6 * 199 + 5], 200u);
        if (texCoords) {
            const auto* tc = dynamic_cast<const osg::Vec2Array*>(mesh->getTexCoordArray(0));
            // At the equator and longitude 0, the texture coordinate is the centre (0.5, 0.5) and
            // the normal is the unit x axis.
            EXPECT_FLOAT_EQ((*tc)[50 * 200 + 100].x(), 0.5f);
            EXPECT_FLOAT_EQ((*tc)[50 * 200 + 100].y(), 0.5f);
            const auto* normals = dynamic_cast<const osg::Vec3Array*>(mesh->getNormalArray());
            EXPECT_NEAR(((*normals)[50 * 200 + 100] - osg::Vec3(1, 0, 0)).length(), 0.0, 1e-6);
        }
    }
}

TEST(SkyMeshes, Disc)
{
    osg::ref_ptr<osg::Geometry> disc = makeDiscGeometry(10.0);
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(disc->getVertexArray());
    // 49 vertices are the centre plus 48 rim points. Vertex 13 lies 12 steps of 7.5 degrees round
    // from vertex 1, on the positive y axis.
    ASSERT_EQ(vertices->size(), 49u);
    EXPECT_EQ((*vertices)[0], osg::Vec3());
    EXPECT_NEAR(((*vertices)[1] - osg::Vec3(10, 0, 0)).length(), 0.0, 1e-5);
    EXPECT_NEAR(((*vertices)[13] - osg::Vec3(0, 10, 0)).length(), 0.0, 1e-5);
    const auto* triangles = dynamic_cast<const osg::DrawElementsUShort*>(disc->getPrimitiveSet(0));
    ASSERT_TRUE(triangles);
    // 144 indices are 48 fan triangles. The first is (0, 2, 1) and the last, (0, 1, 48), closes
    // the fan back onto rim vertex 1 with the same winding.
    ASSERT_EQ(triangles->size(), 144u);
    EXPECT_EQ(std::vector<unsigned>(triangles->begin(), triangles->begin() + 3), (std::vector<unsigned>{0, 2, 1}));
    EXPECT_EQ(std::vector<unsigned>(triangles->end() - 3, triangles->end()), (std::vector<unsigned>{0, 1, 48}));
}
