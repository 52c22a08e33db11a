#pragma once

// GLSL stages of the simple sky: atmospheric scattering of the sky shell and of the ground
// below the sky node (after the GPU Gems 2 scattering model), the sun glow and the star points.
// The scattering stages are VirtualProgram functions; the sun and star stages are whole programs.

namespace osgEarth { namespace Drivers { namespace SimpleSky {

// Sky shell: "atmos_vertex_main(inout vec4)" at the view-space vertex location and
// "atmos_fragment_main(inout vec4)" at the fragment lighting location.
extern const char* const Atmosphere_Vertex;
extern const char* const Atmosphere_Fragment;

// Ground lighting under the sky node, same entry names and locations.
extern const char* const Ground_Scattering_Vertex;
extern const char* const Ground_Scattering_Fragment;

// Sun glow on the sun's disc.
extern const char* const Sun_Vertex;
extern const char* const Sun_Fragment;

// Star points: the first pair for GLSL below 1.20, the second (point sprites) otherwise.
extern const char* const Stars_Vertex_110;
extern const char* const Stars_Fragment_110;
extern const char* const Stars_Vertex_120;
extern const char* const Stars_Fragment_120;

}}}  // namespace osgEarth::Drivers::SimpleSky
