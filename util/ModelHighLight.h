#pragma once

#include <osg/Node>
#include <osg/Vec4f>

namespace GeovelaUtil {

// Tints a node with a constant colour: a fragment program writing the colour, with blending,
// both forced on the subtree (OVERRIDE).
void setModelHighLight(osg::Node* node, const osg::Vec4f& color);
// Gives the node back the program and blend mode it had before the highlight was set;
// nothing for a node without a highlight. A repeated set only changes the colour.
void removeModelHighLight(osg::Node* node);

// Makes a node translucent: constant-alpha blending with the given alpha, depth test on,
// drawn in render bin 11.
void setModelTranspareny(osg::Node* node, float alpha);
// Gives the node back the blend and depth-test modes, blend function, blend colour and render
// bin it had before; nothing for a node that is not translucent through setModelTranspareny.
void removeModelTranspareny(osg::Node* node);

// The fragment shader of a highlight in that colour.
std::string highLightShaderSource(const osg::Vec4f& color);

}  // namespace GeovelaUtil
