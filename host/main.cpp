// kivro: the app's composition root on the GTK backend.
#include <cstdio>

#include "core/app.h"
#include "core/host.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv);
    if (!platform) kivro::fatal("error while building the Kivro app: " + platform.error());
    kivro::App app(**platform);
    return app.run();
}
