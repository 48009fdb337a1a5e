// The camera in real web views: the main window's own page gets it, a pet page never does, and the page never
// gets the microphone or the screen. WebKit's simulated camera stands in for one, so the request reaches the
// permission handler on any machine.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk_fixture.h"
#include "platform/gtk/media_permission.h"

namespace kivro::gtk_test {
namespace {

using gtk::camera_allowed;
using gtk::MediaAsk;

TEST(CameraPermission, OnlyTheMainPageOfTheAppGetsTheCameraAlone) {
    const MediaAsk video{.video = true};
    struct Case {
        const char* label;
        const char* uri;
        MediaAsk ask;
        bool allowed;
    };
    const Case cases[] = {
        {"main", "kivro://app/index.html", video, true},
        {"main", "kivro://app/", video, true},
        {"main", "kivro://app/index.html", {.video = true, .audio = true}, false},
        {"main", "kivro://app/index.html", {.audio = true}, false},
        {"main", "kivro://app/index.html", {.video = true, .display = true}, false},
        {"main", "kivro://app/index.html", {}, false},
        {"pet-biscuit", "kivro://app/pet.html?id=biscuit", video, false},
        {"", "kivro://app/index.html", video, false},
        {"main", "kivro://appx/index.html", video, false},
        {"main", "kivro://other/index.html", video, false},
        {"main", "https://example.com/", video, false},
        {"main", "", video, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera_allowed(c.label, c.uri, c.ask), c.allowed)
            << c.label << " " << c.uri << " video=" << c.ask.video << " audio=" << c.ask.audio
            << " display=" << c.ask.display;
    }
}

// Asks for the camera alone, then with the microphone, and reports each outcome: "video:<live tracks>" or the
// error's name.
constexpr const char* camera_page_script = R"(
const ask = async (constraints) => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    const live = stream.getVideoTracks().filter((t) => t.readyState === "live").length;
    stream.getTracks().forEach((t) => t.stop());
    return "video:" + live;
  } catch (error) {
    return error.name;
  }
};
(async () => {
  await report("camera " + await ask({ video: true, audio: false }));
  await report("camera+microphone " + await ask({ video: true, audio: true }));
})();)";

class CameraTest : public testing::Test {
protected:
    void SetUp() override {
        Pages::instance().add("/blank.html", "<!doctype html><title>blank</title>");
        Pages::instance().add("/camera.html",
                              std::string("<!doctype html><script>") + report_js + camera_page_script + "</script>");
    }
    void TearDown() override {
        for (const auto& label : backend().windows().labels()) (void)backend().windows().destroy(label);
        pump_for(100ms);
        Pages::instance().clear();
    }

    // Opens a window on a blank page, gives its view the simulated camera and loads the camera page in it.
    void open_camera_page(platform::WindowSpec spec) {
        ASSERT_TRUE(backend().windows().create(spec));
        WebKitWebView* view = backend().gtk_windows().view(spec.label);
        ASSERT_NE(view, nullptr);
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
        webkit_web_view_load_uri(view, "kivro://app/camera.html");
    }
};

TEST_F(CameraTest, TheMainPageGetsTheCameraButNotTheMicrophone) {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.url = "/blank.html";
    spec.width = 320;
    spec.height = 240;
    open_camera_page(spec);
    EXPECT_TRUE(wait_report("main", "camera video:1")) << testing::PrintToString(Pages::instance().reports("main"));
    EXPECT_TRUE(wait_report("main", "camera+microphone NotAllowedError"))
        << testing::PrintToString(Pages::instance().reports("main"));
}

TEST_F(CameraTest, APetPageNeverGetsTheCamera) {
    open_camera_page(pet_spec("pet-camera", "/blank.html", 60, 60));
    EXPECT_TRUE(wait_report("pet-camera", "camera NotAllowedError"))
        << testing::PrintToString(Pages::instance().reports("pet-camera"));
    EXPECT_TRUE(wait_report("pet-camera", "camera+microphone NotAllowedError"))
        << testing::PrintToString(Pages::instance().reports("pet-camera"));
}

}  // namespace
}  // namespace kivro::gtk_test
