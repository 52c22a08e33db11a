/*
 * Draws small scenes with the sky shader sources and checks the pixels read back. Each test builds
 * a SkyRender window and links shader text into a program with makeProgram. It draws a square, or
 * a single star point, facing an orthographic camera and compares the centre pixel with values
 * from the CPU model in Atmosphere. Atmosphere keeps the uniform values and the CPU copy of the
 * scattering maths side by side. Its apply must put those uniforms on each geode's state set
 * before the frame is drawn. The light direction is the one value that changes from case to case.
 */
#include "globe_drivers/sky_simple/SkyShaders.h"

#include "SkyRender.h"

#include <gtest/gtest.h>

#include <osg/BlendFunc>
#include <osg/Point>
#include <osg/PointSprite>

#include <cmath>

using namespace osgEarth::Drivers::SimpleSky;
using skyvue::test::FrameCapture;
using skyvue::test::sky::SkyRender;
using skyvue::test::sky::channel;
using skyvue::test::sky::geodeOf;
using skyvue::test::sky::makeProgram;
using skyvue::test::sky::square;

namespace {

// Mains that call the scattering functions the way shader composition does: the vertex
// function on the view-space vertex, the fragment function on the incoming colour.
const char* const kVertexMain =
    "void atmos_vertex_main(inout vec4 VertexVIEW);\n"
    "void main()\n"
    "{\n"
    "    vec4 vertex = gl_ModelViewMatrix * gl_Vertex;\n"
    "    atmos_vertex_main(vertex);\n"
    "    gl_Position = gl_ProjectionMatrix * vertex;\n"
    "    gl_FrontColor = gl_Color;\n"
    "}\n";
// atmos_fragment_main receives the interpolated vertex colour and may rewrite it before it is
// written out.
const char* const kFragmentMain =
    "void atmos_fragment_main(inout vec4 color);\n"
    "void main()\n"
    "{\n"
    "    vec4 color = gl_Color;\n"
    "    atmos_fragment_main(color);\n"
    "    gl_FragColor = color;\n"
    "}\n";
// Shows a varying of a vertex stage as grey.
std::string showVarying(const std::string& name)
{
    // The name must match a varying the vertex stage writes; the value lands unchanged in all
    // three colour channels, so reading red gives the varying, exact to 1/255.
    return "varying float " + name + ";\nvoid main() { gl_FragColor = vec4(vec3(" + name + "), 1.0); }\n";
}

// The scattering set-up of the tests: radii the float uniforms hold exactly.
struct Atmosphere {
    // Both radii are integers below 2^24, so the float uniforms hold them without rounding and the
    // CPU model and the shader see the same shell.
    double inner = 6340000.0;
    double outer = 6500000.0;
    // One over the fourth power of a wavelength per colour channel, red to blue.
    osg::Vec3d invWavelength{1.0 / std::pow(0.650, 4), 1.0 / std::pow(0.570, 4), 1.0 / std::pow(0.475, 4)};
    double krESun = 0.0375, kmESun = 0.0225, kr4PI = 0.031415924, km4PI = 0.018849555;
    // g2 equals g squared (0.095² = 0.009025); the two are set by hand and must be changed
    // together.
    double scaleDepth = 0.25, g = -0.095, g2 = 0.009025, weather = 1.0;
    int samples = 2;
    // One over the shell thickness: 1 / 160000 with the radii above; scaleOverScaleDepth is then 1
    // / 40000.
    double scale() const { return 1.0 / (outer - inner); }
    double scaleOverScaleDepth() const { return scale() / scaleDepth; }

