// Pages in real web views: the app scheme end to end, the window's init script, scripts run in one window,
// the navigation fence and the link opener.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <thread>

#include "gtk_fixture.h"

namespace kivro::gtk_test {
namespace {

// Each test registers HTML under a path in the shared `Pages`, opens real windows on it and learns
// what happened from the texts the page posts back through `report`. Waiting turns the GTK loop on
// the test's own thread, so pages make progress only while a wait or a pump runs. `page` defines
// `report` ahead of the given script, so that script can call it straight away. Its style drops
// the body margin and makes links absolute boxes of 300 by 50 pixels, which lets the link test aim
// real pointer clicks by arithmetic.
std::string page(const std::string& body, const std::string& script) {
    return "<!doctype html><html><head><style>html,body{margin:0}a{position:absolute;left:0;width:300px;"
           "height:50px;display:block}</style></head><body>" +
           body + "<script>" + report_js + script + "</script></body></html>";
}

class PagesTest : public testing::Test {
protected:
    // The backend and `Pages` outlive each test, and tests reuse labels such as "main": a report
    // left behind could satisfy the next test's wait. Windows go first and the loop turns a
    // little, so their pages are gone before the answers and records are cleared.
    void TearDown() override {
        for (const auto& label : backend().windows().labels()) (void)backend().windows().destroy(label);
        pump_for(100ms);
        Pages::instance().clear();
    }

    // Undecorated, so the page's top left corner is meant to sit at (x, y) on the screen; the
    // clicks below count on that. The height of 360 holds a link placed at 300, which ends at 350.
    platform::WindowSpec spec(const std::string& label, const std::string& url, double x = 40, double y = 40) {
        platform::WindowSpec s;
        s.label = label;
        s.url = url;
        s.width = 300;
        s.height = 360;
        s.x = x;
        s.y = y;
        s.decorations = false;
        s.resizable = false;
        return s;
    }

