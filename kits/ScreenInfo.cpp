/*
 * Builds HUD panels. Each is a post-render camera with an orthographic projection over the fixed
 * canvas, holding one text drawable in a geode with lighting off. Text set from any thread waits
 * in a pending slot under a mutex. The update callback installed by the constructor moves it into
 * the drawable during the update traversal, then traverses the children. The two subclasses only
 * place and align the shared text, one near the top-left corner and one near the bottom-left
 * corner.
 */
#include "kits/ScreenInfo.h"

#include "kits/KitsSettings.h"

#include <osg/Geode>

// Only ScreenInfo's constructor installs this callback, and only on itself, which is what makes
// the static_cast valid.
struct ScreenInfoUpdate : public osg::NodeCallback
{
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        static_cast<ScreenInfo*>(node)->applyPendingInfo();
        traverse(node, nv);
    }
};

ScreenInfo::ScreenInfo()
    : _text(new osgText::Text)
{
    // The projection spans the canvas in canvas units whatever the viewport's pixel size, so text
    // positions below are canvas coordinates.
    setProjectionMatrix(osg::Matrixd::ortho2D(0, canvasWidth, 0, canvasHeight));
    setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    setViewMatrix(osg::Matrixd::identity());
    // Clearing only depth keeps the scene's colour underneath and stops the scene's depth from
    // hiding the text.
    setClearMask(GL_DEPTH_BUFFER_BIT);
    // POST_RENDER draws the panel after the main camera, so it lies on top.
    setRenderOrder(osg::Camera::POST_RENDER, 0);
    setAllowEventFocus(false);

    _text->setFont(KitsSettings::readFont(KitsSettings::hudFontName));
    _text->setCharacterSize(40.0f);
    _text->setDataVariance(osg::Object::DYNAMIC);
    _text->setColor(osg::Vec4(0.0f, 0.5f, 1.0f, 1.0f));

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->addDrawable(_text.get());
    addChild(geode.get());

    setUpdateCallback(new ScreenInfoUpdate);
}

ScreenInfo::ScreenInfo(const ScreenInfo& other, const osg::CopyOp& copyop)
    : osg::Camera(other, copyop)
    , _text(other._text)
{
    // A copy shares the text but has its own pending text; the copied camera already
    // carries the update callback that applies it.
}

ScreenInfo::~ScreenInfo() = default;

void ScreenInfo::setInfo(const std::string& text)
{
    std::lock_guard<std::mutex> lock(_pendingMutex);
    _pendingInfo = text;
    _hasPending = true;
}

// Swapping the text out under the lock keeps the critical section short and empties the slot.
// Several setInfo calls before one update show only the last text, and a second apply in the same
// frame returns early.
void ScreenInfo::applyPendingInfo()
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(_pendingMutex);
        if (!_hasPending)
            return;
        text.swap(_pendingInfo);
        _hasPending = false;
    }
    _text->setText(text, osgText::String::ENCODING_UTF8);
    _text->dirtyDisplayList();
}

ScreenInfoLT::ScreenInfoLT()
{
    // With LEFT_TOP alignment, y = 2150 on the 2160-high canvas puts the top of the text 10 units
    // below the top edge and 10 in from the left.
    getText()->setPosition(osg::Vec3(10.0f, 2150.0f, 0.0f));
    getText()->setAlignment(osgText::Text::LEFT_TOP);
}

ScreenInfoLT::ScreenInfoLT(const ScreenInfoLT& other, const osg::CopyOp& copyop)
    : ScreenInfo(other, copyop)
{
}

ScreenInfoLB::ScreenInfoLB()
{
    getText()->setPosition(osg::Vec3(10.0f, 10.0f, 0.0f));
    getText()->setAlignment(osgText::Text::LEFT_BOTTOM_BASE_LINE);
}

ScreenInfoLB::ScreenInfoLB(const ScreenInfoLB& other, const osg::CopyOp& copyop)
    : ScreenInfo(other, copyop)
{
}