    // Sets every uniform the sky and ground stages read, each as a float except the sample count,
    // which is also passed as an int for loops.
    void apply(osg::StateSet* ss, const osg::Vec3& lightDir) const
    {
        ss->addUniform(new osg::Uniform("atmos_v3LightDir", lightDir));
        ss->addUniform(new osg::Uniform("atmos_v3InvWavelength", osg::Vec3(invWavelength)));
        ss->addUniform(new osg::Uniform("atmos_fInnerRadius", float(inner)));
        ss->addUniform(new osg::Uniform("atmos_fInnerRadius2", float(inner * inner)));
        ss->addUniform(new osg::Uniform("atmos_fOuterRadius", float(outer)));
        ss->addUniform(new osg::Uniform("atmos_fOuterRadius2", float(outer * outer)));
        ss->addUniform(new osg::Uniform("atmos_fKrESun", float(krESun)));
        ss->addUniform(new osg::Uniform("atmos_fKmESun", float(kmESun)));
        ss->addUniform(new osg::Uniform("atmos_fKr4PI", float(kr4PI)));
        ss->addUniform(new osg::Uniform("atmos_fKm4PI", float(km4PI)));
        ss->addUniform(new osg::Uniform("atmos_fScale", float(scale())));
        ss->addUniform(new osg::Uniform("atmos_fScaleDepth", float(scaleDepth)));
        ss->addUniform(new osg::Uniform("atmos_fScaleOverScaleDepth", float(scaleOverScaleDepth())));
        ss->addUniform(new osg::Uniform("atmos_nSamples", samples));
        ss->addUniform(new osg::Uniform("atmos_fSamples", float(samples)));
        ss->addUniform(new osg::Uniform("atmos_g", float(g)));
        ss->addUniform(new osg::Uniform("atmos_g2", float(g2)));
        ss->addUniform(new osg::Uniform("atmos_fWeather", float(weather)));
    }

    // A polynomial in x = 1 - cosine. At cosine 1, x is 0 and the result is 0.25 · exp(-0.00287),
    // about 0.2493; it grows steeply as the angle opens.
    double scaleOf(double cosine) const
    {
        const double x = 1.0 - cosine;
        return scaleDepth * std::exp(-0.00287 + x * (0.459 + x * (3.83 + x * (-6.80 + x * 5.25))));
    }
    static osg::Vec3d expOf(const osg::Vec3d& v) { return {std::exp(v.x()), std::exp(v.y()), std::exp(v.z())}; }
    static osg::Vec3d mul(const osg::Vec3d& a, const osg::Vec3d& b) { return osg::componentMultiply(a, b); }
    // Per channel, Rayleigh extinction grows with invWavelength, so blue is attenuated most; the
    // Mie part is the same for all channels.
    osg::Vec3d extinction() const { return invWavelength * kr4PI + osg::Vec3d(km4PI, km4PI, km4PI); }

    // Near intersection of the ray with the outer shell, seen from c outside it.
    double nearOf(const osg::Vec3d& c, const osg::Vec3d& ray) const
    {
        // With a unit ray, |c + t·ray|² = outer² becomes t² + B·t + C = 0, and the smaller root is
        // the entry point. The discriminant is clamped at 0, so a ray that misses gives its
        // closest point rather than NaN.
        const double B = 2.0 * (c * ray), C = c.length2() - outer * outer;
        return 0.5 * (-B - std::sqrt(std::max(0.0, B * B - 4.0 * C)));
    }

    // Sky colour seen through the shell point P from c.
    osg::Vec3d sky(const osg::Vec3d& c, const osg::Vec3d& P, const osg::Vec3d& light) const
    {
        const double H = c.length();
        osg::Vec3d ray = P - c;
        double far = ray.length();
        ray /= far;
        osg::Vec3d start = c;
        double startOffset;
        // From at or beyond the outer shell the march starts where the ray enters it, and the
        // start density exp(-1/scaleDepth) equals exp((inner - outer) / 40000), the density at the
        // shell. From inside it starts at the eye with the eye's own density.
        if (H >= outer) {
            const double near = nearOf(c, ray);
            start = c + ray * near;
            far -= near;
            startOffset = std::exp(-1.0 / scaleDepth) * scaleOf((ray * start) / outer);
        } else {
            startOffset = std::exp(scaleOverScaleDepth() * (inner - H)) * scaleOf((ray * c) / H);
        }
        const double sampleLength = far / samples, scaledLength = sampleLength * scale();
        // Samples are taken at the middle of each of the samples equal steps, the first half a
        // step in.
        osg::Vec3d p = start + ray * (sampleLength * 0.5), front;
        for (int i = 0; i < samples; ++i, p += ray * sampleLength) {
            const double height = p.length();
            const double depth = std::exp(scaleOverScaleDepth() * (inner - height));
            // Optical depth at the sample: the start offset plus the density times the difference
            // between the path towards the light and the path back along the ray.
            const double scatter =
                startOffset + depth * (scaleOf((light * p) / height) - scaleOf((ray * p) / height));
            front += expOf(extinction() * -scatter) * (depth * scaledLength);
        }
        const osg::Vec3d mie = front * kmESun, rayleigh = mul(front, invWavelength * krESun);
        // The phase angle is measured between the light and the direction from P back to the eye.
        const osg::Vec3d direction = c - P;
        const double cosine = (light * direction) / direction.length();
        const double base = 1.0 + g2 - 2.0 * g * cosine;
        const double miePhase =
            1.5 * ((1.0 - g2) / (2.0 + g2)) * (1.0 + cosine * cosine) / (base / (base + 1.5 - 1.5 * base));
        const osg::Vec3d sum = rayleigh + mie * miePhase;
        // 1 - exp(-sum) maps any sum into [0, 1), and weather scales the result.
        const osg::Vec3d sky = osg::Vec3d(1, 1, 1) - expOf(-sum);
        return sky * weather;
    }

