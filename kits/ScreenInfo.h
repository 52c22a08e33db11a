#pragma once

#include <osg/Camera>
#include <osgText/Text>

#include <mutex>
#include <string>

// A HUD panel: a camera drawing one block of text over the scene on a fixed
// 3840 x 2160 canvas, stretched over whatever viewport it is drawn into.
class ScreenInfo : public osg::Camera
{
public:
    ScreenInfo(const ScreenInfo& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);

    // Sets the panel's text (UTF-8). Any thread may call it: the text is kept under a lock
    // and handed to the drawn text node by the panel's update callback, in the update
    // traversal, so no frame in progress sees it change.
    void setInfo(const std::string& text);

    osgText::Text* getText() { return _text.get(); }
    const osgText::Text* getText() const { return _text.get(); }

    static constexpr double canvasWidth = 3840.0;
    static constexpr double canvasHeight = 2160.0;

protected:
    ScreenInfo();
    ~ScreenInfo() override;

private:
    friend struct ScreenInfoUpdate;
    void applyPendingInfo();

    osg::ref_ptr<osgText::Text> _text;
    std::mutex _pendingMutex;
    std::string _pendingInfo;
    bool _hasPending = false;
};

// The top-left HUD panel.
class ScreenInfoLT : public ScreenInfo
{
public:
    ScreenInfoLT();
    ScreenInfoLT(const ScreenInfoLT& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(GeovelaKits, ScreenInfoLT)
};

// The bottom-left HUD panel.
class ScreenInfoLB : public ScreenInfo
{
public:
    ScreenInfoLB();
    ScreenInfoLB(const ScreenInfoLB& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Node(GeovelaKits, ScreenInfoLB)
};
