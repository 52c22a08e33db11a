#pragma once

#include "kits/VBoxResizeHandler.h"

#include <osg/Group>
#include <osg/Vec4f>
#include <osgViewer/View>
#include <osgWidget/Box>
#include <osgWidget/WindowManager>

#include <string>
#include <vector>

// A legend near the lower right corner of a view: a vertical box of rows, each a colour
// swatch followed by a text. The scene owns the legend (through its orthographic camera);
// this object only builds and edits it.
class GraphicSymbol
{
public:
    // Builds the legend, adds its camera to group and its resize handler to view. Before the
    // view has a window it is laid out for the default window size and fitted at the first
    // frame that has a viewport.
    GraphicSymbol(osgViewer::View* view, osg::Group* group);
    GraphicSymbol(const GraphicSymbol&) = default;
    GraphicSymbol& operator=(const GraphicSymbol&) = default;
    ~GraphicSymbol();

    // Adds one row (swatch in colour, then text in UTF-8) and returns the row's box; the
    // legend box keeps its place at the lower right corner.
    osgWidget::Box* createLabel(const std::string& text, osg::Vec4f colour);
    // Removes every row added so far.
    void clearAllLabel();

    osgWidget::WindowManager* getWindowManager() const { return _windowManager; }
    osgWidget::Box* getBox() const { return _box.get(); }
    VBoxResizeHandler* getResizeHandler() const { return _resizeHandler.get(); }

private:
    // Puts the box back in the lower right corner after its size changed, so rows added to
    // a built legend do not hang off the window's edge until the next resize.
    void placeBox();

    osgWidget::WindowManager* _windowManager = nullptr;
    osg::ref_ptr<osgWidget::Box> _box;
    osg::ref_ptr<VBoxResizeHandler> _resizeHandler;
    std::vector<osgWidget::Window::EmbeddedWindow*> _rows;
};
