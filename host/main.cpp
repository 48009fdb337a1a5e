// kivro: the app's composition root on the GTK backend. Built twice: `kivro`, the app users get, and in test
// builds `kivro-automated`, the same app with WebDriver automation allowed (KIVRO_AUTOMATION=1).
#include <cstdio>

#include "core/app.h"
#include "core/host.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv, {.automation = KIVRO_AUTOMATION != 0});
    if (!platform) kivro::fatal("error while building the Kivro app: " + platform.error());
    kivro::App app(**platform);
    return app.run();
}
