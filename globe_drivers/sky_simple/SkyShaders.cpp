/*
 * Holds GLSL source as string constants, each assembled by the preprocessor from shared macro
 * text: the scattering uniform block, the scale polynomial and the fast power. The sky-shell and
 * ground stages pair a vertex function with a fragment function. The vertex function marches a
 * fixed number of samples along the camera-to-vertex ray and writes the light scattered in along
 * it into varyings. The fragment function turns those varyings into a colour. The sun and star
 * stages are whole programs with their own main and read only a uniform or two. GLSL links
 * varyings by name, so each vertex and fragment pair must spell them identically.
 */
#include "globe_drivers/sky_simple/SkyShaders.h"

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// The uniforms every scattering stage reads; the sky node sets them.
#define ATMOS_SCATTERING_UNIFORMS                                                              \
    "uniform mat4 osg_ViewMatrixInverse;\n"                                                     \
    "uniform vec3 atmos_v3LightDir;\n"                                                          \
    "uniform vec3 atmos_v3InvWavelength;\n"                                                     \
    "uniform float atmos_fOuterRadius;\n"                                                       \
    "uniform float atmos_fOuterRadius2;\n"                                                      \
    "uniform float atmos_fInnerRadius;\n"                                                       \
    "uniform float atmos_fInnerRadius2;\n"                                                      \
    "uniform float atmos_fKrESun;\n"                                                            \
    "uniform float atmos_fKmESun;\n"                                                            \
    "uniform float atmos_fKr4PI;\n"                                                             \
    "uniform float atmos_fKm4PI;\n"                                                             \
    "uniform float atmos_fScale;\n"                                                             \
    "uniform float atmos_fScaleDepth;\n"                                                        \
    "uniform float atmos_fScaleOverScaleDepth;\n"                                               \
    "uniform int atmos_nSamples;\n"                                                             \
    "uniform float atmos_fSamples;\n"

// The scattering model's fitted optical-depth polynomial; NAME keeps the helper private to the
// stage that declares it, since stages of one program share a namespace.
#define ATMOS_SCALE_FUNCTION(NAME)                                                             \
    "float " NAME "(float fCos)\n"                                                              \
    "{\n"                                                                                       \
    "    float x = 1.0 - fCos;\n"                                                               \
    "    return atmos_fScaleDepth * exp(-0.00287 + x*(0.459 + x*(3.83 + x*(-6.80 + x*5.25))));\n" \
    "}\n"

// A cheap stand-in for pow(x, y) over the range the phase functions use.
#define ATMOS_FASTPOW_FUNCTION(NAME)                                                           \
    "float " NAME "(float x, float y)\n"                                                        \
    "{\n"                                                                                       \
    "    return x / (x + y - y*x);\n"                                                           \
    "}\n"

// The camera's world position is the inverse view matrix's last column, and gl_Vertex is taken as
// a world position, so the shell must sit centred on the earth's origin. From above the outer
// radius, the near root of t² + B·t + C = 0 gives where the ray enters the outer sphere, and the
// march starts there; max(0, …) treats a ray that misses as tangent. Lengths are split by
// atmos_fSamples while the loop runs atmos_nSamples times, so both must hold the same count: 2
// samples over 1000 units sit at 250 and 750. VertexVIEW passes through unchanged.
const char* const Atmosphere_Vertex =
    "#version 110\n"
    ATMOS_SCATTERING_UNIFORMS
    "varying vec3 atmos_v3Direction;\n"
    "varying vec3 atmos_mieColor;\n"
    "varying vec3 atmos_rayleighColor;\n"
    ATMOS_SCALE_FUNCTION("atmos_sky_scale")
    "void atmos_vertex_main(inout vec4 VertexVIEW)\n"
    "{\n"
    "    vec3 c = osg_ViewMatrixInverse[3].xyz;\n"
    "    float H = length(c);\n"
    "    vec3 P = gl_Vertex.xyz;\n"
    "    vec3 ray = P - c;\n"
    "    float far = length(ray);\n"
    "    ray /= far;\n"
    "    vec3 start;\n"
    "    float startOffset;\n"
    "    if (H >= atmos_fOuterRadius)\n"
    "    {\n"
    "        float B = 2.0 * dot(c, ray);\n"
    "        float C = H*H - atmos_fOuterRadius2;\n"
    "        float near = 0.5 * (-B - sqrt(max(0.0, B*B - 4.0*C)));\n"
    "        start = c + ray*near;\n"
    "        far -= near;\n"
    "        startOffset = exp(-1.0/atmos_fScaleDepth) * atmos_sky_scale(dot(ray, start)/atmos_fOuterRadius);\n"
    "    }\n"
    "    else\n"
    "    {\n"
    "        start = c;\n"
    "        startOffset = exp(atmos_fScaleOverScaleDepth*(atmos_fInnerRadius - H)) * atmos_sky_scale(dot(ray, c)/H);\n"
    "    }\n"
    "    float sampleLength = far / atmos_fSamples;\n"
    "    float scaledLength = sampleLength * atmos_fScale;\n"
    "    vec3 sampleRay = ray * sampleLength;\n"
    "    vec3 p = start + sampleRay*0.5;\n"
    "    vec3 front = vec3(0.0);\n"
    "    for (int i = 0; i < atmos_nSamples; ++i)\n"
    "    {\n"
    "        float height = length(p);\n"
    "        float depth = exp(atmos_fScaleOverScaleDepth * (atmos_fInnerRadius - height));\n"
    "        float lightAngle = dot(atmos_v3LightDir, p) / height;\n"
    "        float cameraAngle = dot(ray, p) / height;\n"
    "        float scatter = startOffset + depth*(atmos_sky_scale(lightAngle) - atmos_sky_scale(cameraAngle));\n"
    "        vec3 atten = exp(-scatter * (atmos_v3InvWavelength*atmos_fKr4PI + atmos_fKm4PI));\n"
    "        front += atten * (depth * scaledLength);\n"
    "        p += sampleRay;\n"
    "    }\n"
    "    atmos_mieColor = front * atmos_fKmESun;\n"
    "    atmos_rayleighColor = front * (atmos_v3InvWavelength * atmos_fKrESun);\n"
    "    atmos_v3Direction = c - P;\n"
    "}\n";

