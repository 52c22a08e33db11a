/*
 * Drives ModelSelector through real clicks in a PickingView over three boxes, two whose names
 * carry the ids 1234 and 5678 and one plain. SetUp builds the scene, gives the door a texture,
 * registers the selector as an event handler and records each box's untinted pixel after one
 * frame. Tests then compare pixels with halfTinted and check the reported ids and the door's state
 * set. They cover stacking and right-click undo, highlighting through a new state set that shares
 * texture and image, and clearing from another thread while clicks arrive.
 */
#include "PickingView.h"

#include "kits/ModelSelector.h"
#include "support/ModelFixtures.h"

#include <gtest/gtest.h>

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Texture2D>

#include <atomic>
#include <thread>

using picking_test::PickingView;

namespace {

// kEmpty is the spot meant to hit nothing, still inside the default view's half-height of 7.5.
const osg::Vec3 kDoor(-5, 0, 0), kWall(0, 0, 0), kPlain(5, 0, 0), kEmpty(0, 0, 6);
// Mid-grey clear colour; halfTinted adds half of it per channel, 0.4 * 255 / 2 = 51 after
// truncation to int.
const osg::Vec4 kBackground(0.4f, 0.4f, 0.4f, 1.0f);

class Selection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(view.valid());
        view.viewer().getCamera()->setClearColor(kBackground);
        model = skyvue::test::makeElementGroup({
            {"Door [1234]", kDoor, {2, 2, 2}, {0.1f, 0.3f, 0.1f, 1}},
            {"Basic Wall:Generic:5678", kWall, {2, 2, 2}, {0.1f, 0.1f, 0.3f, 1}},
            {"plain", kPlain, {2, 2, 2}, {0.3f, 0.1f, 0.1f, 1}},
        });
        // The door carries a texture: a selection must share it, not copy it.
        image = new osg::Image();
        // A 4x4 RGBA image whose content is never read; only its identity is checked in
        // SelectionCopiesStateNotImages.
        image->allocateImage(4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        texture = new osg::Texture2D(image.get());
        door()->getStateSet()->setTextureAttribute(0, texture.get());
        // Kept so tests can check that the selector restores this exact state set object, not an
        // equal copy.
        originalDoorState = door()->getStateSet();

        selector = new ModelSelector();
        // As an event handler of the viewer, the selector handles the queued clicks inside
        // frame().
        view.viewer().addEventHandler(selector.get());
        view.setScene(model.get());
        // One frame before reading, so the plain colours come from a drawn image; every later
        // halfTinted compares with these.
        view.frame();
        plainDoor = view.pixelAt(kDoor);
        plainWall = view.pixelAt(kWall);
    }

    osg::Node* door() { return model->getChild(0); }
    osg::Node* wall() { return model->getChild(1); }

    // Half-tinted: the element's own colour plus half of the grey behind it.
    bool halfTinted(const osg::Vec3& where, const osg::Vec4ub& plain)
    {
        const osg::Vec4ub now = view.pixelAt(where);
        for (int c = 0; c < 3; ++c) {
            // Each channel expects plain plus 51, capped at 255, within 12: a plain 30 allows 69
            // to 93.
            const int want = std::min(255, plain[c] + static_cast<int>(kBackground[c] * 255 / 2));
            if (std::abs(now[c] - want) > 12)
                return false;
        }
        return true;
    }

    PickingView view;
    osg::ref_ptr<osg::Group> model;
    osg::ref_ptr<osg::Image> image;
    osg::ref_ptr<osg::Texture2D> texture;
    osg::ref_ptr<osg::StateSet> originalDoorState;
    osg::ref_ptr<ModelSelector> selector;
    osg::Vec4ub plainDoor, plainWall;
};

}  // namespace