    // Ground colour of base colour at P (world normal n) seen from c, lighting on.
    osg::Vec3d ground(const osg::Vec3d& c, const osg::Vec3d& P, const osg::Vec3d& n, const osg::Vec3d& light,
                      const osg::Vec3d& base) const
    {
        const double H = c.length();
        osg::Vec3d ray = P - c;
        double far = ray.length();
        ray /= far;
        osg::Vec3d start = c;
        double depth0, bump;
        // Unlike sky, the case exactly at the outer radius takes the inside branch; the relief
        // test's "exactly at the outer radius" case relies on that, expecting sqrt(0.1) rather
        // than 1.
        if (H > outer) {
            const double near = nearOf(c, ray);
            start = c + ray * near;
            far -= near;
            depth0 = std::exp((inner - outer) / scaleDepth);
            bump = 1.0;
        } else {
            depth0 = std::exp((inner - H) / scaleDepth);
            // The relief factor is the square root of the light against the normal, never below
            // sqrt(0.1): a light 60 degrees off the normal gives sqrt(0.5).
            bump = std::sqrt(std::max(0.1, light * n));
        }
        const double cameraScale = scaleOf((-ray * P) / P.length());
        const double lightScale = scaleOf((light * P) / P.length());
        const double cameraOffset = depth0 * cameraScale, sum = lightScale + cameraScale;
        const double sampleLength = far / samples, scaledLength = sampleLength * scale();
        osg::Vec3d p = start + ray * (sampleLength * 0.5), front, atten;
        for (int i = 0; i < samples; ++i, p += ray * sampleLength) {
            const double depth = std::exp(scaleOverScaleDepth() * (inner - p.length()));
            // atten keeps only the last sample's value after the loop, and that value dims the lit
            // base colour below.
            atten = expOf(extinction() * -(depth * sum - cameraOffset));
            front += atten * (depth * scaledLength);
        }
        const osg::Vec3d colour = mul(front, invWavelength * krESun + osg::Vec3d(kmESun, kmESun, kmESun));
        // In-scattered light, plus 60 % of the base colour dimmed by attenuation and relief, plus
        // 40 % of the base colour unlit.
        return colour + mul(base, atten) * (bump * 0.6) + base * 0.4;
    }
};

// The framebuffer stores each channel clamped to [0, 1], so expected colours are clamped the same
// way before they are compared.
osg::Vec3d clamp01(const osg::Vec3d& v)
{
    auto c = [](double x) { return std::min(1.0, std::max(0.0, x)); };
    return {c(v.x()), c(v.y()), c(v.z())};
}

void expectPixel(const osg::Vec4ub& pixel, const osg::Vec3d& expected, double tolerance, const std::string& what)
{
    EXPECT_NEAR(channel(pixel.r()), expected.x(), tolerance) << what;
    EXPECT_NEAR(channel(pixel.g()), expected.y(), tolerance) << what;
    EXPECT_NEAR(channel(pixel.b()), expected.z(), tolerance) << what;
}

// A basis (u, v) across the view direction dir.
void across(const osg::Vec3d& dir, osg::Vec3d& u, osg::Vec3d& v)
{
    // The up vector is chosen as in SkyRender::ortho, so the square's axes line up with the
    // screen. For dir (0, 0, -1), up is (0, 1, 0), giving u = (1, 0, 0) and v = (0, 1, 0).
    const osg::Vec3d up = std::abs(dir.z()) > 0.9 ? osg::Vec3d(0, 1, 0) : osg::Vec3d(0, 0, 1);
    u = dir ^ up;
    u.normalize();
    v = u ^ dir;
    v.normalize();
}

}  // namespace