// Works per fragment on the interpolated varyings. fCos is the cosine between atmos_v3LightDir and
// the vertex-to-camera direction, normalised here by dividing by its length. The Rayleigh phase is
// held at 1, and the Mie phase uses atmos_g2 where the square of atmos_g belongs, so the two must
// agree. The 1 − exp(−sum) step maps any non-negative sum below 1, so bright sky saturates instead
// of overflowing. Alpha is twice the channel total, so a sky of (0.1, 0.1, 0.1) gets alpha 0.6 and
// faint sky fades out. atmos_fWeather scales the colour but not the alpha.
const char* const Atmosphere_Fragment =
    "uniform vec3 atmos_v3LightDir;\n"
    "uniform float atmos_g;\n"
    "uniform float atmos_g2;\n"
    "uniform float atmos_fWeather;\n"
    "varying vec3 atmos_v3Direction;\n"
    "varying vec3 atmos_mieColor;\n"
    "varying vec3 atmos_rayleighColor;\n"
    ATMOS_FASTPOW_FUNCTION("atmos_sky_fastpow")
    "void atmos_fragment_main(inout vec4 color)\n"
    "{\n"
    "    float fCos = dot(atmos_v3LightDir, atmos_v3Direction) / length(atmos_v3Direction);\n"
    "    float rayleighPhase = 1.0;\n"
    "    float miePhase = 1.5 * ((1.0 - atmos_g2) / (2.0 + atmos_g2)) * (1.0 + fCos*fCos)\n"
    "                   / atmos_sky_fastpow(1.0 + atmos_g2 - 2.0*atmos_g*fCos, 1.5);\n"
    "    vec3 sum = rayleighPhase*atmos_rayleighColor + miePhase*atmos_mieColor;\n"
    "    const float exposure = 1.0;\n"
    "    vec3 sky = 1.0 - exp(-sum * exposure);\n"
    "    color.rgb = sky * atmos_fWeather;\n"
    "    color.a = (sky.r + sky.g + sky.b) * 2.0;\n"
    "}\n";