TEST_F(Selection, LeftClickHalfTintsAndRightClickRestores)
{
    view.click(kDoor);
    // An extra frame so the captured image is drawn after the selection took effect.
    view.frame();
    EXPECT_EQ(selector->getSelects(), std::vector<std::string>{"1234"});
    EXPECT_TRUE(halfTinted(kDoor, plainDoor));
    EXPECT_FALSE(halfTinted(kWall, plainWall));

    // Selecting the same element again changes nothing; another element stacks on top.
    view.click(kDoor);
    view.click(kWall);
    view.click(kPlain);
    // The plain box is selected too, giving three nodes, but has no id to report; kEmpty adds
    // nothing.
    view.click(kEmpty);
    view.frame();
    EXPECT_EQ(selector->getSelects(), (std::vector<std::string>{"1234", "5678"}))
        << "elements without an id are selected but not reported";
    EXPECT_EQ(selector->getSelectedNodes().size(), 3u);
    EXPECT_TRUE(halfTinted(kWall, plainWall));

    // Right clicks undo the newest first.
    view.click(kEmpty, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    view.click(kEmpty, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    view.frame();
    EXPECT_EQ(selector->getSelects(), std::vector<std::string>{"1234"});
    EXPECT_FALSE(halfTinted(kWall, plainWall));
    // Tolerance 3, much tighter than halfTinted's 12: the wall must return to its recorded colour.
    EXPECT_TRUE(picking_test::looksLike(view.pixelAt(kWall),
                                        osg::Vec4(plainWall.r(), plainWall.g(), plainWall.b(), 255) / 255.f, 3));
    EXPECT_TRUE(halfTinted(kDoor, plainDoor));

    view.click(kEmpty, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    view.click(kEmpty, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);  // nothing left: nothing
    EXPECT_TRUE(selector->getSelects().empty());
    // After the last undo the door again holds its original state set object.
    EXPECT_EQ(door()->getStateSet(), originalDoorState.get());
}

TEST_F(Selection, SelectionCopiesStateNotImages)
{
    // Highlights directly, without a click or frame.
    selector->pushHighLight(door());
    osg::StateSet* tinted = door()->getStateSet();
    ASSERT_NE(tinted, originalDoorState.get());
    EXPECT_EQ(tinted->getTextureAttribute(0, osg::StateAttribute::TEXTURE), texture.get());
    EXPECT_EQ(texture->getImage(), image.get());
    EXPECT_NE(tinted->getAttribute(osg::StateAttribute::BLENDCOLOR), nullptr);
    EXPECT_EQ(originalDoorState->getAttribute(osg::StateAttribute::BLENDCOLOR), nullptr)
        << "the element's own state stays untouched";

    // A node without state gets none back.
    osg::ref_ptr<osg::Group> bare = new osg::Group();
    selector->pushHighLight(bare.get());
    selector->pushHighLight(nullptr);
    // The bare group got a state set while highlighted; clearHighLight must remove it again rather
    // than leave one behind.
    EXPECT_NE(bare->getStateSet(), nullptr);
    selector->clearHighLight();
    EXPECT_EQ(bare->getStateSet(), nullptr);
    EXPECT_EQ(door()->getStateSet(), originalDoorState.get());
}

TEST_F(Selection, ClearEmptiesTheStackWhileClicksArrive)
{
    // The page reads and clears the selection from its own thread while the render thread
    // handles clicks.
    std::atomic<bool> stop{false};
    // Runs alongside the click loop below, so getSelects and clearHighLight race with the handler
    // that the render frames call.
    std::thread page([&] {
        while (!stop) {
            for (const std::string& id : selector->getSelects())
                EXPECT_TRUE(id == "1234" || id == "5678") << id;
            selector->clearHighLight();
        }
    });
    for (int i = 0; i < 20; ++i) {
        // Alternates wall and door left clicks, each followed by a right click: forty frames in
        // all.
        view.click(i % 2 ? kDoor : kWall);
        view.click(kEmpty, osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON);
    }
    stop = true;
    page.join();

    // One more clear after the thread has stopped, so the stack is empty wherever the race ended.
    selector->clearHighLight();
    EXPECT_TRUE(selector->getSelects().empty());
    EXPECT_EQ(door()->getStateSet(), originalDoorState.get());
    // Draws once more so the pixel check sees the cleared state.
    view.frame();
    EXPECT_FALSE(halfTinted(kDoor, plainDoor));
}