TEST(SkyShaders, EveryStageCompilesAndLinksInAWindow)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    struct Case {
        const char* name;
        std::vector<std::string> vertex, fragment;
    };
    const Case cases[] = {
        {"sky", {Atmosphere_Vertex, kVertexMain}, {Atmosphere_Fragment, kFragmentMain}},
        {"ground", {Ground_Scattering_Vertex, kVertexMain}, {Ground_Scattering_Fragment, kFragmentMain}},
        {"sun", {Sun_Vertex}, {Sun_Fragment}},
        {"stars 1.10", {Stars_Vertex_110}, {Stars_Fragment_110}},
        {"stars 1.20", {Stars_Vertex_120}, {Stars_Fragment_120}},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Program> program = makeProgram(c.vertex, c.fragment);
        osg::ref_ptr<osg::Geode> geode = geodeOf(
            square(osg::Vec3d(), osg::Vec3d(1, 0, 0), osg::Vec3d(0, 1, 0), 0.5, osg::Vec4(1, 1, 1, 1),
                   osg::Vec3(0, 0, 1))
                .get(),
            program.get());
        // The uniforms are applied even for the sun and star programs, which ignore the ones they
        // do not declare.
        Atmosphere().apply(geode->getOrCreateStateSet(), osg::Vec3(0, 0, 1));
        render.draw(geode.get());
        // Only checked after draw, because the program is linked in the window's context during
        // the frame.
        EXPECT_TRUE(render.linked(program.get())) << c.name;
    }
}

TEST(SkyShaders, GroundColourPassesUnchangedWithLightingOff)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    const osg::Vec4 colour(0.2f, 0.5f, 0.8f, 1.0f);
    for (const bool setUniform : {false, true}) {
        osg::ref_ptr<osg::Geode> geode = geodeOf(
            square(osg::Vec3d(), osg::Vec3d(1, 0, 0), osg::Vec3d(0, 1, 0), 2.0, colour, osg::Vec3(0, 0, 1)).get(),
            makeProgram({Ground_Scattering_Vertex, kVertexMain}, {Ground_Scattering_Fragment, kFragmentMain})
                .get());
        Atmosphere().apply(geode->getOrCreateStateSet(), osg::Vec3(0, 0, 1));
        if (setUniform)
            geode->getOrCreateStateSet()->addUniform(new osg::Uniform("oe_mode_GL_LIGHTING", false));
        render.draw(geode.get());
        expectPixel(render.centre(), osg::Vec3d(colour.r(), colour.g(), colour.b()), 1.5 / 255,
                    setUniform ? "uniform false" : "uniform unset");
    }
}

// The relief factor: from the light against the surface normal inside the atmosphere (at
// least sqrt(0.1)), 1 from space. The view turned sideways must not change it.
TEST(SkyShaders, GroundReliefFactor)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    const Atmosphere atmosphere;
    struct Case {
        const char* name;
        double eyeHeight;      // distance of the eye from the earth's centre
        osg::Vec3d viewDir;    // towards the surface point (0, 0, inner)
        osg::Vec3d light;
        double bump;
    };
    // 2000 m above the inner radius, inside the atmosphere.
    const double inside = atmosphere.inner + 2000.0;
    const Case cases[] = {
        {"facing the sun", inside, {0, 0, -1}, {0, 0, 1}, 1.0},
        {"facing away from the sun", inside, {0, 0, -1}, {0, 0, -1}, std::sqrt(0.1)},
        {"sun at 60 degrees", inside, {0, 0, -1}, {std::sqrt(0.75), 0, 0.5}, std::sqrt(0.5)},
        {"sun at the horizon", inside, {0, 0, -1}, {1, 0, 0}, std::sqrt(0.1)},
        {"exactly at the outer radius", atmosphere.outer, {0, 0, -1}, {0, 0, -1}, std::sqrt(0.1)},
        {"from space, away from the sun", atmosphere.outer + 50000.0, {0, 0, -1}, {0, 0, -1}, 1.0},
        {"looking sideways, facing the sun", 0.0, {0, -1, 0}, {0, 0, 1}, 1.0},
        {"looking sideways, away from the sun", 0.0, {0, -1, 0}, {0, 0, -1}, std::sqrt(0.1)},
    };
    const osg::Vec3d target(0, 0, atmosphere.inner);
    for (const Case& c : cases) {
        // Sideways views look at the point from 1000 m beside it, inside the atmosphere.
        const osg::Vec3d eye = c.eyeHeight > 0 ? osg::Vec3d(0, 0, c.eyeHeight) : target - c.viewDir * 1000.0;
        render.ortho(eye, c.viewDir, 100.0);
        osg::Vec3d u, v;
        across(c.viewDir, u, v);
        osg::ref_ptr<osg::Geode> geode =
            geodeOf(square(target, u, v, 100.0, osg::Vec4(1, 1, 1, 1), osg::Vec3(0, 0, 1)).get(),
                    makeProgram({Ground_Scattering_Vertex, kVertexMain}, {showVarying("fBump")}).get());
        atmosphere.apply(geode->getOrCreateStateSet(), osg::Vec3(c.light));
        render.draw(geode.get());
        EXPECT_NEAR(channel(render.centre().r()), c.bump, 1.5 / 255) << c.name;
    }
}