    platform::Windows& windows() { return backend().windows(); }
};

TEST_F(PagesTest, RequestsReachTheHandlerAndAnswersReachThePage) {
    // The body pattern meets every byte value: 7 is odd, so `(i * 7) % 256` runs through all 256
    // values in each 256 bytes, four times in 1024. Zeros and bytes that are not valid UTF-8
    // therefore have to survive the trip.
    Pages::instance().add("/echo.html", page("", R"(
(async () => {
  const body = new Uint8Array(1024); for (let i = 0; i < body.length; i++) body[i] = (i * 7) % 256;
  const r = await fetch('/ipc/a%20b?x=1%202&y', {method: 'POST', headers: {'X-Test': 'yes',
      'Content-Type': 'application/octet-stream'}, body});
  report(`${r.status}|${r.headers.get('content-type')}|${r.headers.get('x-answer')}|${await r.text()}`);
  const e = await fetch('/ipc/fail', {method: 'POST', body: '{}'});
  report(`${e.status}|${e.headers.get('content-type')}|${await e.text()}`);
  const d = await fetch('/ipc/dropped');
  report(`${d.status}|${await d.text()}`);
})();)"));
    // Answered later from another thread, as worker commands do.
    Pages::instance().route("/ipc/a b", [](platform::PageRequest, platform::Responder respond) {
        // The thread holds its own copy of the responder, since the handler has returned long
        // before the answer is sent.
        std::thread([respond] {
            std::this_thread::sleep_for(50ms);
            platform::PageResponse response;
            response.status = 201;
            response.content_type = "application/json";
            response.headers = {{"x-answer", "42"}};
            std::string body = R"({"ok":true})";
            response.body.assign(body.begin(), body.end());
            respond(std::move(response));
            respond(platform::PageResponse{});  // a second answer is ignored
        }).detach();
    });
    Pages::instance().route("/ipc/fail", [](platform::PageRequest, platform::Responder respond) {
        std::string text = "Give your pet a name.";
        respond(platform::PageResponse{422, "text/plain; charset=utf-8", {}, {text.begin(), text.end()}});
    });
    // Returns without ever calling its responder. The page's fetch must still end, with the 500
    // awaited below, rather than hang.
    Pages::instance().route("/ipc/dropped", [](platform::PageRequest, platform::Responder) {});

    ASSERT_TRUE(windows().create(spec("main", "/echo.html")));
    ASSERT_TRUE(wait_report("main", "201|application/json|42|{\"ok\":true}"));
    ASSERT_TRUE(wait_report("main", "422|text/plain; charset=utf-8|Give your pet a name."));
    ASSERT_TRUE(wait_report("main", "500|the request was not answered"));

    // Copied out of the list, because the vector `requests()` returns is gone once the loop ends.
    std::optional<platform::PageRequest> seen;
    for (const auto& request : Pages::instance().requests()) {
        if (request.path == "/ipc/a b") seen = request;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window, "main");
    EXPECT_EQ(seen->method, "POST");
    // The path arrives decoded ("a%20b" matched the route "/ipc/a b") while the query keeps its
    // escapes. Header names are looked up in lower case although the page sent `X-Test`.
    EXPECT_EQ(seen->query, "x=1%202&y");
    EXPECT_EQ(seen->headers["x-test"], "yes");
    EXPECT_EQ(seen->headers["content-type"], "application/octet-stream");
    ASSERT_EQ(seen->body.size(), 1024u);
    for (size_t i = 0; i < seen->body.size(); ++i) ASSERT_EQ(seen->body[i], (i * 7) % 256) << "byte " << i;
    for (const auto& request : Pages::instance().requests()) {
        if (request.path == "/echo.html") {
            EXPECT_EQ(request.method, "GET");
        }
    }
}

TEST_F(PagesTest, InitScriptRunsBeforePageScriptsInEveryDocument) {
    // Were the init script late, this would report "early:undefined".
    Pages::instance().add("/early.html", page("", "report('early:' + window.__early);"));
    auto with_init = spec("pet-early", "early.html");
    with_init.init_script = "window.__early = 'init for pet-early';";
    ASSERT_TRUE(windows().create(with_init));
    ASSERT_TRUE(wait_report("pet-early", "early:init for pet-early"));
    ASSERT_TRUE(windows().run_script("pet-early", "location.reload()"));
    // The reload sends the same text again, so waiting for the text would succeed on the first
    // load's report; only the count shows the second.
    EXPECT_TRUE(pump_until([&] { return Pages::instance().reports("pet-early").size() == 2; }));
    EXPECT_EQ(Pages::instance().reports("pet-early").back(), "early:init for pet-early");
}

TEST_F(PagesTest, RunScriptReachesOnlyItsWindow) {
    Pages::instance().add("/idle.html", page("", "report('up');"));
    ASSERT_TRUE(windows().create(spec("pet-a", "idle.html", 40, 40)));
    ASSERT_TRUE(windows().create(spec("pet-b", "idle.html", 400, 40)));
    ASSERT_TRUE(wait_report("pet-a", "up"));
    ASSERT_TRUE(wait_report("pet-b", "up"));
    ASSERT_TRUE(windows().run_script("pet-a", "report('ran here')"));
    ASSERT_TRUE(wait_report("pet-a", "ran here"));
    // A report that must not come can't be waited for, so a stray one gets 300 ms to show up
    // before the list is compared.
    pump_for(300ms);
    EXPECT_EQ(Pages::instance().reports("pet-b"), std::vector<std::string>{"up"});
    EXPECT_EQ(windows().run_script("pet-gone", "1").error(), "no window labelled pet-gone");
}

TEST_F(PagesTest, PagesNeverLeaveTheAppNorOpenWindows) {
    Pages::instance().add("/stay.html", page("", "report('here');"));
    ASSERT_TRUE(windows().create(spec("main", "stay.html")));
    ASSERT_TRUE(wait_report("main", "here"));
    ASSERT_TRUE(windows().run_script("main", "location.href = 'https://example.com/away'"));
    pump_for(800ms);
    // `report` lives in the page itself, so these answers also show that its document survived the
    // attempted navigation.
    ASSERT_TRUE(
        windows().run_script("main", "report('at ' + location.href); report('opened ' + window.open('stay.html'))"));
    EXPECT_TRUE(wait_report("main", "at kivro://app/stay.html"));
    EXPECT_TRUE(wait_report("main", "opened null"));
    EXPECT_EQ(windows().labels(), std::vector<std::string>{"main"});
    // Counts one address instead of expecting an empty list: the file serves the whole run and may
    // hold URLs from other tests.
    auto opened = opened_urls();
    EXPECT_EQ(std::ranges::count(opened, "https://example.com/away"), 0) << "a plain navigation was handed out";
}

TEST_F(PagesTest, LinkOpenerHandsOutsideLinksToTheDesktop) {
    // The exact comparisons below need a list that starts empty.
    std::filesystem::remove(opened_urls_file());
    // Links start 60 pixels apart and are 50 high, so link n, from 0, is hit in its middle at 60n
    // + 25: 25, 85, 145 and so on.
    Pages::instance().add("/links.html", page(R"html(
<a style="top:0" href="https://example.com/blank" target="_blank">blank</a>
<a style="top:60px" href="https://example.com/plain">plain</a>
<a style="top:120px" href="mailto:someone@example.com" target="_BLANK">mail</a>
<a style="top:180px" href="idle.html" target="_blank">inside</a>
<a style="top:240px" href="tel:+15550100">tel</a>
<a style="top:300px" href="https://example.com/prevented" target="_blank" onclick="event.preventDefault()">no</a>
)html",
                                              "report('links');"));
    // These links have no target of their own and take `_blank` from the base element.
    Pages::instance().add("/based.html", page(R"(<base target="_blank">
<a style="top:0" href="http://example.com/plain-http">plain http</a>
<a style="top:60px" href="https://example.com/based">based</a>)",
                                              "report('based');"));

