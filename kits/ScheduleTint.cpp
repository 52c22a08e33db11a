/*
 * Holds fragment shader texts for tints 1 to 3. Each turns the vertex colour into one gray value
 * and writes it into different colour channels, keeping alpha. tintShaderSource returns null for 0
 * and for any other value.
 */
#include "kits/ScheduleTint.h"

namespace schedule {
namespace {

const char* const kTintShaders[4] = {
    nullptr,
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); "
    "gl_FragColor = vec4(gray, 0.0, gray, gl_Color.w); }",
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); "
    "gl_FragColor = vec4(0.0, gray, gray * 0.5, gl_Color.w); }",
    "void main(void) { float gray = dot(gl_Color.rgb, vec3(0.299, 0.587, 0.114)); "
    "gl_FragColor = vec4(0.0, gray * 0.5, gray, gl_Color.w); }",
};

}  // namespace

const char* tintShaderSource(int mode)
{
    return mode >= 1 && mode <= 3 ? kTintShaders[mode] : nullptr;
}

}  // namespace schedule