// The relief factor dots the light with the normal in world space, where the light direction
// lives, so the shading does not turn with the camera.
const char* const Ground_Scattering_Vertex =
    ATMOS_SCATTERING_UNIFORMS
    "varying float fBump;\n"
    "varying vec3 atmos_color;\n"
    "varying vec3 atmos_atten;\n"
    ATMOS_SCALE_FUNCTION("atmos_ground_scale")
    "void atmos_vertex_main(inout vec4 VertexVIEW)\n"
    "{\n"
    "    vec3 P = (osg_ViewMatrixInverse * gl_ModelViewMatrix * gl_Vertex).xyz;\n"
    "    vec3 c = (osg_ViewMatrixInverse * vec4(0.0, 0.0, 0.0, 1.0)).xyz;\n"
    "    vec3 ray = P - c;\n"
    "    float far = length(ray);\n"
    "    ray /= far;\n"
    "    float H = length(c);\n"
    "    vec3 start;\n"
    "    float depth0;\n"
    "    if (H > atmos_fOuterRadius)\n"
    "    {\n"
    "        float B = 2.0 * dot(c, ray);\n"
    "        float C = H*H - atmos_fOuterRadius2;\n"
    "        float near = 0.5 * (-B - sqrt(max(0.0, B*B - 4.0*C)));\n"
    "        start = c + ray*near;\n"
    "        far -= near;\n"
    "        depth0 = exp((atmos_fInnerRadius - atmos_fOuterRadius) / atmos_fScaleDepth);\n"
    "        fBump = 1.0;\n"
    "    }\n"
    "    else\n"
    "    {\n"
    "        start = c;\n"
    "        depth0 = exp((atmos_fInnerRadius - H) / atmos_fScaleDepth);\n"
    "        vec3 worldNormal = normalize(mat3(osg_ViewMatrixInverse[0].xyz, osg_ViewMatrixInverse[1].xyz,\n"
    "                                          osg_ViewMatrixInverse[2].xyz) * (gl_NormalMatrix * gl_Normal));\n"
    "        fBump = sqrt(max(0.1, dot(atmos_v3LightDir, worldNormal)));\n"
    "    }\n"
    "    float lengthP = length(P);\n"
    "    float cameraScale = atmos_ground_scale(dot(-ray, P) / lengthP);\n"
    "    float lightScale = atmos_ground_scale(dot(atmos_v3LightDir, P) / lengthP);\n"
    "    float cameraOffset = depth0 * cameraScale;\n"
    "    float sum = lightScale + cameraScale;\n"
    "    float sampleLength = far / atmos_fSamples;\n"
    "    float scaledLength = sampleLength * atmos_fScale;\n"
    "    vec3 sampleRay = ray * sampleLength;\n"
    "    vec3 p = start + sampleRay*0.5;\n"
    "    vec3 front = vec3(0.0);\n"
    "    vec3 atten = vec3(0.0);\n"
    "    for (int i = 0; i < atmos_nSamples; ++i)\n"
    "    {\n"
    "        float height = length(p);\n"
    "        float depth = exp(atmos_fScaleOverScaleDepth * (atmos_fInnerRadius - height));\n"
    "        float scatter = depth*sum - cameraOffset;\n"
    "        atten = exp(-scatter * (atmos_v3InvWavelength*atmos_fKr4PI + atmos_fKm4PI));\n"
    "        front += atten * (depth * scaledLength);\n"
    "        p += sampleRay;\n"
    "    }\n"
    "    atmos_color = front * (atmos_v3InvWavelength*atmos_fKrESun + atmos_fKmESun);\n"
    "    atmos_atten = atten;\n"
    "}\n";

// The ground vertex stage before this marches from the camera, or from the ray's entry into the
// outer sphere, to the world-space ground point, using one optical-depth sum from the angles at
// that point for every sample; atmos_atten keeps the last sample's attenuation, the one nearest
// the ground. fBump is 1 from above the outer radius and sqrt(max(0.1, N·L)) below it, so about
// 0.32 to 1: N·L = 0.25 gives 0.5. Without lighting the colour is left as it came; otherwise 40%
// of the base always survives, so base 0.5 with fBump and atten at 1 and no inscatter stays 0.5.
const char* const Ground_Scattering_Fragment =
    "uniform bool oe_mode_GL_LIGHTING;\n"
    "varying float fBump;\n"
    "varying vec3 atmos_color;\n"
    "varying vec3 atmos_atten;\n"
    "void atmos_fragment_main(inout vec4 color)\n"
    "{\n"
    "    if (!oe_mode_GL_LIGHTING)\n"
    "        return;\n"
    "    vec3 base = color.rgb;\n"
    "    color.rgb = atmos_color + base*fBump*atmos_atten*0.6 + base*0.4;\n"
    "}\n";

// Sun_Fragment reads atmos_v3Direction, which points from each disc vertex towards (0, 0, 1), one
// unit above the disc's centre, so its z shrinks towards the rim. For a rim vertex (1, 0, 0) of a
// unit disc the direction is about (−0.71, 0, 0.71), giving fCos ≈ −0.71. The centre gives fCos =
// −1, where the Mie denominator 1.9025 − 1.9 is smallest and the glow peaks. Those constants are
// the atmosphere fragment's Mie terms fixed at g = −0.95: 1.9025 is 1 + g² and 1.9 is −2g. Alpha
// follows the red channel times atmos_sunAlpha.
const char* const Sun_Vertex =
    "varying vec3 atmos_v3Direction;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "    atmos_v3Direction = normalize(vec3(0.0, 0.0, 1.0) - gl_Vertex.xyz);\n"
    "}\n";

