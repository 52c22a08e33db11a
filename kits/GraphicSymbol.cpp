/*
 * Builds a colour legend: a vertical osgWidget box in a window manager, drawn under an ortho
 * camera added to the given group. A resize handler keeps the box placed as the view changes.
 * createLabel appends a row holding a colour swatch and a text label. clearAllLabel removes every
 * row that createLabel added. Both call placeBox afterwards to lay out and reposition the box.
 */
#include "kits/GraphicSymbol.h"

#include "kits/KitsSettings.h"

#include <osg/Viewport>
#include <osgWidget/Label>

namespace {

// The size to lay the legend out for: the viewport, else the window's, else the default.
osg::Vec2 legendWindowSize(osgViewer::View* view)
{
    osg::Camera* camera = view->getCamera();
    if (const osg::Viewport* viewport = camera->getViewport())
        return osg::Vec2(float(viewport->width()), float(viewport->height()));
    const osg::GraphicsContext* context = camera->getGraphicsContext();
    if (context && context->getTraits())
        return osg::Vec2(float(context->getTraits()->width), float(context->getTraits()->height));
    return osg::Vec2(float(KitsSettings::defaultWindowWidth), float(KitsSettings::defaultWindowHeight));
}

}  // namespace

GraphicSymbol::GraphicSymbol(osgViewer::View* view, osg::Group* group)
{
    const osg::Vec2 size = legendWindowSize(view);
    _windowManager = new osgWidget::WindowManager(view, size.x(), size.y(), 0xF0000000,
                                                  osgWidget::WindowManager::WM_PICK_DEBUG);
    _box = new osgWidget::Box("vbox", osgWidget::Box::VERTICAL, false);
    // The origin depends on the box width, so placeBox recomputes it after each change of rows.
    _box->setOrigin(VBoxResizeHandler::boxOrigin(_windowManager->getWidth(), _box->getWidth()));
    _windowManager->addChild(_box.get());

    osg::Camera* camera = _windowManager->createParentOrthoCamera();
    group->addChild(camera);

    _resizeHandler = new VBoxResizeHandler(_windowManager, _box.get(), camera);
    view->addEventHandler(_resizeHandler.get());
}

GraphicSymbol::~GraphicSymbol() = default;

osgWidget::Box* GraphicSymbol::createLabel(const std::string& text, osg::Vec4f colour)
{
    osg::ref_ptr<osgWidget::Box> row = new osgWidget::Box("HBOX", osgWidget::Box::HORIZONTAL, false);

    osg::ref_ptr<osgWidget::Label> swatch = new osgWidget::Label("", "");
    swatch->setColor(colour.r(), colour.g(), colour.b(), colour.a(), osgWidget::Widget::ALL_CORNERS);
    swatch->setPadding(5.0f);
    swatch->setWidth(60.0f);
    swatch->setHeight(20.0f);

    osg::ref_ptr<osgWidget::Label> label = new osgWidget::Label("", "");
    label->setFontSize(13);
    label->setFontColor(0.0f, 0.0f, 0.0f, 1.0f);
    label->getText()->setFont(KitsSettings::readFont(KitsSettings::legendFontName));
    // The text is read as UTF-8, so names outside ASCII show correctly.
    label->getText()->setText(osgText::String(text, osgText::String::ENCODING_UTF8));
    label->setWidth(80.0f);
    label->setHeight(20.0f);

    row->addWidget(swatch.get());
    row->addWidget(label.get());

    osgWidget::Window::EmbeddedWindow* embedded = row->embed("", osgWidget::Widget::LAYER_MIDDLE, 0);
    // _rows records the embedded windows, so clearAllLabel removes only the rows this class added.
    _rows.push_back(embedded);
    _box->addWidget(embedded);
    placeBox();
    return row.release();
}

void GraphicSymbol::clearAllLabel()
{
    for (osgWidget::Window::EmbeddedWindow* row : _rows)
        _box->removeWidget(row);
    _rows.clear();
    placeBox();
}

// Resizes first so the width is current, computes the origin from the window and box widths, then
// updates the box to apply the new layout.
void GraphicSymbol::placeBox()
{
    _box->resize();
    _box->setOrigin(VBoxResizeHandler::boxOrigin(_windowManager->getWidth(), _box->getWidth()));
    _box->update();
}