TEST(SkyShaders, GroundAndSkyColoursFollowTheScatteringModel)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    const Atmosphere atmosphere;
    const osg::Vec3d base(0.5, 0.5, 0.5);
    const double in = atmosphere.inner + 2000.0, space = atmosphere.outer * 1.5;
    const double s = std::sqrt(0.5);
    // A ray from far out on -y grazing the atmosphere half way up; the shell point where it leaves.
    const osg::Vec3d limbEye(0, -3.0 * atmosphere.outer, 0);
    // sinAlpha is chosen so the ray's closest approach to the centre is the mid radius, 6420000 m;
    // from an eye 19500000 m out that makes sinAlpha about 0.329.
    const double sinAlpha = 0.5 * (atmosphere.inner + atmosphere.outer) / limbEye.length();
    const osg::Vec3d limbDir(0, std::sqrt(1.0 - sinAlpha * sinAlpha), sinAlpha);
    const double b = limbEye * limbDir;
    const osg::Vec3d limbPoint =
        limbEye + limbDir * (-b + std::sqrt(b * b - (limbEye.length2() - atmosphere.outer * atmosphere.outer)));
    struct Case {
        const char* name;
        bool sky;
        osg::Vec3d eye, target, light;
    };
    const Case cases[] = {
        {"ground below, sun overhead", false, {0, 0, in}, {0, 0, atmosphere.inner}, {0, 0, 1}},
        {"ground below, low sun", false, {0, 0, in}, {0, 0, atmosphere.inner}, {s, 0, s}},
        {"ground from space, sun overhead", false, {0, 0, space}, {0, 0, atmosphere.inner}, {0, 0, 1}},
        {"ground from space, night", false, {0, 0, space}, {0, 0, atmosphere.inner}, {0, 0, -1}},
        {"sky at the zenith, sun overhead", true, {0, 0, in}, {0, 0, atmosphere.outer}, {0, 0, 1}},
        {"sky at the zenith, sun at the horizon", true, {0, 0, in}, {0, 0, atmosphere.outer}, {1, 0, 0}},
        {"sky towards the sun, low", true, {0, 0, in}, {atmosphere.outer * 0.3, 0, atmosphere.outer * std::sqrt(0.91)}, {s, 0, s}},
        {"limb from space, sun behind the eye", true, limbEye, limbPoint, {0, -1, 0}},
        {"limb from space, sun across", true, limbEye, limbPoint, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const osg::Vec3d dir = [&] { osg::Vec3d d = c.target - c.eye; d.normalize(); return d; }();
        render.ortho(c.eye, dir, 50.0);
        osg::Vec3d u, v;
        across(dir, u, v);
        osg::ref_ptr<osg::Program> program =
            c.sky ? makeProgram({Atmosphere_Vertex, kVertexMain}, {Atmosphere_Fragment, kFragmentMain})
                  : makeProgram({Ground_Scattering_Vertex, kVertexMain}, {Ground_Scattering_Fragment, kFragmentMain});
        osg::ref_ptr<osg::Geode> geode = geodeOf(
            square(c.target, u, v, 50.0, osg::Vec4(base, 1.0), osg::Vec3(0, 0, 1)).get(), program.get());
        osg::StateSet* ss = geode->getOrCreateStateSet();
        atmosphere.apply(ss, osg::Vec3(c.light));
        // Lighting is turned on so the ground stage takes its lit path, which Atmosphere::ground
        // models.
        ss->addUniform(new osg::Uniform("oe_mode_GL_LIGHTING", true));
        render.draw(geode.get());
        const osg::Vec3d expected = clamp01(c.sky ? atmosphere.sky(c.eye, c.target, c.light)
                                                  : atmosphere.ground(c.eye, c.target, osg::Vec3d(0, 0, 1),
                                                                      c.light, base));
        expectPixel(render.centre(), expected, 3.0 / 255, c.name);
    }
}

