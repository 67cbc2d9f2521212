// The widget application a viewer test runs in: Qt's offscreen platform
// unless QT_QPA_PLATFORM names another.
#pragma once

// Creates the application on the first call; later calls leave it as it is.
// (Before any test runs, XDG_CONFIG_HOME points at a new empty folder of the
// process's own, removed at exit, and the viewer's preferences are forgotten
// at the start of every test: see PrivateConfigFolder.)
// A screen scale above 0 is set (QT_SCALE_FACTOR) before the application
// starts, as a user's setting would be; it takes effect on the first call
// only. The application is never destroyed: tearing Qt's GUI down in the
// static destructors at exit, after its platform plugin, crashes.
void EnsureApp(int screenScale = 0);

// Whether the viewer's preferences live in the process's own configuration
// folder (XDG_CONFIG_HOME), never the user's.
bool PrivateConfigFolder();

// The screen scale of a program that is built twice: at 100 %, and with
// KX_SCREEN_SCALE=2 at 200 % (kx_viewer_test_at_200 in CMakeLists.txt).
#ifndef KX_SCREEN_SCALE
#define KX_SCREEN_SCALE 1
#endif
inline constexpr int kScreenScale = KX_SCREEN_SCALE;

// A fixture's first member, so that the application exists before the
// fixture's widgets are built.
struct AppFirst {
    explicit AppFirst(int screenScale = 0) { EnsureApp(screenScale); }
};
