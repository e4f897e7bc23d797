#pragma once
// How the viewer draws: through OpenGL where there is a GPU, in software
// where there is none. Without a GPU, Qt's OpenGL path runs on Mesa's
// software rasteriser, which maps LLVM and its JIT into the process (about
// 60 MB resident) to draw what Chromium's own software compositor draws
// with none of that. Pages are documents: software drawing is enough.
#include <string>

namespace tv {

// OpenGl: a render node exists, Qt's defaults stay. Software: the variables
// below were set. Environment: the user had set one of them; left alone.
enum class Rendering { OpenGl, Software, Environment };

// Whether folder (the kernel's DRM device folder) holds a render node, the
// device a GPU driver draws through.
bool HasRenderNode(const std::string& folder = "/dev/dri");

// Call before the QApplication exists. Picks software drawing when there is
// no render node (QT_XCB_GL_INTEGRATION=none, QT_QUICK_BACKEND=software and
// Chromium's --disable-gpu), unless the user already named a Qt OpenGL or Qt
// Quick back end.
Rendering ChooseRendering();

}  // namespace tv