TEST(SkyShaders, SunGlowAndItsAlpha)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    // A white background makes the sun's blend visible: with alpha 0 the pixel stays white.
    render.viewer().getCamera()->setClearColor(osg::Vec4(1, 1, 1, 1));
    render.ortho(osg::Vec3d(0, 0, 10), osg::Vec3d(0, 0, -1), 0.2);
    // At the square's centre the interpolated direction is (0, 0, 1/sqrt(1.08)).
    const double cosine = -1.0 / std::sqrt(1.08);
    // 1 + g² - 2g·cosine with g = -0.95 (g² = 0.9025). The factor on the next line equals 1.5·(1 -
    // g²)/(2 + g²) for the same g, the form used by Atmosphere::sky.
    const double base = 1.9025 + 1.9 * cosine;
    const double mie = 0.050387596899224826 * (1 + cosine * cosine) / (base / (base + 1.5 - 1.5 * base));
    const osg::Vec3d glow = osg::Vec3d(0.3, 0.3, 0.2) * mie;
    for (const float sunAlpha : {1.0f, 0.5f, 0.0f}) {
        osg::ref_ptr<osg::Geode> geode = geodeOf(
            square(osg::Vec3d(), osg::Vec3d(1, 0, 0), osg::Vec3d(0, 1, 0), 0.2, osg::Vec4(1, 1, 1, 1),
                   osg::Vec3(0, 0, 1))
                .get(),
            makeProgram({Sun_Vertex}, {Sun_Fragment}).get());
        osg::StateSet* ss = geode->getOrCreateStateSet();
        ss->addUniform(new osg::Uniform("atmos_sunAlpha", sunAlpha));
        ss->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        render.draw(geode.get());
        // The red channel of the glow doubles as the source alpha, scaled by atmos_sunAlpha.
        const double alpha = sunAlpha * glow.x();
        const osg::Vec3d expected = glow * alpha + osg::Vec3d(1, 1, 1) * (1.0 - alpha);
        expectPixel(render.centre(), expected, 2.0 / 255, "sun alpha " + std::to_string(sunAlpha));
    }
}

namespace {

// One star point straight below an eye at height (over the 6378137 m sphere) whose
// direction from the centre makes the given cosine with the light.
osg::ref_ptr<osg::Geode> starAt(SkyRender& render, double height, double cosine, const osg::Vec4& colour,
                                osg::Program* program, bool sprite)
{
    // The eye sits height metres above a 6378137 m sphere, and the star is 1000 m straight below
    // it, at the window's centre.
    const osg::Vec3d eye(0, 0, 6378137.0 + height);
    render.ortho(eye, osg::Vec3d(0, 0, -1), 1.0);
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(eye - osg::Vec3d(0, 0, 1000)));
    geometry->setVertexArray(vertices.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colour);
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 1));
    osg::ref_ptr<osg::Geode> geode = geodeOf(geometry.get(), program);
    osg::StateSet* ss = geode->getOrCreateStateSet();
    // Lets gl_PointSize from the vertex stage set the size of the point.
    ss->setMode(GL_VERTEX_PROGRAM_POINT_SIZE, osg::StateAttribute::ON);
    if (sprite)
        ss->setTextureAttributeAndModes(0, new osg::PointSprite, osg::StateAttribute::ON);
    ss->addUniform(new osg::Uniform("atmos_v3LightDir",
                                    osg::Vec3(std::sqrt(std::max(0.0, 1.0 - cosine * cosine)), 0.0, cosine)));
    return geode;
}

}  // namespace

