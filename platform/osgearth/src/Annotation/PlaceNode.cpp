#include <osgEarth/Annotation/PlaceNode>

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Texture2D>

#include <algorithm>

namespace osgEarth { namespace Annotation {

PlaceNode::PlaceNode()
{
    build();
}

PlaceNode::PlaceNode(MapNode* mapNode, const osg::Vec3d& position, osg::Image* image,
                     const std::string& text)
    : _mapNode(mapNode), _position(position), _image(image), _text(text)
{
    setName(text);
    build();
}

PlaceNode::PlaceNode(const PlaceNode& rhs, const osg::CopyOp& copyop)
    : osg::Group(rhs, copyop), _mapNode(rhs._mapNode), _position(rhs._position),
      _image(rhs._image), _text(rhs._text), _opacity(rhs._opacity)
{
    // A copy draws through its own icon, so its opacity is its own.
    removeChildren(0, getNumChildren());
    build();
}

void PlaceNode::build()
{
    _transform = new osg::AutoTransform();
    _transform->setAutoRotateMode(osg::AutoTransform::ROTATE_TO_SCREEN);
    _transform->setAutoScaleToScreen(true);

    osg::ref_ptr<MapNode> mapNode;
    const SpatialReference* srs = nullptr;
    if (_mapNode.lock(mapNode))
        srs = mapNode->getMapSRS();
    osg::Vec3d world = _position;
    if (srs)
        srs->transformToWorld(_position, world);
    _transform->setPosition(world);
    addChild(_transform.get());

    _icon = nullptr;
    if (!_image.valid())
        return;

    // One screen pixel per image pixel, centred on the place.
    const float w = static_cast<float>(std::max(1, _image->s()));
    const float h = static_cast<float>(std::max(1, _image->t()));
    _icon = osg::createTexturedQuadGeometry(osg::Vec3(-w / 2, -h / 2, 0), osg::Vec3(w, 0, 0),
                                           osg::Vec3(0, h, 0));
    // The opacity lives in the colour array: drawn from a buffer object, not a display list,
    // so that a change shows in the next frame.
    _icon->setDataVariance(osg::Object::DYNAMIC);
    _icon->setUseDisplayList(false);
    _icon->setUseVertexBufferObjects(true);
    auto* colours = new osg::Vec4Array(1);
    (*colours)[0].set(1.0f, 1.0f, 1.0f, _opacity);
    _icon->setColorArray(colours, osg::Array::BIND_OVERALL);

    osg::StateSet* ss = _icon->getOrCreateStateSet();
    ss->setTextureAttributeAndModes(0, new osg::Texture2D(_image.get()), osg::StateAttribute::ON);
    ss->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                             osg::StateAttribute::ON);
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);

    auto* geode = new osg::Geode();
    geode->addDrawable(_icon.get());
    _transform->addChild(geode);
}

void PlaceNode::setImageTranspareny(float opacity)
{
    _opacity = std::clamp(opacity, 0.0f, 1.0f);
    if (!_icon.valid())
        return;
    // The texture is modulated by the vertex colour, so its alpha scales the icon's.
    auto* colours = static_cast<osg::Vec4Array*>(_icon->getColorArray());
    (*colours)[0].a() = _opacity;
    colours->dirty();
}

}}  // namespace osgEarth::Annotation