// The Mie phase of a strongly forward-scattering medium (g = -0.95) makes the glow.
const char* const Sun_Fragment =
    "#version 110\n"
    "uniform float atmos_sunAlpha;\n"
    "varying vec3 atmos_v3Direction;\n"
    ATMOS_FASTPOW_FUNCTION("atmos_sun_fastpow")
    "void main()\n"
    "{\n"
    "    float fCos = -atmos_v3Direction.z;\n"
    "    float miePhase = 0.050387596899224826 * (1.0 + fCos*fCos) / atmos_sun_fastpow(1.9025 + 1.9*fCos, 1.5);\n"
    "    vec3 rgb = miePhase * vec3(0.3, 0.3, 0.2);\n"
    "    gl_FragColor = vec4(rgb, atmos_sunAlpha * rgb.r);\n"
    "}\n";

// Stars fade in with height above the earth and as the eye's side of the earth turns from the sun.
#define STARS_VERTEX_BODY(POINT_SCALE)                                                         \
    "uniform mat4 osg_ViewMatrixInverse;\n"                                                     \
    "uniform vec3 atmos_v3LightDir;\n"                                                          \
    "varying vec4 osg_FrontColor;\n"                                                            \
    "varying float visibility;\n"                                                               \
    "float remap(float val, float vmin, float vmax, float r0, float r1)\n"                      \
    "{\n"                                                                                       \
    "    float vr = (clamp(val, vmin, vmax) - vmin) / (vmax - vmin);\n"                         \
    "    return r0 + vr*(r1 - r0);\n"                                                           \
    "}\n"                                                                                       \
    "void main()\n"                                                                             \
    "{\n"                                                                                       \
    "    osg_FrontColor = gl_Color;\n"                                                          \
    "    gl_PointSize = gl_Color.r * " POINT_SCALE ";\n"                                        \
    "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                             \
    "    vec3 eye = osg_ViewMatrixInverse[3].xyz;\n"                                            \
    "    float highness = remap(length(eye) - 6378137.0, 25000.0, 150000.0, 0.0, 1.0);\n"      \
    "    float darkness = 1.0 - remap(dot(normalize(eye), atmos_v3LightDir), -0.25, 0.0, 0.0, 1.0);\n" \
    "    visibility = clamp(highness + darkness, 0.0, 1.0);\n"                                  \
    "}\n"

// The star body sizes each point from its colour's red channel, here times 2. highness runs from 0
// to 1 as the eye's distance above a sphere of radius 6378137 goes from 25000 to 150000. darkness
// is 1 once the eye's up direction dotted with the light is −0.25 or less, and 0 from 0 upward.
// Their sum is clamped, so either alone can show every star: on the ground with the dot at −0.125,
// darkness and visibility are both 0.5.
const char* const Stars_Vertex_110 = "#version 110\n" STARS_VERTEX_BODY("2.0");

// Scales the whole colour, alpha included, by visibility, so at visibility 0 a star draws as
// transparent black.
const char* const Stars_Fragment_110 =
    "#version 110\n"
    "varying vec4 osg_FrontColor;\n"
    "varying float visibility;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = osg_FrontColor * visibility;\n"
    "}\n";

// Points are 14 times the red channel here, and the fragment below fades each sprite from 1 at its
// centre to 0 at its edges: at s = t = 0.75, b1 = b2 = 0.5 and the factor is 0.0625.
const char* const Stars_Vertex_120 = "#version 120\n" STARS_VERTEX_BODY("14.0");

// Soft round points: the colour falls off towards the sprite's edges.
const char* const Stars_Fragment_120 =
    "#version 120\n"
    "varying vec4 osg_FrontColor;\n"
    "varying float visibility;\n"
    "void main()\n"
    "{\n"
    "    float b1 = 1.0 - 2.0*abs(gl_PointCoord.s - 0.5);\n"
    "    float b2 = 1.0 - 2.0*abs(gl_PointCoord.t - 0.5);\n"
    "    gl_FragColor = osg_FrontColor * (b1*b1*b2*b2) * visibility;\n"
    "}\n";

}}}  // namespace osgEarth::Drivers::SimpleSky