TEST(SkyShaders, StarVisibilityAndPointSize)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    struct Case {
        double height, cosine, visibility;
    };
    const Case cases[] = {
        {200000, 1.0, 1.0},     // high enough whatever the sun
        {150000, 0.5, 1.0},
        {10000, -0.25, 1.0},    // dark side
        {10000, -0.8, 1.0},
        {25000, 0.0, 0.0},      // low and at the terminator
        {10000, 0.7, 0.0},
        {87500, 0.5, 0.5},      // half way up
        {10000, -0.125, 0.5},   // half way into the dark
        {87500, -0.0625, 0.75},
    };
    for (const char* vertex : {Stars_Vertex_110, Stars_Vertex_120}) {
        // The fragment stage just shows the visibility varying, so one program can test either
        // vertex stage.
        osg::ref_ptr<osg::Program> program = makeProgram({vertex}, {showVarying("visibility")});
        for (const Case& c : cases) {
            render.draw(starAt(render, c.height, c.cosine, osg::Vec4(1, 1, 1, 1), program.get(), false).get());
            EXPECT_NEAR(channel(render.centre().r()), c.visibility, 1.5 / 255)
                << "height " << c.height << " cosine " << c.cosine;
        }
    }
    struct SizeCase {
        const char* vertex;
        float red;
        int size;
    };
    // The point's side follows the colour's red channel, so halving red halves the side for both
    // stages: 2 to 1, 14 to 7.
    const SizeCase sizes[] = {
        {Stars_Vertex_110, 1.0f, 2}, {Stars_Vertex_110, 0.5f, 1},
        {Stars_Vertex_120, 1.0f, 14}, {Stars_Vertex_120, 0.5f, 7},
    };
    for (const SizeCase& c : sizes) {
        osg::ref_ptr<osg::Program> program = makeProgram({c.vertex}, {showVarying("visibility")});
        // At 200000 m with the sun overhead visibility is 1, so every pixel the point covers is
        // white and the count is the side squared.
        render.draw(starAt(render, 200000, 1.0, osg::Vec4(c.red, 0, 0, 1), program.get(), false).get());
        EXPECT_EQ(render.capture().countNear(osg::Vec4(1, 1, 1, 1), 2), c.size * c.size)
            << "red " << c.red << " size " << c.size;
    }
}

TEST(SkyShaders, StarColourScaledByVisibilityAndSpriteFalloff)
{
    SkyRender render;
    ASSERT_TRUE(render.ok());
    const osg::Vec4 colour(0.8f, 0.8f, 0.8f, 1.0f);
    auto draw = [&](bool secondPair, double height, double cosine) {
        // Only the second pair is drawn as a sprite.
        osg::ref_ptr<osg::Program> program = secondPair ? makeProgram({Stars_Vertex_120}, {Stars_Fragment_120})
                                                        : makeProgram({Stars_Vertex_110}, {Stars_Fragment_110});
        render.draw(starAt(render, height, cosine, colour, program.get(), secondPair).get());
    };
    // The first pair draws the plain colour times the visibility.
    struct Case {
        double height, cosine, expected;
    };
    // The expected green is 0.8 times the visibility from the table above: 0.8, 0.8 · 0.5 = 0.4,
    // and 0.
    for (const Case& c : {Case{200000, 1.0, 0.8}, Case{87500, 0.5, 0.4}, Case{25000, 0.0, 0.0}}) {
        draw(false, c.height, c.cosine);
        EXPECT_NEAR(channel(render.centre().g()), c.expected, 2.0 / 255) << "height " << c.height;
    }
    // The second pair fades from the sprite's middle to nothing at its rim (the point covers
    // pixels 9 to 22 around the corner at 16), scaled by the visibility.
    draw(true, 200000, 1.0);
    const FrameCapture& frame = render.capture();
    std::vector<float> row;
    // The window is 32 pixels wide, so x from 16 to 23 runs from the centre out past the rim, and
    // x = 23 lies outside the 14-pixel point.
    for (int x = 16; x < 24; ++x)
        row.push_back(channel(frame.pixel(x, 16).g()));
    // The middle must keep most of the colour but never exceed it.
    EXPECT_GT(row[0], 0.8f * 0.6f);
    EXPECT_LE(row[0], 0.8f + 1.0f / 255);
    for (size_t i = 1; i < 7; ++i)
        EXPECT_LE(row[i], row[i - 1] + 1.0f / 255) << "pixel " << 16 + i;
    // Brightness must not rise towards the rim and must fall below a tenth of the middle by x =
    // 22.
    EXPECT_LT(row[6], 0.1f * row[0]);
    EXPECT_EQ(row[7], 0.0f);
    EXPECT_NEAR(channel(frame.pixel(15, 15).g()), row[0], 2.0 / 255);  // symmetric about the corner
    draw(true, 87500, 0.5);
    // Half visibility must halve the middle pixel, so the falloff and the visibility multiply.
    EXPECT_NEAR(channel(render.centre().g()), row[0] * 0.5, 2.0 / 255);
}