    ASSERT_TRUE(windows().create(spec("main", "links.html", 40, 40)));
    ASSERT_TRUE(wait_report("main", "links"));
    pump_for(300ms);
    // Takes a height within the page and adds the window's offset of 40: `click(85, "ctrl")` runs
    // "xdotool mousemove 140 125 keydown ctrl click 1 keyup ctrl".
    auto click = [](int y, const std::string& keys = "") {
        std::string command = "xdotool mousemove 140 " + std::to_string(40 + y);
        if (!keys.empty()) command += " keydown " + keys;
        command += " click 1";
        if (!keys.empty()) command += " keyup " + keys;
        ASSERT_EQ(sh(command), 0);
        pump_for(400ms);
    };
    click(25);            // target _blank
    click(85);            // same-frame link, plain click: stays in the app
    click(85, "ctrl");    // same link with Ctrl
    click(145);           // mailto, target _BLANK
    click(205);           // an app page asking for a new window
    click(265, "shift");  // tel with Shift: not a link the app hands out
    click(325);           // the page cancelled the click itself

    // Seven clicks, three openings, in click order. The wait ends once three have arrived; the
    // pump after it leaves time for an unwanted fourth.
    std::vector<std::string> expected = {"https://example.com/blank", "https://example.com/plain",
                                         "mailto:someone@example.com"};
    EXPECT_TRUE(pump_until([&] { return opened_urls().size() >= expected.size(); }, 5s));
    pump_for(300ms);
    EXPECT_EQ(opened_urls(), expected);
    EXPECT_EQ(windows().labels(), std::vector<std::string>{"main"});
    ASSERT_TRUE(windows().run_script("main", "report('at ' + location.href)"));
    EXPECT_TRUE(wait_report("main", "at kivro://app/links.html"));

    // The label is used again, so the first window has to go. Its reports remain, but it never
    // sent "based", so the next wait can't be met by them.
    ASSERT_TRUE(windows().destroy("main"));
    ASSERT_TRUE(windows().create(spec("main", "based.html", 40, 40)));
    ASSERT_TRUE(wait_report("main", "based"));
    pump_for(300ms);
    click(25);  // plain http: stays unopened
    click(85);
    // The file was not emptied in between, so the new address comes fourth, after the three from
    // the first page.
    expected.push_back("https://example.com/based");
    EXPECT_TRUE(pump_until([&] { return opened_urls() == expected; }, 5s));
    pump_for(300ms);
    EXPECT_EQ(opened_urls(), expected);
}

}  // namespace
}  // namespace kivro::gtk_test
