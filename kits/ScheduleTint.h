#pragma once

// The schedule's tint shaders. The tints themselves are laid over elements by ElementLayers.
namespace schedule {

// Fragment shader of a tint mode (1 magenta grey, 2 green grey, 3 blue grey); null otherwise.
const char* tintShaderSource(int mode);

}  // namespace schedule
