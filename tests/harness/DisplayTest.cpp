#include <gtest/gtest.h>

#include <X11/Xlib.h>

// The display fixture gives every rendering test a live X server.
TEST(Display, FixtureServerAcceptsConnections)
{
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr) << "no X server on DISPLAY";
    EXPECT_GT(DisplayWidth(dpy, DefaultScreen(dpy)), 0);
    XCloseDisplay(dpy);
}
