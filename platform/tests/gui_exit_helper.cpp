// Helper program for the GUI thread's exit check: starts the GUI thread,
// has it write a picture in each image format Qt loads a plugin for (PNG is
// built in; JPEG is a plugin, as the platform plugin is), ends the GUI thread
// as a program does before it returns (plat::gui::shutdown), and returns 0.
// Qt destroys its plugin objects from its own exit code, after the GUI thread
// has ended; run under a memory checker, nothing may be read freed then.
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/gui.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zel_gui_exit_helper FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!plat::gui::start()) return 3;
  bool saved = false;
  plat::gui::run_sync([&] {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    saved = image.save(QString::fromStdString(dir + "/picture.png"), "PNG") &&
            image.save(QString::fromStdString(dir + "/picture.jpg"), "JPEG");
  });
  plat::gui::shutdown();
  std::printf("pictures %s\n", saved ? "written" : "NOT written");
  return saved ? 0 : 1;
}
